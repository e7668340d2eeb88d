// The scope-aware walk: scopes of parameters, match arms, blocks and
// computation-expression items, and what each construct records. Top-level
// names never enter a scope, so every use that no local binder covers
// resolves to a global target of its own name.

#include <algorithm>
#include <deque>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lsp/resolve.h"
#include "support/overloaded.h"
#include "support/result.h"
#include "types/check/groups.h"
#include "types/names.h"

namespace lsp::resolve {

namespace ast = parser::ast;
using support::overloaded;

namespace {

// The text before the first "." and the rest, for a name known to hold one.
std::pair<std::string, std::string> split_qualified(const std::string& name) {
  // Only the first dot splits: `A.b.c` gives `A` and `b.c`.
  std::size_t dot = name.find('.');
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The last element goes on the stack first, so the first is popped first and the patterns are
// visited in source order. The pointers refer into `ps`, which must not change meanwhile.
void push_reversed(std::vector<const ast::Pattern*>& work, const std::vector<ast::Pattern>& ps) {
  for (auto it = ps.rbegin(); it != ps.rend(); ++it) work.push_back(&*it);
}

// All parameters share one scope, so a name repeated across them keeps the span of the later one.
Scope params_scope(const std::vector<ast::Param>& params) {
  Scope scope;
  for (const ast::Param& param : params) pattern_vars(param.pattern, scope);
  return scope;
}

}  // namespace

// Collects the binders with an explicit stack, so a deeply nested pattern does not deepen the call
// stack. The visit runs left to right and assigns by name, so for `(x, x)` the scope holds the
// second span.
void pattern_vars(const ast::Pattern& pattern, Scope& scope) {
  std::vector<const ast::Pattern*> work{&pattern};
  while (!work.empty()) {
    const ast::Pattern* p = work.back();
    work.pop_back();
    std::visit(overloaded{
                   [&](const ast::Pattern::Var& v) { scope[v.name] = v.name_span.span; },
                   [&](const ast::Pattern::As& a) {
                     // The name is entered before the inner pattern is visited, so the same name
                     // inside would replace it.
                     scope[a.name] = a.name_span.span;
                     if (a.pattern) work.push_back(a.pattern.get());
                   },
                   [&](const ast::Pattern::Ctor& c) { push_reversed(work, c.args); },
                   [&](const ast::Pattern::Record& r) {
                     for (auto it = r.fields.rbegin(); it != r.fields.rend(); ++it)
                       work.push_back(&it->pattern);
                   },
                   [&](const ast::Pattern::Tuple& t) { push_reversed(work, t.elems); },
                   [&](const ast::Pattern::List& l) {
                     // The parts are pushed last to first, so they are popped as prefix, rest,
                     // suffix, their order in the source.
                     push_reversed(work, l.suffix);
                     if (l.rest) work.push_back(l.rest.get());
                     push_reversed(work, l.prefix);
                   },
                   [&](const ast::Pattern::Or& o) {
                     // Only the first alternative supplies binders. `note_binding_pattern` records
                     // the same names in later alternatives as uses of these, so one variable has
                     // one defining span.
                     if (!o.alts.empty()) work.push_back(&o.alts.front());
                   },
                   [](const auto&) {},
               },
               *p);
  }
}

// Gives each bound name once, even if the pattern repeats it, because the names pass through a
// scope first.
std::vector<std::pair<std::string, Span>> let_target_vars(const ast::LetBinding& binding) {
  Scope scope;
  pattern_vars(binding.pattern, scope);
  std::vector<std::pair<std::string, Span>> vars(scope.begin(), scope.end());
  // The scope is a hash map; sorting by position (then name) fixes the order.
  std::sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    return a.first < b.first;
  });
  return vars;
}

namespace {

// The spans must agree as well as the names: a field `x` whose pattern is a separately written
// variable `x` has two spans and is no pun.
bool is_pun(const ast::FieldPattern& field) {
  const auto* var = std::get_if<ast::Pattern::Var>(&field.pattern);
  return var && var->name == field.name && var->name_span.span == field.name_span.span;
}

}  // namespace

