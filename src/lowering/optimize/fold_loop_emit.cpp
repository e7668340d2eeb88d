// Emitting fold loops: the slots bound before a `for` loop over the folded
// collection, and the step body lowered as statements whose tail leaves
// update the slots in place.
#include <algorithm>
#include <array>

#include "lowering/optimize/fold_loop.h"
#include "lowering/value_steps.h"
#include "runtime/syntax_builders.h"
#include "support/overloaded.h"

namespace lowering {

namespace ast = parser::ast;
using python_emitter::PyExpr;
using python_emitter::PyForTarget;
using python_emitter::PyStmt;
using runtime::append_stmts;
using runtime::name_expr;

namespace {

// What the step body of one plan is lowered against.
struct StepContext {
  const std::vector<std::string>& slots;
  const std::vector<std::string>& py_slots;  // the Python name of each slot
  std::string_view acc_name;
  bool single;
  const std::vector<bool>& joined;
  const std::vector<bool>& values;  // value slots, or empty
  bool groups_in_place = false;
  const std::vector<bool>& turned;  // lists kept back to front

  bool is_value(std::size_t i) const { return i < values.size() && values[i]; }
};

// `"".join(pieces)`: the string that a joined slot stands for.
PyExpr joined_value(PyExpr pieces);

PyExpr call(PyExpr callee, std::vector<PyExpr> args) {
  return PyExpr::Call{std::make_unique<PyExpr>(std::move(callee)), std::move(args)};
}

PyExpr joined_value(PyExpr pieces) {
  std::vector<PyExpr> args;
  args.push_back(std::move(pieces));
  PyExpr join = PyExpr::Attribute{std::make_unique<PyExpr>(PyExpr::Str{""}), "join"};
  return call(std::move(join), std::move(args));
}

// `list(reversed(value))`, the list a slot kept back to front starts from;
// an empty list literal as it is.
PyExpr back_to_front(PyExpr value) {
  const auto* items = std::get_if<PyExpr::List>(&value.node);
  if (items && items->elements.empty()) return value;
  std::vector<PyExpr> args;
  args.push_back(std::move(value));
  std::vector<PyExpr> reversed;
  reversed.push_back(call(name_expr("reversed"), std::move(args)));
  return call(name_expr("list"), std::move(reversed));
}

PyExpr one_element_list(PyExpr value) {
  PyExpr::List list;
  list.elements.push_back(std::move(value));
  return list;
}

// `slot.method(arg[, second])` as a statement, `py_slot` the slot's Python name.
PyStmt method_call2(std::string_view py_slot, std::string_view method, PyExpr arg,
                    std::optional<PyExpr> second = std::nullopt) {
  std::vector<PyExpr> args;
  args.push_back(std::move(arg));
  if (second) args.push_back(std::move(*second));
  PyExpr callee = PyExpr::Attribute{std::make_unique<PyExpr>(name_expr(std::string(py_slot))),
                                    std::string(method)};
  return PyStmt::Expr{call(std::move(callee), std::move(args))};
}

// Where an operand of a slot's plan comes from: an expression, or the rest
// of an f-string after its receiver. An argument that may be a bare slot is
// snapshotted: the slot may be rebound or changed by an update that runs
// before the operand is used.
struct OperandSource {
  const ast::Expr* expr = nullptr;
  const ast::Expr* fstr = nullptr;
  bool may_be_slot = false;
};

OperandSource operand_source(const fold_loop::SlotPlan& plan, fold_loop::OperandRef ref,
                             bool groups_in_place) {
  using fold_loop::SlotOp;
  if (ref.op == fold_loop::OperandRef::kBase) return OperandSource{plan.base};
  if (ref.op == fold_loop::OperandRef::kValue) return OperandSource{plan.value};
  return std::visit(
      support::overloaded{
          [&](const SlotOp::MapAdd& x) {
            return ref.which == 0 ? OperandSource{x.key} : OperandSource{x.value, nullptr, true};
          },
          [](const SlotOp::MapRemove& x) { return OperandSource{x.key}; },
          [](const SlotOp::Append& x) { return OperandSource{x.item, nullptr, true}; },
          [](const SlotOp::Prepend& x) { return OperandSource{x.item, nullptr, true}; },
          [](const SlotOp::Extend& x) { return OperandSource{x.items}; },
          [](const SlotOp::Union& x) { return OperandSource{x.other}; },
          [&](const SlotOp::GroupAppend& x) {
            if (ref.which == 0) return OperandSource{x.key};
            return groups_in_place ? OperandSource{x.item} : OperandSource{x.value};
          },
          [](const SlotOp::SetAdd& x) { return OperandSource{x.item, nullptr, true}; },
          [](const SlotOp::SetRemove& x) { return OperandSource{x.item}; },
          [](const SlotOp::StrAppend& x) {
            return x.piece ? OperandSource{x.piece} : OperandSource{x.fstr, x.fstr};
          },
      },
      plan.ops[ref.op].node);
}

// The index of the slot that `expr` names, if it is a bare slot. A value
// slot changes only after every update of the leaf, so it is read as it is.
std::optional<std::size_t> slot_named(const ast::Expr& expr, const StepContext& ctx) {
  const auto* v = std::get_if<ast::ExprKind::Var>(&expr.kind);
  if (!v) return std::nullopt;
  for (std::size_t i = 0; i < ctx.slots.size(); ++i)
    if (ctx.slots[i] == v->name) return ctx.is_value(i) ? std::nullopt : std::optional(i);
  return std::nullopt;
}

// Whether `expr` reads a value slot, which the leaf may rebind before the
// value is stored.
bool reads_value_slot(const ast::Expr& expr, const StepContext& ctx) {
  NameSet names;
  for (std::size_t i = 0; i < ctx.slots.size(); ++i)
    if (ctx.is_value(i)) names.insert(ctx.slots[i]);
  return !names.empty() && fold_loop::mentions_sensitive(expr, names);
}

// One update of one slot, made once all operands of the leaf are computed.
struct LoweredMut {
  struct Rebind {
    PyExpr value;
  };
  struct SetItem {
    PyExpr key;
    PyExpr value;
  };
  struct Pop {
    PyExpr key;
  };
  struct Append {
    PyExpr item;
  };
  struct Extend {
    PyExpr items;
  };
  struct Add {
    PyExpr item;
  };
  struct Discard {
    PyExpr item;
  };
  struct Update {
    PyExpr other;
  };
  struct Group {
    PyExpr key;
    PyExpr item;
    bool set = false;
  };
  using Op = std::variant<Rebind, SetItem, Pop, Append, Extend, Add, Discard, Update, Group>;
  std::string slot;  // the Python name
  Op op;

