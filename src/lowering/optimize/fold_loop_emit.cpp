// Emitting fold loops: the slots bound before a `for` loop over the folded
// collection, and the step body lowered as statements whose tail leaves
// update the slots in place.
#include <algorithm>

#include "lowering/optimize/fold_loop.h"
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

// The value of `expr`, its statements appended to `out`; anything but a
// simple value goes through a temporary so that it is computed before the
// leaf's first update.
LowerResult<PyExpr> lower_hoist(Lowerer& l, const ast::Expr& expr, const Locals& locals,
                                Stmts& out) {
  ORVEL_LTRY(lowered, l.lower_value(expr, locals));
  for (PyStmt& s : lowered.stmts) out.push_back(std::move(s));
  if (fold_loop::is_simple(lowered.value)) return std::move(lowered.value);
  std::string tmp = l.fresh_tmp();
  out.push_back(PyStmt::Assign{tmp, std::move(lowered.value)});
  return name_expr(std::move(tmp));
}

// As `lower_hoist`, with a bare slot snapshotted: the slot may be rebound or
// changed by an update that runs before the operand is used.
LowerResult<PyExpr> lower_hoist_arg(Lowerer& l, const ast::Expr& expr, Stmts& out,
                                    const Locals& locals, const StepContext& ctx) {
  if (const auto* v = std::get_if<ast::ExprKind::Var>(&expr.kind)) {
    for (std::size_t i = 0; i < ctx.slots.size(); ++i) {
      const std::string& slot = ctx.slots[i];
      if (slot != v->name) continue;
      std::string tmp = l.fresh_tmp();
      PyExpr current = name_expr(ctx.py_slots[i]);
      if (ctx.joined[i]) current = joined_value(std::move(current));
      out.push_back(PyStmt::Assign{tmp, std::move(current)});
      return name_expr(std::move(tmp));
    }
  }
  return lower_hoist(l, expr, locals, out);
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
  std::string slot;  // the Python name
  std::variant<Rebind, SetItem, Pop, Append, Extend, Add, Discard> op;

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
        },
        op);
  }
};

LowerResult<Stmts> lower_fold_leaf(Lowerer& l, const ast::Expr& leaf, const Locals& locals,
                                   const StepContext& ctx) {
  using fold_loop::SlotOp;
  auto plans = fold_loop::classify_leaf(leaf, ctx.slots, ctx.acc_name, ctx.single);
  if (!plans || plans->size() != ctx.slots.size())
    return fail("internal error: fold tail leaf unclassifiable after validation");
  Stmts pre;
  std::vector<LoweredMut> updates;
  for (std::size_t j = 0; j < ctx.slots.size(); ++j) {
    const std::string& slot = ctx.py_slots[j];
    const fold_loop::SlotPlan& plan = (*plans)[j];
    if (plan.base) {
      ORVEL_LTRY(v, lower_hoist(l, *plan.base, locals, pre));
      if (ctx.joined[j]) v = one_element_list(std::move(v));
      updates.push_back(LoweredMut{slot, LoweredMut::Rebind{std::move(v)}});
    }
    for (const SlotOp& op : plan.ops) {
      if (const auto* x = std::get_if<SlotOp::MapAdd>(&op.node)) {
        ORVEL_LTRY(key, lower_hoist(l, *x->key, locals, pre));
        ORVEL_LTRY(value, lower_hoist_arg(l, *x->value, pre, locals, ctx));
        updates.push_back(LoweredMut{slot, LoweredMut::SetItem{std::move(key), std::move(value)}});
      } else if (const auto* r = std::get_if<SlotOp::MapRemove>(&op.node)) {
        ORVEL_LTRY(key, lower_hoist(l, *r->key, locals, pre));
        updates.push_back(LoweredMut{slot, LoweredMut::Pop{std::move(key)}});
      } else if (const auto* a = std::get_if<SlotOp::Append>(&op.node)) {
        ORVEL_LTRY(item, lower_hoist_arg(l, *a->item, pre, locals, ctx));
        updates.push_back(LoweredMut{slot, LoweredMut::Append{std::move(item)}});
      } else if (const auto* e = std::get_if<SlotOp::Extend>(&op.node)) {
        ORVEL_LTRY(items, lower_hoist(l, *e->items, locals, pre));
        updates.push_back(LoweredMut{slot, LoweredMut::Extend{std::move(items)}});
      } else if (const auto* str = std::get_if<SlotOp::StrAppend>(&op.node)) {
        if (str->piece) {
          ORVEL_LTRY(piece, lower_hoist(l, *str->piece, locals, pre));
          updates.push_back(LoweredMut{slot, LoweredMut::Append{std::move(piece)}});
          continue;
        }
        // The f-string less its first hole, which is the receiver.
        ORVEL_LTRY(whole, l.lower_value(*str->fstr, locals));
        for (PyStmt& st : whole.stmts) pre.push_back(std::move(st));
        auto* fstr = std::get_if<PyExpr::FStr>(&whole.value.node);
        if (!fstr || fstr->parts.empty())
          return fail("internal error: an appended f-string did not lower to an f-string");
        fstr->parts.erase(fstr->parts.begin());
        if (fstr->parts.empty()) continue;
        std::string tmp = l.fresh_tmp();
        pre.push_back(PyStmt::Assign{tmp, std::move(whole.value)});
        updates.push_back(LoweredMut{slot, LoweredMut::Append{name_expr(std::move(tmp))}});
      } else if (const auto* s = std::get_if<SlotOp::SetAdd>(&op.node)) {
        ORVEL_LTRY(item, lower_hoist_arg(l, *s->item, pre, locals, ctx));
        updates.push_back(LoweredMut{slot, LoweredMut::Add{std::move(item)}});
      } else {
        const auto& d = std::get<SlotOp::SetRemove>(op.node);
        ORVEL_LTRY(item, lower_hoist(l, *d.item, locals, pre));
        updates.push_back(LoweredMut{slot, LoweredMut::Discard{std::move(item)}});
      }
    }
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

  Stmts out;
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    ORVEL_LTRY(init, lower_value(*plan.inits[i], plan.outer_locals));
    for (PyStmt& s : init.stmts) out.push_back(std::move(s));
    PyExpr value = std::move(init.value);
    if (plan.joined[i]) {
      // An empty start needs no piece.
      const auto* lit = std::get_if<PyExpr::Str>(&value.node);
      value = lit && lit->text.empty() ? PyExpr(PyExpr::List{}) : one_element_list(std::move(value));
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
  StepContext ctx{plan.slots, py_slots, plan.acc_name, plan.single, plan.joined};
  auto step = [&] {
    LoopPass pass(*this, true);
    return lower_fold_step(*this, *plan.body, plan.body_locals, ctx);
  }();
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
