// Operands joined in evaluation order: the statements an operand needs run
// before the expression that uses every operand's value, so each earlier
// value that those statements could change, or that itself has an effect, is
// taken into a temporary before them.
//
// The order every lowering and rewrite keeps is the written one, left to
// right, with two rules for calls:
// - a head given more arguments than its arity is called with its own
//   first, before any later argument is computed: `f a1 … an rest…` runs as
//   `f(a1…an)(rest…)` does; so is the lambda of known arity such a head
//   returns, given more arguments than its own;
// - a piped value is computed before every operand ahead of it in the call,
//   the head included; a bare variable counts as any other operand.
// Piped into a head given more arguments than its arity, the piped values
// come first, then the head's call, then the later arguments.
// A head whose arity is found only at run time (`_ov_apply`) keeps the first
// rule too: given a later argument that may have an effect or fail, it is
// called with the arguments before that one first, and what the call returns
// is applied to the rest. When every later argument is inert the one call
// with all of them runs as the curried calls would.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/value_steps.h"
#include "python_emitter/py_binop.h"
#include "python_emitter/py_expr.h"
#include "runtime/combinator_prelude.h"
#include "runtime/syntax_builders.h"
#include "support/overloaded.h"

namespace lowering::value_steps {

using namespace parser::ast;
using runtime::append_stmts;

namespace {

using python_emitter::PyCase;
using python_emitter::PyForTarget;

void pattern_names(const PyPattern& root, NameSet& out) {
  std::vector<const PyPattern*> work{&root};
  while (!work.empty()) {
    const PyPattern& p = *work.back();
    work.pop_back();
    std::visit(support::overloaded{
                   [&](const PyPattern::Capture& c) { out.insert(c.name); },
                   [&](const PyPattern::Class& c) {
                     for (const PyPattern& a : c.args) work.push_back(&a);
                   },
                   [&](const PyPattern::ClassKw& c) {
                     for (const auto& [key, a] : c.kwargs) work.push_back(&a);
                   },
                   [&](const PyPattern::Tuple& t) {
                     for (const PyPattern& e : t.elements) work.push_back(&e);
                   },
                   [&](const PyPattern::Sequence& s) {
                     for (const PyPattern& e : s.prefix) work.push_back(&e);
                     for (const PyPattern& e : s.suffix) work.push_back(&e);
                     if (s.rest) out.insert(*s.rest);
                   },
                   [&](const PyPattern::Or& o) {
                     for (const PyPattern& e : o.alternatives) work.push_back(&e);
                   },
                   [&](const PyPattern::As& a) {
                     out.insert(a.name);
                     work.push_back(a.pattern.get());
                   },
                   [](const auto&) {},
               },
               p.node);
  }
}

// The names that running `stmts` may rebind in the scope they run in: their
// assignments, loop targets, captures, definitions and handler names, and
// what the functions they define declare `nonlocal` or `global` (a call of
// such a function rebinds those).
void rebound_names(const Stmts& stmts, NameSet& out) {
  struct Item {
    const PyStmt* stmt;
    bool nested;  // inside a function defined by the statements
  };
  std::vector<Item> work;
  for (const PyStmt& s : stmts) work.push_back({&s, false});
  auto push = [&work](const Stmts& body, bool nested) {
    for (const PyStmt& s : body) work.push_back({&s, nested});
  };
  while (!work.empty()) {
    auto [stmt, nested] = work.back();
    work.pop_back();
    std::visit(support::overloaded{
                   [&](const PyStmt::Nonlocal& n) { out.insert(n.names.begin(), n.names.end()); },
                   [&](const PyStmt::Global& n) { out.insert(n.names.begin(), n.names.end()); },
                   [&](const PyStmt::Assign& n) {
                     if (!nested) out.insert(n.target);
                   },
                   [&](const PyStmt::AssignTuple& n) {
                     if (!nested) out.insert(n.targets.begin(), n.targets.end());
                   },
                   [&](const PyStmt::For& n) {
                     if (!nested)
                       for (std::string& t : n.target.names()) out.insert(std::move(t));
                     push(n.body, nested);
                   },
                   [&](const PyStmt::AsyncWith& n) {
                     if (!nested) out.insert(n.name);
                     push(n.body, nested);
                   },
                   [&](const PyStmt::WhileTrue& n) { push(n.body, nested); },
                   [&](const PyStmt::FunctionDef& n) {
                     if (!nested) out.insert(n.name);
                     push(n.body, true);
                   },
                   [&](const PyStmt::ClassDef& n) {
                     if (!nested) out.insert(n.name);
                   },
                   [&](const PyStmt::If& n) {
                     push(n.then_body, nested);
                     push(n.else_body, nested);
                   },
                   [&](const PyStmt::Match& n) {
                     for (const PyCase& c : n.cases) {
                       if (!nested) pattern_names(c.pattern, out);
                       push(c.body, nested);
                     }
                   },
                   [&](const PyStmt::Try& n) {
                     if (!nested && n.exc_name) out.insert(*n.exc_name);
                     push(n.body, nested);
                     push(n.handler, nested);
                   },
                   [](const auto&) {},
               },
               stmt->node);
  }
}

// Evaluating `e` has no effect and reads nothing an effect could change
// first: what may be read later, lambdas, and what is built of them alone.
bool effect_free(const Lowerer& L, const PyExpr& root) {
  std::vector<const PyExpr*> work{&root};
  while (!work.empty()) {
    const PyExpr& e = *work.back();
    work.pop_back();
    if (L.may_read_later(e) || e.is<PyExpr::Lambda>()) continue;
    if (e.is<PyExpr::Attribute>()) {
      // A chain from a name that may not be read later reads a `let mut`
      // variable; one from something built is as free as that is.
      const PyExpr* base = &e;
      while (const auto* a = std::get_if<PyExpr::Attribute>(&base->node)) base = a->value.get();
      if (base->is<PyExpr::Name>()) return false;
      work.push_back(base);
      continue;
    }
    if (const auto* t = std::get_if<PyExpr::Tuple>(&e.node)) {
      for (const PyExpr& x : t->elements) work.push_back(&x);
      continue;
    }
    if (const auto* l = std::get_if<PyExpr::List>(&e.node)) {
      for (const PyExpr& x : l->elements) work.push_back(&x);
      continue;
    }
    // A partial application (`_ov_partial1_1(f, a)`) only binds its arguments.
    if (const auto* c = std::get_if<PyExpr::Call>(&e.node)) {
      const auto* fn = std::get_if<PyExpr::Name>(&c->func->node);
      if (fn && runtime::combinator_prelude::is_partial_name(fn->name)) {
        for (const PyExpr& x : c->args) work.push_back(&x);
        continue;
      }
    }

    return false;
  }
  return true;
}

}  // namespace

bool inert(const Lowerer& L, const Lowered& operand) {
  return std::all_of(operand.stmts.begin(), operand.stmts.end(),
                     [](const PyStmt& s) { return s.is<PyStmt::FunctionDef>(); }) &&
         effect_free(L, operand.value);
}

bool inert_value(const Lowerer& L, const PyExpr& value) { return effect_free(L, value); }

bool neither_acts_nor_fails(const Lowerer& L, const PyExpr& root) {
  std::vector<const PyExpr*> work{&root};
  while (!work.empty()) {
    const PyExpr& e = *work.back();
    work.pop_back();
    if (const auto* b = std::get_if<PyExpr::BinOp>(&e.node)) {
      // Of checked operands, these cannot raise; a division can.
      if (b->op == python_emitter::PyBinOp::Add || b->op == python_emitter::PyBinOp::Sub ||
          b->op == python_emitter::PyBinOp::Mul) {
        work.push_back(b->left.get());
        work.push_back(b->right.get());
        continue;
      }
      return false;
    }
    if (const auto* c = std::get_if<PyExpr::Call>(&e.node)) {
      const auto* fn = std::get_if<PyExpr::Name>(&c->func->node);
      if (fn && (fn->name == "len" || fn->name == "_ov_concat")) {
        for (const PyExpr& x : c->args) work.push_back(&x);
        continue;
      }
    }
    if (!effect_free(L, e)) return false;
  }
  return true;
}

bool has_piped(const Lowerer& L, const std::vector<const Expr*>& exprs) {
  if (L.piped_args.empty()) return false;
  for (std::size_t i = 1; i < exprs.size(); ++i)
    if (L.piped_args.count(exprs[i]->id)) return true;
  return false;
}

namespace {

// The operands' indices in the order the source reads them: a piped operand
// before every operand ahead of it in the call, so the piped ones first (the
// outermost pipe's first), then the others in call order.
std::vector<std::size_t> source_order(const Lowerer& L, const std::vector<const Expr*>& exprs) {
  const std::size_t n = exprs.size();
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = n; i-- > 1;)
    if (L.piped_args.count(exprs[i]->id)) order.push_back(i);
  for (std::size_t i = 0; i < n; ++i)
    if (i == 0 || !L.piped_args.count(exprs[i]->id)) order.push_back(i);
  return order;
}

}  // namespace

