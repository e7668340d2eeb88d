// The lowering's side of `Async` values awaited more than once: which values
// are `Async` (from the checker's spans, or evidently so), and where they are
// wrapped with `_ov_async_share`, whose definitions come from
// `runtime/async_share.h`.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lowering/expr_children.h"
#include "lowering/lowerer.h"
#include "runtime/async_share.h"

namespace lowering {

namespace ast = parser::ast;

namespace {

// The library members that give an `Async` value, with their arities.
unsigned async_member_arity(const std::string& module, const std::string& member) {
  struct Row {
    const char* module;
    const char* member;
    unsigned arity;
  };
  static constexpr Row kRows[] = {
      {"Async", "sleep", 1},    {"Async", "timeout", 2}, {"Async", "toThread", 1},
      {"Async", "parallel", 1}, {"Async", "race", 1},    {"Async", "catch", 1},
      {"Task", "scope", 1},
  };
  for (const Row& r : kRows)
    if (module == r.module && member == r.member) return r.arity;
  // Zero stands for "no such member". evidently_async has already skipped heads with no arguments
  // when it compares this result, so 0 cannot match an argument count there.
  return 0;
}

bool is_async_block(const ast::Expr& e) {
  const auto* ce = std::get_if<ast::ExprKind::Ce>(&e.kind);
  return ce && std::holds_alternative<ast::CeBuilder::Async>(ce->parts->builder);
}

}  // namespace

// Judges by syntax alone, with a worklist instead of recursion. True means one reachable result is
// plainly an async block or a full call that gives one; false means nothing was proved, not that
// the value is something else.
bool Lowerer::evidently_async(const ast::Expr& expr, const Locals& locals) const {
  // The branches of an `if` or `match` have one type, so one evidently
  // async branch is enough; a block is its last expression.
  std::vector<const ast::Expr*> pending{&expr};
  while (!pending.empty()) {
    const ast::Expr& e = *pending.back();
    pending.pop_back();
    if (is_async_block(e)) return true;
    if (const auto* x = std::get_if<ast::ExprKind::If>(&e.kind)) {
      // The else branch goes in first so that the then branch is looked at first. The order
      // affects how soon an answer comes, not which answer.
      pending.push_back(x->else_branch.get());
      pending.push_back(x->then_branch.get());
      continue;
    }
    if (const auto* x = std::get_if<ast::ExprKind::Match>(&e.kind)) {
      for (auto arm = x->arms.rbegin(); arm != x->arms.rend(); ++arm) pending.push_back(&arm->body);
      continue;
    }
    if (const auto* x = std::get_if<ast::ExprKind::Block>(&e.kind)) {
      // An empty block, or one that ends in a `let`, has no last expression to judge, so it adds
      // nothing to the worklist.
      const auto* last = x->stmts.empty() ? nullptr : std::get_if<ast::Expr>(&x->stmts.back());
      if (last) pending.push_back(last);
      continue;
    }
    // A call: the head and the number of arguments it is given.
    const ast::Expr* head = &e;
    // Each application or pipe on the way to the head supplies one argument. For `x |> f a` the
    // pipe counts 1 and leads to `f a`, whose application counts 2 and leads to `f`. A backward
    // pipe has its function on the left.
    std::size_t args = 0;
    while (true) {
      if (const auto* app = std::get_if<ast::ExprKind::App>(&head->kind)) {
        head = app->func.get();
      } else if (const auto* pipe = std::get_if<ast::ExprKind::Pipe>(&head->kind)) {
        head = pipe->backward ? pipe->lhs.get() : pipe->rhs.get();
      } else {
        break;
      }
      ++args;
    }
    // A bare name is a function or a value of unknown kind, not a call, so nothing is evident
    // about it.
    if (args == 0) continue;
    const FnDef* def = nullptr;
    if (const auto* var = std::get_if<ast::ExprKind::Var>(&head->kind)) {
      // A local name hides any module function spelled the same. If it is not a known local
      // function it proves nothing, and the lookup must not fall through to fn_defs.
      if (locals.contains(var->name)) {
        auto it = local_fns.find(var->name);
        if (it != local_fns.end()) def = &it->second;
      } else {
        // Inside a nested module its own member, filed as `Module.name`, is tried before the
        // top-level function with the bare name.
        auto it = nested_module ? fn_defs.find(nested_module->first + "." + var->name)
                                : fn_defs.end();
        if (it == fn_defs.end()) it = fn_defs.find(var->name);
        if (it != fn_defs.end()) def = &it->second;
      }
    } else if (const auto* field = std::get_if<ast::ExprKind::Field>(&head->kind)) {
      const auto* module = std::get_if<ast::ExprKind::Var>(&field->expr->kind);
      // `M.f` counts as a module member when `M` is a plain name that no local hides; otherwise it
      // reads a field of some value.
      if (!module || locals.contains(module->name)) continue;
      auto it = fn_defs.find(module->name + "." + field->name);
      if (it != fn_defs.end()) {
        def = &it->second;
      } else if (async_member_arity(module->name, field->name) == args) {
        return true;
      }
    }
    // The call has to be complete: a function of two parameters given one argument yields another
    // function, not an async value. The body itself must be the async block, so calls inside it
    // are not followed further.
    if (def && def->params && def->body && def->params->size() == args &&
        is_async_block(*def->body))
      return true;
  }
  return false;
}

PyExpr Lowerer::share_async(PyExpr value) {
  // Both marks are set before the early return below, so the share definitions and `asyncio` are
  // asked for even when the value comes back unchanged.
  uses_async_share = true;
  imports.insert("asyncio");
  // Sharing is idempotent: a value shared already is not wrapped twice.
  if (const auto* call = std::get_if<PyExpr::Call>(&value.node)) {
    const auto* fn = std::get_if<PyExpr::Name>(&call->func->node);
    // The test looks at the shape of the expression: a call of the share function with one
    // argument. A plain name that already holds a shared value is not recognized and gets wrapped
    // again.
    if (fn && fn->name == runtime::async_share::kShare && call->args.size() == 1) return value;
  }
  return runtime::async_share::share(std::move(value));
}

PyExpr Lowerer::share_async_arg(const ast::Expr& arg, PyExpr value) {
  // An argument the checker types as `Async` is wrapped directly. Any other one is taken to be a
  // function, and what gets shared is the result of each call to it.
  if (typed_async(arg)) return share_async(std::move(value));
  // `(lambda f: lambda *a: share(f(*a)))(value)`: the function is evaluated
  // once, where it is passed.
  std::vector<PyExpr> all;
  all.push_back(PyExpr::Starred{std::make_unique<PyExpr>(PyExpr::Name{"_ov_a"})});
  PyExpr call = PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{"_ov_f"}), std::move(all)};
  PyExpr inner = PyExpr::Lambda{{"*_ov_a"}, std::make_unique<PyExpr>(share_async(std::move(call)))};
  PyExpr outer = PyExpr::Lambda{{"_ov_f"}, std::make_unique<PyExpr>(std::move(inner))};
  std::vector<PyExpr> given;
  given.push_back(std::move(value));
  return PyExpr::Call{std::make_unique<PyExpr>(std::move(outer)), std::move(given)};
}

