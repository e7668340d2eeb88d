#pragma once
// Inside the collection family: the expression and statement builders that the
// bodies share, and the body builders of the functions, one per line of
// collection_prelude.def. A body builder returns the statements of one `def`;
// the dispatcher in collection_prelude.cpp adds the name and the parameters.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "python_emitter/py_binop.h"
#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"
#include "runtime/collection_prelude.h"
#include "runtime/list_prelude.h"

namespace runtime::collection_prelude::detail {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyStmt;
using Body = std::vector<PyStmt>;
// Binary operations are built as in the list family.
using list_prelude::binop;

inline std::unique_ptr<PyExpr> box(PyExpr expr) { return std::make_unique<PyExpr>(std::move(expr)); }

template <class T, class... Items>
std::vector<T> list_of(Items&&... items) {
  std::vector<T> out;
  out.reserve(sizeof...(items));
  (out.push_back(T(std::forward<Items>(items))), ...);
  return out;
}
template <class... Items>
std::vector<PyExpr> exprs(Items&&... items) {
  return list_of<PyExpr>(std::forward<Items>(items)...);
}
template <class... Items>
Body stmts(Items&&... items) {
  return list_of<PyStmt>(std::forward<Items>(items)...);
}

// `function(args...)` and `value.method(args...)` with the arguments listed inline.
template <class... Args>
PyExpr call_of(std::string_view function, Args&&... args) {
  return call(function, exprs(std::forward<Args>(args)...));
}
template <class... Args>
PyExpr method_of(PyExpr value, std::string_view method_name, Args&&... args) {
  return method(std::move(value), method_name, exprs(std::forward<Args>(args)...));
}

// The empty option: the shared instance `_None_` when the module has it, else `None_()`.
PyExpr empty_option(bool singleton);
// A comparison chain `left op0 c0 op1 c1 ...`.
PyExpr compare(PyExpr left, std::vector<PyBinOp> ops, std::vector<PyExpr> comparators);
PyExpr subscript(PyExpr value, PyExpr index);
PyExpr slice(PyExpr value, PyExpr lower, PyExpr upper);
PyExpr if_exp(PyExpr body, PyExpr test, PyExpr orelse);
PyExpr not_of(PyExpr operand);
PyExpr integer(std::int64_t value);
PyExpr py_none();
// `variable._0`, the payload of an option or a result.
PyExpr payload(std::string_view variable);
// `variable[index]`.
PyExpr item(std::string_view variable, std::int64_t index);
// `max(variable, 0)`.
PyExpr at_least_zero(std::string_view variable);
// `Some(value)`.
PyExpr some(PyExpr value);
// `Some(value) if test else <empty option>`.
PyExpr some_if(PyExpr value, PyExpr test, bool singleton);

PyStmt ret(PyExpr value);
PyStmt expr_stmt(PyExpr value);
PyStmt assign(std::string_view target, PyExpr value);
PyStmt subscript_assign(PyExpr target, PyExpr index, PyExpr value);
PyStmt if_stmt(PyExpr cond, Body then_body, Body else_body = {});
PyStmt for_loop(std::string_view target, PyExpr iterable, Body body);
// `try:` body `except ValueError:` handler.
PyStmt try_value_error(Body body, Body handler);
// A body of the single statement `return value`.
Body returns(PyExpr value);

#define COLLECTION_FN(id, ...) Body body_##id(bool singleton);
#include "runtime/collection_prelude.def"
#undef COLLECTION_FN

}  // namespace runtime::collection_prelude::detail
