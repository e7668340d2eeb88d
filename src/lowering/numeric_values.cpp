// Values whose number kind stays open: `let zero = 0` is generalised, so one
// binding serves uses at `int` and at `float`. Its Python value is an int; a
// use at `float` converts it, so that a float never prints or formats as an
// int.
#include <string>
#include <vector>

#include "lowering/expr_children.h"
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

namespace {

// Whether `e` is made of integer literals and values already found open, by
// arithmetic: the bodies whose number kind the checker leaves open when
// nothing in the binding fixes it.
bool open_number(const Expr& e, const NameSet& open) {
  using K = ExprKind;
  if (std::holds_alternative<K::Int>(e.kind)) return true;
  if (const auto* v = std::get_if<K::Var>(&e.kind)) return open.contains(v->name);
  if (const auto* u = std::get_if<K::Unary>(&e.kind))
    return u->op == UnaryOp::Neg && open_number(*u->operand, open);
  if (const auto* b = std::get_if<K::BinOp>(&e.kind)) {
    switch (b->op) {
      case BinOp::Add:
      case BinOp::Sub:
      case BinOp::Mul:
      case BinOp::Mod:
        return open_number(*b->lhs, open) && open_number(*b->rhs, open);
      default:
        return false;
    }
  }
  return false;
}

void note_let(const LetBinding& let, const std::unordered_set<lexer::token::Span>& floats,
              NameSet& open) {
  const auto* var = std::get_if<Pattern::Var>(&let.pattern);
  if (var == nullptr || !let.params.empty() || let.mutable_) return;
  // A body of type `float` is a float already.
  if (floats.contains(let.body.span) || !open_number(let.body, open)) return;
  open.insert(var->name);
}

}  // namespace

NameSet open_number_values(const std::vector<Item>& items,
                           const std::unordered_set<lexer::token::Span>& floats) {
  NameSet open;
  if (floats.empty()) return open;  // no use at `float` at all
  std::vector<const Expr*> work;
  for (const Item& item : items) {
    if (const auto* let = std::get_if<LetBinding>(&item)) {
      note_let(*let, floats, open);
      work.push_back(&let->body);
    } else if (const auto* m = std::get_if<Item::Module>(&item)) {
      for (const LetBinding& let : m->lets) work.push_back(&let.body);
    }
  }
  // The `let`s of blocks, anywhere below.
  while (!work.empty()) {
    const Expr* e = work.back();
    work.pop_back();
    if (const auto* block = std::get_if<ExprKind::Block>(&e->kind)) {
      for (const BlockStmt& stmt : block->stmts)
        if (const auto* let = std::get_if<LetBinding>(&stmt)) note_let(*let, floats, open);
    }
    for_each_child(*e, [&work](const Expr& child) { work.push_back(&child); });
  }
  return open;
}

}  // namespace lowering