  PyStmt statement() && {
    return std::visit(
        support::overloaded{
            [&](Rebind& x) -> PyStmt { return PyStmt::Assign{slot, std::move(x.value)}; },
            [&](SetItem& x) -> PyStmt {
              return PyStmt::SubscriptAssign{name_expr(slot), std::move(x.key),
                                             std::move(x.value)};
            },
            [&](Pop& x) -> PyStmt {
              return method_call2(slot, "pop", std::move(x.key), PyExpr{PyExpr::None{}});
            },
            [&](Append& x) -> PyStmt { return method_call2(slot, "append", std::move(x.item)); },
            [&](Extend& x) -> PyStmt { return method_call2(slot, "extend", std::move(x.items)); },
            [&](Add& x) -> PyStmt { return method_call2(slot, "add", std::move(x.item)); },
            [&](Discard& x) -> PyStmt { return method_call2(slot, "discard", std::move(x.item)); },
            [&](Update& x) -> PyStmt { return method_call2(slot, "update", std::move(x.other)); },
            // `slot.setdefault(key, []).append(item)`, or `(key, set()).add(item)`.
            [&](Group& x) -> PyStmt {
              std::vector<PyExpr> at;
              at.push_back(std::move(x.key));
              at.push_back(x.set ? call(name_expr("set"), {}) : PyExpr(PyExpr::List{}));
              PyExpr setdefault = PyExpr::Attribute{std::make_unique<PyExpr>(name_expr(slot)),
                                                    "setdefault"};
              PyExpr group = call(std::move(setdefault), std::move(at));
              std::vector<PyExpr> item;
              item.push_back(std::move(x.item));
              PyExpr append = PyExpr::Attribute{std::make_unique<PyExpr>(std::move(group)),
                                                x.set ? "add" : "append"};
              return PyStmt::Expr{call(std::move(append), std::move(item))};
            },
        },
        op);
  }
};

LowerResult<Stmts> lower_fold_leaf(Lowerer& l, const ast::Expr& leaf, const Locals& locals,
                                   const StepContext& ctx) {
  using fold_loop::OperandRef;
  using fold_loop::SlotOp;
  auto plans = fold_loop::classify_leaf(leaf, ctx.slots, ctx.acc_name, ctx.single, ctx.values);
  if (!plans || plans->size() != ctx.slots.size())
    return fail("internal error: fold tail leaf unclassifiable after validation");

  // Every operand is computed before the first update, slot by slot and in
  // each slot in the order the calls of the chain compute them, so that
  // their effects run as they would without the loop.
  struct Taken {
    std::size_t slot;
    OperandRef ref;
    bool snapshot;  // the current object of a slot
  };
  std::vector<Taken> taken;
  value_steps::OperandOrder ops(l);
  for (std::size_t j = 0; j < ctx.slots.size(); ++j) {
    const fold_loop::SlotPlan& plan = (*plans)[j];
    for (OperandRef ref : plan.order) {
      const OperandSource source = operand_source(plan, ref, ctx.groups_in_place);
      std::optional<std::size_t> slot =
          source.may_be_slot ? slot_named(*source.expr, ctx) : std::nullopt;
      Lowered lowered;
      if (source.fstr) {
        // The f-string less its first hole, which is the receiver.
        const auto& fstr = std::get<ast::ExprKind::FStr>(source.fstr->kind);
        if (fstr.parts.size() < 2) continue;
        ORVEL_LTRY(rest, value_steps::lower_fstr_parts(l, fstr, 1, locals));
        lowered = std::move(rest);
      } else if (slot) {
        PyExpr current = name_expr(ctx.py_slots[*slot]);
        if (ctx.joined[*slot]) current = joined_value(std::move(current));
        lowered.value = std::move(current);
      } else {
        ORVEL_LTRY(value, l.lower_value(*source.expr, locals));
        lowered = std::move(value);
      }
      // A value slot's new value is stored after the leaf's other updates.
      const bool stored_late = ref.op == OperandRef::kValue && reads_value_slot(*source.expr, ctx);
      taken.push_back(Taken{j, ref, slot.has_value() || stored_late});
      ops.add(std::move(lowered));
    }
  }
  // Anything but a simple value goes through a temporary, and so does a
  // value that may not be read later when an operand after it is computed.
  std::vector<bool> hoist(taken.size());
  bool computed_later = false;
  for (std::size_t k = taken.size(); k-- > 0;) {
    const PyExpr& v = ops.values[k];
    const bool computed = taken[k].snapshot || !fold_loop::is_simple(v);
    hoist[k] = computed || (computed_later && !l.may_read_later(v));
    computed_later = computed_later || computed;
  }
  Stmts pre = std::move(ops.stmts);
  std::vector<std::optional<PyExpr>> bases(ctx.slots.size());
  std::vector<std::optional<PyExpr>> values(ctx.slots.size());
  std::vector<std::vector<std::array<std::optional<PyExpr>, 2>>> operands(ctx.slots.size());
  for (std::size_t j = 0; j < ctx.slots.size(); ++j) operands[j].resize((*plans)[j].ops.size());
  for (std::size_t k = 0; k < taken.size(); ++k) {
    PyExpr v = std::move(ops.values[k]);
    if (hoist[k]) {
      std::string tmp = l.fresh_tmp();
      pre.push_back(PyStmt::Assign{tmp, std::move(v)});
      v = name_expr(std::move(tmp));
    }
    const Taken& t = taken[k];
    if (t.ref.op == OperandRef::kBase)
      bases[t.slot] = std::move(v);
    else if (t.ref.op == OperandRef::kValue)
      values[t.slot] = std::move(v);
    else
      operands[t.slot][t.ref.op][t.ref.which] = std::move(v);
  }

  // The updates, slot by slot, each slot's rebinding first and then its
  // operations from the innermost call out.
  auto operand = [&](std::size_t j, std::size_t i, unsigned which) -> LowerResult<PyExpr> {
    std::optional<PyExpr>& v = operands[j][i][which];
    if (!v) return fail("internal error: a fold operand was not computed");
    return std::move(*v);
  };
  std::vector<LoweredMut> updates;
  for (std::size_t j = 0; j < ctx.slots.size(); ++j) {
    const std::string& slot = ctx.py_slots[j];
    const fold_loop::SlotPlan& plan = (*plans)[j];
    if (plan.base) {
      if (!bases[j]) return fail("internal error: a fold operand was not computed");
      PyExpr v = std::move(*bases[j]);
      if (ctx.joined[j]) v = one_element_list(std::move(v));
      if (ctx.turned[j]) v = back_to_front(std::move(v));
      updates.push_back(LoweredMut{slot, LoweredMut::Rebind{std::move(v)}});
    }
    for (std::size_t i = 0; i < plan.ops.size(); ++i) {
      const SlotOp& op = plan.ops[i];
      if (std::holds_alternative<SlotOp::MapAdd>(op.node)) {
        ORVEL_LTRY(key, operand(j, i, 0));
        ORVEL_LTRY(value, operand(j, i, 1));
        updates.push_back(LoweredMut{slot, LoweredMut::SetItem{std::move(key), std::move(value)}});
      } else if (const auto* group = std::get_if<SlotOp::GroupAppend>(&op.node)) {
        ORVEL_LTRY(key, operand(j, i, 0));
        ORVEL_LTRY(item, operand(j, i, 1));
        if (ctx.groups_in_place)
          updates.push_back(
              LoweredMut{slot, LoweredMut::Group{std::move(key), std::move(item), group->set}});
        else
          updates.push_back(LoweredMut{slot, LoweredMut::SetItem{std::move(key), std::move(item)}});
      } else if (const auto* str = std::get_if<SlotOp::StrAppend>(&op.node)) {
        // An f-string with nothing after its receiver appends nothing.
        if (!str->piece && !operands[j][i][0]) continue;
        ORVEL_LTRY(piece, operand(j, i, 0));
        updates.push_back(LoweredMut{slot, LoweredMut::Append{std::move(piece)}});
      } else {
        ORVEL_LTRY(v, operand(j, i, 0));
        LoweredMut::Op m;
        if (std::holds_alternative<SlotOp::MapRemove>(op.node))
          m = LoweredMut::Pop{std::move(v)};
        else if (std::holds_alternative<SlotOp::Append>(op.node) ||
                 std::holds_alternative<SlotOp::Prepend>(op.node))
          m = LoweredMut::Append{std::move(v)};
        else if (std::holds_alternative<SlotOp::Extend>(op.node))
          m = LoweredMut::Extend{std::move(v)};
        else if (std::holds_alternative<SlotOp::SetAdd>(op.node))
          m = LoweredMut::Add{std::move(v)};
        else if (std::holds_alternative<SlotOp::Union>(op.node))
          m = LoweredMut::Update{std::move(v)};
        else
          m = LoweredMut::Discard{std::move(v)};
        updates.push_back(LoweredMut{slot, std::move(m)});
      }
    }
  }
  // Value slots last: an update above may read one as it was.
  for (std::size_t j = 0; j < ctx.slots.size(); ++j) {
    if (!(*plans)[j].value) continue;
    if (!values[j]) return fail("internal error: a fold operand was not computed");
    updates.push_back(LoweredMut{ctx.py_slots[j], LoweredMut::Rebind{std::move(*values[j])}});
  }
  for (LoweredMut& update : updates) pre.push_back(std::move(update).statement());
  return pre;
}

LowerResult<Stmts> lower_fold_step(Lowerer& l, const ast::Expr& expr, const Locals& locals,
                                   const StepContext& ctx);

// An `if` and the `if`s of its `elif` chain, walked along the else branches
// without recursing, in the order the recursive form would lower them.
LowerResult<Stmts> lower_fold_if(Lowerer& l, const ast::Expr& expr, const Locals& locals,
                                 const StepContext& ctx) {
  struct Link {
    Stmts pre;
    PyExpr cond;
    Stmts then_body;
  };
  std::vector<Link> chain;
  const ast::Expr* cur = &expr;
  while (const auto* x = std::get_if<ast::ExprKind::If>(&cur->kind)) {
    if (!x->cond || !x->then_branch || !x->else_branch)
      return fail("internal error: an `if` without both branches");
    ORVEL_LTRY(cond, l.lower_value(*x->cond, locals));
    ORVEL_LTRY(then_body, lower_fold_step(l, *x->then_branch, locals, ctx));
    chain.push_back(Link{std::move(cond.stmts), std::move(cond.value), std::move(then_body)});
    cur = x->else_branch.get();
  }
  ORVEL_LTRY(tail, lower_fold_step(l, *cur, locals, ctx));
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Stmts stmts = std::move(it->pre);
    stmts.push_back(PyStmt::If{std::move(it->cond), std::move(it->then_body), std::move(tail)});
    tail = std::move(stmts);
  }
  return tail;
}

LowerResult<Stmts> lower_fold_match(Lowerer& l, const ast::ExprKind::Match& m,
                                    const Locals& locals, const StepContext& ctx) {
  ORVEL_LTRY(subject, l.lower_value(*m.scrutinee, locals));
  std::vector<python_emitter::PyCase> cases;
  Stmts hoisted;
  for (std::size_t i = 0; i < m.arms.size(); ++i) {
    const ast::MatchArm& arm = m.arms[i];
    ArmScope scope = l.enter_arm(m.arms, i, locals);
    python_emitter::PyCase c{l.lower_pattern(arm.pattern), std::nullopt, {}};
    auto guard = l.lower_guard(arm.guard.get(), scope.locals, hoisted);
    if (!guard) {
      l.exit_arm(std::move(scope));
      return support::err(std::move(guard).error());
    }
    c.guard = std::move(*guard);
    // An `Async` the arm binds is shared as in any other match.
    Stmts shared = l.share_arm_binders(arm.body);
    auto body = lower_fold_step(l, arm.body, scope.locals, ctx);
    l.exit_arm(std::move(scope));
    if (!body) return support::err(std::move(body).error());
    append_stmts(shared, std::move(*body));
    c.body = std::move(shared);
    cases.push_back(std::move(c));
  }
  seal_cases(m.arms, cases);
  Stmts out = std::move(subject.stmts);
  append_stmts(out, std::move(hoisted));
  out.push_back(PyStmt::Match{std::move(subject.value), std::move(cases)});
  return out;
}

// A block in the step body: the statement protocol of a tail-position block,
// with the last expression lowered as a fold step instead of returned.
LowerResult<Stmts> lower_fold_block(Lowerer& l, const std::vector<ast::BlockStmt>& stmts,
                                    const Locals& locals, const StepContext& ctx) {
  Locals block_locals = locals;
  LocalScope saved = l.save_local_scope();
  bool nested = false;
  const bool framed = !l.frames.empty();
  if (framed) {
    captures::Frame& top = l.frames.back();
    ++top.depth;
    nested = top.depth > 1 || !top.block_body;
  }
  auto leave = [&] {
    if (framed && !l.frames.empty() && l.frames.back().depth > 0) --l.frames.back().depth;
    l.restore_local_scope(std::move(saved));
  };
  Stmts out;
  for (std::size_t i = 0; i < stmts.size(); ++i) {
    const ast::BlockStmt& stmt = stmts[i];
    if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
      auto st = l.lower_block_let(*let, block_locals, out, nested);
      if (!st) {
        leave();
        return support::err(std::move(st).error());
      }
      for (std::string& n : ast::Pattern::bound_names(let->pattern))
        block_locals.insert(std::move(n));
      continue;
    }
    const ast::Expr& e = std::get<ast::Expr>(stmt);
    if (i + 1 == stmts.size()) {
      auto step = lower_fold_step(l, e, block_locals, ctx);
      if (!step) {
        leave();
        return support::err(std::move(step).error());
      }
      for (PyStmt& s : *step) out.push_back(std::move(s));
      break;
    }
    auto value = l.lower_value(e, block_locals);
    if (!value) {
      leave();
      return support::err(std::move(value).error());
    }
    for (PyStmt& s : value->stmts) out.push_back(std::move(s));
    if (!value->value.is<PyExpr::None>()) out.push_back(PyStmt::Expr{std::move(value->value)});
  }
  leave();
  return out;
}

