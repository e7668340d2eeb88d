#pragma once
// The direct sub-expressions of a syntax-tree expression, for the walks of
// the fold and decoder rewrites that keep their own work list instead of
// recursing (operator and application chains can be 100,000 nodes deep).

#include <variant>
#include <vector>

#include "parser/ast/ast.h"
#include "support/overloaded.h"

namespace lowering {

// Calls `f(const Expr&)` for every direct sub-expression of `expr`: lambda
// bodies, every `let` body of a block, arm guards and bodies, f-string holes
// and the expressions of computation-expression items included (a `for`
// item: its source, then its body items' expressions).
template <class F>
void for_each_child(const parser::ast::Expr& expr, F&& f) {
  namespace ast = parser::ast;
  auto one = [&](const std::unique_ptr<ast::Expr>& p) {
    if (p) f(*p);
  };
  auto items = [&](const std::vector<ast::CeItem>& list) {
    // A `for` item nests further items; walk them with a small stack.
    std::vector<const ast::CeItem*> stack;
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
      const ast::CeItem* item = stack.back();
      stack.pop_back();
      std::visit(support::overloaded{
                     [&](const ast::CeItem::For& x) {
                       f(x.source);
                       for (auto it = x.body.rbegin(); it != x.body.rend(); ++it)
                         stack.push_back(&*it);
                     },
                     [&](const auto& x) { f(x.expr); },
                 },
                 static_cast<const ast::CeItemVariant&>(*item));
    }
  };
  std::visit(support::overloaded{
                 [&](const ast::ExprKind::FStr& x) {
                   for (const ast::InterpPart& part : x.parts)
                     if (const auto* h = std::get_if<ast::InterpPart::Hole>(&part)) one(h->expr);
                 },
                 [&](const ast::ExprKind::Lambda& x) { one(x.body); },
                 [&](const ast::ExprKind::App& x) {
                   one(x.func);
                   one(x.arg);
                 },
                 [&](const ast::ExprKind::If& x) {
                   one(x.cond);
                   one(x.then_branch);
                   one(x.else_branch);
                 },
                 [&](const ast::ExprKind::Try& x) { one(x.expr); },
                 [&](const ast::ExprKind::Match& x) {
                   one(x.scrutinee);
                   for (const ast::MatchArm& arm : x.arms) {
                     if (arm.guard) f(*arm.guard);
                     f(arm.body);
                   }
                 },
                 [&](const ast::ExprKind::BinOp& x) {
                   one(x.lhs);
                   one(x.rhs);
                 },
                 [&](const ast::ExprKind::Unary& x) { one(x.operand); },
                 [&](const ast::ExprKind::Chain& x) {
                   one(x.first);
                   for (const auto& [op, operand] : x.rest) f(operand);
                 },
                 [&](const ast::ExprKind::Pipe& x) {
                   one(x.lhs);
                   one(x.rhs);
                 },
                 [&](const ast::ExprKind::Compose& x) {
                   one(x.lhs);
                   one(x.rhs);
                 },
                 [&](const ast::ExprKind::Ce& x) { items(x.parts->items); },
                 [&](const ast::ExprKind::WithUnit& x) { one(x.expr); },
                 [&](const ast::ExprKind::List& x) {
                   for (const ast::Expr& e : x.elems) f(e);
                 },
                 [&](const ast::ExprKind::Tuple& x) {
                   for (const ast::Expr& e : x.elems) f(e);
                 },
                 [&](const ast::ExprKind::Record& x) {
                   for (const ast::FieldInit& init : x.parts->fields) f(init.value);
                 },
                 [&](const ast::ExprKind::RecordUpdate& x) {
                   one(x.base);
                   for (const ast::FieldUpdate& u : x.updates) f(u.value);
                 },
                 [&](const ast::ExprKind::Field& x) { one(x.expr); },
                 [&](const ast::ExprKind::Block& x) {
                   for (const ast::BlockStmt& stmt : x.stmts) {
                     if (const auto* let = std::get_if<ast::LetBinding>(&stmt))
                       f(let->body);
                     else
                       f(std::get<ast::Expr>(stmt));
                   }
                 },
                 [&](const ast::ExprKind::Assign& x) { one(x.value); },
                 [](const auto&) {},  // literals, holes, variables, operator sections
             },
             static_cast<const ast::ExprKindVariant&>(expr.kind));
}

}  // namespace lowering