std::pair<Stmts, std::vector<PyExpr>> join_in_source_order(Lowerer& L,
                                                           const std::vector<const Expr*>& exprs,
                                                           std::vector<Lowered> lowered,
                                                           Stmts stmts,
                                                           std::vector<PyExpr> values) {
  const std::size_t n = exprs.size();
  auto piped = [&](std::size_t i) { return i > 0 && L.piped_args.count(exprs[i]->id) > 0; };
  const std::vector<std::size_t> order = source_order(L, exprs);
  OperandOrder ops(L);
  ops.stmts = std::move(stmts);
  ops.values = std::move(values);
  const std::size_t given = ops.values.size();
  std::vector<std::size_t> slot(n);
  for (std::size_t i : order) {
    slot[i] = ops.values.size();
    ops.add(std::move(lowered[i]));
  }
  // A piped value still computed inside the call's expression is computed
  // after the operands ahead of it, and after a call of the head that takes
  // fewer arguments: it goes first when any of those may have an effect or
  // may not be read later (a `let mut` variable that it assigns), and so
  // does a piped value that may not be read later itself. No statement but
  // definitions follows it (those would have taken it into a temporary), so
  // the temporary can be assigned last.
  for (std::size_t i : order) {
    if (!piped(i)) continue;
    PyExpr& v = ops.values[slot[i]];
    if (effect_free(L, v)) continue;
    bool after_effect = L.piped_args.at(exprs[i]->id);
    for (std::size_t q = 0; q < i && !after_effect; ++q)
      after_effect = !effect_free(L, ops.values[slot[q]]);
    if (after_effect) v = L.hoist_tmp(std::move(v), ops.stmts);
  }
  std::vector<PyExpr> out;
  out.reserve(ops.values.size());
  for (std::size_t j = 0; j < given; ++j) out.push_back(std::move(ops.values[j]));
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(ops.values[slot[i]]));
  return {std::move(ops.stmts), std::move(out)};
}

