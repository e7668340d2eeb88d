// Which accumulators may stay in place: the parameters that a self-tail-
// recursive loop may update in place.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // A tuple returned ends the loop: what its parts hold is the caller's then.
    if (const auto* t = std::get_if<ast::ExprKind::Tuple>(&e->kind); t && tail) {
      for (const ast::Expr& elem : t->elems) stack.push_back({&elem, true});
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

bool has_name(const ast::Expr& e, std::string_view q) {
  return std::holds_alternative<ast::ExprKind::Field>(e.kind) &&
         types::qualified_name(e) == std::optional<std::string>(std::string(q));
}

// `Map.add key G param`, where G grows the group that `Map.findOr key []
// param` (`Set.empty` for a set) reads at the same key, computed by a key
// that calls nothing: `List.concat (Map.findOr key [] param) [x]` or
// `Set.add x (Map.findOr key Set.empty param)`.
bool is_group_of(const ast::Expr& arg, std::string_view param) {
  std::vector<const ast::Expr*> add;
  const ast::Expr& head = flatten_app(arg, add);
  if (add.size() != 3 || !has_name(head, "Map.add") || !is_name(*add[2], param)) return false;
  std::vector<const ast::Expr*> grow;
  const ast::Expr& op = flatten_app(*add[1], grow);
  if (grow.size() != 2) return false;
  const bool list = has_name(op, "List.concat");
  if (!list && !has_name(op, "Set.add")) return false;
  if (list) {
    const auto* one = std::get_if<ast::ExprKind::List>(&grow[1]->kind);
    if (!one || one->elems.size() != 1) return false;
  }
  std::vector<const ast::Expr*> found;
  const ast::Expr& find = flatten_app(*grow[list ? 0 : 1], found);
  if (found.size() != 3 || !has_name(find, "Map.findOr") || !is_name(*found[2], param) ||
      !ast::equal_ignoring_spans(*found[0], *add[0]) || !is_pure_key(*add[0]))
    return false;
  const auto* none = std::get_if<ast::ExprKind::List>(&found[1]->kind);
  return list ? none && none->elems.empty() : has_name(*found[1], "Set.empty");
}

std::size_t mentions(const ast::Expr& expr, std::string_view name) {
  std::size_t count = 0;
  std::vector<const ast::Expr*> stack{&expr};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    if (is_name(e, name)) ++count;
    for_each_child(e, [&](const ast::Expr& child) { stack.push_back(&child); });
  }
  return count;
}

// Whether the parameter at `position` is a map whose groups the self tail
// calls grow (`is_group_of`) and that the body reads nowhere else: it is
// returned or passed on as it is, or grown, so no group of it is held
// outside it while the loop runs.
bool grouped(const ast::LetBinding& binding, std::string_view param, std::string_view fn,
             std::size_t position) {
  std::size_t allowed = 0;
  bool grows = false;
  std::vector<const ast::Expr*> stack{&binding.body};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    if (const auto* x = std::get_if<ast::ExprKind::If>(&e.kind)) {
      if (x->else_branch) stack.push_back(x->else_branch.get());
      if (x->then_branch) stack.push_back(x->then_branch.get());
    } else if (const auto* m = std::get_if<ast::ExprKind::Match>(&e.kind)) {
      for (const ast::MatchArm& arm : m->arms) stack.push_back(&arm.body);
    } else if (const auto* b = std::get_if<ast::ExprKind::Block>(&e.kind)) {
      const auto* last = b->stmts.empty() ? nullptr : std::get_if<ast::Expr>(&b->stmts.back());
      if (last) stack.push_back(last);
    } else if (is_name(e, param)) {
      ++allowed;
    } else {
      std::vector<const ast::Expr*> args;
      const ast::Expr& head = flatten_app(e, args);
      if (!is_name(head, fn) || args.size() != binding.params.size()) continue;
      if (is_name(*args[position], param)) {
        ++allowed;
      } else if (is_group_of(*args[position], param)) {
        allowed += 2;
        grows = true;
      }
    }
  }
  return grows && mentions(binding.body, param) == allowed;
}

}  // namespace

std::vector<bool> grouped_params(const ast::LetBinding& binding, std::string_view name) {
  std::vector<bool> out(binding.params.size(), false);
  for (std::size_t i = 0; i < binding.params.size(); ++i) {
    const auto* v = std::get_if<ast::Pattern::Var>(&binding.params[i].pattern);
    if (v && v->name != name) out[i] = grouped(binding, v->name, name, i);
  }
  return out;
}

std::optional<std::vector<bool>> updatable_components(const ast::LetBinding& binding,
                                                       std::string_view name,
                                                       std::size_t position) {
  const ast::Pattern& param = binding.params[position].pattern;
  const auto* tuple = std::get_if<ast::Pattern::Tuple>(&param);
  const ast::Expr* body = &binding.body;
  // The whole body a `match` that takes the parameter apart in its one arm:
  // the arm's names are then the parts, and the tuple is read nowhere else.
  if (const auto* whole = std::get_if<ast::Pattern::Var>(&param); whole && whole->name != name) {
    const auto* m = std::get_if<ast::ExprKind::Match>(&binding.body.kind);
    if (!m || !m->scrutinee || !is_name(*m->scrutinee, whole->name) || m->arms.size() != 1 ||
        m->arms[0].guard)
      return std::nullopt;
    tuple = std::get_if<ast::Pattern::Tuple>(&m->arms[0].pattern);
    body = &m->arms[0].body;
    NameSet read;
    collect_free(*body, NameSet{}, read);
    if (read.contains(whole->name)) return std::nullopt;
  }
  if (!tuple || tuple->elems.empty()) return std::nullopt;
  std::vector<bool> out;
  for (const ast::Pattern& elem : tuple->elems) {
    const auto* v = std::get_if<ast::Pattern::Var>(&elem);
    if (!v || v->name == name) return std::nullopt;
    // A self tail call passes the part inside a tuple, never by its name
    // alone: `reads_only` asks that it is read only to be copied.
    out.push_back(reads_only(*body, v->name, name, binding.params.size(), position));
  }
  return out;
}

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
