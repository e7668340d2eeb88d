// Computation expressions. Each built-in builder becomes one Python function
// with no parameters, defined in the prelude and called in the value: an
// `async def` for `async`, a generator for `seq`, and for `result` and
// `option` a function that tests every bound value against the success
// class and returns a failing one unchanged. A user-defined builder is
// desugared into calls of its operations and lowered as a value.
#include <algorithm>
#include <functional>
#include <optional>

#include "desugar/desugar.h"
#include "lowering/expr_children.h"
#include "lowering/lowerer.h"
#include "lowering/optimize/fold_loop.h"
#include "runtime/seq_chain.h"
#include "runtime/syntax_builders.h"
#include "support/overloaded.h"

namespace lowering {

namespace ast = parser::ast;
using python_emitter::PyExpr;
using python_emitter::PyForTarget;
using python_emitter::PyStmt;
using runtime::append_stmts;
using runtime::isinstance_test;
using runtime::name_expr;

namespace {

PyExpr await(PyExpr value) { return PyExpr::Await{std::make_unique<PyExpr>(std::move(value))}; }

// `let p = e`, or with `awaited` the `let! p = e` of `async`: the value bound
// to the pattern, whose names are local for the items after it.
Status bind_item(Lowerer& l, const ast::Pattern& pattern, const ast::Expr& expr, Locals& locals,
                 Stmts& out, bool awaited) {
  ORVEL_LTRY(v, l.lower_value(expr, locals));
  append_stmts(out, std::move(v.stmts));
  NameMap renames = l.enter_ce_binder(pattern);
  PyExpr value = awaited ? await(std::move(v.value)) : std::move(v.value);
  // A name may be awaited any number of times.
  if (!awaited && std::holds_alternative<ast::Pattern::Var>(pattern) &&
      (l.typed_async(expr) || l.evidently_async(expr, locals)))
    value = l.share_async(std::move(value));
  l.bind_ce_target_as(pattern, std::move(value), out, renames);
  add_bound_names(pattern, locals);
  return ok();
}

support::Err<LowerError> unexpected_item(std::string_view builder) {
  return fail("unexpected item in a `" + std::string(builder) + "` computation expression");
}

// ---- Loop bodies that need a scope per element ----
//
// A Python loop rebinds its variables in place, and a closure made in one
// pass reads them when it runs, so a closure that outlives its pass would
// see a later element. Such a loop body becomes a function called once per
// element, whose parameters and locals are that pass's own.

template <class Visit>
void for_each_item(const std::vector<ast::CeItem>& items, Visit&& visit) {
  std::vector<const ast::CeItem*> stack;
  for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const ast::CeItem& item = *stack.back();
    stack.pop_back();
    visit(item);
    if (const auto* f = std::get_if<ast::CeItem::For>(&item)) {
      for (auto it = f->body.rbegin(); it != f->body.rend(); ++it) stack.push_back(&*it);
    }
  }
}

// The names bound afresh on every pass: the target, the body's item binders
// and the `let`s and arms of the body's expressions in the same scope.
NameSet step_names(const ast::CeItem::For& loop) {
  NameSet out;
  add_bound_names(loop.pattern, out);
  for_each_item(loop.body, [&](const ast::CeItem& item) {
    if (const auto* x = std::get_if<ast::CeItem::LetBang>(&item)) add_bound_names(x->pattern, out);
    if (const auto* x = std::get_if<ast::CeItem::Let>(&item)) add_bound_names(x->pattern, out);
    if (const auto* x = std::get_if<ast::CeItem::For>(&item)) add_bound_names(x->pattern, out);
  });
  std::vector<const ast::Expr*> exprs;
  for (const ast::CeItem& item : loop.body) fold_loop::ce_item_exprs(item, exprs);
  for (const ast::Expr* e : exprs) fold_loop::collect_frame_binders(*e, out);
  return out;
}

bool reads_any(const ast::Expr& closure, const NameSet& bound, const NameSet& names) {
  NameSet free;
  fold_loop::collect_free(closure, bound, free);
  return std::any_of(free.begin(), free.end(), [&](const std::string& n) { return names.count(n); });
}

bool is_builder(const ast::Expr& e, auto builder_tag) {
  const auto* ce = std::get_if<ast::ExprKind::Ce>(&e.kind);
  return ce && std::holds_alternative<decltype(builder_tag)>(ce->parts->builder);
}

bool items_read_late(const std::vector<ast::CeItem>& items, const NameSet& names);

// Whether a closure in `root` that may run after the current pass reads one
// of `names`. A `result` or `option` block runs where it stands, so only
// its own closures count.
bool expr_reads_late(const ast::Expr& root, const NameSet& names) {
  std::vector<const ast::Expr*> stack{&root};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    if (std::holds_alternative<ast::ExprKind::Lambda>(e.kind) ||
        std::holds_alternative<ast::ExprKind::Compose>(e.kind)) {
      if (reads_any(e, {}, names)) return true;
    } else if (const auto* ce = std::get_if<ast::ExprKind::Ce>(&e.kind)) {
      const bool eager = std::holds_alternative<ast::CeBuilder::Result>(ce->parts->builder) ||
                         std::holds_alternative<ast::CeBuilder::Option>(ce->parts->builder);
      if (eager ? items_read_late(ce->parts->items, names) : reads_any(e, {}, names)) return true;
    } else if (const auto* block = std::get_if<ast::ExprKind::Block>(&e.kind)) {
      for (const ast::BlockStmt& stmt : block->stmts) {
        const auto* let = std::get_if<ast::LetBinding>(&stmt);
        if (let && !let->params.empty()) {
          NameSet params;
          for (const ast::Param& p : let->params) add_bound_names(p.pattern, params);
          if (reads_any(let->body, params, names)) return true;
        } else {
          stack.push_back(let ? &let->body : &std::get<ast::Expr>(stmt));
        }
      }
    } else {
      for_each_child(e, [&](const ast::Expr& child) { stack.push_back(&child); });
    }
  }
  return false;
}