// Records what a scope cannot hold: punned fields, and the repeated binders of or-patterns. For `A
// x | B x`, the second `x` becomes a local reference to the span of the first. The binders
// themselves reach `defs` through `push_scope` or `bind`, so callers pair this with one of those.
void Resolver::note_binding_pattern(const ast::Pattern& pattern) {
  // `alias` holds the first alternative's binders while a later alternative
  // of an or-pattern is walked; its variables are uses of those binders.
  struct Task {
    const ast::Pattern* pattern;
    // Null means that the variables met here are binders themselves and leave no reference.
    const Scope* alias;
  };
  std::deque<Scope> firsts;  // a deque: the pointers to its scopes stay valid
  std::vector<Task> work{{&pattern, nullptr}};
  // A name that the first alternative does not bind is passed over without a reference.
  auto alias_use = [&](const Scope* alias, const std::string& name, Span span) {
    if (!alias) return;
    auto found = alias->find(name);
    if (found != alias->end()) refs.push_back({Target::Local{found->second}, span});
  };
  auto push_all = [&](const std::vector<ast::Pattern>& ps, const Scope* alias) {
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) work.push_back({&*it, alias});
  };
  while (!work.empty()) {
    Task task = work.back();
    work.pop_back();
    std::visit(overloaded{
                   [&](const ast::Pattern::Var& v) {
                     alias_use(task.alias, v.name, v.name_span.span);
                   },
                   [&](const ast::Pattern::As& a) {
                     alias_use(task.alias, a.name, a.name_span.span);
                     if (a.pattern) work.push_back({a.pattern.get(), task.alias});
                   },
                   [&](const ast::Pattern::Ctor& c) { push_all(c.args, task.alias); },
                   [&](const ast::Pattern::Record& r) {
                     // A pun's span is both field name and variable; it is noted here while the
                     // field's pattern is still queued like any other.
                     for (const ast::FieldPattern& f : r.fields)
                       if (is_pun(f)) puns.push_back(f.name_span.span);
                     for (auto it = r.fields.rbegin(); it != r.fields.rend(); ++it)
                       work.push_back({&it->pattern, task.alias});
                   },
                   [&](const ast::Pattern::Tuple& t) { push_all(t.elems, task.alias); },
                   [&](const ast::Pattern::List& l) {
                     push_all(l.suffix, task.alias);
                     if (l.rest) work.push_back({l.rest.get(), task.alias});
                     push_all(l.prefix, task.alias);
                   },
                   [&](const ast::Pattern::Or& o) {
                     if (o.alts.empty()) return;
                     // Inside a later alternative every nested alternative
                     // already refers to the outer binders.
                     const Scope* alias = task.alias;
                     // An or-pattern with no alias builds a fresh scope from its first
                     // alternative. That includes one nested inside another's first alternative,
                     // where the alias is still null.
                     if (!alias) {
                       firsts.emplace_back();
                       pattern_vars(o.alts.front(), firsts.back());
                       alias = &firsts.back();
                     }
                     // The loop stops one short of the end, leaving out the first alternative. Of
                     // three, the third is pushed, then the second, then the first below, so they
                     // are walked in source order.
                     for (auto it = o.alts.rbegin(); it + 1 != o.alts.rend(); ++it)
                       work.push_back({&*it, alias});
                     // The first alternative keeps the alias it was reached with; given the new
                     // one, each of its variables would be recorded as a use of itself.
                     work.push_back({&o.alts.front(), task.alias});
                   },
                   [](const auto&) {},
               },
               static_cast<const ast::PatternVariant&>(*task.pattern));
  }
}

// Opens a scope whose names are all known beforehand, as for parameters and match arms. Each call
// needs a matching `pop_scope`.
void Resolver::push_scope(Scope scope) {
  // Marks where this scope's spans begin, so the sort below leaves the earlier definitions in
  // place.
  std::size_t first = defs.size();
  for (const auto& entry : scope) defs.push_back(entry.second);
  // Hash order is arbitrary; source order keeps `defs` deterministic.
  std::sort(defs.begin() + static_cast<std::ptrdiff_t>(first), defs.end());
  scopes.push_back(std::move(scope));
}

void Resolver::pop_scope() {
  // An empty stack here means that the opening and closing tasks are out of balance, which no
  // input should bring about, so it is an invariant failure rather than a result.
  if (scopes.empty()) support::invariant_failure("resolver popped an empty scope stack");
  scopes.pop_back();
}

// Adds to the innermost scope. Binding a name again replaces its entry, so later lookups find the
// newer span, while `defs` keeps both.
void Resolver::bind(std::string_view name, Span span) {
  if (scopes.empty()) support::invariant_failure("resolver bound a name outside any scope");
  scopes.back().insert_or_assign(std::string(name), span);
  defs.push_back(span);
}