std::pair<Stmts, std::vector<PyExpr>> join_over_applied(Lowerer& L,
                                                        const std::vector<const Expr*>& exprs,
                                                        std::vector<Lowered> lowered,
                                                        unsigned arity, unsigned lambda_arity) {
  const std::size_t n = exprs.size();
  auto piped = [&](std::size_t i) { return i > 0 && L.piped_args.count(exprs[i]->id) > 0; };
  const std::vector<std::size_t> order = source_order(L, exprs);
  // The piped operands, the head and its own arguments come first in source
  // order; the head's call runs once they are all computed.
  OperandOrder first(L);
  std::vector<std::size_t> slot(n);
  std::size_t next = 0;
  for (; next < order.size() && (order[next] <= arity || piped(order[next])); ++next) {
    slot[order[next]] = first.values.size();
    first.add(std::move(lowered[order[next]]));
  }
  // A piped value still computed inside an expression goes first when an
  // effect ahead of it would run before it: the head's call for a later
  // argument, the head or an own argument for one of the call's. No
  // statement but definitions follows it (those would have taken it into a
  // temporary), so the temporary can be assigned last.
  for (std::size_t k = 0; k < next; ++k) {
    const std::size_t i = order[k];
    if (!piped(i)) continue;
    PyExpr& v = first.values[slot[i]];
    if (effect_free(L, v)) continue;
    bool after_effect = i > arity;
    for (std::size_t q = 0; q < i && !after_effect; ++q)
      after_effect = !effect_free(L, first.values[slot[q]]);
    if (after_effect) v = L.hoist_tmp(std::move(v), first.stmts);
  }
  std::vector<PyExpr> own;
  own.reserve(arity);
  for (std::size_t i = 1; i <= arity; ++i) own.push_back(std::move(first.values[slot[i]]));
  PyExpr called =
      PyExpr::Call{runtime::boxed(std::move(first.values[slot[0]])), std::move(own)};
  // The later arguments' statements run after the call and after the piped
  // values, which are kept as operands (taken into temporaries when those
  // statements could change what they read).
  // Moves the piped values of arguments past `past` into `to`, in the order
  // they were piped.
  const auto carry_piped = [&](OperandOrder& to, std::vector<PyExpr>& from, std::size_t past) {
    for (std::size_t k = 0; k < next; ++k) {
      const std::size_t i = order[k];
      if (i <= past) continue;
      const std::size_t at = slot[i];
      slot[i] = to.values.size();
      to.add(Lowered{{}, std::move(from[at])});
    }
  };
  OperandOrder rest(L);
  rest.stmts = std::move(first.stmts);
  carry_piped(rest, first.values, arity);
  const std::size_t call_slot = rest.values.size();
  rest.add(Lowered{{}, std::move(called)});
  // The lambda the call returns is called in turn with its own arguments
  // before the statements of an argument past them run.
  const std::size_t last_own = lambda_arity > 0 ? arity + lambda_arity : n - 1;
  for (; next < order.size() && order[next] <= last_own; ++next) {
    slot[order[next]] = rest.values.size();
    rest.add(std::move(lowered[order[next]]));
  }
  std::vector<PyExpr> out;
  if (lambda_arity == 0) {
    out.reserve(n - arity);
    out.push_back(std::move(rest.values[call_slot]));
    for (std::size_t i = arity + 1; i < n; ++i) out.push_back(std::move(rest.values[slot[i]]));
    return {std::move(rest.stmts), std::move(out)};
  }
  std::vector<PyExpr> lambda_args;
  lambda_args.reserve(lambda_arity);
  for (std::size_t i = arity + 1; i <= last_own; ++i)
    lambda_args.push_back(std::move(rest.values[slot[i]]));
  PyExpr lambda_called =
      PyExpr::Call{runtime::boxed(std::move(rest.values[call_slot])), std::move(lambda_args)};
  // Piped values past the lambda's arguments stay ahead of its call, as
  // they were ahead of the head's.
  OperandOrder later(L);
  later.stmts = std::move(rest.stmts);
  carry_piped(later, rest.values, last_own);
  const std::size_t lambda_slot = later.values.size();
  later.add(Lowered{{}, std::move(lambda_called)});
  for (; next < order.size(); ++next) {
    slot[order[next]] = later.values.size();
    later.add(std::move(lowered[order[next]]));
  }
  out.reserve(n - last_own);
  out.push_back(std::move(later.values[lambda_slot]));
  for (std::size_t i = last_own + 1; i < n; ++i) out.push_back(std::move(later.values[slot[i]]));
  return {std::move(later.stmts), std::move(out)};
}

