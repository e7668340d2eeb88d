#pragma once
// The small syntax builders that every runtime-function family calls while it
// builds its definitions: a name expression, a one-statement `def` that
// returns a value, and owned copies of a static parameter list.

#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"

namespace lowering {

// `name`, as a Python name expression holding a copy of the text.
python_emitter::PyExpr name_expr(std::string_view name);

// `def name(params):` whose body is the single statement `return value`.
python_emitter::PyStmt return_def(std::string_view name, const std::vector<std::string_view>& params,
                                  python_emitter::PyExpr value);

// Owned copies of `items`, in order.
std::vector<std::string> owned_strs(const std::vector<std::string_view>& items);

}  // namespace lowering
