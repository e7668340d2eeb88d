#include "python_emitter/free_names.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

#include "python_emitter/py_expr_children.h"
#include "support/overloaded.h"

namespace python_emitter {

using support::overloaded;

NameSet::NameSet(const std::vector<std::string>& names) {
  for (const std::string& n : names) insert(n);
}

bool NameSet::insert(const std::string& name) {
  if (!members_.insert(name).second) return false;
  order_.push_back(name);
  return true;
}

namespace {

// Every walk below keeps its own stack: generated code nests `elif` ladders and
// operator chains as deep as the source is long, and a deep input must not
// exhaust the call stack.

void push_reversed(std::span<const PyStmt> stmts, std::vector<const PyStmt*>& pending) {
  for (auto it = stmts.rbegin(); it != stmts.rend(); ++it) pending.push_back(&*it);
}

// Queues the statement lists nested in `s` that share its scope (loop and
// `async with` bodies, both branches of an `if`, the arms of a `match`, a
// `try` and its handler) so that they are visited in source order; nested
// definitions are other scopes and are not entered.
void push_scope_bodies(const PyStmt& s, std::vector<const PyStmt*>& pending) {
  std::visit(overloaded{
                 [&](const PyStmt::WhileTrue& n) { push_reversed(n.body, pending); },
                 [&](const PyStmt::For& n) { push_reversed(n.body, pending); },
                 [&](const PyStmt::AsyncWith& n) { push_reversed(n.body, pending); },
                 [&](const PyStmt::If& n) {
                   push_reversed(n.else_body, pending);
                   push_reversed(n.then_body, pending);
                 },
                 [&](const PyStmt::Match& n) {
                   for (auto c = n.cases.rbegin(); c != n.cases.rend(); ++c)
                     push_reversed(c->body, pending);
                 },
                 [&](const PyStmt::Try& n) {
                   push_reversed(n.handler, pending);
                   push_reversed(n.body, pending);
                 },
                 [](const auto&) {},
             },
             s.node);
}

// Depth-first, in source order, over `root` and every statement in its scope;
// stops at the first statement for which `own` answers true.
template <class Own>
bool search_scope(const PyStmt& root, Own own) {
  std::vector<const PyStmt*> pending{&root};
  while (!pending.empty()) {
    const PyStmt* s = pending.back();
    pending.pop_back();
    if (own(*s)) return true;
    push_scope_bodies(*s, pending);
  }
  return false;
}

// Calls `f` on each name the pattern binds, left to right, until `f` answers true.
template <class F>
bool any_pattern_name(const PyPattern& root, F f) {
  std::vector<const PyPattern*> pending{&root};
  auto push_all = [&](const std::vector<PyPattern>& ps) {
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) pending.push_back(&*it);
  };
  while (!pending.empty()) {
    const PyPattern* p = pending.back();
    pending.pop_back();
    const bool stop = std::visit(
        overloaded{
            [&](const PyPattern::Capture& n) { return f(n.name); },
            [&](const PyPattern::Class& n) { return push_all(n.args), false; },
            [&](const PyPattern::ClassKw& n) {
              for (auto it = n.kwargs.rbegin(); it != n.kwargs.rend(); ++it)
                pending.push_back(&it->second);
              return false;
            },
            [&](const PyPattern::Tuple& n) { return push_all(n.elements), false; },
            [&](const PyPattern::Sequence& n) {
              push_all(n.suffix);
              if (n.rest && f(*n.rest)) return true;
              push_all(n.prefix);
              return false;
            },
            [&](const PyPattern::Or& n) { return push_all(n.alternatives), false; },
            [&](const PyPattern::As& n) {
              if (n.pattern) pending.push_back(n.pattern.get());
              return f(n.name);
            },
            [](const auto&) { return false; },  // wildcard, value
        },
        p->node);
    if (stop) return true;
  }
  return false;
}

// The assigned names (and, with `captures`, the match captures and `async with`
// names) of the statements, in source order; nested definitions are opaque.
void add_binders(std::span<const PyStmt> stmts, NameSet& out, bool captures) {
  std::vector<const PyStmt*> pending;
  push_reversed(stmts, pending);
  while (!pending.empty()) {
    const PyStmt* s = pending.back();
    pending.pop_back();
    std::visit(overloaded{
                   [&](const PyStmt::Assign& n) { out.insert(n.target); },
                   [&](const PyStmt::AssignTuple& n) {
                     for (const std::string& t : n.targets) out.insert(t);
                   },
                   [&](const PyStmt::For& n) {
                     for (const std::string& t : n.target.names()) out.insert(t);
                   },
                   [&](const PyStmt::AsyncWith& n) {
                     if (captures && !n.name.empty()) out.insert(n.name);
                   },
                   [&](const PyStmt::Match& n) {
                     if (captures)
                       for (const PyCase& c : n.cases) collect_pattern_names(c.pattern, out);
                   },
                   [](const auto&) {},
               },
               s->node);
    push_scope_bodies(*s, pending);
  }
}

// The local scope of a nested function and the names it declares `nonlocal` or
// `global` directly in its body. A declared name belongs to an enclosing scope:
// it is not local even where the body assigns it.
struct FunctionScope {
  std::vector<std::string> locals;
  NameSet declared;
};

FunctionScope function_scope(const PyStmt::FunctionDef& def) {
  FunctionScope scope;
  for (const PyStmt& s : def.body) {
    if (const auto* n = std::get_if<PyStmt::Nonlocal>(&s.node))
      for (const std::string& name : n->names) scope.declared.insert(name);
    else if (const auto* g = std::get_if<PyStmt::Global>(&s.node))
      for (const std::string& name : g->names) scope.declared.insert(name);
  }
  NameSet own(def.params);
  collect_bound(def.body, own);
  for (const std::string& name : own.in_order())
    if (!scope.declared.contains(name)) scope.locals.push_back(name);
  return scope;
}

// The free-name analysis over statements and expressions. Scopes opened inside
// (lambdas, nested functions, match cases, exception handlers) are counted in
// and out around their contents, so that no bound set is ever copied.
class FreeWalk {
 public:
  FreeWalk(const NameSet& bound, NameSet& out) : bound_(bound), out_(out) {}

