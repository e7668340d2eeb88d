// Record accumulators of fold loops. A folder `fun st x -> { st with items =
// ..., total = ... }` that starts from a record literal keeps one slot per
// field: a copy of the step in which every tail leaf is the tuple of the
// fields and every `st.f` reads the field's slot is planned as a tuple
// accumulator, so a collection field is updated in place and a value field
// rebound. The loop builds the record once, after it. Any other use of
// `st` (passed on, matched, captured whole) declines: the record might then
// be seen by someone else.
//
// A self-tail-recursive function `go i st = ... go (i + 1) { st with ... }`
// keeps its record accumulator in slots by the same reading: a copy of the
// body whose self tail calls pass the fields in the record's place, and
// whose field reads read the slots, tells which slots the loop may update in
// place, as it tells it of any other parameter.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lowering/expr_children.h"
#include "lowering/optimize/fold_loop.h"
#include "lowering/optimize/self_tail_call.h"
#include "parser/ast/clone.h"
#include "support/result.h"

namespace lowering {

namespace ast = parser::ast;

namespace {

constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

struct RecordSlots {
  const std::string& acc;
  const std::vector<std::string>& fields;  // declared order
  const std::vector<std::string>& slots;   // one per field
  // Whether a field's new value is stored as it is (an async value is
  // shared when a record stores it, which a slot does not do).
  const std::function<bool(const ast::Expr&)>& stored_as_is;
};

std::size_t field_index(const std::vector<std::string>& fields, std::string_view name) {
  auto it = std::find(fields.begin(), fields.end(), name);
  return it == fields.end() ? kNoField : static_cast<std::size_t>(it - fields.begin());
}

bool is_var(const ast::Expr& e, std::string_view name) {
  const auto* v = std::get_if<ast::ExprKind::Var>(&e.kind);
  return v && v->name == name;
}

// A leaf that leaves `st` as it is, or updates some of its fields, written
// in declared order (so the tuple evaluates them as the update did): the
// tuple of all fields, an unchanged one read from its slot.
bool tuple_leaf(ast::Expr& leaf, const RecordSlots& r) {
  const std::size_t n = r.fields.size();
  std::vector<ast::Expr*> values(n, nullptr);
  if (!is_var(leaf, r.acc)) {
    auto* update = std::get_if<ast::ExprKind::RecordUpdate>(&leaf.kind);
    if (!update || !update->base || !is_var(*update->base, r.acc)) return false;
    std::size_t last = kNoField;
    for (ast::FieldUpdate& u : update->updates) {
      if (u.path.size() != 1) return false;
      const std::size_t i = field_index(r.fields, u.path.front());
      if (i == kNoField || (last != kNoField && i <= last) || !r.stored_as_is(u.value))
        return false;
      last = i;
      values[i] = &u.value;
    }
  }
  ast::ExprKind::Tuple tuple;
  for (std::size_t i = 0; i < n; ++i)
    tuple.elems.push_back(values[i] ? std::move(*values[i])
                                    : ast::Expr(ast::ExprKind::Var{r.slots[i]}, leaf.span));
  leaf.kind = std::move(tuple);
  leaf.id = ast::fresh_node_id();
  return true;
}

bool tuple_leaves(ast::Expr& body, const RecordSlots& r) {
  std::vector<ast::Expr*> stack{&body};
  while (!stack.empty()) {
    ast::Expr& e = *stack.back();
    stack.pop_back();
    if (auto* x = std::get_if<ast::ExprKind::If>(&e.kind)) {
      if (!x->then_branch || !x->else_branch) return false;
      stack.push_back(x->else_branch.get());
      stack.push_back(x->then_branch.get());
    } else if (auto* m = std::get_if<ast::ExprKind::Match>(&e.kind)) {
      for (ast::MatchArm& arm : m->arms) stack.push_back(&arm.body);
    } else if (auto* b = std::get_if<ast::ExprKind::Block>(&e.kind)) {
      if (b->stmts.empty()) return false;
      auto* last = std::get_if<ast::Expr>(&b->stmts.back());
      if (!last) return false;
      stack.push_back(last);
    } else if (!tuple_leaf(e, r)) {
      return false;
    }
  }
  return true;
}

bool binds(const ast::Pattern& pattern, std::string_view name) {
  for (const std::string& n : ast::Pattern::bound_names(pattern))
    if (n == name) return true;
  return false;
}

// Turns every `st.f` into a read of f's slot (the read keeps its node, and
// so what the checker found of it); false when `st` is used any other way,
// bound again inside the step, or read by a composition or computation
// expression, whose expansions are built from the original tree.
bool slot_reads(ast::Expr& body, const RecordSlots& r) {
  std::vector<ast::Expr*> stack{&body};
  while (!stack.empty()) {
    ast::Expr& e = *stack.back();
    stack.pop_back();
    if (auto* field = std::get_if<ast::ExprKind::Field>(&e.kind)) {
      if (field->expr && is_var(*field->expr, r.acc)) {
        const std::size_t i = field_index(r.fields, field->name);
        if (i == kNoField) return false;
        e.kind = ast::ExprKind::Var{r.slots[i]};
        continue;
      }
    }
    if (is_var(e, r.acc)) return false;
    if (std::holds_alternative<ast::ExprKind::Ce>(e.kind) ||
        std::holds_alternative<ast::ExprKind::Compose>(e.kind))
      return false;
    if (const auto* lam = std::get_if<ast::ExprKind::Lambda>(&e.kind)) {
      for (const ast::Param& p : lam->params)
        if (binds(p.pattern, r.acc)) return false;
    } else if (const auto* m = std::get_if<ast::ExprKind::Match>(&e.kind)) {
      for (const ast::MatchArm& arm : m->arms)
        if (binds(arm.pattern, r.acc)) return false;
    } else if (const auto* b = std::get_if<ast::ExprKind::Block>(&e.kind)) {
      for (const ast::BlockStmt& stmt : b->stmts) {
        const auto* let = std::get_if<ast::LetBinding>(&stmt);
        if (!let) continue;
        if (binds(let->pattern, r.acc)) return false;
        for (const ast::Param& p : let->params)
          if (binds(p.pattern, r.acc)) return false;
      }
    } else if (const auto* assign = std::get_if<ast::ExprKind::Assign>(&e.kind)) {
      if (assign->name == r.acc) return false;
    }
    // The tree is this rewrite's own copy.
    for_each_child(e, [&](const ast::Expr& child) { stack.push_back(const_cast<ast::Expr*>(&child)); });
  }
  return true;
}

// The tail leaves of `body`: the branches of an `if`, the arms of a
// `match` and the last statement of a block, as far down as they go.
// `E` is `ast::Expr` or `const ast::Expr`.
template <class E>
std::vector<E*> tail_leaves(E& body) {
  std::vector<E*> leaves;
  std::vector<E*> stack{&body};
  while (!stack.empty()) {
    E& e = *stack.back();
    stack.pop_back();
    if (auto* x = std::get_if<ast::ExprKind::If>(&e.kind)) {
      if (x->else_branch) stack.push_back(x->else_branch.get());
      if (x->then_branch) stack.push_back(x->then_branch.get());
    } else if (auto* m = std::get_if<ast::ExprKind::Match>(&e.kind)) {
      for (auto arm = m->arms.rbegin(); arm != m->arms.rend(); ++arm) stack.push_back(&arm->body);
    } else if (auto* b = std::get_if<ast::ExprKind::Block>(&e.kind)) {
      auto* last = b->stmts.empty() ? nullptr : std::get_if<ast::Expr>(&b->stmts.back());
      if (last) stack.push_back(last);
    } else {
      leaves.push_back(&e);
    }
  }
  return leaves;
}

// The arguments of `e` when it is a call of `self` with `arity` of them.
std::optional<std::vector<const ast::Expr*>> self_call_args(const ast::Expr& e,
                                                            std::string_view self,
                                                            std::size_t arity) {
  if (!std::holds_alternative<ast::ExprKind::App>(e.kind) &&
      !std::holds_alternative<ast::ExprKind::Pipe>(e.kind))
    return std::nullopt;
  std::vector<const ast::Expr*> args;
  if (!is_var(flatten_app(e, args), self) || args.size() != arity) return std::nullopt;
  return args;
}

// The place of the first parameter that a self tail call passes on as a
// record update of itself: the candidate record accumulator.
std::optional<std::size_t> updated_in_place_of(const ast::Expr& body, std::string_view self,
                                               const std::vector<ast::Param>& params) {
  for (const ast::Expr* leaf : tail_leaves(body)) {
    auto args = self_call_args(*leaf, self, params.size());
    if (!args) continue;
    for (std::size_t j = 0; j < args->size(); ++j) {
      const auto* var = std::get_if<ast::Pattern::Var>(&params[j].pattern);
      const auto* update = std::get_if<ast::ExprKind::RecordUpdate>(&(*args)[j]->kind);
      if (var && var->name != self && update && update->base && is_var(*update->base, var->name))
        return j;
    }
  }
  return std::nullopt;
}

// The self call `leaf` with the record in its place `position` spread into
// one argument per field, in declared order: a field the update leaves is
// its slot, one it sets is its new value; a field updated deeper down keeps
// its slot beside the values that rebuild it, which only read it. False
// when the record passed is not `st` or an update of it.
bool spread_record(ast::Expr& leaf, std::size_t position, const std::vector<const ast::Expr*>& args,
                   std::string_view self, const RecordSlots& r) {
  // The tree is this rewrite's own copy.
  ast::Expr& passed = const_cast<ast::Expr&>(*args[position]);
  auto* update = std::get_if<ast::ExprKind::RecordUpdate>(&passed.kind);
  if (!is_var(passed, r.acc) && !(update && update->base && is_var(*update->base, r.acc)))
    return false;
  const std::size_t n = r.fields.size();
  std::vector<std::vector<ast::FieldUpdate*>> set(n);
  if (update) {
    for (ast::FieldUpdate& u : update->updates) {
      const std::size_t i = u.path.empty() ? kNoField : field_index(r.fields, u.path.front());
      if (i == kNoField) return false;
      set[i].push_back(&u);
    }
  }
  std::vector<ast::Expr> spread;
  for (std::size_t i = 0; i < n; ++i) {
    ast::Expr slot(ast::ExprKind::Var{r.slots[i]}, passed.span);
    if (set[i].size() == 1 && set[i].front()->path.size() == 1) {
      spread.push_back(std::move(set[i].front()->value));
    } else if (set[i].empty()) {
      spread.push_back(std::move(slot));
    } else {
      ast::ExprKind::Tuple rebuilt;
      rebuilt.elems.push_back(std::move(slot));
      for (ast::FieldUpdate* u : set[i]) rebuilt.elems.push_back(std::move(u->value));
      spread.emplace_back(std::move(rebuilt), passed.span);
    }
  }
  ast::Expr call(ast::ExprKind::Var{std::string(self)}, leaf.span);
  auto apply = [&](ast::Expr arg) {
    call = ast::Expr(ast::ExprKind::App{ast::box(std::move(call)), ast::box(std::move(arg))},
                     leaf.span);
  };
  for (std::size_t j = 0; j < args.size(); ++j) {
    if (j != position) {
      apply(std::move(const_cast<ast::Expr&>(*args[j])));
      continue;
    }
    for (ast::Expr& e : spread) apply(std::move(e));
  }
  leaf = std::move(call);
  return true;
}

// An initial value that has no effect, so that the fields may be computed
// in declared order whatever order the literal gives them in.
bool is_inert(const ast::Expr& e) {
  return fold_loop::is_allowed_init(e) || std::holds_alternative<ast::ExprKind::Int>(e.kind) ||
         std::holds_alternative<ast::ExprKind::Float>(e.kind) ||
         std::holds_alternative<ast::ExprKind::Bool>(e.kind) ||
         std::holds_alternative<ast::ExprKind::Unit>(e.kind);
}

}  // namespace

std::optional<LowerResult<Lowered>> Lowerer::try_record_fold(
    const std::vector<ast::Param>& params, const ast::Expr& body, const ast::Expr& init,
    const ast::Expr& list, bool is_lambda, const Locals& locals, const NamePredicate& visible,
    std::optional<std::size_t> member_at, const std::optional<fold_loop::BodyVersions>& versions) {
  if (params.size() != 2 && params.size() != 3) return std::nullopt;
  const auto* acc = std::get_if<ast::Pattern::Var>(&params[0].pattern);
  const auto* record = std::get_if<ast::ExprKind::Record>(&init.kind);
  if (!acc || !record) return std::nullopt;
  for (std::size_t i = 1; i < params.size(); ++i)
    if (binds(params[i].pattern, acc->name)) return std::nullopt;
  const std::vector<std::string>* declared = fields_of_record(record->parts->ty);
  if (!declared || declared->empty()) return std::nullopt;
  const std::vector<std::string> fields = *declared;
  const std::string ty = record->parts->ty;
  const std::size_t n = fields.size();
  if (record->parts->fields.size() != n) return std::nullopt;
  std::vector<const ast::Expr*> starts(n, nullptr);
  bool in_order = true;
  for (std::size_t k = 0; k < n; ++k) {
    const ast::FieldInit& f = record->parts->fields[k];
    const std::size_t i = field_index(fields, f.name);
    if (i == kNoField || starts[i]) return std::nullopt;
    in_order = in_order && i == k;
    starts[i] = &f.value;
  }
  const std::function<bool(const ast::Expr&)> stored_as_is = [&](const ast::Expr& e) {
    return !typed_async(e);
  };
  if (!std::all_of(starts.begin(), starts.end(),
                   [&](const ast::Expr* e) { return stored_as_is(*e); }))
    return std::nullopt;
  if (!in_order && !std::all_of(starts.begin(), starts.end(),
                                [](const ast::Expr* e) { return is_inert(*e); }))
    return std::nullopt;

  // Declining hands the numbers of the slots' names back, so that a fold
  // left as a call lowers exactly as before.
  const unsigned counter = tmp_counter;
  auto decline = [&]() -> std::optional<LowerResult<Lowered>> {
    tmp_counter = counter;
    return std::nullopt;
  };
  std::vector<std::string> slots;
  NameSet free;
  fold_loop::collect_free(body, {}, free);
  for (std::size_t i = 0; i < n; ++i) {
    slots.push_back(fresh_tmp());
    if (visible(slots.back()) || free.count(slots.back())) return decline();
  }
  const RecordSlots shape{acc->name, fields, slots, stored_as_is};
  auto step = std::make_unique<ast::Expr>(ast::clone(body));
  if (!tuple_leaves(*step, shape) || !slot_reads(*step, shape)) return decline();

  std::vector<ast::Param> tuple_params;
  ast::Pattern::Tuple pattern;
  for (const std::string& slot : slots)
    pattern.elems.push_back(ast::Pattern(ast::Pattern::Var{slot, ast::NodeSpan{params[0].span}}));
  tuple_params.push_back(ast::Param{ast::Pattern(std::move(pattern)), params[0].span});
  for (std::size_t i = 1; i < params.size(); ++i)
    tuple_params.push_back(ast::Param{ast::clone(params[i].pattern), params[i].span});
  ast::ExprKind::Tuple start;
  for (const ast::Expr* e : starts) start.elems.push_back(ast::clone(*e));
  // Kept with the other trees the lowering made: the plan points into them.
  owned_exprs.push_back(std::make_unique<ast::Expr>(
      ast::ExprKind::Lambda{std::move(tuple_params), std::move(step)}, body.span));
  const auto& folder = std::get<ast::ExprKind::Lambda>(owned_exprs.back()->kind);
  owned_exprs.push_back(std::make_unique<ast::Expr>(std::move(start), init.span));
  const ast::Expr& tuple_start = *owned_exprs.back();

  auto plan =
      plan_fold(folder.params, *folder.body, tuple_start, list, is_lambda, locals, visible, member_at);
  if (!plan) {
    owned_exprs.pop_back();
    owned_exprs.pop_back();
    return decline();
  }
  // The loop binds the slots under fresh Python names of its own.
  plan->renamed.insert(slots.begin(), slots.end());
  plan->versions = versions;
  auto lowered = emit_fold_loop(*plan);
  if (!lowered) return lowered;
  auto* tuple = std::get_if<PyExpr::Tuple>(&lowered->value.node);
  if (!tuple) support::invariant_failure("a fold loop over a tuple gives a tuple");
  lowered->value = PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{record_class_name(ty)}),
                                std::move(tuple->elements)};
  return lowered;
}

