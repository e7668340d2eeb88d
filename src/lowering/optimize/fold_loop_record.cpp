// Record accumulators of fold loops. A folder `fun st x -> { st with items =
// ..., total = ... }` that starts from a record literal keeps one slot per
// field: a copy of the step in which every tail leaf is the tuple of the
// fields and every `st.f` reads the field's slot is planned as a tuple
// accumulator, so a collection field is updated in place and a value field
// rebound. The loop builds the record once, after it. Any other use of
// `st` (passed on, matched, captured whole) declines: the record might then
// be seen by someone else.
#include <algorithm>
#include <functional>
#include <memory>

#include "lowering/expr_children.h"
#include "lowering/optimize/fold_loop.h"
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

}  // namespace lowering
