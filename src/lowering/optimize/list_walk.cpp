#include "lowering/optimize/list_walk.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "lowering/optimize/self_tail_call.h"
#include "python_emitter/free_names.h"
#include "python_emitter/py_expr_children.h"
#include "runtime/syntax_builders.h"
#include "support/overloaded.h"

namespace lowering::list_walk {

using python_emitter::PyBinOp;
using python_emitter::PyCase;
using python_emitter::PyExpr;
using python_emitter::PyPattern;
using python_emitter::PyStmt;
using support::overloaded;
using runtime::boxed;
using runtime::call_named;
using runtime::name_expr;

namespace {

constexpr std::string_view kWildcard = "_";

// A `match` statement of the function's own scope whose subject is a name.
struct Site {
  PyStmt* stmt = nullptr;
  std::optional<std::size_t> subject;  // the variable matched, when it is one of `Census::vars`
  std::vector<std::optional<std::size_t>> rests;  // per case, the variable of its rest
  bool walkable = false;  // every case can be tested at an index
  bool ladder = false;    // ... and written as an if/elif ladder
};

struct Use {
  // `Arg`: passed to a self call, in tail position or not.
  enum Kind { Subject, Arg, Other };
  Kind kind = Other;
  std::size_t at = 0;  // the site, or the argument's position
};

// A parameter, or the rest bound by one case (two cases that name their
// rests alike bind two variables, each seen only in its own case).
struct Var {
  std::string name;
  std::optional<std::size_t> site;  // a rest: the site of its case
  std::size_t prefix = 0;           // ... and the length of that case's prefix
  std::vector<Use> uses;
  bool walked = false;
};

// The call of a self tail call held by a `return` value, or null; the same
// calls that the loop rewrite replaces.
const PyExpr::Call* self_call(const PyExpr& value, std::string_view name, std::size_t arity) {
  const auto* call = std::get_if<PyExpr::Call>(&value.node);
  if (!call || !call->func || call->args.size() != arity) return nullptr;
  const auto* callee = std::get_if<PyExpr::Name>(&call->func->node);
  return callee && callee->name == name ? call : nullptr;
}

// Whether `expr` mentions `name` anywhere.
bool mentions(const PyExpr& expr, const std::string& name) {
  std::vector<const PyExpr*> pending{&expr};
  while (!pending.empty()) {
    const PyExpr* e = pending.back();
    pending.pop_back();
    if (const auto* n = std::get_if<PyExpr::Name>(&e->node); n && n->name == name) return true;
    python_emitter::for_each_child(*e, [&](const PyExpr& c) { pending.push_back(&c); });
  }
  return false;
}

// Where each name of the function's scope is bound, how the parameters and
// the rests of match cases are used, and the match statements on names.
// Names inside nested functions and lambdas count as used otherwise; what
// those bind is theirs.
class Census {
 public:
  Census(std::string_view name, const std::vector<std::string>& params)
      : name_(name), arity_(params.size()) {
    for (const std::string& p : params) {
      scope_[p].push_back(vars.size());
      vars.push_back(Var{p, std::nullopt, 0, {}, false});
      ++bindings[p];
    }
  }

  // False when the body holds statements written out as text, which it
  // cannot look into.
  bool run(std::vector<PyStmt>& body) {
    push(body, true, false);
    while (!tasks_.empty() && !opaque_) {
      const Task t = tasks_.back();
      tasks_.pop_back();
      switch (t.kind) {
        case Task::Stmt: visit(*t.stmt, t.tail, t.nested); break;
        case Task::Guard: nested_ = t.nested, other(*t.guard); break;
        case Task::Enter: scope_[vars[t.var].name].push_back(t.var); break;
        case Task::Exit: scope_[vars[t.var].name].pop_back(); break;
      }
    }
    return !opaque_;
  }

  // Whether a rest may be walked as far as its name goes: nothing but rests
  // binds the name, and nothing reads it outside the cases that bind it.
  bool plain_rest(const Var& v) const {
    auto b = bindings.find(v.name);
    auto r = rest_binds.find(v.name);
    return b != bindings.end() && r != rest_binds.end() && b->second == r->second &&
           !loose_.contains(v.name);
  }

