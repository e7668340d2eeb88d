/*
 * Opens one expression node and hands the expressions directly inside it to a callback, going one
 * level down and no further. A visit on the node's variant picks the branch, and two small helpers
 * cover the common shapes: a single owned child and a list of children. The callback receives
 * references into the tree, so they stay valid only while that tree is alive and unchanged. A
 * caller that pushes them on a stack will pop the last child first.
 */
#pragma once
// The direct sub-expressions of a Python expression, for walks that keep
// their own stack.

#include <memory>
#include <variant>
#include <vector>

#include "python_emitter/py_expr.h"
#include "support/overloaded.h"

namespace python_emitter {

// Calls `f` on each direct sub-expression, in source order.
template <class F>
void for_each_child(const PyExpr& e, F f) {
  // A null child is skipped, as in a default-built `BinOp`, whose two operands are null pointers.
  auto one = [&](const std::unique_ptr<PyExpr>& p) {
    if (p) f(*p);
  };
  auto all = [&](const std::vector<PyExpr>& es) {
    for (const PyExpr& x : es) f(x);
  };
  // The generic last branch accepts whatever no typed branch names, so a new node kind with
  // children compiles without a branch of its own and its children are silently passed over.
  std::visit(support::overloaded{
                 [&](const PyExpr::FStr& n) {
                   for (const auto& part : n.parts)
                     if (const auto* hole = std::get_if<PyFStrPart::Expr>(&part.node)) f(hole->expr);
                 },
                 [&](const PyExpr::BinOp& n) { one(n.left), one(n.right); },
                 [&](const PyExpr::Compare& n) { one(n.left), all(n.comparators); },
                 [&](const PyExpr::Call& n) { one(n.func), all(n.args); },
                 [&](const PyExpr::CallKw& n) {
                   // The comma operator fixes the order: callee, positional arguments, then
                   // keyword values. Keyword names are strings, not expressions, so `f` never sees
                   // them.
                   one(n.func), all(n.args);
                   for (const auto& [key, value] : n.kwargs) f(value);
                 },
                 [&](const PyExpr::IfExp& n) { one(n.body), one(n.test), one(n.orelse); },
                 [&](const PyExpr::Lambda& n) { one(n.body); },
                 [&](const PyExpr::Attribute& n) { one(n.value); },
                 [&](const PyExpr::Subscript& n) { one(n.value), one(n.index); },
                 [&](const PyExpr::Slice& n) { one(n.value), one(n.lower), one(n.upper); },
                 [&](const PyExpr::Await& n) { one(n.operand); },
                 [&](const PyExpr::Not& n) { one(n.operand); },
                 [&](const PyExpr::Neg& n) { one(n.operand); },
                 [&](const PyExpr::Starred& n) { one(n.operand); },
                 [&](const PyExpr::List& n) { all(n.elements); },
                 [&](const PyExpr::Tuple& n) { all(n.elements); },
                 [&](const PyExpr::Dict& n) {
                   for (const auto& [key, value] : n.entries) f(key), f(value);
                 },
                 [](const auto&) {},  // literals and names
             },
             e.node);
}

}  // namespace python_emitter