void OperandOrder::hoist(std::size_t index) {
  values[index] = L_->hoist_tmp(std::move(values[index]), stmts);
}

void OperandOrder::add(Lowered operand) {
  // Defining a function (a lifted lambda) has no effect and binds a fresh
  // name: values before it stay in place.
  const bool only_defs =
      std::all_of(operand.stmts.begin(), operand.stmts.end(),
                  [](const PyStmt& s) { return s.is<PyStmt::FunctionDef>(); });
  if (only_defs) {
    append_stmts(stmts, std::move(operand.stmts));
  } else {
    std::vector<std::size_t> due = std::move(open_);
    open_.clear();
    // Names are indexed only once statements arrive: most operand lists
    // have none.
    for (std::size_t index : kept_)
      names_[std::get<PyExpr::Name>(values[index].node).name].push_back(index);
    kept_.clear();
    if (!names_.empty()) {
      NameSet rebound;
      rebound_names(operand.stmts, rebound);
      for (const std::string& name : rebound) {
        auto it = names_.find(name);
        if (it == names_.end()) continue;
        due.insert(due.end(), it->second.begin(), it->second.end());
        names_.erase(it);
      }
    }
    // In operand order, so the hoisted effects keep theirs.
    std::sort(due.begin(), due.end());
    for (std::size_t index : due) hoist(index);
    append_stmts(stmts, std::move(operand.stmts));
  }
  const std::size_t index = values.size();
  const PyExpr& v = operand.value;
  if (v.is<PyExpr::Name>() && L_->may_read_later(v)) {
    kept_.push_back(index);
  } else if (!(v.is<PyExpr::Int>() || v.is<PyExpr::Float>() || v.is<PyExpr::Str>() ||
               v.is<PyExpr::Bool>() || v.is<PyExpr::None>() || v.is<PyExpr::Lambda>())) {
    open_.push_back(index);
  }
  values.push_back(std::move(operand.value));
}

}  // namespace lowering::value_steps