  std::vector<Var> vars;  // the parameters first, in order
  std::vector<Site> sites;  // outer sites before the sites inside their cases
  std::unordered_map<std::string, int> bindings;
  std::unordered_map<std::string, int> rest_binds;
  // The variable of each argument of each self tail call, by the address of
  // the call's arguments (which stays when the call is taken apart).
  std::unordered_map<const PyExpr*, std::vector<std::optional<std::size_t>>> tail_args;
  // The same for the other self calls of the function's own scope, those
  // that a lambda or a nested function makes aside.
  std::unordered_map<const PyExpr*, std::vector<std::optional<std::size_t>>> call_args;

 private:
  // A statement to visit, a guard to read, or a rest coming into or going
  // out of scope.
  struct Task {
    enum Kind { Stmt, Guard, Enter, Exit };
    Kind kind = Stmt;
    PyStmt* stmt = nullptr;
    const PyExpr* guard = nullptr;
    std::size_t var = 0;
    bool tail = false;    // a `return` here is a self tail call the loop replaces
    bool nested = false;  // inside a nested function
  };

  void push(std::vector<PyStmt>& stmts, bool tail, bool nested) {
    for (auto it = stmts.rbegin(); it != stmts.rend(); ++it)
      tasks_.push_back(Task{Task::Stmt, &*it, nullptr, 0, tail, nested});
  }

  void bind(const std::string& n, bool nested) {
    if (!nested) ++bindings[n];
  }

  // The variable that `name` reads here, if it is one of ours.
  std::optional<std::size_t> resolve(const std::string& name) {
    auto it = scope_.find(name);
    if (it != scope_.end() && !it->second.empty()) return it->second.back();
    loose_.insert(name);
    return std::nullopt;
  }

  void use(const std::string& name, Use u) {
    if (auto v = resolve(name)) vars[*v].uses.push_back(u);
  }

  // The names read by an expression; a self call of the function's own
  // scope passes on the variables that are its arguments.
  void other(const PyExpr& expr) {
    struct Item {
      const PyExpr* expr;
      bool own;  // outside every lambda of the statement
    };
    std::vector<Item> pending{{&expr, !nested_}};
    while (!pending.empty()) {
      const Item it = pending.back();
      pending.pop_back();
      const PyExpr* e = it.expr;
      if (const auto* n = std::get_if<PyExpr::Name>(&e->node)) {
        use(n->name, {Use::Other, 0});
        continue;
      }
      const auto* call = it.own ? self_call(*e, name_, arity_) : nullptr;
      if (call) {
        auto& args = call_args[call->args.data()];
        for (std::size_t j = call->args.size(); j-- > 0;) {
          const auto* a = std::get_if<PyExpr::Name>(&call->args[j].node);
          if (!a) pending.push_back({&call->args[j], true});
        }
        for (std::size_t j = 0; j < call->args.size(); ++j) {
          const auto* a = std::get_if<PyExpr::Name>(&call->args[j].node);
          std::optional<std::size_t> v = a ? resolve(a->name) : std::nullopt;
          if (v) vars[*v].uses.push_back({Use::Arg, j});
          args.push_back(v);
        }
        continue;
      }
      const bool own = it.own && !e->is<PyExpr::Lambda>();
      python_emitter::for_each_child(*e, [&](const PyExpr& c) { pending.push_back({&c, own}); });
    }
  }