// As `expr_reads_late` over items; a `seq` under `yield!` and an `async`
// under `let!`, `do!` or `return!` run to their end before the pass goes on.
bool items_read_late(const std::vector<ast::CeItem>& items, const NameSet& names) {
  bool late = false;
  for_each_item(items, [&](const ast::CeItem& item) {
    if (late) return;
    const ast::Expr* e = nullptr;
    std::visit(support::overloaded{
                   [&](const ast::CeItem::For& x) { e = &x.source; },
                   [&](const auto& x) { e = &x.expr; },
               },
               static_cast<const ast::CeItemVariant&>(item));
    const bool awaited = std::holds_alternative<ast::CeItem::LetBang>(item) ||
                         std::holds_alternative<ast::CeItem::DoBang>(item) ||
                         std::holds_alternative<ast::CeItem::ReturnBang>(item);
    const bool run_through =
        (std::holds_alternative<ast::CeItem::YieldBang>(item) &&
         is_builder(*e, ast::CeBuilder::Seq{})) ||
        (awaited && is_builder(*e, ast::CeBuilder::Async{}));
    late = run_through ? items_read_late(std::get<ast::ExprKind::Ce>(e->kind).parts->items, names)
                       : expr_reads_late(*e, names);
  });
  return late;
}

bool needs_step_function(const ast::CeItem::For& loop) {
  bool returns = false;
  for_each_item(loop.body, [&](const ast::CeItem& item) {
    returns = returns || std::holds_alternative<ast::CeItem::Return>(item) ||
              std::holds_alternative<ast::CeItem::ReturnBang>(item);
  });
  // A `return` in the body (which the checker rejects) must leave the block.
  if (returns) return false;
  return items_read_late(loop.body, step_names(loop));
}

bool body_can_fail(const ast::CeItem::For& loop) {
  bool fails = false;
  for_each_item(loop.body, [&](const ast::CeItem& item) {
    fails = fails || std::holds_alternative<ast::CeItem::LetBang>(item) ||
            std::holds_alternative<ast::CeItem::DoBang>(item);
  });
  return fails;
}

// How the per-element function of a loop body is called.
enum class StepCall { Generator, Coroutine, ShortCircuit };

using BodyLowering = std::function<Status(const Locals&, Stmts&, bool&)>;

