// Arithmetic: kinds (integers and floats never mix, open numbers take the
// other side's kind), units of measure through each operator, operands that
// are still type variables, the String.concat hint and the order in which
// the operands are inferred.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infer_harness.h"

namespace types::testing {
namespace {

// `n` is an int and `x` a float, neither of them a literal.
const std::string kPrelude = "measure m\nmeasure s\nlet n = List.len []\nlet x = sqrt 2.0\n";

struct ArithRow {
  std::string expr;      // the body of `let a = ...`
  std::string expected;  // the type of `a`, or "error: message @ covered text"
};

TEST(InferArithmetic, KindsUnitsAndErrors) {
  const std::vector<ArithRow> rows = {
      // Kinds.
      {"n + n", "int"},
      {"1 + 1.5", "float"},
      {"1.5 + 1", "float"},
      {"n / n", "float"},
      {"n // n", "int"},
      {"x % 2.5", "float"},
      {"n * 2 - 1", "int"},
      {"n + x", "error: type mismatch: expected int, found float @ n + x"},
      {"x - n", "error: type mismatch: expected float, found int @ x - n"},
      {"n * x", "error: type mismatch: expected int, found float @ n * x"},
      {"n / x", "error: type mismatch: expected int, found float @ n / x"},
      {"n // x", "error: type mismatch: expected int, found float @ n // x"},
      {"x % n", "error: type mismatch: expected float, found int @ x % n"},
      // Units.
      {"1<m> + 2<m>", "int<m>"},
      {"1.5<m> * 2.0<s>", "float<m s>"},
      {"3<m> * 3<m>", "int<m^2>"},
      {"1<m> / 2<s>", "float<m/s>"},
      {"7<m> // 2<s>", "int<m/s>"},
      {"7.5<m> % 2.0<m>", "float<m>"},
      {"1.5<m> / 1.5<m>", "float"},
      {"2<s> * (1<m> / 2<s>)", "float<m>"},
      {"1<m> + 1<s>", "error: type mismatch: expected int<m>, found int<s> @ 1<m> + 1<s>"},
      {"1.5<m> - 1.0", "error: type mismatch: expected float<m>, found float @ 1.5<m> - 1.0"},
      {"7<m> % 2<s>", "error: type mismatch: expected int<m>, found int<s> @ 7<m> % 2<s>"},
      {"1<m> + 1.5<s>", "error: type mismatch: expected float<m>, found float<s> @ 1<m> + 1.5<s>"},
      // Negation keeps the kind and the unit.
      {"-(2<m>)", "int<m>"},
      {"-x", "float"},
      // Strings and other non-numbers.
      {"\"s\" + 1",
       "error: `+` is numeric and does not concatenate strings — use `String.concat a b` @ "
       "\"s\""},
      {"1 + \"s\"",
       "error: `+` is numeric and does not concatenate strings — use `String.concat a b` @ "
       "\"s\""},
      {"\"s\" - 1", "error: expected int, found string @ \"s\""},
      {"1 * \"s\"", "error: expected int, found string @ \"s\""},
      {"true + 1", "error: expected int, found bool @ true"},
      {"[1] + 1", "error: expected int, found List int @ [1]"},
      {"-\"s\"", "error: expected int, found string @ \"s\""},
      // The right operand is not looked at when the left one is rejected.
      {"\"s\" + nowhere",
       "error: `+` is numeric and does not concatenate strings — use `String.concat a b` @ "
       "\"s\""},
      {"nowhere + \"s\"", "error: unbound name `nowhere` @ nowhere"},
      // `**` wants dimensionless floats.
      {"2 ** n", "error: type mismatch: expected float, found int @ n"},
      {"n ** 2", "error: type mismatch: expected float, found int @ n"},
      {"2.0<m> ** 2", "error: type mismatch: expected float, found float<m> @ 2.0<m>"},
  };
  for (const ArithRow& row : rows) {
    auto p = infer_program(kPrelude + "let a = " + row.expr + "\n");
    std::string got = p->first_error().empty() ? p->type_of("a") : "error: " + p->first_error();
    EXPECT_EQ(got, row.expected) << row.expr;
  }
}

TEST(InferArithmetic, OperandsThatAreStillVariables) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      // Two variable operands end up with one kind and one unit.
      {"let f a b = a + b", "int<'a> -> int<'a> -> int<'a>"},
      {"let f a b = a * b", "int<'a> -> int<'b> -> int<'a 'b>"},
      {"let f a b = a / b", "int<'a> -> int<'b> -> float<'a/'b>"},
      {"let f a = -a", "int<'a> -> int<'a>"},
      // A later float decides the kind of the earlier operations too.
      {"let f a = (a + 1, a + 1.5)", "float -> (float, float)"},
      {"let f a = a + 1", "int -> int"},
  };
  for (const auto& [source, type] : rows) {
    auto p = infer_program(source);
    EXPECT_EQ(p->first_error(), "") << source;
    EXPECT_EQ(p->type_of("f"), type) << source;
  }
}

TEST(InferArithmetic, UnitExponentsThatOverflowAreErrors) {
  auto p = infer_program("measure m\nlet a = 1<m^2000000000> * 1<m^2000000000>\n");
  EXPECT_EQ(p->first_error(),
            std::string(kUnitOverflowMessage) + " @ 1<m^2000000000> * 1<m^2000000000>");
}

}  // namespace
}  // namespace types::testing