  void stmts(std::span<const PyStmt> list) {
    push_stmts(list);
    drain();
  }
  void expr(const PyExpr& e) {
    tasks_.emplace_back(&e);
    drain();
  }

 private:
  struct Enter {
    std::size_t scope;
  };
  struct Exit {
    std::size_t scope;
  };
  using Task = std::variant<const PyStmt*, const PyExpr*, Enter, Exit>;

  bool is_bound(const std::string& name) const {
    if (bound_.contains(name)) return true;
    auto it = inner_.find(name);
    return it != inner_.end() && it->second > 0;
  }

  void push_stmts(std::span<const PyStmt> list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) tasks_.emplace_back(&*it);
  }

  // Schedules `push_contents`' tasks inside a scope that binds `names`. Tasks run
  // last-in first-out, so the exit is pushed first and the entry last.
  template <class F>
  void scoped(std::vector<std::string> names, F push_contents) {
    const std::size_t id = scopes_.size();
    scopes_.push_back(std::move(names));
    tasks_.emplace_back(Exit{id});
    push_contents();
    tasks_.emplace_back(Enter{id});
  }

  void drain() {
    while (!tasks_.empty()) {
      Task task = tasks_.back();
      tasks_.pop_back();
      std::visit(overloaded{
                     [&](const PyStmt* s) { visit_stmt(*s); },
                     [&](const PyExpr* e) { visit_expr(*e); },
                     [&](Enter t) {
                       for (const std::string& n : scopes_[t.scope]) ++inner_[n];
                     },
                     [&](Exit t) {
                       for (const std::string& n : scopes_[t.scope]) --inner_[n];
                     },
                 },
                 task);
    }
  }

  void visit_expr(const PyExpr& e) {
    if (const auto* name = std::get_if<PyExpr::Name>(&e.node)) {
      if (!is_bound(name->name)) out_.insert(name->name);
      return;
    }
    if (const auto* lambda = std::get_if<PyExpr::Lambda>(&e.node)) {
      scoped(lambda->params, [&] {
        if (lambda->body) tasks_.emplace_back(lambda->body.get());
      });
      return;
    }
    const std::size_t mark = tasks_.size();
    for_each_child(e, [&](const PyExpr& child) { tasks_.emplace_back(&child); });
    std::reverse(tasks_.begin() + static_cast<std::ptrdiff_t>(mark), tasks_.end());
  }

