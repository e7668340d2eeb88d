// The name walks of the fold rewrite: free names, the binders of one Python
// scope, the expressions of computation-expression items and loop targets.

#include "lowering/expr_children.h"
#include "lowering/optimize/fold_loop.h"
#include "parser/ast/free_names.h"

namespace lowering::fold_loop {

namespace ast = parser::ast;

// Gathers names and expressions from syntax trees so that a loop can be written into the caller's
// Python scope without its names clashing. The free-name walks delegate to the shared collector,
// while the binder and item walks keep an explicit stack, so deep nesting does not use up the call
// stack. Results are added to `out`, which is never cleared here.
void collect_free(const ast::Expr& expr, const NameSet& bound, NameSet& out) {
  types::collect_free_or_assigned(expr, bound, out);
}

void collect_free_ce_items(const std::vector<ast::CeItem>& items, const NameSet& bound,
                           NameSet& out) {
  types::collect_free_or_assigned_ce_items(items, bound, out);
}

// Collects the names that `match` arms and `let` statements would assign in the Python scope that
// evaluates `expr`. The same name bound twice appears once.
void collect_frame_binders(const ast::Expr& expr, NameSet& out) {
  std::vector<const ast::Expr*> stack{&expr};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    auto push = [&](const ast::Expr& child) { stack.push_back(&child); };
    std::visit(support::overloaded{
                   // Other Python scopes: their names do not live here.
                   [](const ast::ExprKind::Lambda&) {},
                   [](const ast::ExprKind::OpSection&) {},
                   [](const ast::ExprKind::Ce&) {},
                   [&](const ast::ExprKind::Match& x) {
                     if (x.scrutinee) push(*x.scrutinee);
                     for (const ast::MatchArm& arm : x.arms) {
                       // Pattern names, guard and body share the enclosing frame, so a binder
                       // nested in either of the latter counts too.
                       add_bound_names(arm.pattern, out);
                       if (arm.guard) push(*arm.guard);
                       push(arm.body);
                     }
                   },
                   [&](const ast::ExprKind::Block& x) {
                     for (const ast::BlockStmt& stmt : x.stmts) {
                       if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
                         add_bound_names(let->pattern, out);
                         // A `let` with parameters is a local function: its own name is bound
                         // here, but names bound in its body belong to that function's scope.
                         if (let->params.empty()) push(let->body);
                       } else {
                         push(std::get<ast::Expr>(stmt));
                       }
                     }
                   },
                   [&](const auto&) { for_each_child(e, push); },
               },
               static_cast<const ast::ExprKindVariant&>(e.kind));
  }
}

// Appends pointers into `item`, which must outlive `out`. Loop patterns are not reported.
void ce_item_exprs(const ast::CeItem& item, std::vector<const ast::Expr*>& out) {
  std::vector<const ast::CeItem*> stack{&item};
  while (!stack.empty()) {
    const ast::CeItem* cur = stack.back();
    stack.pop_back();
    std::visit(support::overloaded{
                   [&](const ast::CeItem::For& x) {
                     out.push_back(&x.source);
                     // Pushed in reverse so that items pop in source order: a `For` over s with
                     // body a, b yields s, a, b.
                     for (auto it = x.body.rbegin(); it != x.body.rend(); ++it)
                       stack.push_back(&*it);
                   },
                   [&](const auto& x) { out.push_back(&x.expr); },
               },
               static_cast<const ast::CeItemVariant&>(*cur));
  }
}

// Turns a pattern into a Python loop target, recursing through tuples. A null `renamed` means no
// renaming.
std::optional<python_emitter::PyForTarget> loop_target(const ast::Pattern& pattern,
                                                       const NameMap* renamed) {
  using python_emitter::PyForTarget;
  if (std::holds_alternative<ast::Pattern::Wildcard>(pattern)) return PyForTarget("_");
  if (const auto* v = std::get_if<ast::Pattern::Var>(&pattern)) {
    if (renamed) {
      auto it = renamed->find(v->name);
      // The replacement is already a Python name, so it skips `py_value_name`.
      if (it != renamed->end()) return PyForTarget(it->second);
    }
    return PyForTarget(py_value_name(v->name));
  }
  if (const auto* t = std::get_if<ast::Pattern::Tuple>(&pattern)) {
    PyForTarget::Tuple tuple;
    for (const ast::Pattern& elem : t->elems) {
      auto inner = loop_target(elem, renamed);
      // One unsupported element rejects the whole tuple, however deeply it is nested.
      if (!inner) return std::nullopt;
      tuple.elements.push_back(std::move(*inner));
    }
    return PyForTarget(std::move(tuple));
  }
  // Patterns that a plain Python target cannot express, such as constructors, are left to the
  // caller.
  return std::nullopt;
}

}  // namespace lowering::fold_loop