// `for p in e: body` for every built-in builder: the source is evaluated
// once, the body lowered by `lower_body` with the target's names local; the
// binders and renames of the body end with the loop.
Status lower_for(Lowerer& l, const ast::CeItem::For& loop, const Locals& locals, Stmts& out,
                 StepCall call, std::string_view failure_class, bool& body_yields,
                 const BodyLowering& lower_body) {
  ORVEL_LTRY(v, l.lower_value(loop.source, locals));
  append_stmts(out, std::move(v.stmts));
  LocalScope saved = l.save_local_scope();
  Locals body_locals = locals;
  add_bound_names(loop.pattern, body_locals);
  auto [target, opening] = l.for_target(loop.pattern);
  if (!needs_step_function(loop)) {
    Status st = [&] {
      LoopPass pass(l, true);
      return lower_body(body_locals, opening, body_yields);
    }();
    l.restore_local_scope(std::move(saved));
    if (!st) return st;
    out.push_back(PyStmt::For{std::move(target), std::move(v.value), std::move(opening)});
    return ok();
  }
  // The function's parameters are the names the target binds directly.
  std::vector<std::string> params;
  for (std::string& n : target.names()) {
    if (n != "_" && std::find(params.begin(), params.end(), n) == params.end())
      params.push_back(std::move(n));
  }
  NameSet assigned;
  NameSet own;
  scan_ce_scope(loop.body, assigned, own);
  add_bound_names(loop.pattern, own);
  Stmts body = std::move(opening);
  bool yields = false;
  FunctionLanding landing(l);
  l.scopes.push_back(std::move(own));
  Status st = [&] {
    LoopPass own_frame(l, false);
    return lower_body(body_locals, body, yields);
  }();
  own = std::move(l.scopes.back());
  l.scopes.pop_back();
  l.restore_local_scope(std::move(saved));
  if (!st) return st;
  Stmts decls = l.function_decls(assigned, own, landing.names());
  append_stmts(decls, std::move(body));
  body = std::move(decls);
  body_yields = body_yields || yields;
  std::string fn = l.fresh_fn();
  out.push_back(PyStmt::FunctionDef{fn, params, std::move(body), call == StepCall::Coroutine});
  std::vector<PyExpr> args;
  for (const std::string& p : params) args.push_back(name_expr(p));
  PyExpr step = PyExpr::Call{std::make_unique<PyExpr>(name_expr(fn)), std::move(args)};
  Stmts each;
  if (call == StepCall::Generator && yields) {
    each.push_back(PyStmt::YieldFrom{std::move(step)});
  } else if (call == StepCall::Coroutine) {
    each.push_back(PyStmt::Expr{await(std::move(step))});
  } else if (call == StepCall::ShortCircuit && body_can_fail(loop)) {
    // The function returns the failing value that ends the block, else None.
    std::string failed = l.fresh_tmp();
    each.push_back(PyStmt::Assign{failed, std::move(step)});
    Stmts leave;
    leave.push_back(PyStmt::Return{name_expr(failed)});
    each.push_back(PyStmt::If{isinstance_test(failed, failure_class), std::move(leave), {}});
  } else {
    each.push_back(PyStmt::Expr{std::move(step)});
  }
  out.push_back(PyStmt::For{std::move(target), std::move(v.value), std::move(each)});
  return ok();
}

// The function generated for a built-in builder: `def _ov_fn{N}():` with
// the capture declarations and the body, called in the value. The name is
// taken last, so functions nested in the items have lower numbers.
Lowered ce_function(Lowerer& l, Stmts decls, Stmts body, bool is_async) {
  append_stmts(decls, std::move(body));
  std::string fn = l.fresh_fn();
  Lowered out{{}, call0(fn)};
  out.stmts.push_back(PyStmt::FunctionDef{fn, {}, std::move(decls), is_async});
  return out;
}

// Whether a `seq` block hands on its rest: its last item is `yield!`.
bool ends_in_yield_bang(const std::vector<ast::CeItem>& items) {
  return !items.empty() && std::holds_alternative<ast::CeItem::YieldBang>(items.back());
}

