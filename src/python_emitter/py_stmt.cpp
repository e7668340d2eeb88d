/*
 * Copies, moves and destroys statement trees with work lists in place of recursion over nested
 * bodies. One helper finds the statement lists inside a statement, and the copying, the destructor
 * and the emptiness test all rely on it. A copy is made in two steps: first the statement with
 * empty bodies, then its lists, queued as source and destination pairs and filled until the queue
 * is empty. The queue holds raw pointers, so destinations must stay where they are until it has
 * drained.
 */
#include "python_emitter/py_stmt.h"

#include "support/overloaded.h"

namespace python_emitter {

namespace {

using support::overloaded;
using Body = std::vector<PyStmt>;

// Calls `f` on every nested statement list of `s` (bodies, case bodies, handlers).
template <class Stmt, class F>
void for_each_body(Stmt& s, F&& f) {
  // Kinds without a branch here have no lists to offer, so a new kind with a body must be added or
  // its body would be missing from copies. `Stmt` deduces as const or non-const, which lets the
  // same code read a source and fill a copy. The visiting order is fixed for each kind, and
  // `link_bodies` depends on that.
  std::visit(overloaded{
                 [&](auto& n) {
                   using T = std::remove_cvref_t<decltype(n)>;
                   if constexpr (std::is_same_v<T, PyStmt::WhileTrue> ||
                                 std::is_same_v<T, PyStmt::For> ||
                                 std::is_same_v<T, PyStmt::AsyncWith> ||
                                 std::is_same_v<T, PyStmt::FunctionDef>) {
                     f(n.body);
                   } else if constexpr (std::is_same_v<T, PyStmt::If>) {
                     f(n.then_body);
                     f(n.else_body);
                   } else if constexpr (std::is_same_v<T, PyStmt::Match>) {
                     for (auto& c : n.cases) f(c.body);
                   } else if constexpr (std::is_same_v<T, PyStmt::Try>) {
                     f(n.body);
                     f(n.handler);
                   }
                 },
             },
             s.node);
}

// True when at least one nested list has a statement in it; an `If` with two empty branches counts
// as having nothing nested.
bool has_nested(const PyStmt& s) {
  bool any = false;
  for_each_body(s, [&](const Body& b) { any = any || !b.empty(); });
  return any;
}

// Copies everything of `s` except its nested statement lists, which stay empty.
PyStmt copy_without_bodies(const PyStmt& s) {
  return std::visit(
      overloaded{
          [](const PyStmt::Import& n) -> PyStmt { return n; },
          [](const PyStmt::ImportFrom& n) -> PyStmt { return n; },
          [](const PyStmt::Nonlocal& n) -> PyStmt { return n; },
          [](const PyStmt::Global& n) -> PyStmt { return n; },
          [](const PyStmt::Assign& n) -> PyStmt {
            return PyStmt::Assign{n.target, deep_copy(n.value)};
          },
          [](const PyStmt::AssignTuple& n) -> PyStmt {
            return PyStmt::AssignTuple{n.targets, deep_copy(n.value)};
          },
          [](const PyStmt::SubscriptAssign& n) -> PyStmt {
            return PyStmt::SubscriptAssign{deep_copy(n.target), deep_copy(n.index),
                                           deep_copy(n.value)};
          },
          [](const PyStmt::WhileTrue&) -> PyStmt { return PyStmt::WhileTrue{}; },
          [](const PyStmt::Continue& n) -> PyStmt { return n; },
          [](const PyStmt::For& n) -> PyStmt {
            return PyStmt::For{n.target, deep_copy(n.iter), {}};
          },
          [](const PyStmt::AsyncWith& n) -> PyStmt {
            return PyStmt::AsyncWith{deep_copy(n.ctx), n.name, {}};
          },
          [](const PyStmt::Return& n) -> PyStmt { return PyStmt::Return{deep_copy(n.value)}; },
          [](const PyStmt::Expr& n) -> PyStmt { return PyStmt::Expr{deep_copy(n.value)}; },
          [](const PyStmt::FunctionDef& n) -> PyStmt {
            return PyStmt::FunctionDef{n.name, n.params, {}, n.is_async};
          },
          [](const PyStmt::Yield& n) -> PyStmt { return PyStmt::Yield{deep_copy(n.value)}; },
          [](const PyStmt::YieldFrom& n) -> PyStmt {
            return PyStmt::YieldFrom{deep_copy(n.value)};
          },
          [](const PyStmt::If& n) -> PyStmt { return PyStmt::If{deep_copy(n.cond), {}, {}}; },
          [](const PyStmt::Match& n) -> PyStmt {
            PyStmt::Match copy{deep_copy(n.subject), {}};
            copy.cases.reserve(n.cases.size());
            // One case is made per source case, even where its body is empty, so that both
            // statements later yield the same number of lists.
            for (const PyCase& c : n.cases) {
              std::optional<PyExpr> guard;
              if (c.guard) guard = deep_copy(*c.guard);
              copy.cases.push_back(PyCase{deep_copy(c.pattern), std::move(guard), {}});
            }
            return copy;
          },
          [](const PyStmt::RaiseRuntimeError& n) -> PyStmt { return n; },
          [](const PyStmt::Raise& n) -> PyStmt { return PyStmt::Raise{deep_copy(n.value)}; },
          [](const PyStmt::Try& n) -> PyStmt {
            return PyStmt::Try{{}, n.exc_type, n.exc_name, {}};
          },
          [](const PyStmt::ClassDef& n) -> PyStmt { return n; },
          [](const PyStmt::Lines& n) -> PyStmt { return n; },
      },
      s.node);
}

// Pending steps of an iterative copy: fill the second list with copies of the first.
using BodyCopyWork = std::vector<std::pair<const Body*, Body*>>;

// Pairs the nested lists of `from` with the (empty) ones of `to`, which must have
// been made by copy_without_bodies(from) and must not move until `work` is done.
void link_bodies(const PyStmt& from, PyStmt& to, BodyCopyWork& work) {
  // Lists are matched by position. For a `Try`, index 0 is the body and index 1 the handler, in
  // the source and in the copy alike.
  std::vector<const Body*> sources;
  for_each_body(from, [&](const Body& b) { sources.push_back(&b); });
  std::size_t i = 0;
  for_each_body(to, [&](Body& b) { work.emplace_back(sources[i++], &b); });
}

// Each step copies one list and queues the lists nested in it. The order in which pairs are taken
// does not affect the result, because each pair carries its own destination.
void run_copy(BodyCopyWork& work) {
  while (!work.empty()) {
    // The pair is copied out before the pop, since linking nested lists below may reallocate
    // `work`.
    auto [from, to] = work.back();
    work.pop_back();
    to->reserve(from->size());  // no reallocation below: queued pointers stay valid
    for (const PyStmt& s : *from) {
      to->push_back(copy_without_bodies(s));
      if (has_nested(s)) link_bodies(s, to->back(), work);
    }
  }
}

}  // namespace

PyStmt& PyStmt::operator=(PyStmt&& other) noexcept {
  if (this != &other) {
    // Assigning straight into `node` could destroy the old contents while `other` still lives
    // inside them. Moving its node out first keeps the new value alive while the old tree goes.
    Node detached = std::move(other.node);
    node = std::move(detached);
  }
  return *this;
}

PyStmt::~PyStmt() {
  // Besides being a shortcut for leaves, this test ends the recursion: statements emptied by the
  // loop below return here when they are destroyed in turn.
  if (!has_nested(*this)) return;
  // Long elif chains nest one statement per branch: unlink them without recursion.
  std::vector<PyStmt> pending;
  auto take = [&](Body& b) {
    // The statements move to `pending` with their own bodies still attached; what stays in `b` is
    // moved-from, so clearing it has no deep tree to destroy.
    for (PyStmt& s : b) pending.push_back(std::move(s));
    b.clear();
  };
  for_each_body(*this, take);
  while (!pending.empty()) {
    // For an `If` whose else branch holds another `If`, the inner one is moved to `pending` before
    // the outer one dies. `next` therefore reaches the end of each round with empty lists, and the
    // depth of the chain never reaches the call stack.
    PyStmt next = std::move(pending.back());
    pending.pop_back();
    for_each_body(next, take);
  }
}

std::vector<PyStmt> deep_copy(const std::vector<PyStmt>& stmts) {
  Body copy;
  // The whole list is the first pair, so top-level and nested statements take the same path.
  BodyCopyWork work{{&stmts, &copy}};
  run_copy(work);
  return copy;
}

PyStmt deep_copy(const PyStmt& stmt) {
  PyStmt copy = copy_without_bodies(stmt);
  BodyCopyWork work;
  // `copy` must not be moved between this call and the end of `run_copy`, as the queue points into
  // its lists.
  link_bodies(stmt, copy, work);
  run_copy(work);
  return copy;
}

PyCase deep_copy(const PyCase& c) {
  std::optional<PyExpr> guard;
  // An absent guard stays absent, so an unguarded case does not gain a condition.
  if (c.guard) guard = deep_copy(*c.guard);
  return PyCase{deep_copy(c.pattern), std::move(guard), deep_copy(c.body)};
}

std::vector<PyCase> deep_copy(const std::vector<PyCase>& cases) {
  std::vector<PyCase> copy;
  copy.reserve(cases.size());
  for (const PyCase& c : cases) copy.push_back(deep_copy(c));
  return copy;
}

PyModule deep_copy(const PyModule& module) { return PyModule{deep_copy(module.body)}; }

}  // namespace python_emitter