bool Lowerer::plan_tail_record(const ast::LetBinding& binding, std::string_view self,
                               self_tail_call::RecordParam& record) {
  const std::vector<ast::Param>& params = binding.params;
  const std::optional<std::size_t> position = updated_in_place_of(binding.body, self, params);
  if (!position) return false;
  ast::Expr body = ast::clone(binding.body);
  const std::string& st = std::get<ast::Pattern::Var>(params[*position].pattern).name;
  for (std::size_t j = 0; j < params.size(); ++j)
    if (j != *position && binds(params[j].pattern, st)) return false;

  // The record is the one its updates build, as their lowering tells it.
  std::optional<std::string> owner;
  std::vector<ast::Expr*> calls;
  std::vector<ast::Expr*> returned;
  for (ast::Expr* leaf : tail_leaves(body)) {
    if (is_var(*leaf, st)) {
      returned.push_back(leaf);
      continue;
    }
    auto args = self_call_args(*leaf, self, params.size());
    if (!args) continue;
    calls.push_back(leaf);
    const auto* update = std::get_if<ast::ExprKind::RecordUpdate>(&(*args)[*position]->kind);
    if (!update) continue;
    std::optional<std::string> built;
    for (const ast::FieldUpdate& u : update->updates)
      if (!u.path.empty() && (built = sole_owner(u.path.front()))) break;
    if (!built || (owner && *owner != *built)) return false;
    owner = built;
  }
  if (!owner) return false;
  const std::vector<std::string>* declared = fields_of_record(*owner);
  if (!declared || declared->empty()) return false;
  const std::vector<std::string> fields = *declared;

  // Names no source variable can have stand for the slots.
  std::vector<std::string> slots;
  for (const std::string& f : fields) slots.push_back(st + "." + f);
  const std::function<bool(const ast::Expr&)> any = [](const ast::Expr&) { return true; };
  const RecordSlots shape{st, fields, slots, any};
  for (ast::Expr* leaf : calls) {
    auto args = self_call_args(*leaf, self, params.size());
    if (!args || !spread_record(*leaf, *position, *args, self, shape)) return false;
  }
  // A record returned ends the loop: what the slots hold is the caller's then.
  for (ast::Expr* leaf : returned) leaf->kind = ast::ExprKind::Unit{};
  if (!slot_reads(body, shape)) return false;

  ast::LetBinding looped;
  looped.pattern = ast::clone(binding.pattern);
  looped.span = binding.span;
  for (std::size_t j = 0; j < params.size(); ++j) {
    if (j != *position) {
      looped.params.push_back(ast::Param{ast::clone(params[j].pattern), params[j].span});
      continue;
    }
    for (const std::string& slot : slots)
      looped.params.push_back(ast::Param{
          ast::Pattern(ast::Pattern::Var{slot, ast::NodeSpan{params[j].span}}), params[j].span});
  }
  looped.body = std::move(body);

  record.position = *position;
  record.cls = record_class_name(*owner);
  record.fields.clear();
  for (const std::string& f : fields) record.fields.push_back(py_field_name(f));
  record.updatable = fold_loop::updatable_params(looped, self);
  return true;
}

}  // namespace lowering
