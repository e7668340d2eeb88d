#pragma once
// The names of a Python syntax tree, scope by scope as Python resolves them:
// the names that statements bind in their own scope, the names they use without
// binding (free names), and the names that nested functions and lambdas
// reference from outside themselves.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "python_emitter/py_stmt.h"

namespace python_emitter {

// Names in the order they were first added, with constant-time membership tests;
// the order makes every answer that picks "the first" name reproducible.
class NameSet {
 public:
  NameSet() = default;
  explicit NameSet(const std::vector<std::string>& names);

  // Adds `name` unless present; returns whether it was added.
  bool insert(const std::string& name);
  bool contains(const std::string& name) const { return members_.contains(name); }
  const std::vector<std::string>& in_order() const { return order_; }
  bool empty() const { return order_.empty(); }
  std::size_t size() const { return order_.size(); }

 private:
  std::vector<std::string> order_;
  std::unordered_set<std::string> members_;
};

// Adds the names that the statements assign: assignment and `for` targets at
// any depth of loops, `async with`, `if`, `match` and `try` bodies, but not match
// captures, exception names, nested definitions' names or anything inside them.
void collect_bound(std::span<const PyStmt> stmts, NameSet& out);
// As `collect_bound`, and also the names that `match` patterns and `async with`
// bind in the same bodies.
void collect_binders(std::span<const PyStmt> stmts, NameSet& out);

// Add to `out` every name used and not bound: `bound` plus the scopes that
// lambdas, nested functions, match cases and exception handlers open. A name
// that a nested function declares `nonlocal` or `global` stays free there.
void free_stmts(std::span<const PyStmt> stmts, const NameSet& bound, NameSet& out);
void free_expr(const PyExpr& expr, const NameSet& bound, NameSet& out);

// Add to `out` the names that the nested functions and lambdas in the statement
// or expression reference from outside themselves.
void nested_refs_stmt(const PyStmt& stmt, NameSet& out);

// Whether the pattern binds `name`; every name it binds.
bool pattern_binds(const PyPattern& pattern, std::string_view name);
void collect_pattern_names(const PyPattern& pattern, NameSet& out);

// Whether the statement (re)binds `name` in the function's own scope.
bool binds(const PyStmt& stmt, std::string_view name);
// Whether the statement yields, outside nested functions.
bool has_yield(const PyStmt& stmt);

}  // namespace python_emitter