  void visit(PyStmt& s, bool tail, bool nested) {
    nested_ = nested;
    std::visit(
        overloaded{
            [&](PyStmt::Assign& n) { bind(n.target, nested), other(n.value); },
            [&](PyStmt::AssignTuple& n) {
              for (const std::string& t : n.targets) bind(t, nested);
              other(n.value);
            },
            [&](PyStmt::SubscriptAssign& n) { other(n.target), other(n.index), other(n.value); },
            [&](PyStmt::WhileTrue& n) { push(n.body, false, nested); },
            [&](PyStmt::For& n) {
              for (const std::string& t : n.target.names()) bind(t, nested);
              other(n.iter);
              push(n.body, false, nested);
            },
            [&](PyStmt::AsyncWith& n) {
              bind(n.name, nested);
              other(n.ctx);
              push(n.body, false, nested);
            },
            [&](PyStmt::Return& n) {
              const PyExpr::Call* call = tail && !nested ? self_call(n.value, name_, arity_) : nullptr;
              if (!call) return other(n.value);
              auto& args = tail_args[call->args.data()];
              for (std::size_t j = 0; j < call->args.size(); ++j) {
                const auto* a = std::get_if<PyExpr::Name>(&call->args[j].node);
                std::optional<std::size_t> v = a ? resolve(a->name) : std::nullopt;
                if (v) vars[*v].uses.push_back({Use::Arg, j});
                if (!a) other(call->args[j]);
                args.push_back(v);
              }
            },
            [&](PyStmt::Expr& n) { other(n.value); },
            [&](PyStmt::Raise& n) { other(n.value); },
            [&](PyStmt::Yield& n) { other(n.value); },
            [&](PyStmt::YieldFrom& n) { other(n.value); },
            [&](PyStmt::FunctionDef& n) {
              bind(n.name, nested);
              push(n.body, false, true);
            },
            [&](PyStmt::ClassDef& n) { bind(n.name, nested); },
            // A declared name is not the function's own: never walk it.
            [&](PyStmt::Nonlocal& n) {
              for (const std::string& d : n.names) bind(d, nested), bind(d, nested);
            },
            [&](PyStmt::Global& n) {
              for (const std::string& d : n.names) bind(d, nested), bind(d, nested);
            },
            [&](PyStmt::If& n) {
              other(n.cond);
              push(n.else_body, tail, nested);
              push(n.then_body, tail, nested);
            },
            [&](PyStmt::Match& n) { visit_match(s, n, tail, nested); },
            [&](PyStmt::Try& n) {
              if (n.exc_name) bind(*n.exc_name, nested);
              push(n.handler, false, nested);
              push(n.body, false, nested);
            },
            [&](PyStmt::Lines&) { opaque_ = true; },
            [](auto&) {},  // imports, `continue`, the non-exhaustive raise
        },
        s.node);
  }

  void visit_match(PyStmt& s, PyStmt::Match& m, bool tail, bool nested) {
    std::optional<std::size_t> site;
    const auto* subject = std::get_if<PyExpr::Name>(&m.subject.node);
    if (subject && !nested) {
      site = sites.size();
      sites.push_back({&s, resolve(subject->name), {}});
      if (auto v = sites.back().subject) vars[*v].uses.push_back({Use::Subject, *site});
    } else {
      other(m.subject);
    }
    if (site) sites[*site].rests.resize(m.cases.size());
    for (std::size_t i = m.cases.size(); i-- > 0;) {
      PyCase& c = m.cases[i];
      std::optional<std::size_t> rest;
      if (!nested) {
        python_emitter::NameSet captures;
        python_emitter::collect_pattern_names(c.pattern, captures);
        for (const std::string& n : captures.in_order()) bind(n, false);
        const auto* seq = std::get_if<PyPattern::Sequence>(&c.pattern.node);
        if (seq && seq->rest && *seq->rest != kWildcard) {
          ++rest_binds[*seq->rest];
          if (site) {
            rest = vars.size();
            vars.push_back(Var{*seq->rest, site, seq->prefix.size(), {}, false});
            sites[*site].rests[i] = rest;
          }
        }
      }
      // Pushed last to first: the rest comes into scope, the guard, the body.
      if (rest) tasks_.push_back(Task{Task::Exit, nullptr, nullptr, *rest, false, false});
      push(c.body, tail, nested);
      if (c.guard) tasks_.push_back(Task{Task::Guard, nullptr, &*c.guard, 0, false, nested});
      if (rest) tasks_.push_back(Task{Task::Enter, nullptr, nullptr, *rest, false, false});
    }
  }