  void visit_stmt(const PyStmt& s) {
    auto push = [&](const PyExpr& e) { tasks_.emplace_back(&e); };
    std::visit(overloaded{
                   [&](const PyStmt::Assign& n) { push(n.value); },
                   [&](const PyStmt::AssignTuple& n) { push(n.value); },
                   [&](const PyStmt::SubscriptAssign& n) {
                     push(n.value), push(n.index), push(n.target);
                   },
                   [&](const PyStmt::WhileTrue& n) { push_stmts(n.body); },
                   [&](const PyStmt::For& n) {
                     push_stmts(n.body);
                     push(n.iter);
                   },
                   // The context expression runs in the enclosing scope like
                   // any other operand.
                   [&](const PyStmt::AsyncWith& n) {
                     push_stmts(n.body);
                     push(n.ctx);
                   },
                   [&](const PyStmt::Return& n) { push(n.value); },
                   [&](const PyStmt::Expr& n) { push(n.value); },
                   [&](const PyStmt::Raise& n) { push(n.value); },
                   [&](const PyStmt::Yield& n) { push(n.value); },
                   [&](const PyStmt::YieldFrom& n) { push(n.value); },
                   [&](const PyStmt::FunctionDef& n) {
                     FunctionScope scope = function_scope(n);
                     for (const std::string& d : scope.declared.in_order())
                       if (!is_bound(d)) out_.insert(d);
                     scoped(std::move(scope.locals), [&] { push_stmts(n.body); });
                   },
                   [&](const PyStmt::If& n) {
                     push_stmts(n.else_body);
                     push_stmts(n.then_body);
                     push(n.cond);
                   },
                   [&](const PyStmt::Match& n) {
                     for (auto c = n.cases.rbegin(); c != n.cases.rend(); ++c) {
                       NameSet captures;
                       collect_pattern_names(c->pattern, captures);
                       scoped(captures.in_order(), [&] {
                         push_stmts(c->body);
                         if (c->guard) push(*c->guard);
                       });
                     }
                     push(n.subject);
                   },
                   [&](const PyStmt::Try& n) {
                     std::vector<std::string> caught;
                     if (n.exc_type && n.exc_name) caught.push_back(*n.exc_name);
                     scoped(std::move(caught), [&] { push_stmts(n.handler); });
                     push_stmts(n.body);
                   },
                   [](const auto&) {},  // imports, declarations, continue, raise, class
               },
               s.node);
  }

  const NameSet& bound_;
  NameSet& out_;
  std::vector<Task> tasks_;
  std::vector<std::vector<std::string>> scopes_;
  std::unordered_map<std::string, std::size_t> inner_;
};

// What a nested function references from outside itself: its free names, and
// the names it declares `nonlocal` or `global`, which it shares with the
// enclosing scopes whether it reads them or only assigns them.
void function_refs(const PyStmt::FunctionDef& def, NameSet& out) {
  FunctionScope scope = function_scope(def);
  free_stmts(def.body, NameSet(scope.locals), out);
  for (const std::string& d : scope.declared.in_order()) out.insert(d);
}

// Walks statements and expressions down to the nested functions and lambdas,
// whose references it adds to `out` without entering them.
class RefsWalk {
 public:
  explicit RefsWalk(NameSet& out) : out_(out) {}

  void run(const PyStmt* s) { pending_.emplace_back(s), drain(); }
  void run(const PyExpr* e) { pending_.emplace_back(e), drain(); }

 private:
  using Node = std::variant<const PyStmt*, const PyExpr*>;

  void drain() {
    while (!pending_.empty()) {
      Node node = pending_.back();
      pending_.pop_back();
      std::visit(overloaded{[&](const PyStmt* s) { visit_stmt(*s); },
                            [&](const PyExpr* e) { visit_expr(*e); }},
                 node);
    }
  }