// Gives the expression that stands for a constructor used as a function, with its `Async` slots
// shared on the way in. An empty result means that this constructor, at this place, gets no such
// form.
std::optional<PyExpr> Lowerer::shared_ctor_value(const ast::Expr& expr, const std::string& key,
                                                 const Locals& locals) {
  auto slots = async_ctor_slots.find(key);
  if (slots == async_ctor_slots.end() || full_ctor_heads.contains(expr.id)) return std::nullopt;
  // A member such as `M.C` names its module, so the checks for other meanings of a bare name do
  // not apply to it.
  const bool member = std::holds_alternative<ast::ExprKind::Field>(expr.kind);
  if (!member) {
    // Another meaning of the name wins, as it does where the name is lowered.
    if (locals.contains(key) || renames.contains(key) || nested_member_name(key))
      return std::nullopt;
    if (auto ap = ap_uses.find(key); ap != ap_uses.end() && ap->second.total) return std::nullopt;
  }
  // No constructor call is built for an erased constructor: the share function stands in its
  // place, so applying it yields the shared argument alone. share_async is not called on this
  // path, hence the two marks set by hand.
  if (erased_ctors.contains(key)) {
    uses_async_share = true;
    imports.insert("asyncio");
    return PyExpr::Name{runtime::async_share::kShare};
  }
  // `lambda _ov_p0, ...: C(_ov_async_share(_ov_p0), ...)`
  std::vector<std::string> params;
  std::vector<PyExpr> given;
  // Every slot gets a parameter, and the flagged ones are wrapped. Slots {true, false} give
  // `lambda _ov_p0, _ov_p1: C(_ov_async_share(_ov_p0), _ov_p1)`.
  for (std::size_t i = 0; i < slots->second.size(); ++i) {
    params.push_back("_ov_p" + std::to_string(i));
    PyExpr param = PyExpr::Name{params.back()};
    given.push_back(slots->second[i] ? share_async(std::move(param)) : std::move(param));
  }
  PyExpr ctor = member ? lower_module_member(key) : lower_var(key, locals);
  PyExpr made = PyExpr::Call{std::make_unique<PyExpr>(std::move(ctor)), std::move(given)};
  return PyExpr::Lambda{std::move(params), std::make_unique<PyExpr>(std::move(made))};
}

