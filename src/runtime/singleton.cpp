/*
 * Builds the assignment that binds a class's one shared instance, its value a call without
 * arguments.
 */
#include "runtime/singleton.h"

#include <memory>
#include <string>

#include "runtime/syntax_builders.h"

namespace runtime {

using python_emitter::PyExpr;
using python_emitter::PyStmt;

PyStmt singleton_assign(std::string_view class_name) {
  std::string target = "_";
  target += class_name;
  // The callee is a child node, so it goes on the heap.
  PyExpr instance = PyExpr::Call{std::make_unique<PyExpr>(name_expr(class_name)), {}};
  return PyStmt{PyStmt::Assign{std::move(target), std::move(instance)}};
}

}  // namespace runtime
