#pragma once
// The expression printer behind `emit_expr`: a work stack instead of recursion,
// so that nesting depth is bounded only by memory. The statement printer keeps
// one instance per module to reuse its stacks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_expr.h"

namespace python_emitter {

class ExprPrinter {
 public:
  explicit ExprPrinter(std::string& out) : out_(out) {}

  // Appends the text of `e`, in parentheses when its precedence is below `minimum`.
  void print(const PyExpr& e, std::uint8_t minimum);

 private:
  enum class Step : std::uint8_t {
    Expr,       // print `expr` at `minimum`
    Text,       // append `text`
    Op,         // append " op "
    FStrLit,    // append `text` escaped for an f-string
    HoleStart,  // remember where an f-string hole begins
    HoleEnd,    // separate a hole that begins with a brace
  };
  struct Task {
    Step step;
    std::uint8_t minimum;
    bool lambda_parens;  // a lambda here is parenthesised even at an equal minimum
    PyBinOp op;
    const PyExpr* expr;
    std::string_view text;
  };

  void expand(const PyExpr& e, std::uint8_t minimum, bool lambda_parens);
  void push_expr(const PyExpr* e, std::uint8_t minimum, bool lambda_parens);
  void push(Step step, std::string_view text);
  void push_op(PyBinOp op);
  void push_list(const std::vector<PyExpr>& items);

  std::string& out_;
  std::vector<Task> tasks_;
  std::vector<std::size_t> holes_;
};

}  // namespace python_emitter
