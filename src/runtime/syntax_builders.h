#pragma once
// The small syntax builders that the lowering and every runtime-function
// family call while they build Python: names, calls, `isinstance` tests, a
// one-statement `def` that returns a value, numbered parameter names, owned
// copies of a static parameter list, and statement lists joined in order.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"

namespace runtime {

// `name`, as a Python name expression holding a copy of the text.
python_emitter::PyExpr name_expr(std::string_view name);

// The expression on the heap, as the child of another node.
std::unique_ptr<python_emitter::PyExpr> boxed(python_emitter::PyExpr expr);

// `fn(args)`.
python_emitter::PyExpr call_named(std::string_view fn, std::vector<python_emitter::PyExpr> args);

// `isinstance(subject, cls)`, both given by name.
python_emitter::PyExpr isinstance_test(std::string_view subject, std::string_view cls);

// Appends `more` to `out`, in order.
void append_stmts(std::vector<python_emitter::PyStmt>& out,
                  std::vector<python_emitter::PyStmt> more);

// `def name(params):` whose body is the single statement `return value`.
python_emitter::PyStmt return_def(std::string_view name, const std::vector<std::string_view>& params,
                                  python_emitter::PyExpr value);

// "{prefix}0" .. "{prefix}{count - 1}": the parameters of a generated function.
std::vector<std::string> numbered_names(std::string_view prefix, std::size_t count);

// Owned copies of `items`, in order.
std::vector<std::string> owned_strs(const std::vector<std::string_view>& items);

}  // namespace runtime
