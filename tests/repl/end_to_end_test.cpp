// Sessions over the library's real compile entry point and a real worker:
// definitions, expressions and unit expressions of actual Orvel programs.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "repl/program.h"
#include "repl/session.h"
#include "testlib/python.h"

namespace {

class RealSession : public testing::Test {
 protected:
  RealSession()
      : session_(testing_support::python_for("3.12").value_or("python3"), out_, err_,
                 repl::session_compiler()) {}

  // Evaluates `entry` and returns what it printed on each stream.
  std::pair<std::string, std::string> eval(const std::string& entry) {
    out_.str("");
    err_.str("");
    session_.eval_entry(entry);
    return {out_.str(), err_.str()};
  }

  std::ostringstream out_;
  std::ostringstream err_;
  repl::Session session_;
};

using Printed = std::pair<std::string, std::string>;

TEST_F(RealSession, DefinitionsAndExpressions) {
  ASSERT_TRUE(testing_support::python_for("3.12").has_value());
  EXPECT_EQ(eval("let x = 20"), (Printed{"x : int\n", ""}));
  EXPECT_EQ(eval("let add a b = a + b"), (Printed{"add : int<'a> -> int<'a> -> int<'a>\n", ""}));
  EXPECT_EQ(eval("add x 22"), (Printed{"42\n", ""}));
  EXPECT_EQ(eval("add x 22"), (Printed{"42\n", ""}));
  EXPECT_EQ(eval("print \"hello\""), (Printed{"hello\n", ""}));
  EXPECT_EQ(eval("\"a\""), (Printed{"a\n", ""}));
  // A later definition sees the earlier ones; earlier chunks do not run again.
  EXPECT_EQ(eval("let y = add x 1"), (Printed{"y : int\n", ""}));
  EXPECT_EQ(eval("y"), (Printed{"21\n", ""}));
}

// An entry may read an earlier function at a float version that no entry
// needed before (of any number of literal kinds, also through a later
// helper): the version is built with that entry.
TEST_F(RealSession, FloatVersionsThatALaterEntryNeeds) {
  ASSERT_TRUE(testing_support::python_for("3.12").has_value());
  EXPECT_EQ(eval("let f a b c d e g h = (a + 0, b + 0, c + 0, d + 0, e + 0, g + 0, h + 0)").second,
            "");
  EXPECT_EQ(eval("f 1 2 3 4 5 6 7"), (Printed{"(1, 2, 3, 4, 5, 6, 7)\n", ""}));
  EXPECT_EQ(eval("f 1 2.5 3 4 5 6 7"), (Printed{"(1, 2.5, 3, 4, 5, 6, 7)\n", ""}));
  EXPECT_EQ(eval("let g x = f 0 x 0 0 0 0 0").second, "");
  EXPECT_EQ(eval("g 1.5"), (Printed{"(0, 1.5, 0, 0, 0, 0, 0)\n", ""}));
  EXPECT_EQ(eval("let h x = g x").second, "");
  EXPECT_EQ(eval("h 0.5"), (Printed{"(0, 0.5, 0, 0, 0, 0, 0)\n", ""}));
  EXPECT_EQ(eval("f 0 0 0 0 0 0 0.5"), (Printed{"(0, 0, 0, 0, 0, 0, 0.5)\n", ""}));
  // Names bound by a pattern share the value's versions.
  EXPECT_EQ(eval("let (zero, k) = (0, fun _ -> 1)").second, "");
  EXPECT_EQ(eval("(String.fromFloat zero, [k (), 0.5], zero, k ())"),
            (Printed{"('0.0', [1.0, 0.5], 0, 1)\n", ""}));
}

TEST_F(RealSession, UserExceptionsAreOutput) {
  ASSERT_TRUE(testing_support::python_for("3.12").has_value());
  EXPECT_EQ(eval("let boom n = 10 // n"), (Printed{"boom : int<'a> -> int<1/'a>\n", ""}));
  const Printed divided = eval("boom 0");
  EXPECT_NE(divided.first.find("ZeroDivisionError"), std::string::npos) << divided.first;
  EXPECT_EQ(divided.second, "");
  // The worker survived its user's exception.
  EXPECT_EQ(eval("boom 5"), (Printed{"2\n", ""}));
}

TEST_F(RealSession, ExpressionsWithATrailingComment) {
  ASSERT_TRUE(testing_support::python_for("3.12").has_value());
  // The comment must not swallow the bracket that wraps the expression in `print`.
  EXPECT_EQ(eval("1 + 1 # note"), (Printed{"2\n", ""}));
  EXPECT_EQ(eval("let x = 2 # two"), (Printed{"x : int\n", ""}));
  EXPECT_EQ(eval("x # show"), (Printed{"2\n", ""}));
  // A `#` inside a string is no comment; the wrapped program means the same.
  EXPECT_EQ(eval("\"a#b\""), (Printed{"a#b\n", ""}));
}

}  // namespace