// Whether an item before the last yields, directly or in a loop body.
bool yields_before_last(const std::vector<ast::CeItem>& items) {
  bool yields = false;
  for (std::size_t i = 0; i + 1 < items.size() && !yields; ++i) {
    const auto* loop = std::get_if<ast::CeItem::For>(&items[i]);
    if (!loop) {
      yields = std::holds_alternative<ast::CeItem::Yield>(items[i]) ||
               std::holds_alternative<ast::CeItem::YieldBang>(items[i]);
      continue;
    }
    for_each_item(loop->body, [&](const ast::CeItem& item) {
      yields = yields || std::holds_alternative<ast::CeItem::Yield>(item) ||
               std::holds_alternative<ast::CeItem::YieldBang>(item);
    });
  }
  return yields;
}

// A `seq` block whose last item is `yield! e`: the generator returns e's
// value, the rest of the sequence, instead of delegating to it, and the
// block's value is the runtime's chain over the generator, which goes on
// with the rest in its place. A recursive chain of such blocks then never
// nests, and each element costs one step however long the chain grows.
Lowered chained_seq_function(Lowerer& l, Stmts decls, Stmts body, bool yields_before) {
  PyStmt::YieldFrom& rest = std::get<PyStmt::YieldFrom>(body.back().node);
  body.back() = PyStmt::Return{std::move(rest.value)};
  append_stmts(decls, std::move(body));
  l.uses_seq_chain = true;
  std::string fn = l.fresh_fn();
  Lowered out{{}, runtime::seq_chain::chain(fn, yields_before)};
  out.stmts.push_back(PyStmt::FunctionDef{fn, {}, std::move(decls), false});
  return out;
}

// The most `let!` and `do!` levels of one item list written nested.
constexpr std::size_t kNestedStepsMax = 16;

// `short_circuit_bind` with the test turned round: `if not isinstance(T, Ok):
// return T`, then the binding; the continuation follows at the same level.
Stmts flat_bind(Lowerer& l, PyExpr value, const ast::Pattern* pattern, const NameMap& renames,
                std::string_view success_class) {
  Stmts out;
  std::string tested = l.name_for(std::move(value), out);
  Stmts leave;
  leave.push_back(PyStmt::Return{name_expr(tested)});
  PyExpr failed = PyExpr::Not{std::make_unique<PyExpr>(isinstance_test(tested, success_class))};
  out.push_back(PyStmt::If{std::move(failed), std::move(leave), {}});
  if (pattern) {
    PyExpr payload = PyExpr::Attribute{std::make_unique<PyExpr>(name_expr(tested)), "_0"};
    l.bind_ce_target_as(*pattern, std::move(payload), out, renames);
  }
  return out;
}