// Tries the local scopes from the inside out, then the members of the nested module being walked,
// then `own`, then the top-level bindings. Every path adds exactly one reference, even for a name
// that is bound nowhere.
void Resolver::lookup(const std::string& name, Span span) {
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    auto found = it->find(name);
    if (found != it->end()) {
      // A local is identified by its binder's span, so two variables `x` in different scopes
      // remain different targets.
      refs.push_back({Target::Local{found->second}, span});
      return;
    }
  }
  if (!module_name.empty()) {
    if (auto member = module_members.find(name); member != module_members.end()) {
      // The target is named `M.x` although the source says only `x`, which makes it match the
      // symbol that `definitions` lists for the member.
      refs.push_back({Target::Global{module_name + "." + name, member->second}, span});
      return;
    }
  }
  // Must come before the search by position, which would pass over the item's own binding and find
  // an earlier one of the same name.
  if (auto self = own.find(name); self != own.end()) {
    refs.push_back({Target::Global{name, self->second}, span});
    return;
  }
  std::optional<Span> binding;
  if (auto bound = top_bindings.find(name); bound != top_bindings.end()) {
    const auto& list = bound->second;
    // The list is ordered by item index, as the binary search requires. It finds the first binding
    // at or after `view`, so a binding made by the item at `view` itself does not count as
    // earlier.
    auto after = std::lower_bound(list.begin(), list.end(), view,
                                  [](const std::pair<size_t, Span>& b, size_t at) { return b.first < at; });
    // With bindings at items 2 and 7, a view of 5 gives the one at 2 and a view of 9 the one at 7.
    // A view of 1 or 2 has nothing before it and falls back to the last, at 7.
    binding = after == list.begin() ? list.back().second : std::prev(after)->second;
  }
  // The binding stays empty for a name that no top-level value or extern binds, a constructor for
  // example, and the target then rests on its name.
  refs.push_back({Target::Global{name, binding}, span});
}

// A dotted name goes to `quals` marked as a type name, which keeps `find_references` from counting
// it as a use of a value; a plain name joins the other type uses.
void Resolver::record_type_name(const std::string& name, Span span) {
  if (name.find('.') != std::string::npos) {
    auto [module, member] = split_qualified(name);
    quals.push_back({std::move(module), std::move(member), span, true});
  } else {
    types.push_back({name, span});
  }
}

// Returns only when the whole expression has been walked, so a caller may open a scope before the
// call and close it right after.
void Resolver::walk_expr(const ast::Expr& expr) { run(WalkExpr{&expr}); }

void Resolver::run(Task task) {
  // Only tasks above this height belong to this run; anything already waiting below is left alone.
  std::size_t base = work_.size();
  work_.push_back(task);
  while (work_.size() > base) {
    // Copied before it is popped, because `step` appends to the same vector and could move its
    // elements.
    Task next = work_.back();
    work_.pop_back();
    step(next);
  }
}

// Opening and closing a scope are tasks of their own: a scope has to stay open while the tasks
// queued between the two run, which a call that returns at once could not arrange.
void Resolver::step(const Task& task) {
  std::visit(overloaded{
                 [&](const WalkExpr& t) { visit_expr(*t.expr); },
                 [&](const WalkCeItems& t) { visit_ce_items(*t.items); },
                 [&](const WalkArmPattern& t) { walk_pattern(*t.pattern); },
                 // A binding pattern uses names too: the record types and
                 // constructors that it takes apart.
                 [&](const PushParams& t) {
                   for (const ast::Param& param : *t.params) walk_pattern(param.pattern);
                   // A scope is opened even for an empty parameter list, because the sequence that
                   // queued this task always queues a closing one.
                   push_scope(params_scope(*t.params));
                   for (const ast::Param& param : *t.params) note_binding_pattern(param.pattern);
                 },
                 [&](const PushArmScope& t) {
                   Scope scope;
                   pattern_vars(*t.pattern, scope);
                   push_scope(std::move(scope));
                   note_binding_pattern(*t.pattern);
                 },
                 [&](const PushForScope& t) {
                   ast::BoundVars vars;
                   ast::Pattern::collect_bound_vars(*t.pattern, vars);
                   walk_pattern(*t.pattern);
                   // Opened empty and filled through `bind`, which also records the definitions;
                   // handing the names to `push_scope` as well would enter them in `defs` twice.
                   scopes.emplace_back();
                   for (const auto& [name, span] : vars) bind(name, span);
                   note_binding_pattern(*t.pattern);
                 },
                 [&](const PushSelf& t) {
                   // Pushed directly, without `push_scope`, so the function's name is not yet
                   // entered in `defs`. `BindLetTarget` enters it after the body, and it is
                   // recorded once.
                   Scope scope;
                   for (auto& [name, span] : let_target_vars(*t.binding))
                     scope.emplace(std::move(name), span);
                   scopes.push_back(std::move(scope));
                 },
                 [&](const PushEmpty&) { scopes.emplace_back(); },
                 [&](const Pop&) { pop_scope(); },
                 [&](const BindLetTarget& t) {
                   walk_pattern(t.binding->pattern);
                   // By now the scopes of the body are closed, so the names land in the block's
                   // own scope and the statements that follow can see them.
                   for (const auto& [name, span] : let_target_vars(*t.binding)) bind(name, span);
                   note_binding_pattern(t.binding->pattern);
                 },
                 [&](const BindCePattern& t) {
                   walk_pattern(*t.pattern);
                   ast::BoundVars vars;
                   ast::Pattern::collect_bound_vars(*t.pattern, vars);
                   // Goes into the scope of the surrounding item list; a name bound by an earlier
                   // item is replaced for the items after this one.
                   for (const auto& [name, span] : vars) bind(name, span);
                   note_binding_pattern(*t.pattern);
                 },
             },
             task);
}