LowerResult<Stmts> lower_fold_step(Lowerer& l, const ast::Expr& expr, const Locals& locals,
                                   const StepContext& ctx) {
  if (std::holds_alternative<ast::ExprKind::If>(expr.kind))
    return lower_fold_if(l, expr, locals, ctx);
  if (const auto* m = std::get_if<ast::ExprKind::Match>(&expr.kind))
    return lower_fold_match(l, *m, locals, ctx);
  if (const auto* b = std::get_if<ast::ExprKind::Block>(&expr.kind))
    return lower_fold_block(l, b->stmts, locals, ctx);
  return lower_fold_leaf(l, expr, locals, ctx);
}

}  // namespace

LowerResult<Lowered> Lowerer::emit_fold_loop(const fold_loop::FoldPlan& plan) {
  // Sorted, so that the fresh names are numbered in a stable order.
  std::vector<std::string> renamed(plan.renamed.begin(), plan.renamed.end());
  std::sort(renamed.begin(), renamed.end());
  NameMap py_names;
  for (const std::string& name : renamed) py_names.emplace(name, fresh_tmp());
  auto py_name = [&](const std::string& name) {
    auto it = py_names.find(name);
    return it != py_names.end() ? it->second : py_value_name(name);
  };
  std::vector<std::string> py_slots;
  for (const std::string& slot : plan.slots) py_slots.push_back(py_name(slot));
  // From the first slot bound to the end of the loop, the names the loop
  // binds under their own spelling hold its state: a rewrite built in
  // between (in an initial value, the collection or the step) takes others.
  NameSet own_spelled;
  fold_loop::collect_frame_binders(*plan.body, own_spelled);
  own_spelled.insert(plan.slots.begin(), plan.slots.end());
  for (const ast::Pattern* element : plan.elements) add_bound_names(*element, own_spelled);
  std::vector<std::string> held;
  for (const std::string& name : own_spelled)
    if (!py_names.contains(name) && landed.back().live.insert(name).second) held.push_back(name);
  struct Release {
    Lowerer& l;
    std::vector<std::string>& names;
    ~Release() {
      for (const std::string& name : names) l.landed.back().live.erase(name);
    }
  } release{*this, held};

  Stmts out;
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    ORVEL_LTRY(init, lower_value(*plan.inits[i], plan.outer_locals));
    for (PyStmt& s : init.stmts) out.push_back(std::move(s));
    PyExpr value = std::move(init.value);
    if (plan.joined[i]) {
      // An empty start needs no piece.
      const auto* lit = std::get_if<PyExpr::Str>(&value.node);
      value = lit && lit->text.empty() ? PyExpr(PyExpr::List{}) : one_element_list(std::move(value));
    } else if (plan.turned[i]) {
      value = back_to_front(std::move(value));
    } else if (const auto* copied = std::get_if<fold_loop::InitKind::Copied>(&plan.copies[i].node)) {
      std::vector<PyExpr> args;
      args.push_back(std::move(value));
      value = call(name_expr(copied->ctor), std::move(args));
    }
    out.push_back(PyStmt::Assign{py_slots[i], std::move(value)});
  }
  ORVEL_LTRY(list, lower_value(*plan.list, plan.outer_locals));
  for (PyStmt& s : list.stmts) out.push_back(std::move(s));

  Stmts body;
  // One target per element parameter; a pattern that is no target is
  // unpacked from a temporary at the start of the step.
  std::vector<PyForTarget> targets;
  for (const ast::Pattern* element : plan.elements) {
    std::optional<PyForTarget> target = fold_loop::loop_target(*element, &py_names);
    if (!target) {
      std::string tmp = fresh_tmp();
      target = PyForTarget(tmp);
      Namer namer = [&](std::string_view n) { return py_name(std::string(n)); };
      unpack_into_as(*element, tmp, tmp, namer, body);
    }
    targets.push_back(std::move(*target));
  }
  PyForTarget target = targets.size() == 1 ? std::move(targets.front())
                                           : PyForTarget(PyForTarget::Tuple{std::move(targets)});
  PyExpr iterated = std::move(list.value);
  if (plan.entries) {
    PyExpr items = PyExpr::Attribute{std::make_unique<PyExpr>(std::move(iterated)), "items"};
    iterated = call(std::move(items), {});
  }

  // The step body is lowered inside the caller's Python scope, so its
  // binders are censused as a continuation of the caller's frame; the
  // renamed variables are read by their fresh names while it is lowered.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_renames;
  for (const auto& [name, py] : py_names) {
    auto it = renames.find(name);
    saved_renames.emplace_back(name, it == renames.end() ? std::nullopt
                                                         : std::optional<std::string>(it->second));
    renames.insert_or_assign(name, py);
  }
  const bool framed = !frames.empty();
  if (framed) frames.push_back(frames.back().merged_with(*plan.body));
  // A named folder's body is lowered in its own number versions, as its
  // definition would be, with the version that the call reads.
  std::vector<uint32_t> caller_kinds;
  std::vector<std::string> caller_chain;
  if (plan.versions) {
    const fold_loop::BodyVersions& v = *plan.versions;
    caller_kinds = float_kinds;
    caller_chain = version_chain;
    float_kinds.resize(std::min(v.kinds_depth, float_kinds.size()));
    version_chain.resize(std::min(v.chain_depth, version_chain.size()));
    float_kinds.insert(float_kinds.end(), v.float_kinds.begin(), v.float_kinds.end());
    if (v.mask) version_chain.push_back(*v.mask);
  }
  StepContext ctx{plan.slots,  py_slots,    plan.acc_name,         plan.single,
                  plan.joined, plan.values, plan.groups_in_place, plan.turned};
  auto step = [&] {
    LoopPass pass(*this, true);
    return lower_fold_step(*this, *plan.body, plan.body_locals, ctx);
  }();
  if (plan.versions) {
    float_kinds = std::move(caller_kinds);
    version_chain = std::move(caller_chain);
  }
  if (framed) frames.pop_back();
  for (auto& [name, old] : saved_renames) {
    if (old)
      renames.insert_or_assign(name, std::move(*old));
    else
      renames.erase(name);
  }
  if (!step) return support::err(std::move(step).error());
  for (PyStmt& s : *step) body.push_back(std::move(s));
  out.push_back(PyStmt::For{std::move(target), std::move(iterated), std::move(body)});
  // A list kept back to front is the loop's own: turned in place, once.
  for (std::size_t i = 0; i < plan.slots.size(); ++i)
    if (plan.turned[i])
      out.push_back(PyStmt::Expr{call(
          PyExpr::Attribute{std::make_unique<PyExpr>(name_expr(py_slots[i])), "reverse"}, {})});

  PyExpr value;
  auto slot_value = [&](std::size_t i) -> PyExpr {
    PyExpr v = name_expr(py_slots[i]);
    if (plan.joined[i]) return joined_value(std::move(v));
    return v;
  };
  if (plan.single) {
    value = slot_value(0);
  } else {
    PyExpr::Tuple tuple;
    for (std::size_t i = 0; i < plan.slots.size(); ++i) tuple.elements.push_back(slot_value(i));
    value = std::move(tuple);
  }
  return Lowered{std::move(out), std::move(value)};
}

}  // namespace lowering
