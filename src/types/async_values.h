#pragma once
// The expressions whose type is `Async`, for the lowering: a coroutine can be
// awaited only once, so the lowering shares an `Async` value wherever it is
// kept for later (stored in a structure, bound to a name). The type of an
// expression is often still a variable when it is inferred, so those are
// kept with their type and decided after the last substitution.

#include <utility>
#include <vector>

#include "parser/ast/expr.h"
#include "types/ty.h"

namespace types {

struct Infer;

class AsyncValues {
 public:
  // Notes the expression `e` of type `t`.
  void note(const parser::ast::Expr& e, const Ty& t);
  // Notes the name bound by the pattern binder `id` to a value of type `t`.
  void note_binder(parser::ast::NodeId id, const Ty& t);
  // The ids of every noted expression whose type is `Async`, in the order
  // noted, once the substitution is final; empties the notes.
  std::vector<parser::ast::NodeId> finish(const Infer& inf);
  // The same of the noted names, by their binders' ids.
  std::vector<parser::ast::NodeId> finish_binders(const Infer& inf);

  // Notes the argument `arg` of type `arg_ty` given where the callee's type,
  // as applied, is `callee`. A generic callee may keep its argument (a pair,
  // a map, a list built from a function's results), so an `Async` argument or
  // a function giving one is shared when the parameter there is a variable.
  void note_arg(const parser::ast::Expr& arg, const Ty& arg_ty, const Ty& callee,
                const Infer& inf);
  // The ids of those arguments whose type is `Async` or a function whose
  // result is `Async`, once the substitution is final; empties the notes.
  std::vector<parser::ast::NodeId> finish_args(const Infer& inf);

 private:
  // Those found `Async` when noted, and those whose type was a variable.
  struct Notes {
    std::vector<parser::ast::NodeId> found;
    std::vector<std::pair<parser::ast::NodeId, Ty>> open;
    void note(parser::ast::NodeId id, const Ty& t);
    std::vector<parser::ast::NodeId> finish(const Infer& inf);
  };
  Notes exprs_;
  Notes binders_;
  std::vector<std::pair<parser::ast::NodeId, Ty>> args_;
};

}  // namespace types