  std::string_view name_;
  std::size_t arity_;
  std::vector<Task> tasks_;
  std::unordered_map<std::string, std::vector<std::size_t>> scope_;
  std::unordered_set<std::string> loose_;
  bool opaque_ = false;
  bool nested_ = false;  // the statement being visited is inside a nested function
};

bool is_capture_or_wildcard(const PyPattern& p) {
  return std::holds_alternative<PyPattern::Capture>(p.node) || std::holds_alternative<PyPattern::Wildcard>(p.node);
}

bool irrefutable(const PyPattern& p) {
  const auto* seq = std::get_if<PyPattern::Sequence>(&p.node);
  if (seq) return seq->prefix.empty() && seq->suffix.empty() && seq->rest;
  return is_capture_or_wildcard(p);
}

// Whether every case of the match can be tested against a list from an
// index on: sequence patterns without a suffix, `_` and a capture of the
// whole list, none of whose names a guard reads (they are made in the body).
void judge(Site& site) {
  const auto& m = std::get<PyStmt::Match>(site.stmt->node);
  site.walkable = !m.cases.empty();
  site.ladder = site.walkable && !irrefutable(m.cases.front().pattern);
  for (const PyCase& c : m.cases) {
    std::optional<std::string> made;
    if (const auto* seq = std::get_if<PyPattern::Sequence>(&c.pattern.node)) {
      if (!seq->suffix.empty()) site.walkable = false;
      if (!std::all_of(seq->prefix.begin(), seq->prefix.end(), is_capture_or_wildcard))
        site.ladder = false;
      if (seq->rest && *seq->rest != "_") made = *seq->rest;
    } else if (const auto* whole = std::get_if<PyPattern::Capture>(&c.pattern.node)) {
      made = whole->name;
    } else if (!std::holds_alternative<PyPattern::Wildcard>(c.pattern.node)) {
      site.walkable = false;
    }
    if (c.guard) {
      site.ladder = false;
      if (made && mentions(*c.guard, *made)) site.walkable = false;
    }
  }
  site.ladder = site.ladder && site.walkable;
}

// Decides which variables are walked: a rest that is only matched again or
// passed on to a walked parameter, and a parameter that some such rest is
// passed to and that is itself only matched or passed on. Variables that
// fail are taken out one by one, and with them what depended on them.
bool choose(Census& census, const std::vector<std::string>& params) {
  auto& vars = census.vars;
  const std::size_t n_params = params.size();
  std::vector<std::size_t> candidates;
  for (std::size_t v = n_params; v < vars.size(); ++v) {
    if (!census.sites[*vars[v].site].walkable || !census.plain_rest(vars[v])) continue;
    candidates.push_back(v);
    for (const Use& u : vars[v].uses)
      if (u.kind == Use::Arg) vars[u.at].walked = true;  // wanted, for now
  }
  const std::size_t rests = candidates.size();
  for (std::size_t j = 0; j < n_params; ++j) {
    if (!vars[j].walked) continue;
    if (census.bindings[params[j]] == 1) candidates.push_back(j);
    else vars[j].walked = false;
  }
  for (std::size_t c : candidates) vars[c].walked = true;

  // Who depends on whom: the rests of the sites on a variable, and the
  // variables passed on at a parameter's position.
  std::vector<std::vector<std::size_t>> by_subject(vars.size());
  std::vector<std::vector<std::size_t>> by_position(n_params);
  for (std::size_t c : candidates) {
    const Var& var = vars[c];
    if (var.site) {
      if (auto subject = census.sites[*var.site].subject) by_subject[*subject].push_back(c);
    }
    for (const Use& u : var.uses)
      if (u.kind == Use::Arg) by_position[u.at].push_back(c);
  }
  auto ok = [&](const Var& var) {
    if (var.site) {
      auto subject = census.sites[*var.site].subject;
      if (!subject || !vars[*subject].walked) return false;
    }
    return std::all_of(var.uses.begin(), var.uses.end(), [&](const Use& u) {
      if (u.kind == Use::Subject) return census.sites[u.at].walkable;
      if (u.kind == Use::Arg) return vars[u.at].walked;
      return false;
    });
  };
  std::vector<std::size_t> dropped;
  for (std::size_t c : candidates) {
    if (vars[c].walked && !ok(vars[c])) {
      vars[c].walked = false;
      dropped.push_back(c);
    }
  }
  auto drop_all = [&](const std::vector<std::size_t>& list) {
    for (std::size_t v : list) {
      if (!vars[v].walked) continue;
      vars[v].walked = false;
      dropped.push_back(v);
    }
  };
  while (!dropped.empty()) {
    const std::size_t d = dropped.back();
    dropped.pop_back();
    drop_all(by_subject[d]);
    if (d < n_params) drop_all(by_position[d]);
  }
  return std::any_of(candidates.begin(), candidates.begin() + std::ptrdiff_t(rests),
                     [&](std::size_t v) { return vars[v].walked; });
}

// A walked list: the parameter whose list it is part of, and how far it
// starts beyond that parameter's index.
struct Pos {
  std::string base;
  std::int64_t offset = 0;
};

class Rewriter {
 public:
  Rewriter(Census& census, const std::vector<std::string>& params) : census_(census) {
    for (std::size_t j = 0; j < params.size(); ++j)
      if (census_.vars[j].walked) pos_.emplace(j, Pos{params[j], 0});
  }

