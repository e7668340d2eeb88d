#pragma once
// The expressions whose type is `Async`, for the lowering: a coroutine can be
// awaited only once, so the lowering shares an `Async` value wherever it is
// kept for later (stored in a structure, bound to a name). The type of an
// expression is often still a variable when it is inferred, so those are
// kept with their type and decided after the last substitution.

#include <vector>

#include "lexer/span.h"
#include "types/ty.h"

namespace types {

struct Infer;

class AsyncValues {
 public:
  // Notes an expression (or a bound name) at `span` of type `t`.
  void note(lexer::token::Span span, const Ty& t);
  // The spans of every noted expression whose type is `Async`, in the order
  // noted, once the substitution is final; empties the notes.
  std::vector<lexer::token::Span> finish(const Infer& inf);

  // Notes the argument at `span` of type `arg` given where the callee's type,
  // as applied, is `callee`. A generic callee may keep its argument (a pair,
  // a map, a list built from a function's results), so an `Async` argument or
  // a function giving one is shared when the parameter there is a variable.
  void note_arg(lexer::token::Span span, const Ty& arg, const Ty& callee, const Infer& inf);
  // The spans of those arguments whose type is `Async` or a function whose
  // result is `Async`, once the substitution is final; empties the notes.
  std::vector<lexer::token::Span> finish_args(const Infer& inf);

 private:
  std::vector<lexer::token::Span> found_;
  std::vector<std::pair<lexer::token::Span, Ty>> open_;
  std::vector<std::pair<lexer::token::Span, Ty>> args_;
};

}  // namespace types
