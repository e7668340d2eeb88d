// Computation expressions. Each built-in builder becomes one Python function
// with no parameters, defined in the prelude and called in the value: an
// `async def` for `async`, a generator for `seq`, and for `result` and
// `option` a function that tests every bound value against the success
// class and returns a failing one unchanged. A user-defined builder is
// desugared into calls of its operations and lowered as a value.
#include "desugar/desugar.h"
#include "lowering/fold_loop.h"
#include "lowering/lowerer.h"
#include "lowering/syntax_builders.h"

namespace lowering {

namespace ast = parser::ast;
using python_emitter::PyExpr;
using python_emitter::PyForTarget;
using python_emitter::PyStmt;

namespace {

PyExpr await(PyExpr value) { return PyExpr::Await{std::make_unique<PyExpr>(std::move(value))}; }

void add_binders(const ast::Pattern& pattern, Locals& locals) {
  for (std::string& n : ast::Pattern::bound_names(pattern)) locals.insert(std::move(n));
}

// `let p = e`, or with `awaited` the `let! p = e` of `async`: the value bound
// to the pattern, whose names are local for the items after it.
Status bind_item(Lowerer& l, const ast::Pattern& pattern, const ast::Expr& expr, Locals& locals,
                 Stmts& out, bool awaited) {
  ORVEL_LTRY(v, l.lower_value(expr, locals));
  append_stmts(out, std::move(v.stmts));
  NameMap renames = l.enter_ce_binder(pattern);
  PyExpr value = awaited ? await(std::move(v.value)) : std::move(v.value);
  l.bind_ce_target_as(pattern, std::move(value), out, renames);
  add_binders(pattern, locals);
  return ok();
}

support::Err<LowerError> unexpected_item(std::string_view builder) {
  return fail("unexpected item in a `" + std::string(builder) + "` computation expression");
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

// The item list of a `result` or `option` block, from `first` to `last`.
// Each `let!` and `do!` opens a level whose statements run when its value
// is the success class; the levels are closed from the innermost out, so a
// long block is lowered without recursing once per item.
LowerResult<Stmts> short_circuit_items(Lowerer& l, const ast::CeItem* first,
                                       const ast::CeItem* last, const Locals& outer,
                                       ShortCircuit sc) {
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
      add_binders(x->pattern, locals);
      NameMap renames = l.enter_ce_binder(x->pattern);
      levels.push_back(Level{std::move(v.value), &x->pattern, std::move(renames), {}});
    } else if (const auto* x = std::get_if<ast::CeItem::Let>(item)) {
      ORVEL_LTRY(v, l.lower_value(x->expr, locals));
      append_stmts(out, std::move(v.stmts));
      NameMap renames = l.enter_ce_binder(x->pattern);
      l.bind_ce_target_as(x->pattern, std::move(v.value), out, renames);
      add_binders(x->pattern, locals);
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
      ORVEL_LTRY(v, l.lower_value(x->source, locals));
      append_stmts(out, std::move(v.stmts));
      Locals body_locals = locals;
      add_binders(x->pattern, body_locals);
      auto [target, body] = l.for_target(x->pattern);
      ORVEL_LTRY(items, l.lower_short_circuit_items(x->body, body_locals, sc));
      append_stmts(body, std::move(items));
      levels.back().stmts.push_back(PyStmt::For{std::move(target), std::move(v.value), std::move(body)});
    } else {
      return unexpected_item(sc.builder);
    }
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
                                       lexer::token::Span span, const Locals& locals) {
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

  auto lower = [&]() -> LowerResult<Lowered> {
    if (custom) {
      auto desugared = desugar::desugar_ce(custom->name, items, span);
      if (!desugared) return fail(desugared.error().message);
      // Kept for the module's lifetime: local functions inside it may be
      // recorded by address while it is lowered.
      owned_exprs.push_back(std::make_unique<ast::Expr>(std::move(*desugared)));
      const ast::Expr& expr = *owned_exprs.back();
      return lower_value(expr, locals);
    }
    if (std::holds_alternative<ast::CeBuilder::Result>(builder)) {
      uses_result = true;
      return lower_short_circuit_ce(items, locals, ShortCircuit{"result", "Ok"});
    }
    if (std::holds_alternative<ast::CeBuilder::Option>(builder)) {
      uses_option = true;
      return lower_short_circuit_ce(items, locals, ShortCircuit{"option", "Some"});
    }
    const bool is_async = std::holds_alternative<ast::CeBuilder::Async>(builder);
    Locals body_locals = locals;
    Stmts body;
    bool has_yield = false;
    auto [globals, nonlocals, scope] = ce_captures(items);
    scopes.push_back(std::move(scope));
    Status st = is_async ? lower_async_items(items, body_locals, body)
                         : lower_seq_items(items, body_locals, body, has_yield);
    scopes.pop_back();
    if (!st) return support::err(std::move(st).error());
    // A generator function without `yield` would return None, not an iterator.
    if (!is_async && !has_yield) body.push_back(PyStmt::Return{call1("iter", call0("tuple"))});
    return ce_function(*this, capture_decls(globals, nonlocals), std::move(body), is_async);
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
      ORVEL_LTRY(v, lower_value(x->source, locals));
      append_stmts(out, std::move(v.stmts));
      Locals body_locals = locals;
      add_binders(x->pattern, body_locals);
      auto [target, body] = for_target(x->pattern);
      ORVEL_LCHECK(lower_seq_items(x->body, body_locals, body, has_yield));
      out.push_back(PyStmt::For{std::move(target), std::move(v.value), std::move(body)});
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
      ORVEL_LTRY(v, lower_value(x->source, locals));
      append_stmts(out, std::move(v.stmts));
      Locals body_locals = locals;
      add_binders(x->pattern, body_locals);
      auto [target, body] = for_target(x->pattern);
      ORVEL_LCHECK(lower_async_items(x->body, body_locals, body));
      out.push_back(PyStmt::For{std::move(target), std::move(v.value), std::move(body)});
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
    for (std::size_t i = 0; i < m->arms.size(); ++i) {
      const ast::MatchArm& arm = m->arms[i];
      ArmScope scope = enter_arm(m->arms, i, locals);
      python_emitter::PyCase c{lower_pattern(arm.pattern), std::nullopt, {}};
      auto guard = lower_guard(arm.guard, scope.locals);
      if (!guard) {
        exit_arm(std::move(scope));
        return support::err(std::move(guard).error());
      }
      c.guard = std::move(*guard);
      auto body = lower_async_bang_return(arm.body, scope.locals);
      exit_arm(std::move(scope));
      if (!body) return support::err(std::move(body).error());
      c.body = std::move(*body);
      cases.push_back(std::move(c));
    }
    seal_cases(m->arms, cases);
    Stmts out = std::move(subject.stmts);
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
  auto [globals, nonlocals, scope] = ce_captures(items);
  scopes.push_back(std::move(scope));
  auto body = lower_short_circuit_items(items, locals, sc);
  scopes.pop_back();
  if (!body) return support::err(std::move(body).error());
  return ce_function(*this, capture_decls(globals, nonlocals), std::move(*body), false);
}

LowerResult<Stmts> Lowerer::lower_short_circuit_items(const std::vector<ast::CeItem>& items,
                                                      const Locals& locals, ShortCircuit sc) {
  return short_circuit_items(*this, items.data(), items.data() + items.size(), locals, sc);
}

Stmts Lowerer::short_circuit_bind(PyExpr value, const ast::Pattern* pattern,
                                  const NameMap& binder_renames, Stmts continuation,
                                  std::string_view success_class) {
  Stmts out;
  std::string tested;
  if (const auto* n = std::get_if<PyExpr::Name>(&value.node)) {
    tested = n->name;
  } else {
    tested = fresh_tmp();
    out.push_back(PyStmt::Assign{tested, std::move(value)});
  }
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
    out.push_back(PyStmt::Assign{std::move(target), std::move(value)});
    return;
  }
  unpack_binding(pattern, std::nullopt, std::move(value), out, binder_renames);
}

std::pair<PyForTarget, Stmts> Lowerer::for_target(const ast::Pattern& pattern) {
  if (auto target = fold_loop::loop_target(pattern)) return {std::move(*target), Stmts{}};
  std::string tmp = fresh_tmp();
  Stmts opening;
  NameMap renames = enter_ce_binder(pattern);
  bind_ce_target_as(pattern, name_expr(tmp), opening, renames);
  return {PyForTarget(tmp), std::move(opening)};
}

}  // namespace lowering
