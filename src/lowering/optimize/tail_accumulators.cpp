// Which accumulators may stay in place: the parameters that a self-tail-
// recursive loop may update in place.
#include <algorithm>

#include "lowering/expr_children.h"
#include "lowering/optimize/fold_loop.h"
#include "types/names.h"

namespace lowering::fold_loop {

namespace ast = parser::ast;

namespace {

bool is_name(const ast::Expr& e, std::string_view name) {
  const auto* v = std::get_if<ast::ExprKind::Var>(&e.kind);
  return v && v->name == name;
}

// The receiver of a `Map.add`, `Map.remove`, `Set.add` or `Set.remove`
// call, the first operand of a `Set.union` or `Map.union`, or the list that a
// `List.concat` adds to, each of which copies it; null
// for any other expression. The operands other than the receiver are
// appended to `operands`.
const ast::Expr* copied_receiver(const ast::Expr& e, std::vector<const ast::Expr*>& operands) {
  if (!std::holds_alternative<ast::ExprKind::App>(e.kind) &&
      !std::holds_alternative<ast::ExprKind::Pipe>(e.kind))
    return nullptr;
  std::vector<const ast::Expr*> args;
  const ast::Expr& head = flatten_app(e, args);
  if (!std::holds_alternative<ast::ExprKind::Field>(head.kind)) return nullptr;
  auto q = types::qualified_name(head);
  if (!q) return nullptr;
  if ((*q == "Set.union" || *q == "Map.union") && args.size() == 2) {
    operands.push_back(args[1]);
    return args[0];
  }
  if (*q == "List.concat" && args.size() == 2) {
    // `List.concat [x] rest` puts one element in front of `rest`.
    const auto* first = std::get_if<ast::ExprKind::List>(&args[0]->kind);
    const bool in_front = first && first->elems.size() == 1;
    operands.push_back(args[in_front ? 0 : 1]);
    return args[in_front ? 1 : 0];
  }
  std::size_t want = 0;
  if (*q == "Map.add")
    want = 3;
  else if (*q == "Map.remove" || *q == "Set.add" || *q == "Set.remove")
    want = 2;
  if (want == 0 || args.size() != want) return nullptr;
  operands.insert(operands.end(), args.begin(), args.end() - 1);
  return args.back();
}

// Whether `body` reads `param` only in ways that leave the object it holds
// referenced by the parameter alone (see `updatable_params`). `fn` is the
// function, of `arity` parameters, whose parameter at `position` it is: a
// self tail call may pass the parameter on to itself.
bool reads_only(const ast::Expr& body, std::string_view param, std::string_view fn,
                std::size_t arity, std::size_t position) {
  const NameSet names{std::string(param)};
  const NameSet self{std::string(fn)};
  struct Item {
    const ast::Expr* expr;
    bool tail;  // returned from the function
  };
  std::vector<Item> stack{{&body, true}};
  while (!stack.empty()) {
    const auto [e, tail] = stack.back();
    stack.pop_back();
    if (is_name(*e, param)) {
      if (!tail) return false;
      continue;
    }
    if (const auto* x = std::get_if<ast::ExprKind::If>(&e->kind)) {
      if (x->cond) stack.push_back({x->cond.get(), false});
      if (x->then_branch) stack.push_back({x->then_branch.get(), tail});
      if (x->else_branch) stack.push_back({x->else_branch.get(), tail});
      continue;
    }
    if (const auto* m = std::get_if<ast::ExprKind::Match>(&e->kind)) {
      if (m->scrutinee) stack.push_back({m->scrutinee.get(), false});
      for (const ast::MatchArm& arm : m->arms) {
        if (arm.guard) stack.push_back({arm.guard.get(), false});
        stack.push_back({&arm.body, tail});
      }
      continue;
    }
    if (const auto* b = std::get_if<ast::ExprKind::Block>(&e->kind)) {
      for (std::size_t i = 0; i < b->stmts.size(); ++i) {
        const ast::BlockStmt& stmt = b->stmts[i];
        if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
          // A local function may run after the loop has moved on.
          if (!let->params.empty()) {
            if (mentions_sensitive(let->body, names)) return false;
          } else {
            stack.push_back({&let->body, false});
          }
        } else {
          stack.push_back({&std::get<ast::Expr>(stmt), tail && i + 1 == b->stmts.size()});
        }
      }
      continue;
    }
    // An exit of the loop, a tail leaf that does not call the function
    // again, runs once after the last update: whatever it does with the
    // object, no round changes it afterwards.
    if (tail && !mentions_sensitive(*e, self)) continue;
    if (std::holds_alternative<ast::ExprKind::Lambda>(e->kind) ||
        std::holds_alternative<ast::ExprKind::Compose>(e->kind) ||
        std::holds_alternative<ast::ExprKind::Ce>(e->kind)) {
      if (mentions_sensitive(*e, names)) return false;
      continue;
    }
    if (std::holds_alternative<ast::ExprKind::App>(e->kind) ||
        std::holds_alternative<ast::ExprKind::Pipe>(e->kind)) {
      // A chain of copying updates on the parameter reads it once, to copy it.
      std::vector<const ast::Expr*> operands;
      const ast::Expr* cur = e;
      while (const ast::Expr* receiver = copied_receiver(*cur, operands)) cur = receiver;
      if (cur != e && is_name(*cur, param)) {
        for (const ast::Expr* operand : operands) stack.push_back({operand, false});
        continue;
      }
      std::vector<const ast::Expr*> args;
      const ast::Expr& head = flatten_app(*e, args);
      if (tail && is_name(head, fn) && args.size() == arity && is_name(*args[position], param)) {
        for (std::size_t i = 0; i < args.size(); ++i)
          if (i != position) stack.push_back({args[i], false});
        continue;
      }
      // `List.rev` reads its list and makes a new one.
      const bool turned = args.size() == 1 && std::holds_alternative<ast::ExprKind::Field>(head.kind) &&
                          types::qualified_name(head) == std::optional<std::string>("List.rev");
      if (!args.empty() && (turned || is_read_only_query(head, args.size())) &&
          is_name(*args.back(), param)) {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) stack.push_back({args[i], false});
        continue;
      }
      stack.push_back({&head, false});
      for (std::size_t i = 0; i < args.size(); ++i) {
        const auto* lam = std::get_if<ast::ExprKind::Lambda>(&args[i]->kind);
        if (lam && lam->body && is_immediate_callback(head, args.size(), i))
          stack.push_back({lam->body.get(), false});
        else
          stack.push_back({args[i], false});
      }
      continue;
    }
    for_each_child(*e, [&](const ast::Expr& child) { stack.push_back({&child, false}); });
  }
  return true;
}

}  // namespace

std::vector<bool> updatable_params(const ast::LetBinding& binding, std::string_view name) {
  std::vector<bool> out(binding.params.size(), false);
  for (std::size_t i = 0; i < binding.params.size(); ++i) {
    const auto* v = std::get_if<ast::Pattern::Var>(&binding.params[i].pattern);
    // A parameter named like the function is not the one its calls pass.
    if (!v || v->name == name) continue;
    out[i] = reads_only(binding.body, v->name, name, binding.params.size(), i);
  }
  return out;
}

}  // namespace lowering::fold_loop