  // Where each walked rest starts, from the site that binds it; false when a
  // site is met before the rest it matches is bound, which the lowering
  // never writes.
  bool place() {
    for (const Site& site : census_.sites) {
      if (!walked_site(site)) continue;
      auto subject = pos_.find(*site.subject);
      if (subject == pos_.end()) return false;
      const Pos at = subject->second;
      for (std::optional<std::size_t> rest : site.rests) {
        if (!rest || !census_.vars[*rest].walked) continue;
        pos_.emplace(*rest, Pos{at.base, at.offset + std::int64_t(census_.vars[*rest].prefix)});
      }
    }
    return true;
  }

  // Names the index of each walked parameter, in parameter order.
  void name_indexes(const std::vector<std::string>& params,
                    const std::function<std::string()>& fresh_tmp) {
    for (std::size_t j = 0; j < params.size(); ++j)
      if (census_.vars[j].walked) index_.emplace(params[j], fresh_tmp());
  }

  // Inner sites first, so that a site's cases are final when it is rewritten.
  void rewrite_sites() {
    for (auto site = census_.sites.rbegin(); site != census_.sites.rend(); ++site)
      if (walked_site(*site)) rewrite_site(*site);
  }

  std::vector<PyStmt> rebind(const std::vector<std::string>& params, std::vector<PyExpr> args) {
    auto vars = census_.tail_args.find(args.data());
    std::vector<std::string> targets;
    std::vector<PyExpr> values;
    for (std::size_t j = 0; j < params.size(); ++j) {
      const std::string& p = params[j];
      auto index = index_.find(p);
      if (index == index_.end()) {
        targets.push_back(p);
        values.push_back(std::move(args[j]));
        continue;
      }
      std::optional<std::size_t> var;
      if (vars != census_.tail_args.end() && j < vars->second.size()) var = vars->second[j];
      auto from = var ? pos_.find(*var) : pos_.end();
      if (from == pos_.end()) {
        targets.push_back(p);
        values.push_back(std::move(args[j]));
        targets.push_back(index->second);
        values.push_back(PyExpr::Int{0});
        continue;
      }
      // The list stays where it is; only the index moves.
      const Pos at = from->second;
      if (at.base != p) {
        targets.push_back(p);
        values.push_back(name_expr(at.base));
      }
      if (at.base != p || at.offset != 0) {
        targets.push_back(index->second);
        values.push_back(offset(at, 0));
      }
    }
    std::vector<PyStmt> out;
    if (targets.size() == 1) {
      out.push_back(PyStmt::Assign{std::move(targets.front()), std::move(values.front())});
    } else if (!targets.empty()) {
      out.push_back(PyStmt::AssignTuple{std::move(targets), PyExpr::Tuple{std::move(values)}});
    }
    out.push_back(PyStmt::Continue{});
    return out;
  }