// Records the uses that belong to this node at once and queues its children instead of recursing.
// The queue is written in the order of evaluation by the walk, with scope tasks placed around the
// children they cover.
void Resolver::visit_expr(const ast::Expr& expr) {
  // The buffer is shared with `visit_ce_items`. That works because neither function runs inside
  // the other: nested expressions and item lists wait on `work_` until this call is over.
  pending_.clear();
  auto sub = [&](const ast::Expr* e) {
    // Optional children may be null and are left out.
    if (e) pending_.push_back(WalkExpr{e});
  };
  auto subs = [&](const std::vector<ast::Expr>& es) {
    for (const ast::Expr& e : es) pending_.push_back(WalkExpr{&e});
  };
  std::visit(overloaded{
                 [&](const ast::ExprKind::Var& v) { lookup(v.name, expr.span); },
                 [&](const ast::ExprKind::FStr& f) {
                   for (const ast::InterpPart& part : f.parts) {
                     if (const auto* hole = std::get_if<ast::InterpPart::Hole>(&part))
                       sub(hole->expr.get());
                   }
                 },
                 [&](const ast::ExprKind::Lambda& l) {
                   // The three tasks form a bracket: the parameters are in scope for the body and
                   // gone for whatever follows the lambda.
                   pending_.push_back(PushParams{&l.params});
                   sub(l.body.get());
                   pending_.push_back(Pop{});
                 },
                 [&](const ast::ExprKind::App& a) {
                   sub(a.func.get());
                   sub(a.arg.get());
                 },
                 [&](const ast::ExprKind::If& i) {
                   sub(i.cond.get());
                   sub(i.then_branch.get());
                   sub(i.else_branch.get());
                 },
                 [&](const ast::ExprKind::Try& t) { sub(t.expr.get()); },
                 [&](const ast::ExprKind::Match& m) {
                   sub(m.scrutinee.get());
                   for (const ast::MatchArm& arm : m.arms) {
                     // The arm's own pattern is walked outside the scope it opens.
                     pending_.push_back(WalkArmPattern{&arm.pattern});
                     // The scope covers the guard and the body and closes before the next arm, so
                     // no arm sees another's variables.
                     pending_.push_back(PushArmScope{&arm.pattern});
                     if (arm.guard) sub(&*arm.guard);
                     sub(&arm.body);
                     pending_.push_back(Pop{});
                   }
                 },
                 [&](const ast::ExprKind::BinOp& b) {
                   sub(b.lhs.get());
                   sub(b.rhs.get());
                 },
                 [&](const ast::ExprKind::Unary& u) { sub(u.operand.get()); },
                 [&](const ast::ExprKind::Chain& c) {
                   sub(c.first.get());
                   for (const auto& [op, operand] : c.rest) sub(&operand);
                 },
                 [&](const ast::ExprKind::Pipe& p) {
                   sub(p.lhs.get());
                   sub(p.rhs.get());
                 },
                 [&](const ast::ExprKind::Compose& c) {
                   sub(c.lhs.get());
                   sub(c.rhs.get());
                 },
                 [&](const ast::ExprKind::Ce& c) {
                   // The head of `Log { … }` uses the builder value `Log`.
                   if (const auto* custom =
                           std::get_if<ast::CeBuilder::Custom>(&c.parts->builder))
                     lookup(custom->name,
                            Span{expr.span.start, expr.span.start + custom->name.size()});
                   pending_.push_back(WalkCeItems{&c.parts->items});
                 },
                 [&](const ast::ExprKind::WithUnit& w) {
                   // The unit is what remains after the inner expression: an inner 10..12 within a
                   // whole of 10..16 gives 12..16.
                   units.push_back(Span{w.expr->span.end, expr.span.end});
                   sub(w.expr.get());
                 },
                 [&](const ast::ExprKind::List& l) { subs(l.elems); },
                 [&](const ast::ExprKind::Tuple& t) { subs(t.elems); },
                 [&](const ast::ExprKind::Record& r) {
                   // Recorded immediately, so the type's name comes before any use inside the
                   // field values. Of the fields themselves only the values are walked, as in a
                   // record update.
                   record_type_name(r.parts->ty, r.parts->ty_span);
                   for (const ast::FieldInit& field : r.parts->fields) sub(&field.value);
                 },
                 [&](const ast::ExprKind::RecordUpdate& r) {
                   sub(r.base.get());
                   for (const ast::FieldUpdate& update : r.updates) sub(&update.value);
                 },
                 [&](const ast::ExprKind::Field& f) {
                   // The test has to hold before the object is read as a variable below, since
                   // `std::get` throws on any other kind. Otherwise the object is walked as an
                   // ordinary expression and the field name leaves no record.
                   if (types::qualified_name(expr)) {
                     // `M.x`: one qualified use; `M` itself is no name use.
                     const auto& object = std::get<ast::ExprKind::Var>(f.expr->kind);
                     quals.push_back({object.name, f.name, expr.span});
                   } else {
                     sub(f.expr.get());
                   }
                 },
                 [&](const ast::ExprKind::Block& b) {
                   // One scope serves the whole block; each binding adds to it, so a name is
                   // visible from the next statement to the end of the block.
                   pending_.push_back(PushEmpty{});
                   for (const ast::BlockStmt& stmt : b.stmts) {
                     if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
                       // A value's body does not see its target's names; a
                       // function's body sees its own name (it may recurse).
                       const bool function = !let->params.empty();
                       // A function queues self scope, parameters, body, two closings, then the
                       // target. The self scope lies outside the parameters, so a parameter with
                       // the function's own name hides it.
                       if (function) pending_.push_back(PushSelf{let});
                       pending_.push_back(PushParams{&let->params});
                       sub(&let->body);
                       pending_.push_back(Pop{});
                       if (function) pending_.push_back(Pop{});
                       // Queued after the closings: in `let x = x` the right-hand `x` is looked up
                       // before the new one exists and finds an outer binding.
                       pending_.push_back(BindLetTarget{let});
                     } else {
                       sub(&std::get<ast::Expr>(stmt));
                     }
                   }
                   pending_.push_back(Pop{});
                 },
                 [&](const ast::ExprKind::Assign& a) {
                   // The target is a use of the variable, written first.
                   lookup(a.name, Span{expr.span.start, expr.span.start + a.name.size()});
                   sub(a.value.get());
                 },
                 // Literals, `()`, typed holes and operator sections use no name.
                 [](const auto&) {},
             },
             static_cast<const ast::ExprKindVariant&>(expr.kind));
  // Tasks queued as a, b, c are appended as c, b, a, so a is popped first, and everything it
  // queues in turn finishes before b starts. This is what keeps a scope's opening and closing
  // around exactly the tasks between them.
  work_.insert(work_.end(), pending_.rbegin(), pending_.rend());
}