bool Lowerer::typed_async(const ast::Expr& expr) const {
  // Without facts from the checker the answer is false for every expression, which is why
  // lower_one_version also asks evidently_async.
  return facts && facts->async_values.contains(expr.id);
}

bool Lowerer::typed_async_binder(ast::NodeId id) const {
  return facts && facts->async_binders.contains(id);
}

PyExpr Lowerer::share_if_async(const ast::Expr& source, PyExpr value) {
  return typed_async(source) ? share_async(std::move(value)) : std::move(value);
}

namespace {

// The names `pattern` binds whose binders `typed` holds, each once, in order.
template <class Typed>
std::vector<std::string> binders_where(const ast::Pattern& pattern, const Typed& typed) {
  std::vector<std::string> out;
  std::vector<const ast::Pattern*> pending{&pattern};
  auto add = [&](const std::string& name, ast::NodeId id) {
    // The alternatives of an or-pattern can bind the same name, each under its own id. Without the
    // search through `out`, such a name would be wrapped once per alternative.
    if (typed(id) && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  while (!pending.empty()) {
    const ast::Pattern& p = *pending.back();
    pending.pop_back();
    auto push_all = [&](const std::vector<ast::Pattern>& ps) {
      // The stack gives back the last one pushed, so children go in reversed to come out in source
      // order.
      for (auto it = ps.rbegin(); it != ps.rend(); ++it) pending.push_back(&*it);
    };
    if (const auto* v = std::get_if<ast::Pattern::Var>(&p)) {
      add(v->name, v->id);
    } else if (const auto* a = std::get_if<ast::Pattern::As>(&p)) {
      add(a->name, a->id);
      pending.push_back(a->pattern.get());
    } else if (const auto* c = std::get_if<ast::Pattern::Ctor>(&p)) {
      push_all(c->args);
    } else if (const auto* t = std::get_if<ast::Pattern::Tuple>(&p)) {
      push_all(t->elems);
    } else if (const auto* o = std::get_if<ast::Pattern::Or>(&p)) {
      push_all(o->alts);
    } else if (const auto* l = std::get_if<ast::Pattern::List>(&p)) {
      // Suffix, rest, prefix is the reverse of how a list pattern reads: `a`, then the rest `r`,
      // then `z` come out as a, r, z.
      push_all(l->suffix);
      if (l->rest) pending.push_back(l->rest.get());
      push_all(l->prefix);
    } else if (const auto* r = std::get_if<ast::Pattern::Record>(&p)) {
      for (auto it = r->fields.rbegin(); it != r->fields.rend(); ++it)
        pending.push_back(&it->pattern);
    }
  }
  return out;
}

}  // namespace

// Emits `x = _ov_async_share(x)` for each such binder. It has to run after the statements that
// unpack the pattern, since it reads the Python names they assign, and with the same namer.
void Lowerer::share_async_binders(const ast::Pattern& pattern, const Namer& namer, Stmts& out) {
  if (!facts || facts->async_binders.empty()) return;
  for (const std::string& name :
       binders_where(pattern, [this](ast::NodeId id) { return typed_async_binder(id); })) {
    std::string py = namer(name);
    out.push_back(PyStmt::Assign{py, share_async(PyExpr::Name{py})});
  }
}

// Files the names under the id of the arm's body, because share_arm_binders is later given the
// body alone. An arm not noted beforehand gets no sharing statements.
void Lowerer::note_arm_binders(const ast::MatchArm& arm) {
  if (!facts || facts->async_binders.empty()) return;
  std::vector<std::string> names =
      binders_where(arm.pattern, [this](ast::NodeId id) { return typed_async_binder(id); });
  // Every copy of an arm binds the same binders, so one entry serves them all.
  if (!names.empty()) arm_async_binders.try_emplace(arm.body.id, std::move(names));
}

Stmts Lowerer::share_arm_binders(const ast::Expr& body) {
  Stmts out;
  auto found = arm_async_binders.find(body.id);
  if (found == arm_async_binders.end()) return out;
  for (const std::string& name : found->second) {
    std::string py = py_binder_name(name);
    out.push_back(PyStmt::Assign{py, share_async(PyExpr::Name{py})});
  }
  return out;
}

namespace {

// The name awaited as it is by a `let!`, `do!` or `return!` item, if any.
const std::string* awaited_name(const ast::CeItem& item) {
  // An operand counts when it is a bare variable. In `let! x = f y` the awaited value has no name,
  // so there is nothing to share and the result is null.
  const ast::Expr* operand = nullptr;
  if (const auto* x = std::get_if<ast::CeItem::LetBang>(&item)) operand = &x->expr;
  if (const auto* x = std::get_if<ast::CeItem::DoBang>(&item)) operand = &x->expr;
  if (const auto* x = std::get_if<ast::CeItem::ReturnBang>(&item)) operand = &x->expr;
  const auto* var = operand ? std::get_if<ast::ExprKind::Var>(&operand->kind) : nullptr;
  return var ? &var->name : nullptr;
}

// One walk over every expression under `roots`: each function body gets the
// names awaited in it, its nested functions' included (a function's set joins
// the enclosing one's when the walk leaves it), so that no body is walked
// again for each function around it.
void collect_awaited(const std::vector<const ast::Expr*>& roots,
                     std::unordered_map<ast::NodeId, NameSet>& out) {
  struct Entry {
    const ast::Expr* expr;
    bool leaving;  // the end of the function whose body is `expr`
    bool function;
  };
  std::vector<Entry> pending;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.push_back({*it, false, true});
  std::vector<std::pair<const ast::Expr*, NameSet>> open;
  // The leaving entry is pushed beneath the body, so it surfaces once everything under the body
  // has been popped. `open` mirrors this nesting: its last set belongs to the innermost function
  // being walked.
  auto enter = [&](const ast::Expr* body) {
    pending.push_back({body, true, true});
    pending.push_back({body, false, false});
    open.emplace_back(body, NameSet{});
  };
  while (!pending.empty()) {
    Entry entry = pending.back();
    pending.pop_back();
    if (entry.leaving) {
      auto [body, names] = std::move(open.back());
      open.pop_back();
      // The names are copied outward before the set is moved into `out`. If an outer function
      // awaits `a` and one nested in it awaits `b`, the nested body maps to {b} and the outer one
      // to {a, b}.
      if (!open.empty()) open.back().second.insert(names.begin(), names.end());
      out[body->id] = std::move(names);
      continue;
    }
    if (entry.function) {
      enter(entry.expr);
      continue;
    }
    const ast::Expr& e = *entry.expr;
    if (const auto* lambda = std::get_if<ast::ExprKind::Lambda>(&e.kind)) {
      enter(lambda->body.get());
      continue;
    }
    if (const auto* block = std::get_if<ast::ExprKind::Block>(&e.kind)) {
      for (auto it = block->stmts.rbegin(); it != block->stmts.rend(); ++it) {
        const auto* let = std::get_if<ast::LetBinding>(&*it);
        // A `let` with parameters is a function with a set of its own. One without parameters runs
        // as part of the enclosing body, so its awaits belong there.
        if (let && !let->params.empty()) {
          enter(&let->body);
        } else {
          pending.push_back({let ? &let->body : &std::get<ast::Expr>(*it), false, false});
        }
      }
      continue;
    }
    if (is_async_block(e) && !open.empty()) {
      std::vector<const ast::CeItem*> items;
      for (const ast::CeItem& item : std::get<ast::ExprKind::Ce>(e.kind).parts->items)
        items.push_back(&item);
      while (!items.empty()) {
        const ast::CeItem& item = *items.back();
        items.pop_back();
        // Items are examined here for awaited names, loop bodies included. The expressions inside
        // the block are still walked as children below, which is how lambdas within it are found.
        if (const std::string* n = awaited_name(item)) open.back().second.insert(*n);
        if (const auto* x = std::get_if<ast::CeItem::For>(&item))
          for (const ast::CeItem& inner : x->body) items.push_back(&inner);
      }
    }
    std::vector<const ast::Expr*> children;
    for_each_child(e, [&](const ast::Expr& child) { children.push_back(&child); });
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      pending.push_back({*it, false, false});
  }
}

}  // namespace

Stmts Lowerer::share_awaited_params(const std::vector<ast::Param>& params,
                                    const ast::Expr& body) {
  // Handles parameters that are plain names; lower_fn_body shares those bound inside patterns
  // through share_async_binders. With no plain parameter the walk over the module is not needed.
  bool any_plain = false;
  for (const ast::Param& p : params)
    any_plain = any_plain || std::holds_alternative<ast::Pattern::Var>(p.pattern);
  if (!any_plain) return {};
  // The first call that gets here walks the whole module, and later calls reuse the result.
  // Module-level bindings and those of nested modules are both roots.
  if (!awaited_names) {
    awaited_names.emplace();
    std::vector<const ast::Expr*> roots;
    if (module_items) {
      for (const ast::Item& item : *module_items) {
        if (const auto* let = std::get_if<ast::LetBinding>(&item)) roots.push_back(&let->body);
        if (const auto* mod = std::get_if<ast::Item::Module>(&item))
          for (const ast::LetBinding& let : mod->lets) roots.push_back(&let.body);
      }
    }
    collect_awaited(roots, *awaited_names);
  }
  auto found = awaited_names->find(body.id);
  if (found == awaited_names->end()) {
    // A tree the lowering made itself (a desugared builder) or an active
    // pattern's body: walked once, with the functions nested in it.
    collect_awaited({&body}, *awaited_names);
    // The walk files an entry for every root it is given, so this second lookup finds one.
    found = awaited_names->find(body.id);
  }
  const NameSet& awaited = found->second;
  Stmts out;
  NameSet done;
  for (const ast::Param& p : params) {
    const auto* v = std::get_if<ast::Pattern::Var>(&p.pattern);
    // A parameter is wrapped when its name is awaited somewhere in the body or in a function
    // nested there. `done` keeps a repeated name from being wrapped twice.
    if (!v || !awaited.contains(v->name) || !done.insert(v->name).second) continue;
    std::string py = py_value_name(v->name);
    out.push_back(PyStmt::Assign{py, share_async(PyExpr::Name{py})});
  }
  return out;
}

}  // namespace lowering