  // `index = 0` for each walked parameter, in parameter order.
  std::vector<PyStmt> starts(const std::vector<std::string>& params) const {
    std::vector<PyStmt> out;
    for (const std::string& p : params)
      if (auto it = index_.find(p); it != index_.end())
        out.push_back(PyStmt::Assign{it->second, PyExpr::Int{0}});
    return out;
  }

  // The index of each walked parameter, in parameter order.
  std::vector<std::string> indexes(const std::vector<std::string>& params) const {
    std::vector<std::string> out;
    for (const std::string& p : params)
      if (auto it = index_.find(p); it != index_.end()) out.push_back(it->second);
    return out;
  }

  // Whether some self call outside tail position passes on a walked list.
  bool passes_walked() const {
    for (const auto& [key, vars] : census_.call_args)
      for (const std::optional<std::size_t>& v : vars)
        if (v && census_.vars[*v].walked) return true;
    return false;
  }

  // Each self call of the function's own scope outside tail position becomes
  // a call of `helper`, which takes the parameters and then their indexes.
  void redirect_calls(std::vector<PyStmt>& body, const std::vector<std::string>& params,
                      const std::string& helper) {
    std::vector<PyExpr*> roots;
    std::vector<std::vector<PyStmt>*> lists{&body};
    while (!lists.empty()) {
      std::vector<PyStmt>& list = *lists.back();
      lists.pop_back();
      for (PyStmt& s : list) {
        std::visit(overloaded{
                       [&](PyStmt::Assign& n) { roots.push_back(&n.value); },
                       [&](PyStmt::AssignTuple& n) { roots.push_back(&n.value); },
                       [&](PyStmt::SubscriptAssign& n) {
                         roots.push_back(&n.target), roots.push_back(&n.index),
                             roots.push_back(&n.value);
                       },
                       [&](PyStmt::WhileTrue& n) { lists.push_back(&n.body); },
                       [&](PyStmt::For& n) { roots.push_back(&n.iter), lists.push_back(&n.body); },
                       [&](PyStmt::AsyncWith& n) {
                         roots.push_back(&n.ctx), lists.push_back(&n.body);
                       },
                       [&](PyStmt::Return& n) { roots.push_back(&n.value); },
                       [&](PyStmt::Expr& n) { roots.push_back(&n.value); },
                       [&](PyStmt::Raise& n) { roots.push_back(&n.value); },
                       [&](PyStmt::Yield& n) { roots.push_back(&n.value); },
                       [&](PyStmt::YieldFrom& n) { roots.push_back(&n.value); },
                       [&](PyStmt::If& n) {
                         roots.push_back(&n.cond);
                         lists.push_back(&n.then_body), lists.push_back(&n.else_body);
                       },
                       [&](PyStmt::Match& n) {
                         roots.push_back(&n.subject);
                         for (PyCase& c : n.cases) {
                           if (c.guard) roots.push_back(&*c.guard);
                           lists.push_back(&c.body);
                         }
                       },
                       [&](PyStmt::Try& n) {
                         lists.push_back(&n.body), lists.push_back(&n.handler);
                       },
                       [](auto&) {},  // nested functions and classes keep calling the function
                   },
                   s.node);
      }
    }
    std::vector<PyExpr*> pending;
    for (PyExpr* root : roots) {
      pending.assign(1, root);
      while (!pending.empty()) {
        PyExpr* e = pending.back();
        pending.pop_back();
        if (e->is<PyExpr::Lambda>()) continue;
        if (auto* call = std::get_if<PyExpr::Call>(&e->node)) {
          auto vars = census_.call_args.find(call->args.data());
          if (vars != census_.call_args.end()) redirect(*call, vars->second, params, helper);
        }
        // The walk only reads the tree's shape; the expressions are ours to change.
        python_emitter::for_each_child(
            *e, [&](const PyExpr& c) { pending.push_back(const_cast<PyExpr*>(&c)); });
      }
    }
  }

