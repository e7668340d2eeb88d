#pragma once
// The rewrite for Python 3.11: an f-string whose replacement fields print with a
// double quote or a backslash (accepted only since Python 3.12) becomes a call of
// `format` on an ordinary string literal. Everything else is left unchanged.

#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"

namespace python_emitter::py311 {

// Rewrites, in place, every such f-string in the statement and its nested bodies.
void rewrite_stmt(PyStmt& stmt);

// Rewrites, in place, every such f-string within the expression, itself included;
// f-strings nested in replacement fields are rewritten first.
void rewrite_expr(PyExpr& expr);

}  // namespace python_emitter::py311