// Each list of items gets a scope of its own, closed by the last task, so its names do not reach
// the code after it.
void Resolver::visit_ce_items(const std::vector<ast::CeItem>& items) {
  pending_.clear();
  pending_.push_back(PushEmpty{});
  for (const ast::CeItem& item : items) {
    std::visit(overloaded{
                   // The item's own expression does not see the names it binds.
                   [&](const ast::CeItem::LetBang& i) {
                     pending_.push_back(WalkExpr{&i.expr});
                     // The binding task comes second, so an item that rebinds `x` from an
                     // expression using `x` refers to the earlier one.
                     pending_.push_back(BindCePattern{&i.pattern});
                   },
                   [&](const ast::CeItem::Let& i) {
                     pending_.push_back(WalkExpr{&i.expr});
                     pending_.push_back(BindCePattern{&i.pattern});
                   },
                   [&](const ast::CeItem::For& i) {
                     // The source is walked before the loop's scope opens and cannot see the loop
                     // variables. The body then runs under two scopes, the pattern's and the one
                     // its item list opens, so names bound in the body hide the loop's.
                     pending_.push_back(WalkExpr{&i.source});
                     pending_.push_back(PushForScope{&i.pattern});
                     pending_.push_back(WalkCeItems{&i.body});
                     pending_.push_back(Pop{});
                   },
                   [&](const auto& i) { pending_.push_back(WalkExpr{&i.expr}); },
               },
               static_cast<const ast::CeItemVariant&>(item));
  }
  pending_.push_back(Pop{});
  work_.insert(work_.end(), pending_.rbegin(), pending_.rend());
}

