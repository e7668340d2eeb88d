#include "lib/analysis.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lexer/lexer.h"
#include "lib/compile.h"
#include "lowering/python_limits.h"
#include "parser/parser.h"
#include "types/check/check.h"

namespace orvel {

namespace detail {

namespace {

// The emptied token list of this thread's last parse. The language server
// lexes the whole text again after every keystroke: writing the tokens into
// memory already touched, rather than a fresh list of megabytes, spares a
// page fault for every page of it, which costs more than the lexing. One
// list per thread is kept; it never shrinks, so it holds room for the
// largest text met.
std::vector<lexer::token::Token>& spare_tokens() {
  thread_local std::vector<lexer::token::Token> spare;
  return spare;
}

// Likewise the emptied item list of an analysis given back by `recycle`.
std::vector<parser::ast::Item>& spare_items() {
  thread_local std::vector<parser::ast::Item> spare;
  return spare;
}

}  // namespace

TolerantParse tolerant_parse(std::string_view source) {
  lexer::LexOutput lexed = lexer::Lexer(source, std::move(spare_tokens())).run();
  parser::Recovered recovered =
      parser::parse_recover(std::move(lexed.tokens), std::move(spare_items()));
  spare_tokens() = std::move(recovered.spent_tokens);
  TolerantParse out{std::move(recovered.module), {}};
  out.syntax_errors.reserve(lexed.errors.size() + recovered.errors.size());
  for (lexer::LexError& e : lexed.errors)
    out.syntax_errors.push_back({std::move(e.message), e.span});
  for (parser::ParseError& e : recovered.errors)
    out.syntax_errors.push_back({std::move(e.message), e.span});
  // Stable, so that at equal spans lexical errors stay before syntax errors.
  std::stable_sort(out.syntax_errors.begin(), out.syntax_errors.end(),
                   [](const types::TypeError& a, const types::TypeError& b) {
                     return a.span < b.span;
                   });
  return out;
}

namespace {

bool binding_or_expression(const parser::ast::Item& item) {
  return std::holds_alternative<parser::ast::LetBinding>(item) ||
         std::holds_alternative<parser::ast::Expr>(item);
}

// A position inside the item at or after its first token.
uint64_t item_anchor(const parser::ast::Item& item) {
  return std::visit([](const auto& alternative) { return alternative.span.start; },
                    static_cast<const parser::ast::ItemVariant&>(item));
}

// The length of the longest common prefix, found a block at a time.
std::size_t shared_prefix(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 4096;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at + kBlock <= n && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) at += kBlock;
  while (at < n && a[at] == b[at]) ++at;
  return at;
}

// How many leading items of the two trees are surely equal because the texts
// agree far enough: lexing and parsing run forwards, so items made only from
// text both share come out alike. An item's parse may look a few tokens past
// its end; the items whose next three all begin in the shared text are left
// with no lookahead outside it.
std::size_t same_by_text(const std::vector<parser::ast::Item>& old_items,
                         const std::vector<parser::ast::Item>& new_items,
                         std::string_view old_text, std::string_view new_text) {
  const std::size_t shared = shared_prefix(old_text, new_text);
  constexpr std::size_t kLookahead = 3;
  std::size_t beyond = 0;  // the first item that may reach past the shared text
  const std::size_t n = std::min(old_items.size(), new_items.size());
  while (beyond < n && item_anchor(new_items[beyond]) < shared &&
         item_anchor(old_items[beyond]) == item_anchor(new_items[beyond]))
    ++beyond;
  return beyond > kLookahead ? beyond - kLookahead : 0;
}

// The checkpoint to take for `now` and the one of `before` to start from: the
// items up to the first that differs are checked alike, provided the
// declarations after it are the same (their positions aside).
types::Resume plan_resume(const parser::ast::Module& now, std::string_view text,
                          const Analysis& before, bool& unchanged) {
  types::Resume resume;
  if (!before.module) return resume;
  const std::vector<parser::ast::Item>& old_items = before.module->items;
  const std::vector<parser::ast::Item>& new_items = now.items;
  std::size_t same =
      before.source ? same_by_text(old_items, new_items, *before.source, text) : 0;
  while (same < old_items.size() && same < new_items.size() &&
         old_items[same] == new_items[same])
    ++same;
  resume.take = true;
  resume.take_at = same;
  unchanged = same == new_items.size() && same == old_items.size();
  std::shared_ptr<const types::CheckPoint> point = nearest_checkpoint(before, same);
  if (!point) return resume;
  const std::size_t at = types::checkpoint_item(*point);
  std::size_t i = at;
  std::size_t j = at;
  while (true) {
    while (i < old_items.size() && binding_or_expression(old_items[i])) ++i;
    while (j < new_items.size() && binding_or_expression(new_items[j])) ++j;
    if (i == old_items.size() || j == new_items.size()) break;
    if (!parser::ast::equal_ignoring_spans(old_items[i], new_items[j])) return resume;
    ++i;
    ++j;
  }
  if (i == old_items.size() && j == new_items.size()) {
    resume.from = point;
    // The same items again (an edit undone): a checkpoint where the last
    // edit was serves the next one better than one at the end.
    if (same == new_items.size()) resume.take_at = at;
  }
  return resume;
}

}  // namespace

Analysis finish_analysis(TolerantParse parsed, const types::Imports& imports, bool defer_hover,
                         const std::function<bool()>* stop, const Analysis* previous,
                         std::shared_ptr<const std::string> source, types::LiveCheck* live) {
  Analysis analysis;
  bool stopped = false;
  types::Resume resume;
  bool unchanged = false;  // the same items as `previous`
  if (previous) {
    const std::string_view text = source ? std::string_view(*source) : std::string_view();
    resume = plan_resume(parsed.module, text, *previous, unchanged);
  }
  // The first analysis of a text kept for the next edit keeps states of
  // its check along a long module (a shorter one is checked whole in about
  // the time of a request); later ones keep those above where they resume.
  constexpr std::size_t kRungs = 16;
  constexpr std::size_t kRungsFrom = 4096;  // items
  if (source && !previous && parsed.module.items.size() >= kRungsFrom)
    resume.rung_every = parsed.module.items.size() / kRungs;
  types::CheckOutcome outcome =
      defer_hover || stop
          ? types::check_collecting_deferred(parsed.module, imports, analysis.hover_types, stop,
                                             &stopped, previous || resume.rung_every ? &resume
                                                                                     : nullptr,
                                             live)
          : types::check_collecting_with_imports(parsed.module, imports);
  if (stopped) {
    analysis.interrupted = true;
    // A checkpoint taken before the stop holds for this text: the next
    // check may start there.
    if (resume.taken && resume.taken != resume.from) {
      analysis.checkpoint = std::move(resume.taken);
      analysis.module = std::move(parsed.module);
      analysis.source = std::move(source);
    }
    return analysis;
  }
  if (!defer_hover) {
    for (std::size_t i = 0, n = analysis.hover_types.size(); i < n; ++i)
      outcome.type_spans.push_back(analysis.hover_types.record(i));
    analysis.hover_types = {};
  }
  analysis.type_spans = std::move(outcome.type_spans);
  analysis.parsed_cleanly = parsed.syntax_errors.empty();
  if (analysis.parsed_cleanly) {
    analysis.errors = std::move(outcome.errors);
    analysis.holes = std::move(outcome.holes);
    // What compiling the clean text would refuse is reported as `check`
    // reports it (a text that imports is compiled as a project, which this
    // analysis of one text does not build).
    if (analysis.errors.empty() && analysis.holes.empty() && imports.empty()) {
      std::optional<types::CheckOutcome> for_lowering;
      if (lowering::nests_local_functions(parsed.module))
        for_lowering = types::check_for_lowering(parsed.module);
      if (std::optional<CompileError> refused =
              clean_module_refusal(parsed.module, for_lowering ? &*for_lowering : nullptr))
        analysis.errors.push_back(types::TypeError{CompileError::message(*refused), refused->span()});
    }
  } else {
    analysis.errors = std::move(parsed.syntax_errors);
  }
  analysis.module = std::move(parsed.module);
  analysis.checkpoint = std::move(resume.taken);
  analysis.source = std::move(source);
  analysis.resumed = resume.resumed;
  // A check that resumed keeps the states kept above where it resumed; the
  // same items again (an edit undone) keep them all.
  if (resume.resumed) {
    const std::size_t from = types::checkpoint_item(*resume.from);
    for (const auto& rung : previous->rungs)
      if (unchanged || types::checkpoint_item(*rung) <= from) analysis.rungs.push_back(rung);
  } else {
    analysis.rungs = std::move(resume.rungs);
  }
  return analysis;
}

}  // namespace detail

std::shared_ptr<const types::CheckPoint> nearest_checkpoint(const Analysis& analysis,
                                                            std::size_t item) {
  std::shared_ptr<const types::CheckPoint> point;
  auto consider = [&](const std::shared_ptr<const types::CheckPoint>& candidate) {
    const std::size_t at = types::checkpoint_item(*candidate);
    if (at <= item && (!point || at > types::checkpoint_item(*point))) point = candidate;
  };
  if (analysis.checkpoint) consider(analysis.checkpoint);
  for (const auto& rung : analysis.rungs) consider(rung);
  return point;
}

void recycle(Analysis&& spent) {
  Analysis gone = std::move(spent);
  if (!gone.module) return;
  std::vector<parser::ast::Item>& spare = detail::spare_items();
  if (gone.module->items.capacity() < spare.capacity()) return;
  spare = std::move(gone.module->items);
  spare.clear();
}

Analysis analyze(std::string_view source) {
  return analyze_with_imports(source, [](const parser::ast::Module&) { return types::Imports{}; });
}

}  // namespace orvel