// The item list of a `result` or `option` block, from `first` to `last`.
// Each `let!` and `do!` opens a level whose statements run when its value
// is the success class; the levels are closed from the innermost out, so a
// long block is lowered without recursing once per item.
// `block_end`: the list is the whole block, whose value a final `do!` or
// bare expression makes the wrapped unit.
LowerResult<Stmts> short_circuit_items(Lowerer& l, const ast::CeItem* first,
                                       const ast::CeItem* last, const Locals& outer,
                                       ShortCircuit sc, bool block_end = false) {
  struct Level {
    PyExpr value;  // the tested value, for every level but the outermost
    const ast::Pattern* pattern = nullptr;
    NameMap renames;
    Stmts stmts;
  };
  std::vector<Level> levels(1);
  Locals locals = outer;
  for (const ast::CeItem* item = first; item != last; ++item) {
    Stmts& out = levels.back().stmts;
    if (const auto* x = std::get_if<ast::CeItem::LetBang>(item)) {
      ORVEL_LTRY(v, l.lower_value(x->expr, locals));
      append_stmts(out, std::move(v.stmts));
      add_bound_names(x->pattern, locals);
      NameMap renames = l.enter_ce_binder(x->pattern);
      levels.push_back(Level{std::move(v.value), &x->pattern, std::move(renames), {}});
    } else if (const auto* x = std::get_if<ast::CeItem::Let>(item)) {
      ORVEL_LTRY(v, l.lower_value(x->expr, locals));
      append_stmts(out, std::move(v.stmts));
      NameMap renames = l.enter_ce_binder(x->pattern);
      l.bind_ce_target_as(x->pattern, std::move(v.value), out, renames);
      add_bound_names(x->pattern, locals);
    } else if (const auto* x = std::get_if<ast::CeItem::DoBang>(item)) {
      ORVEL_LTRY(v, l.lower_value(x->expr, locals));
      append_stmts(out, std::move(v.stmts));
      levels.push_back(Level{std::move(v.value), nullptr, {}, {}});
    } else if (const auto* x = std::get_if<ast::CeItem::Return>(item)) {
      ORVEL_LTRY(v, l.lower_value(x->expr, locals));
      append_stmts(out, std::move(v.stmts));
      out.push_back(PyStmt::Return{call1(sc.success_class, std::move(v.value))});
    } else if (const auto* x = std::get_if<ast::CeItem::ReturnBang>(item)) {
      ORVEL_LTRY(v, l.lower_value(x->expr, locals));
      append_stmts(out, std::move(v.stmts));
      out.push_back(PyStmt::Return{std::move(v.value)});
    } else if (const auto* x = std::get_if<ast::CeItem::For>(item)) {
      bool unused = false;
      ORVEL_LCHECK(lower_for(l, *x, locals, out, StepCall::ShortCircuit, sc.failure_class, unused,
                             [&](const Locals& body_locals, Stmts& body, bool&) -> Status {
                               ORVEL_LTRY(items, l.lower_short_circuit_items(x->body, body_locals, sc));
                               append_stmts(body, std::move(items));
                               return ok();
                             }));
    } else {
      return unexpected_item(sc.builder);
    }
  }
  if (block_end && first != last) {
    const ast::CeItem& final_item = *(last - 1);
    const auto* let = std::get_if<ast::CeItem::Let>(&final_item);
    if (std::holds_alternative<ast::CeItem::DoBang>(final_item) ||
        (let && std::holds_alternative<ast::Pattern::Wildcard>(let->pattern))) {
      levels.back().stmts.push_back(PyStmt::Return{call1(sc.success_class, PyExpr::None{})});
    }
  }
  // Past a few levels the tests are written flat, each leaving early on a
  // failure, so that a long block stays within Python's indentation limit.
  if (levels.size() - 1 > kNestedStepsMax) {
    // The tests are made from the innermost level out, as the nested form
    // names its temporaries, then laid out in order; nothing is moved twice.
    std::vector<Stmts> tests(levels.size());
    for (std::size_t i = levels.size() - 1; i >= 1; --i) {
      tests[i] = flat_bind(l, std::move(levels[i].value), levels[i].pattern, levels[i].renames,
                           sc.success_class);
    }
    Stmts out = std::move(levels.front().stmts);
    for (std::size_t i = 1; i < levels.size(); ++i) {
      append_stmts(out, std::move(tests[i]));
      append_stmts(out, std::move(levels[i].stmts));
    }
    return out;
  }
  while (levels.size() > 1) {
    Level level = std::move(levels.back());
    levels.pop_back();
    Stmts bind = l.short_circuit_bind(std::move(level.value), level.pattern, level.renames,
                                      std::move(level.stmts), sc.success_class);
    append_stmts(levels.back().stmts, std::move(bind));
  }
  return std::move(levels.front().stmts);
}

}  // namespace

