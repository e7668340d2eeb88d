/*
 * Collects the expressions, binders and call arguments that may turn out to be `Async` while
 * inference runs, and hands back their ids at the end. The finishing calls look up the types left
 * open through `Infer::head`, so they belong after the last substitution.
 */
#include "types/async_values.h"

#include <utility>

#include "types/infer.h"

namespace types {

namespace {

bool is_async(const Ty& t) {
  const auto* con = t.as<Ty::Con>();
  return con != nullptr && con->name == "Async";
}

}  // namespace

void AsyncValues::Notes::note(parser::ast::NodeId id, const Ty& t) {
  // A type that is already not a variable keeps its head.
  if (is_async(t)) {
    found.push_back(id);
  } else if (t.is<Ty::Var>()) {
    open.emplace_back(id, t);
  }
}

std::vector<parser::ast::NodeId> AsyncValues::Notes::finish(const Infer& inf) {
  std::vector<parser::ast::NodeId> out = std::move(found);
  found.clear();
  for (const auto& [id, t] : open)
    if (is_async(inf.head(t))) out.push_back(id);
  // Swapping with an empty temporary also gives up the buffer, which `clear` would keep.
  std::vector<std::pair<parser::ast::NodeId, Ty>>().swap(open);
  return out;
}

void AsyncValues::note(const parser::ast::Expr& e, const Ty& t) { exprs_.note(e.id, t); }

void AsyncValues::note_binder(parser::ast::NodeId id, const Ty& t) { binders_.note(id, t); }

std::vector<parser::ast::NodeId> AsyncValues::finish(const Infer& inf) {
  return exprs_.finish(inf);
}

std::vector<parser::ast::NodeId> AsyncValues::finish_binders(const Infer& inf) {
  return binders_.finish(inf);
}

void AsyncValues::note_arg(const parser::ast::Expr& arg, const Ty& arg_ty, const Ty& callee,
                           const Infer& inf) {
  const Ty c = inf.head(callee);
  const auto* fn = c.as<Ty::Fun>();
  if (fn == nullptr) return;
  const Ty param = inf.head(fn->param);
  bool open = param.is<Ty::Var>();
  // A function argument counts when its result lands in a variable.
  if (const auto* pf = param.as<Ty::Fun>()) open = inf.head(pf->result).is<Ty::Var>();
  // Openness is tested now and not in `finish_args`, because a parameter variable that has since
  // been bound no longer looks open.
  if (open) args_.emplace_back(arg.id, arg_ty);
}

std::vector<parser::ast::NodeId> AsyncValues::finish_args(const Infer& inf) {
  std::vector<parser::ast::NodeId> out;
  for (const auto& [id, t] : args_) {
    Ty h = inf.head(t);
    // One arrow is looked through: `int -> Async` counts, while `int -> int -> Async` does not,
    // since its result is again a function.
    if (const auto* fn = h.as<Ty::Fun>()) {
      // `fn` points into `h`, so the result is held in a local before `h` is overwritten.
      Ty result = inf.head(fn->result);
      h = std::move(result);
    }
    if (is_async(h)) out.push_back(id);
  }
  std::vector<std::pair<parser::ast::NodeId, Ty>>().swap(args_);
  return out;
}

}  // namespace types