// Records the constructors and record types that a pattern uses and ignores its variables, which
// are left to `pattern_vars` and `note_binding_pattern`. It consults no scope, so it may run
// before or after one is opened.
void Resolver::walk_pattern(const ast::Pattern& pattern) {
  std::vector<const ast::Pattern*> work{&pattern};
  while (!work.empty()) {
    const ast::Pattern* p = work.back();
    work.pop_back();
    std::visit(overloaded{
                   [&](const ast::Pattern::Ctor& c) {
                     if (c.name.find('.') != std::string::npos) {
                       auto [module, member] = split_qualified(c.name);
                       quals.push_back({std::move(module), std::move(member), c.name_span.span});
                     } else {
                       // A constructor is identified by name alone, so its target carries no
                       // binding, just as its symbol yields none in `binding_of`.
                       refs.push_back({Target::Global{c.name}, c.name_span.span});
                     }
                     push_reversed(work, c.args);
                   },
                   [&](const ast::Pattern::Record& r) {
                     record_type_name(r.ty, r.ty_span.span);
                     for (auto it = r.fields.rbegin(); it != r.fields.rend(); ++it)
                       work.push_back(&it->pattern);
                   },
                   [&](const ast::Pattern::Tuple& t) { push_reversed(work, t.elems); },
                   [&](const ast::Pattern::List& l) {
                     push_reversed(work, l.suffix);
                     if (l.rest) work.push_back(l.rest.get());
                     push_reversed(work, l.prefix);
                   },
                   [&](const ast::Pattern::As& a) {
                     if (a.pattern) work.push_back(a.pattern.get());
                   },
                   // Every alternative's uses count, unlike its bound names.
                   [&](const ast::Pattern::Or& o) { push_reversed(work, o.alts); },
                   [](const auto&) {},
               },
               static_cast<const ast::PatternVariant&>(*p));
  }
}

// Records the names a type expression uses, from left to right, with the head of an applied type
// before its arguments.
void Resolver::walk_type(const ast::TypeExpr& type) {
  std::vector<const ast::TypeExpr*> work{&type};
  auto push_reversed_types = [&](const std::vector<ast::TypeExpr>& ts) {
    for (auto it = ts.rbegin(); it != ts.rend(); ++it) work.push_back(&*it);
  };
  while (!work.empty()) {
    const ast::TypeExpr* t = work.back();
    work.pop_back();
    std::visit(overloaded{
                   [&](const ast::TypeExpr::Named& n) {
                     // A name counts as a type use only if it starts with an ASCII capital; a
                     // lower-case one such as `a` is not recorded. A dotted name is kept whole
                     // here rather than split into `quals`.
                     if (!n.name.empty() && n.name[0] >= 'A' && n.name[0] <= 'Z')
                       types.push_back({n.name, n.span});
                     // The arguments are walked whatever the head, so a use inside a
                     // type applied under a non-ASCII name is not lost.
                     push_reversed_types(n.args);
                   },
                   [&](const ast::TypeExpr::Fun& f) {
                     // The result is pushed first so that the parameter is visited first, as it is
                     // written.
                     if (f.ret) work.push_back(f.ret.get());
                     if (f.param) work.push_back(f.param.get());
                   },
                   [&](const ast::TypeExpr::Tuple& tuple) { push_reversed_types(tuple.elems); },
               },
               static_cast<const ast::TypeExprVariant&>(*t));
  }
}