LowerResult<Lowered> Lowerer::lower_ce(const ast::CeBuilder& builder,
                                       const std::vector<ast::CeItem>& items,
                                       const ast::Expr& node, const Locals& locals) {
  LocalScope saved = save_local_scope();
  const auto* custom = std::get_if<ast::CeBuilder::Custom>(&builder);
  if (custom && !frames.empty()) {
    // The desugared calls run in the enclosing scope: continue its census.
    captures::Frame frame = frames.back();
    std::vector<const ast::Expr*> exprs;
    for (const ast::CeItem& item : items) fold_loop::ce_item_exprs(item, exprs);
    for (const ast::Expr* e : exprs) frame = frame.merged_with(*e);
    frames.push_back(std::move(frame));
  } else {
    frames.push_back(captures::Frame::of_ce(items));
  }

  // A built-in builder's items run in a function of their own; a custom
  // builder's calls run where the expression stands.
  std::optional<LoopPass> pass;
  if (!custom) pass.emplace(*this, false);
  auto lower = [&]() -> LowerResult<Lowered> {
    if (custom) {
      if (const ast::Expr* expanded = expansion(node)) return lower_value(*expanded, locals);
      auto desugared = desugar::desugar_ce(custom->name, items, node.span);
      if (!desugared) return fail(desugared.error().message);
      // Nothing borrows into it once it is lowered: the local functions
      // recorded in it end with their blocks.
      return lower_value(*desugared, locals);
    }
    if (std::holds_alternative<ast::CeBuilder::Result>(builder)) {
      uses_result = true;
      return lower_short_circuit_ce(items, locals, ShortCircuit{"result", "Ok", "Error"});
    }
    if (std::holds_alternative<ast::CeBuilder::Option>(builder)) {
      uses_option = true;
      return lower_short_circuit_ce(items, locals, ShortCircuit{"option", "Some", "None_"});
    }
    const bool is_async = std::holds_alternative<ast::CeBuilder::Async>(builder);
    Locals body_locals = locals;
    Stmts body;
    bool has_yield = false;
    auto [assigned, scope] = ce_scope(items);
    FunctionLanding landing(*this);
    scopes.push_back(std::move(scope));
    Status st = is_async ? lower_async_items(items, body_locals, body)
                         : lower_seq_items(items, body_locals, body, has_yield);
    scope = std::move(scopes.back());
    scopes.pop_back();
    if (!st) return support::err(std::move(st).error());
    Stmts decls = function_decls(assigned, scope, landing.names());
    // A generator function without `yield` would return None, not an iterator.
    if (!is_async && !has_yield) body.push_back(PyStmt::Return{call1("iter", call0("tuple"))});
    if (!is_async && ends_in_yield_bang(items)) {
      return chained_seq_function(*this, std::move(decls), std::move(body),
                                  yields_before_last(items));
    }
    return ce_function(*this, std::move(decls), std::move(body), is_async);
  };
  auto result = lower();
  frames.pop_back();
  restore_local_scope(std::move(saved));
  return result;
}

Status Lowerer::lower_seq_items(const std::vector<ast::CeItem>& items, Locals& locals, Stmts& out,
                                bool& has_yield) {
  for (const ast::CeItem& item : items) {
    if (const auto* x = std::get_if<ast::CeItem::Let>(&item)) {
      ORVEL_LCHECK(bind_item(*this, x->pattern, x->expr, locals, out, false));
    } else if (const auto* x = std::get_if<ast::CeItem::Yield>(&item)) {
      ORVEL_LTRY(v, lower_value(x->expr, locals));
      append_stmts(out, std::move(v.stmts));
      out.push_back(PyStmt::Yield{std::move(v.value)});
      has_yield = true;
    } else if (const auto* x = std::get_if<ast::CeItem::YieldBang>(&item)) {
      ORVEL_LTRY(v, lower_value(x->expr, locals));
      append_stmts(out, std::move(v.stmts));
      out.push_back(PyStmt::YieldFrom{std::move(v.value)});
      has_yield = true;
    } else if (const auto* x = std::get_if<ast::CeItem::For>(&item)) {
      ORVEL_LCHECK(lower_for(*this, *x, locals, out, StepCall::Generator, {}, has_yield,
                             [&](const Locals& body_locals, Stmts& body, bool& yields) {
                               Locals inner = body_locals;
                               return lower_seq_items(x->body, inner, body, yields);
                             }));
    } else {
      return unexpected_item("seq");
    }
  }
  return ok();
}

