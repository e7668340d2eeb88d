/*
 * Builds small Python syntax nodes that own copies of their names, so they may outlive the views
 * passed in.
 */
#include "lowering/syntax_builders.h"

#include <utility>

namespace lowering {

using python_emitter::PyExpr;
using python_emitter::PyStmt;

PyExpr name_expr(std::string_view name) { return PyExpr{PyExpr::Name{std::string(name)}}; }

PyStmt return_def(std::string_view name, const std::vector<std::string_view>& params,
                  PyExpr value) {
  std::vector<PyStmt> body;
  // Pushed, not brace-listed: a braced vector copies its elements, and expression nodes own their
  // children through `unique_ptr`.
  body.push_back(PyStmt{PyStmt::Return{std::move(value)}});
  return PyStmt{PyStmt::FunctionDef{std::string(name), owned_strs(params), std::move(body), false}};
}

std::vector<std::string> owned_strs(const std::vector<std::string_view>& items) {
  return std::vector<std::string>(items.begin(), items.end());
}

}  // namespace lowering