namespace {

// The value bindings of the module's items; whether a name bound twice is
// last bound by a function, which alone can join a recursive group (a group
// reaches only the last binding of each name).
bool note_top_bindings(const std::vector<ast::Item>& items, Resolver& resolver) {
  // Points at the map's own keys, which do not move when the map grows.
  std::vector<const std::string*> twice;
  // Called with ascending item indexes, which leaves each name's list sorted for the search in
  // `lookup`.
  auto note = [&](const std::string& name, size_t at, Span span) {
    auto entry = resolver.top_bindings.try_emplace(name).first;  // a node's key stays put
    entry->second.emplace_back(at, span);
    // Testing for exactly 2 lists a name once, when its second binding arrives, however many more
    // follow.
    if (entry->second.size() == 2) twice.push_back(&entry->first);
  };
  for (size_t i = 0; i < items.size(); ++i) {
    if (const auto* let = std::get_if<ast::LetBinding>(&items[i])) {
      if (const auto* var = std::get_if<ast::Pattern::Var>(&let->pattern)) {
        note(var->name, i, var->name_span.span);
      } else {
        for (const auto& [name, span] : let_target_vars(*let)) note(name, i, span);
      }
    } else if (const auto* ext = std::get_if<ast::Item::Extern>(&items[i])) {
      note(ext->name, i, ext->span);
    }
  }
  // Only the last binding of each repeated name is inspected. It counts as a function if it has
  // parameters or if its body is a lambda, and the first such name settles the answer.
  for (const std::string* name : twice) {
    const size_t last = resolver.top_bindings[*name].back().first;
    const auto* let = std::get_if<ast::LetBinding>(&items[last]);
    if (let && std::holds_alternative<ast::Pattern::Var>(let->pattern) &&
        (!let->params.empty() || std::holds_alternative<ast::ExprKind::Lambda>(let->body.kind)))
      return true;
  }
  return false;
}

// Returns null for a target that takes a value apart. Callers that get a name may therefore read
// the pattern as a `Var` without a further check.
const std::string* plain_name(const ast::LetBinding& let) {
  const auto* var = std::get_if<ast::Pattern::Var>(&let.pattern);
  return var ? &var->name : nullptr;
}

}  // namespace

namespace {

// Shared by the walks below. `before_item` sets the resolver up for each item and receives
// `index`, which need not start at 0; the resolver is taken by value and handed back filled.
template <class BeforeItem>
Resolver walk_items(const ast::Item* first, const ast::Item* last, size_t index,
                    Resolver resolver, BeforeItem&& before_item) {
  // Follows the same order as the `PushParams` task: uses in the patterns, then the scope, then
  // puns and repeated binders, then the body. An empty parameter list still opens a scope, so the
  // closing call always has one to remove.
  auto walk_function = [&](const std::vector<ast::Param>& params, const ast::Expr& body) {
    for (const ast::Param& param : params) resolver.walk_pattern(param.pattern);
    resolver.push_scope(params_scope(params));
    for (const ast::Param& param : params) resolver.note_binding_pattern(param.pattern);
    resolver.walk_expr(body);
    resolver.pop_scope();
  };
  for (const ast::Item& item : std::span<const ast::Item>(first, last)) {
    // Has to run before the item is walked, because `lookup` reads what it sets while the body is
    // being resolved.
    before_item(index++, resolver);
    std::visit(overloaded{
                   [&](const ast::Item::Type& t) {
                     std::visit(overloaded{
                                    [&](const ast::TypeDeclKind::Variants& v) {
                                      for (const ast::VariantDecl& ctor : v.variants)
                                        for (const ast::TypeExpr& arg : ctor.args)
                                          resolver.walk_type(arg);
                                    },
                                    [&](const ast::TypeDeclKind::Record& r) {
                                      for (const ast::FieldDecl& field : r.fields)
                                        resolver.walk_type(field.ty);
                                    },
                                    [&](const ast::TypeDeclKind::Opaque& o) {
                                      resolver.walk_type(o.repr);
                                    },
                                    [](const ast::TypeDeclKind::Extern&) {},
                                },
                                static_cast<const ast::TypeDeclKindVariant&>(t.kind));
                   },
                   [&](const ast::Item::Extern& e) { resolver.walk_type(e.ty); },
                   [&](const ast::LetBinding& let) {
                     // The target's names enter no scope here: top-level uses reach them through
                     // `own` and `top_bindings` instead.
                     resolver.walk_pattern(let.pattern);
                     resolver.note_binding_pattern(let.pattern);
                     walk_function(let.params, let.body);
                   },
                   [&](const ast::Item::Module& m) {
                     // A member is visible to the later bindings of its module,
                     // and a function also in its own body.
                     resolver.module_name = m.name;
                     for (const ast::LetBinding& let : m.lets) {
                       const auto names = let_target_vars(let);
                       // A function is entered before its body is walked, replacing an earlier
                       // member of that name, so a recursive use refers to itself. A plain value
                       // is entered only after the body, so `let x = x` refers to the previous
                       // `x`.
                       if (!let.params.empty())
                         if (const std::string* name = plain_name(let))
                           resolver.module_members.insert_or_assign(
                               *name, std::get<ast::Pattern::Var>(let.pattern).name_span.span);
                       resolver.walk_pattern(let.pattern);
                       resolver.note_binding_pattern(let.pattern);
                       walk_function(let.params, let.body);
                       for (const auto& [name, span] : names)
                         resolver.module_members.insert_or_assign(name, span);
                     }
                     // Without this, later items would resolve plain names to this module's
                     // members. An empty name also switches off that step in `lookup`.
                     resolver.module_name.clear();
                     resolver.module_members.clear();
                   },
                   [&](const ast::Item::ActivePattern& ap) { walk_function(ap.params, ap.body); },
                   [&](const ast::Expr& e) { resolver.walk_expr(e); },
                   // Measures, imports and extern imports use no names.
                   [](const auto&) {},
               },
               static_cast<const ast::ItemVariant&>(item));
  }
  // Both serve only to resolve names during the walk and are not part of the result.
  resolver.own.clear();
  resolver.top_bindings.clear();
  return resolver;
}

}  // namespace