Status Lowerer::lower_async_items(const std::vector<ast::CeItem>& items, Locals& locals,
                                  Stmts& out) {
  for (const ast::CeItem& item : items) {
    if (const auto* x = std::get_if<ast::CeItem::LetBang>(&item)) {
      ORVEL_LCHECK(bind_item(*this, x->pattern, x->expr, locals, out, true));
    } else if (const auto* x = std::get_if<ast::CeItem::Let>(&item)) {
      ORVEL_LCHECK(bind_item(*this, x->pattern, x->expr, locals, out, false));
    } else if (const auto* x = std::get_if<ast::CeItem::DoBang>(&item)) {
      ORVEL_LTRY(v, lower_value(x->expr, locals));
      append_stmts(out, std::move(v.stmts));
      out.push_back(PyStmt::Expr{await(std::move(v.value))});
    } else if (const auto* x = std::get_if<ast::CeItem::Return>(&item)) {
      ORVEL_LTRY(stmts, lower_return(x->expr, locals));
      append_stmts(out, std::move(stmts));
    } else if (const auto* x = std::get_if<ast::CeItem::ReturnBang>(&item)) {
      ORVEL_LTRY(stmts, lower_async_bang_return(x->expr, locals));
      append_stmts(out, std::move(stmts));
    } else if (const auto* x = std::get_if<ast::CeItem::For>(&item)) {
      bool unused = false;
      ORVEL_LCHECK(lower_for(*this, *x, locals, out, StepCall::Coroutine, {}, unused,
                             [&](const Locals& body_locals, Stmts& body, bool&) {
                               Locals inner = body_locals;
                               return lower_async_items(x->body, inner, body);
                             }));
    } else {
      return unexpected_item("async");
    }
  }
  return ok();
}

LowerResult<Stmts> Lowerer::lower_async_bang_return(const ast::Expr& expr, const Locals& locals) {
  if (const auto* x = std::get_if<ast::ExprKind::If>(&expr.kind)) {
    ORVEL_LTRY(cond, lower_value(*x->cond, locals));
    ORVEL_LTRY(then_body, lower_async_bang_return(*x->then_branch, locals));
    ORVEL_LTRY(else_body, lower_async_bang_return(*x->else_branch, locals));
    Stmts out = std::move(cond.stmts);
    out.push_back(PyStmt::If{std::move(cond.value), std::move(then_body), std::move(else_body)});
    return out;
  }
  const auto* m = std::get_if<ast::ExprKind::Match>(&expr.kind);
  const bool active = m && std::any_of(m->arms.begin(), m->arms.end(), [&](const ast::MatchArm& a) {
                        return fold_loop::arm_uses_active_pattern(a.pattern, ap_uses);
                      });
  if (m && !active) {
    ORVEL_LTRY(subject, lower_value(*m->scrutinee, locals));
    std::vector<python_emitter::PyCase> cases;
    Stmts hoisted;
    for (std::size_t i = 0; i < m->arms.size(); ++i) {
      const ast::MatchArm& arm = m->arms[i];
      ArmScope scope = enter_arm(m->arms, i, locals);
      python_emitter::PyCase c{lower_pattern(arm.pattern), std::nullopt, {}};
      auto guard = lower_guard(arm.guard.get(), scope.locals, hoisted);
      if (!guard) {
        exit_arm(std::move(scope));
        return support::err(std::move(guard).error());
      }
      c.guard = std::move(*guard);
      // An `Async` the arm binds is shared as in any other match.
      Stmts shared = share_arm_binders(arm.body);
      auto body = lower_async_bang_return(arm.body, scope.locals);
      exit_arm(std::move(scope));
      if (!body) return support::err(std::move(body).error());
      append_stmts(shared, std::move(*body));
      c.body = std::move(shared);
      cases.push_back(std::move(c));
    }
    seal_cases(m->arms, cases);
    Stmts out = std::move(subject.stmts);
    append_stmts(out, std::move(hoisted));
    out.push_back(PyStmt::Match{std::move(subject.value), std::move(cases)});
    return out;
  }
  ORVEL_LTRY(v, lower_value(expr, locals));
  Stmts out = std::move(v.stmts);
  out.push_back(PyStmt::Return{await(std::move(v.value))});
  return out;
}

LowerResult<Lowered> Lowerer::lower_short_circuit_ce(const std::vector<ast::CeItem>& items,
                                                     const Locals& locals, ShortCircuit sc) {
  auto [assigned, scope] = ce_scope(items);
  FunctionLanding landing(*this);
  scopes.push_back(std::move(scope));
  auto body = short_circuit_items(*this, items.data(), items.data() + items.size(), locals, sc,
                                  true);
  scope = std::move(scopes.back());
  scopes.pop_back();
  if (!body) return support::err(std::move(body).error());
  return ce_function(*this, function_decls(assigned, scope, landing.names()), std::move(*body),
                     false);
}

