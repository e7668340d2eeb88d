#pragma once
// The result types of the lowering: a value or the first `LowerError`, the
// pair of a prelude and a value that every value-position operation returns,
// and the two propagation macros that keep the many fallible steps readable.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/lower_error.h"
#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"
#include "support/result.h"

namespace lowering {

template <class T>
using LowerResult = support::Result<T, LowerError>;

// Success without a value.
using Status = LowerResult<std::monostate>;

using Stmts = std::vector<python_emitter::PyStmt>;

// A lowered value: statements that must run first, in order, then one
// expression that denotes the value once they have run.
struct Lowered {
  Stmts stmts;
  python_emitter::PyExpr value;
};

inline Status ok() { return std::monostate{}; }

inline support::Err<LowerError> fail(std::string message) {
  return support::err(LowerError{std::move(message)});
}

}  // namespace lowering

// Runs a fallible step and binds its value to `var`, or returns its error at
// once. The enclosing function must return some `LowerResult`.
#define ORVEL_LTRY(var, expr)                                          \
  auto var##_result = (expr);                                          \
  if (!var##_result) return support::err(std::move(var##_result).error()); \
  auto var = std::move(var##_result).value()

// Runs a fallible step whose value is not needed.
#define ORVEL_LCHECK(expr)                                              \
  do {                                                                  \
    auto orvel_check_result = (expr);                                   \
    if (!orvel_check_result) return support::err(std::move(orvel_check_result).error()); \
  } while (0)