Resolver walk(const std::vector<ast::Item>& items) { return walk(items, 0, items.size()); }

// Walks the items from `first` up to but not including `last`. The top-level bindings are still
// gathered from all items, so a use inside the range can refer to a definition outside it.
Resolver walk(const std::vector<ast::Item>& items, size_t first, size_t last) {
  Resolver context;
  // Recursive groups change what a use refers to only where a name is bound
  // twice: a name bound once is found by its last binding alike.
  const bool twice = note_top_bindings(items, context);
  // Maps an item's index to the member list of its group. The pointers lead into `groups`, which
  // has to stay unchanged until the walk is over.
  std::unordered_map<size_t, const std::vector<size_t>*> group_of;
  types::RoleMap groups;
  if (twice) {
    groups = types::find_recursive_groups(items);
    // The member list is read from the head's role alone and then registered for every index in
    // it.
    for (const auto& [at, role] : groups)
      if (const auto* head = std::get_if<types::run::Role::Head>(&role.v))
        for (size_t member : head->members) group_of.emplace(member, &head->members);
  }
  // Clamped in this order so the range is always valid: with 10 items, 12..20 becomes 10..10 and
  // nothing is walked.
  last = std::min(last, items.size());
  first = std::min(first, last);
  // Each item is walked with the bindings in force where the checker checks it.
  auto before_item = [&](size_t at, Resolver& resolver) {
    resolver.view = at;
    // Cleared for every item, including those that are no bindings, so no item sees the names of
    // the one before.
    resolver.own.clear();
    const auto* let = std::get_if<ast::LetBinding>(&items[at]);
    if (!let) return;
    if (auto group = group_of.find(at); group != group_of.end()) {
      // A group is checked at its first member, every member seeing all.
      resolver.view = group->second->front();
      for (size_t member : *group->second) {
        // Every member of a group must be a let binding, since `std::get` throws otherwise.
        const auto& binding = std::get<ast::LetBinding>(items[member]);
        if (const std::string* name = plain_name(binding))
          resolver.own.insert_or_assign(
              *name, std::get<ast::Pattern::Var>(binding.pattern).name_span.span);
      }
    } else if (const std::string* name = plain_name(*let); name && !let->params.empty()) {
      // A function outside any group sees only itself. A binding without parameters gets no entry,
      // so its own name in its body goes to the search by position.
      resolver.own.emplace(*name, std::get<ast::Pattern::Var>(let->pattern).name_span.span);
    }
  };
  // `first` is passed as the starting index so that `before_item` gets positions within `items`
  // rather than within the range.
  return walk_items(items.data() + first, items.data() + last, first, std::move(context),
                    before_item);
}

// Works without knowledge of the surrounding module: top-level uses become globals with no
// binding, while locals and the members of nested modules resolve as usual.
Resolver walk(const ast::Item* first, const ast::Item* last) {
  return walk_items(first, last, 0, Resolver(), [](size_t, Resolver&) {});
}

}  // namespace lsp::resolve