LowerResult<Stmts> Lowerer::lower_short_circuit_items(const std::vector<ast::CeItem>& items,
                                                      const Locals& locals, ShortCircuit sc) {
  return short_circuit_items(*this, items.data(), items.data() + items.size(), locals, sc);
}

Stmts Lowerer::short_circuit_bind(PyExpr value, const ast::Pattern* pattern,
                                  const NameMap& binder_renames, Stmts continuation,
                                  std::string_view success_class) {
  Stmts out;
  std::string tested = name_for(std::move(value), out);
  Stmts then_body;
  if (pattern) {
    PyExpr payload = PyExpr::Attribute{std::make_unique<PyExpr>(name_expr(tested)), "_0"};
    bind_ce_target_as(*pattern, std::move(payload), then_body, binder_renames);
  }
  append_stmts(then_body, std::move(continuation));
  Stmts else_body;
  else_body.push_back(PyStmt::Return{name_expr(tested)});
  out.push_back(PyStmt::If{isinstance_test(tested, success_class), std::move(then_body),
                           std::move(else_body)});
  return out;
}

NameMap Lowerer::enter_ce_binder(const ast::Pattern& pattern) {
  std::vector<std::string> names = ast::Pattern::bound_names(pattern);
  // A binder hides a local function of its name and ends an older capture
  // rename; the tables saved by `lower_ce` bring them back afterwards.
  for (const std::string& n : names) {
    local_fns.erase(n);
    local_arities.erase(n);
    renames.erase(n);
  }
  NameMap fresh;
  if (!frames.empty()) {
    for (const std::string& n : names) {
      if (fresh.count(n) || !frames.back().must_rename_root(n)) continue;
      std::string renamed = fresh_capture_name(n);
      frames.back().claimed.insert(renamed);
      fresh.emplace(n, std::move(renamed));
    }
  }
  for (const auto& [from, to] : fresh) renames[from] = to;
  return fresh;
}

void Lowerer::bind_ce_target_as(const ast::Pattern& pattern, PyExpr value, Stmts& out,
                                const NameMap& binder_renames) {
  if (std::holds_alternative<ast::Pattern::Wildcard>(pattern)) {
    out.push_back(PyStmt::Assign{"_", std::move(value)});
    return;
  }
  if (const auto* v = std::get_if<ast::Pattern::Var>(&pattern)) {
    auto it = binder_renames.find(v->name);
    std::string target = it != binder_renames.end() ? it->second : py_value_name(v->name);
    if (typed_async_binder(v->id)) value = share_async(std::move(value));
    out.push_back(PyStmt::Assign{std::move(target), std::move(value)});
    return;
  }
  unpack_binding(pattern, std::nullopt, std::move(value), out, binder_renames);
}

namespace {

// The `for` target of a `_`, a variable or a tuple of such, spelled with the
// binder renames; nullopt for any other pattern.
std::optional<PyForTarget> renamed_loop_target(const ast::Pattern& pattern,
                                               const NameMap& renames) {
  if (const auto* v = std::get_if<ast::Pattern::Var>(&pattern)) {
    auto it = renames.find(v->name);
    if (it != renames.end()) return PyForTarget(it->second);
  }
  if (const auto* t = std::get_if<ast::Pattern::Tuple>(&pattern)) {
    PyForTarget::Tuple tuple;
    for (const ast::Pattern& elem : t->elems) {
      auto inner = renamed_loop_target(elem, renames);
      if (!inner) return std::nullopt;
      tuple.elements.push_back(std::move(*inner));
    }
    return PyForTarget(std::move(tuple));
  }
  return fold_loop::loop_target(pattern);
}

}  // namespace

std::pair<PyForTarget, Stmts> Lowerer::for_target(const ast::Pattern& pattern) {
  // The target is a binder like any other: it hides local functions and
  // older renames of its names, and takes a fresh name when a closure needs one.
  NameMap renames = enter_ce_binder(pattern);
  if (auto target = renamed_loop_target(pattern, renames)) return {std::move(*target), Stmts{}};
  std::string tmp = fresh_tmp();
  Stmts opening;
  bind_ce_target_as(pattern, name_expr(tmp), opening, renames);
  return {PyForTarget(tmp), std::move(opening)};
}

}  // namespace lowering