 private:
  // `call` with the helper's arguments: each walked parameter's list as
  // `rebind` sets it, then, in parameter order, where the walk starts in it.
  void redirect(PyExpr::Call& call, const std::vector<std::optional<std::size_t>>& vars,
                const std::vector<std::string>& params, const std::string& helper) const {
    std::vector<PyExpr> args = std::move(call.args);
    std::vector<PyExpr> starts;
    for (std::size_t j = 0; j < params.size(); ++j) {
      if (!index_.contains(params[j])) continue;
      const std::optional<std::size_t> var = j < vars.size() ? vars[j] : std::nullopt;
      auto from = var ? pos_.find(*var) : pos_.end();
      if (from == pos_.end()) {
        starts.push_back(PyExpr::Int{0});
        continue;
      }
      args[j] = name_expr(from->second.base);
      starts.push_back(offset(from->second, 0));
    }
    for (PyExpr& s : starts) args.push_back(std::move(s));
    call.args = std::move(args);
    call.func = boxed(name_expr(helper));
  }

  bool walked_site(const Site& site) const {
    return site.walkable && site.subject && census_.vars[*site.subject].walked;
  }

  // The index of `at`'s list, `extra` places further on.
  PyExpr offset(const Pos& at, std::int64_t extra) const {
    PyExpr index = name_expr(index_.at(at.base));
    const std::int64_t by = at.offset + extra;
    if (by == 0) return index;
    return PyExpr::BinOp{PyBinOp::Add, boxed(std::move(index)), boxed(PyExpr::Int{by})};
  }

  // The rest of `at`'s list from `extra` places on, as a list of its own.
  PyExpr slice_from(const Pos& at, std::int64_t extra) const {
    return PyExpr::Slice{boxed(name_expr(at.base)), boxed(offset(at, extra)), boxed(length(at))};
  }

  static PyExpr length(const Pos& at) {
    std::vector<PyExpr> args;
    args.push_back(name_expr(at.base));
    return call_named("len", std::move(args));
  }

  void rewrite_site(const Site& site) {
    auto& m = std::get<PyStmt::Match>(site.stmt->node);
    const Pos at = pos_.at(*site.subject);
    // Rests that go elsewhere, and captures of the whole list, are made
    // where their case begins, as the match made them.
    std::int64_t window = 1;
    for (std::size_t i = 0; i < m.cases.size(); ++i) {
      PyCase& c = m.cases[i];
      std::vector<PyStmt> made;
      if (auto* seq = std::get_if<PyPattern::Sequence>(&c.pattern.node)) {
        const auto k = std::int64_t(seq->prefix.size());
        window = std::max(window, seq->rest ? k : k + 1);
        const std::optional<std::size_t> rest = site.rests[i];
        if (seq->rest && *seq->rest != kWildcard && !(rest && census_.vars[*rest].walked))
          made.push_back(PyStmt::Assign{*seq->rest, slice_from(at, k)});
        if (seq->rest) seq->rest.emplace(kWildcard);
      } else if (auto* whole = std::get_if<PyPattern::Capture>(&c.pattern.node)) {
        made.push_back(PyStmt::Assign{whole->name, slice_from(at, 0)});
        c.pattern = PyPattern::Wildcard{};
      }
      c.body = self_tail_call::join(std::move(made), std::move(c.body));
    }
    if (site.ladder) {
      *site.stmt = ladder(m, at);
      return;
    }
    // The cases see as many elements as tell them apart: one more than the
    // longest fixed length, as many as the longest prefix before a rest.
    m.subject = PyExpr::Slice{boxed(name_expr(at.base)), boxed(offset(at, 0)),
                              boxed(offset(at, window))};
  }