  void push_stmts(std::span<const PyStmt> list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) pending_.emplace_back(&*it);
  }

  void visit_expr(const PyExpr& e) {
    if (const auto* lambda = std::get_if<PyExpr::Lambda>(&e.node)) {
      if (lambda->body) free_expr(*lambda->body, NameSet(lambda->params), out_);
      return;
    }
    for_each_child(e, [&](const PyExpr& child) { pending_.emplace_back(&child); });
  }

  void visit_stmt(const PyStmt& s) {
    auto push = [&](const PyExpr& e) { pending_.emplace_back(&e); };
    std::visit(overloaded{
                   [&](const PyStmt::Assign& n) { push(n.value); },
                   [&](const PyStmt::AssignTuple& n) { push(n.value); },
                   [&](const PyStmt::SubscriptAssign& n) {
                     push(n.target), push(n.index), push(n.value);
                   },
                   [&](const PyStmt::WhileTrue& n) { push_stmts(n.body); },
                   [&](const PyStmt::For& n) { push(n.iter), push_stmts(n.body); },
                   [&](const PyStmt::AsyncWith& n) { push(n.ctx), push_stmts(n.body); },
                   [&](const PyStmt::Return& n) { push(n.value); },
                   [&](const PyStmt::Expr& n) { push(n.value); },
                   [&](const PyStmt::Raise& n) { push(n.value); },
                   [&](const PyStmt::Yield& n) { push(n.value); },
                   [&](const PyStmt::YieldFrom& n) { push(n.value); },
                   [&](const PyStmt::FunctionDef& n) { function_refs(n, out_); },
                   [&](const PyStmt::If& n) {
                     push(n.cond), push_stmts(n.then_body), push_stmts(n.else_body);
                   },
                   [&](const PyStmt::Match& n) {
                     push(n.subject);
                     for (const PyCase& c : n.cases) {
                       if (c.guard) push(*c.guard);
                       push_stmts(c.body);
                     }
                   },
                   [&](const PyStmt::Try& n) { push_stmts(n.body), push_stmts(n.handler); },
                   [](const auto&) {},
               },
               s.node);
  }

  NameSet& out_;
  std::vector<Node> pending_;
};

}  // namespace

void collect_bound(std::span<const PyStmt> stmts, NameSet& out) { add_binders(stmts, out, false); }

void collect_binders(std::span<const PyStmt> stmts, NameSet& out) { add_binders(stmts, out, true); }

void free_stmts(std::span<const PyStmt> stmts, const NameSet& bound, NameSet& out) {
  FreeWalk(bound, out).stmts(stmts);
}

void free_expr(const PyExpr& expr, const NameSet& bound, NameSet& out) {
  FreeWalk(bound, out).expr(expr);
}

void nested_refs_stmt(const PyStmt& stmt, NameSet& out) { RefsWalk(out).run(&stmt); }

bool pattern_binds(const PyPattern& pattern, std::string_view name) {
  return any_pattern_name(pattern, [&](const std::string& n) { return n == name; });
}

void collect_pattern_names(const PyPattern& pattern, NameSet& out) {
  any_pattern_name(pattern, [&](const std::string& n) { return out.insert(n), false; });
}

bool binds(const PyStmt& stmt, std::string_view name) {
  return search_scope(stmt, [&](const PyStmt& s) {
    return std::visit(
        overloaded{
            [&](const PyStmt::Assign& n) { return n.target == name; },
            [&](const PyStmt::AssignTuple& n) {
              return std::find(n.targets.begin(), n.targets.end(), name) != n.targets.end();
            },
            [&](const PyStmt::For& n) { return n.target.binds(name); },
            // A nested definition binds its own name here; its body is another scope.
            [&](const PyStmt::FunctionDef& n) { return n.name == name; },
            [&](const PyStmt::ClassDef& n) { return n.name == name; },
            [&](const PyStmt::Match& n) {
              for (const PyCase& c : n.cases)
                if (pattern_binds(c.pattern, name)) return true;
              return false;
            },
            [](const auto&) { return false; },
        },
        s.node);
  });
}

bool has_yield(const PyStmt& stmt) {
  // Nested functions are other scopes: their yields are theirs.
  return search_scope(stmt, [](const PyStmt& s) {
    return std::holds_alternative<PyStmt::Yield>(s.node) ||
           std::holds_alternative<PyStmt::YieldFrom>(s.node);
  });
}

}  // namespace python_emitter
