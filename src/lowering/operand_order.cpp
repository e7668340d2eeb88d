// Operands joined in evaluation order: the statements an operand needs run
// before the expression that uses every operand's value, so each earlier
// value that those statements could change, or that itself has an effect, is
// taken into a temporary before them.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/syntax_builders.h"
#include "lowering/value_steps.h"
#include "support/overloaded.h"

namespace lowering::value_steps {

using namespace parser::ast;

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

// Whether the value of `source` may change between its evaluation and a
// later point through calls only: a `let mut` name, read directly or as a
// nested module's member.
bool names_mutable(const Lowerer& L, const Expr& source) {
  if (const auto* v = std::get_if<ExprKind::Var>(&source.kind)) return L.mutable_names.count(v->name);
  if (const auto* f = std::get_if<ExprKind::Field>(&source.kind)) return L.mutable_names.count(f->name);
  return false;
}

}  // namespace

void OperandOrder::hoist(std::size_t index) {
  values[index] = L_->hoist_tmp(std::move(values[index]), stmts);
}

void OperandOrder::add(const Expr& source, Lowered operand) {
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
  if (v.is<PyExpr::Name>() && !names_mutable(*L_, source)) {
    kept_.push_back(index);
  } else if (!(v.is<PyExpr::Int>() || v.is<PyExpr::Float>() || v.is<PyExpr::Str>() ||
               v.is<PyExpr::Bool>() || v.is<PyExpr::None>() || v.is<PyExpr::Lambda>())) {
    open_.push_back(index);
  }
  values.push_back(std::move(operand.value));
}

}  // namespace lowering::value_steps