  // The match as `if len(xs) == i + k:` / `elif len(xs) >= i + k:` tests,
  // each case's captures read by index.
  PyStmt ladder(PyStmt::Match& m, const Pos& at) const {
    std::vector<PyStmt> rest_of_ladder;
    for (auto c = m.cases.rbegin(); c != m.cases.rend(); ++c) {
      const auto* seq = std::get_if<PyPattern::Sequence>(&c->pattern.node);
      if (!seq || irrefutable(c->pattern)) {
        rest_of_ladder = std::move(c->body);
        continue;
      }
      std::vector<PyStmt> then;
      for (std::size_t j = 0; j < seq->prefix.size(); ++j) {
        const auto* x = std::get_if<PyPattern::Capture>(&seq->prefix[j].node);
        if (!x) continue;
        then.push_back(PyStmt::Assign{
            x->name, PyExpr::Subscript{boxed(name_expr(at.base)), boxed(offset(at, std::int64_t(j)))}});
      }
      std::vector<PyExpr> bound;
      bound.push_back(offset(at, std::int64_t(seq->prefix.size())));
      PyExpr test = PyExpr::Compare{boxed(length(at)), {seq->rest ? PyBinOp::GtE : PyBinOp::Eq},
                                    std::move(bound)};
      PyStmt branch = PyStmt::If{std::move(test), self_tail_call::join(std::move(then), std::move(c->body)),
                                 std::move(rest_of_ladder)};
      rest_of_ladder.clear();
      rest_of_ladder.push_back(std::move(branch));
    }
    return std::move(rest_of_ladder.front());
  }

  Census& census_;
  std::unordered_map<std::string, std::string> index_;  // walked parameter -> its index
  std::unordered_map<std::size_t, Pos> pos_;            // walked variable -> where it starts
};

}  // namespace

std::optional<std::vector<PyStmt>> index_walk(std::string_view name,
                                              const std::vector<std::string>& params,
                                              std::span<const PyStmt> declarations,
                                              std::vector<PyStmt>& body, bool loop,
                                              const Fresh& fresh) {
  Census census(name, params);
  if (!census.run(body)) return std::nullopt;
  for (Site& site : census.sites) judge(site);
  if (!choose(census, params)) return std::nullopt;

  Rewriter rewriter(census, params);
  const bool helper = rewriter.passes_walked();
  if (!loop && !helper) return std::nullopt;
  if (!rewriter.place()) return std::nullopt;
  rewriter.name_indexes(params, fresh.tmp);
  rewriter.rewrite_sites();
  if (loop) {
    self_tail_call::rewrite_stmts_with(body, name, params, [&](std::vector<PyExpr> args) {
      return rewriter.rebind(params, std::move(args));
    });
  }
  std::vector<PyStmt> out;
  if (!helper) {
    out = rewriter.starts(params);
    out.push_back(PyStmt::WhileTrue{std::move(body)});
    return out;
  }
  // The walk takes its indexes as parameters of a function of its own; the
  // function keeps its parameters and starts the walk at the front.
  const std::string fn = fresh.fn();
  rewriter.redirect_calls(body, params, fn);
  std::vector<PyStmt> walk;
  for (const PyStmt& d : declarations) {
    if (const auto* n = std::get_if<PyStmt::Nonlocal>(&d.node)) walk.push_back(PyStmt::Nonlocal{n->names});
    if (const auto* g = std::get_if<PyStmt::Global>(&d.node)) walk.push_back(PyStmt::Global{g->names});
  }
  if (loop) {
    walk.push_back(PyStmt::WhileTrue{std::move(body)});
  } else {
    walk = self_tail_call::join(std::move(walk), std::move(body));
  }
  std::vector<std::string> walk_params = params;
  std::vector<PyExpr> args;
  for (const std::string& p : params) args.push_back(name_expr(p));
  for (std::string& index : rewriter.indexes(params)) {
    walk_params.push_back(std::move(index));
    args.push_back(PyExpr::Int{0});
  }
  out.push_back(PyStmt::FunctionDef{fn, std::move(walk_params), std::move(walk), false});
  out.push_back(PyStmt::Return{PyExpr::Call{boxed(name_expr(fn)), std::move(args)}});
  return out;
}

}  // namespace lowering::list_walk
