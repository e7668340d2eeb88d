#pragma once
// Printing of expressions, string literals, match patterns and for targets as
// Python source. Parentheses are added only where precedence demands them: an
// expression is wrapped when its own precedence is below the minimum its position
// asks for. All functions are pure; expression printing never recurses on the
// call stack, so chains of any depth print.

#include <cstdint>
#include <string>
#include <string_view>

#include "python_emitter/py_expr.h"
#include "python_emitter/py_pattern.h"

namespace python_emitter {

// The expression's text, in parentheses when its precedence is below `minimum`.
std::string emit_expr(const PyExpr& expr, std::uint8_t minimum);
// emit_expr at minimum 0: never parenthesised as a whole.
std::string expr(const PyExpr& expr);
// A double-quoted Python string literal of the raw text.
std::string string_literal(std::string_view text);
std::string pattern(const PyPattern& pattern);
std::string for_target(const PyForTarget& target);

// Appending forms of the above, used by the statement printer to write into one
// output text.
void append_expr(std::string& out, const PyExpr& expr, std::uint8_t minimum);
void append_string_literal(std::string& out, std::string_view text);
void append_pattern(std::string& out, const PyPattern& pattern);
void append_for_target(std::string& out, const PyForTarget& target);

// The text of a float literal: the shortest digits that read back as the value,
// plain between 1e-4 and 1e16, in exponent form outside. Infinities print as
// 1e999 and -1e999, NaN as float("nan").
void append_float(std::string& out, double value);

}  // namespace python_emitter
