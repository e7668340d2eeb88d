#pragma once
// The tolerant analysis of one source text, for the language server and the
// interactive tools: it lexes and parses with recovery, always checks the
// recovered tree (with the exports of the modules it imports), and never
// fails. The result holds every lexical and syntax error, sorted by position,
// or, when there are none, every type error and unfilled hole; the hover
// records and the tree come back either way.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/ast/ast.h"
#include "types/check/check.h"
#include "types/check/hover_types.h"
#include "types/check/live_check.h"
#include "types/check/resume.h"
#include "types/errors.h"

namespace orvel {

struct Analysis {
  std::vector<types::TypeError> errors;
  std::vector<types::TypeSpan> type_spans;  // empty when printing is deferred
  types::HoverTypes hover_types;            // the records, when printing is deferred
  std::vector<types::Hole> holes;  // empty when the text has syntax errors
  std::optional<parser::ast::Module> module;
  bool parsed_cleanly = false;
  // Set when a stop request ended the check early: nothing else holds but
  // the checkpoint, when one was taken before the stop, with the tree and
  // text it was taken in.
  bool interrupted = false;
  // The state of the check before the first item that differed from the
  // text analysed before (with `previous`), from which the check of the next
  // edit there can start; and whether this check started from one.
  std::shared_ptr<const types::CheckPoint> checkpoint;
  bool resumed = false;
  // States of the check kept every so many items of a long module, in
  // order, by the first analysis of its text, and those above where a later
  // one resumed: an edit above the last checkpoint resumes not far above it.
  std::vector<std::shared_ptr<const types::CheckPoint>> rungs;
  // The text analysed, kept (shared, not copied) by the analysis of an edit:
  // the next edit finds the items it left alone by comparing texts, not trees.
  std::shared_ptr<const std::string> source;
};

namespace detail {

// The recovered tree and every lexical and syntax error as type-error records
// (bare messages), sorted by span.
struct TolerantParse {
  parser::ast::Module module;
  std::vector<types::TypeError> syntax_errors;
};

TolerantParse tolerant_parse(std::string_view source);
// With `previous`, the analysis of an earlier text with the same imports, the
// check starts from its checkpoint where that can give nothing different.
// With `source`, the text parsed, the analysis keeps it for the next edit.
// With `live`, `stop` sees the check in progress through it.
Analysis finish_analysis(TolerantParse parsed, const types::Imports& imports, bool defer_hover,
                         const std::function<bool()>* stop = nullptr,
                         const Analysis* previous = nullptr,
                         std::shared_ptr<const std::string> source = nullptr,
                         types::LiveCheck* live = nullptr);

}  // namespace detail

// `resolve` receives the recovered tree and returns the import map; it is
// called exactly once, after parsing and before checking, whatever errors the
// text has. With `defer_hover` the hover records stay unprinted in
// `hover_types` (the language server prints the few it is asked for). With
// `stop`, the check asks it between items and, at a yes, ends with
// `interrupted` set.
template <class Resolver>
Analysis analyze_with_imports(std::string_view source, Resolver&& resolve,
                              bool defer_hover = false,
                              const std::function<bool()>* stop = nullptr) {
  detail::TolerantParse parsed = detail::tolerant_parse(source);
  const parser::ast::Module& tree = parsed.module;
  types::Imports imports = std::forward<Resolver>(resolve)(tree);
  return detail::finish_analysis(std::move(parsed), imports, defer_hover, stop);
}

// `analyze_with_imports` for an edit: `previous` is called after `resolve`
// and returns the analysis of the text before the edit when its imports were
// the same (else null); the check then reuses what it can of it. Printing of
// hover records is deferred. The analysis keeps `source` for the next edit.
template <class Resolver, class Previous>
Analysis analyze_edit(std::shared_ptr<const std::string> source, Resolver&& resolve,
                      Previous&& previous, const std::function<bool()>* stop = nullptr) {
  detail::TolerantParse parsed = detail::tolerant_parse(*source);
  const parser::ast::Module& tree = parsed.module;
  types::Imports imports = std::forward<Resolver>(resolve)(tree);
  const Analysis* before = std::forward<Previous>(previous)();
  return detail::finish_analysis(std::move(parsed), imports, true, stop, before,
                                 std::move(source));
}

// The state of the analysis's check kept nearest above item `item` (at it
// or before): its checkpoint or one of its rungs; none when every one lies
// after it.
std::shared_ptr<const types::CheckPoint> nearest_checkpoint(const Analysis& analysis,
                                                            std::size_t item);

// Frees an analysis that is no longer needed, keeping its emptied list of
// items for the next parse of this thread to build its module in: a fresh
// list of that size costs a page fault for every page of it.
void recycle(Analysis&& spent);

// With nothing imported (`project::analyze_in_dir` reads the imported modules
// from a directory).
Analysis analyze(std::string_view source);

}  // namespace orvel
