#pragma once
// Hover records whose types are printed only when one is asked for. A large
// module has hundreds of thousands of records and an editor hovers over a
// handful, so the language server keeps the types with the final
// substitution applied (printing depends on the type alone) and prints one
// record at a time.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/ast.h"
#include "types/check/check.h"
#include "types/check/live_check.h"
#include "types/check/resume.h"
#include "types/errors.h"
#include "types/ty.h"

namespace types {

struct Infer;

struct HoverTypes {
  using Block = std::vector<std::pair<lexer::token::Span, Ty>>;
  // The records come first from `shared` (the items before a checkpoint,
  // shared with the check that took it; only while `substitution` is set),
  // then from `spans` and `types`.
  std::vector<std::shared_ptr<const Block>> shared;
  std::vector<lexer::token::Span> spans;
  // The type of spans[i], fully applied, or, while `substitution` is set,
  // to be applied by it when printed: most records are never printed.
  std::vector<Ty> types;
  std::shared_ptr<const Infer> substitution;

  std::size_t size() const;
  lexer::token::Span span(std::size_t i) const;
  // The record `i` as the eager check would have printed it.
  TypeSpan record(std::size_t i) const;
  // The type of record `i`, fully applied.
  Ty type(std::size_t i) const;
  // Copies the shared records in front of the own ones.
  void unshare();
};

// `check_collecting_with_imports`, with the hover records left in `hover`
// unprinted and the outcome's `type_spans` empty. `stop`, when given, is asked
// between items; once it answers yes the check ends at once with `stopped`
// set and an outcome that means nothing. `resume`, when given, may start the
// check from an earlier checkpoint and takes a new one. `live`, when given,
// shows the check in progress to `stop` (and is cleared when it ends).
CheckOutcome check_collecting_deferred(const parser::ast::Module& program, const Imports& imports,
                                       HoverTypes& hover,
                                       const std::function<bool()>* stop = nullptr,
                                       bool* stopped = nullptr, Resume* resume = nullptr,
                                       LiveCheck* live = nullptr);

}  // namespace types
