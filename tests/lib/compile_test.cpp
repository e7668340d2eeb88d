// The library's compile operations: which error stops a compile (the first
// lexical, syntax or type error, then the first unfilled hole), and the Python
// text and warnings of programs that compile.

#include <gtest/gtest.h>

#include "lib/compile.h"
#include "testlib/deep_sources.h"
#include "testlib/python.h"

namespace {

// Each source holds its problems in an order that tells the stages apart. In the first, the syntax
// error stands on line one and the unterminated string on line two, yet the lexical error is
// expected, so position in the file does not decide between stages.
TEST(LibCompile, TheFirstProblemStopsTheCompile) {
  struct Case {
    std::string what;
    std::string source;
    size_t tag;  // 0 Lex, 1 Parse, 2 Type
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a lexical error wins over a later syntax error", "let a = )\nlet s = \"x", 0,
       "unterminated string literal"},
      {"a syntax error", "let a = )\n", 1, "expected an expression, found `)`"},
      {"the first type error wins over a hole", "let a = ?\nlet b = nope\nlet c = other\n", 2,
       "unbound name `nope`"},
      {"an unfilled hole alone", "let a = 1\nlet b = ?\n", 2,
       "cannot compile: unfilled hole `?` has type `'a` (fill it in)"},
  };
  for (const Case& c : cases) {
    // The target must not influence which error is found, so both values of the flag are held to
    // the same tag and message.
    for (bool py311 : {false, true}) {
      auto compiled = orvel::compile_collecting(c.source, py311);
      ASSERT_FALSE(compiled) << c.what;
      EXPECT_EQ(compiled.error().index(), c.tag) << c.what;
      EXPECT_EQ(orvel::CompileError::message(compiled.error()), c.message) << c.what;
    }
    // The one-argument form has to stop with the same message as the collecting form.
    auto plain = orvel::compile(c.source);
    ASSERT_FALSE(plain) << c.what;
    EXPECT_EQ(orvel::CompileError::message(plain.error()), c.message) << c.what;
  }
}

// These run the real lowering.
TEST(LibCompile, ProgramsCompileToPythonForBothTargets) {
  const std::string source =
      "let greet name = f\"hello {name}\"\n"
      "let xs = [1, 2, 3] |> List.map (fun x -> x * 2)\n"
      "print (greet \"orvel\")\n"
      "print xs\n";
  auto py312 = orvel::compile_collecting(source, false);
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(py312) << orvel::CompileError::message(py312.error());
  EXPECT_TRUE(py312->warnings.empty());
  EXPECT_TRUE(testing_support::py_compiles("3.12", py312->python));
  auto plain = orvel::compile(source);
  ASSERT_TRUE(plain);
  // Without a flag, compile gives the same text as the collecting form called with false, which is
  // the 3.12 target.
  EXPECT_EQ(plain.value(), py312->python);

  auto py311 = orvel::compile_collecting(source, true);
  ASSERT_TRUE(py311) << orvel::CompileError::message(py311.error());
  // The 3.11 text is only checked for being accepted by that interpreter; the program's output is
  // checked for the 3.12 text alone.
  EXPECT_TRUE(testing_support::py_compiles("3.11", py311->python));

  auto ran = testing_support::run_python("3.12", py312->python);
  ASSERT_TRUE(ran) << ran.error();
  // The output covers the interpolated string and the pipeline: doubling 1, 2, 3 prints as a
  // Python list, [2, 4, 6].
  EXPECT_EQ(ran->out, "hello orvel\n[2, 4, 6]\n") << ran->err;
}

// The inner `let go` gives the name a second binding inside the body of the outer `go`. The
// compile still succeeds, and the note about the kept recursive form is delivered through warnings
// rather than as an error.
TEST(LibCompile, NotesOfRecursiveSelfCallsAreWarnings) {
  auto compiled = orvel::compile_collecting(
      "let go i = async {\n    let go = fun x -> Async.sleep 0.0\n"
      "    return! if i == 0 then Async.sleep 0.0 else go (i - 1)\n}\n",
      false);
  ASSERT_TRUE(compiled) << orvel::CompileError::message(compiled.error());
  EXPECT_EQ(compiled->warnings,
            (std::vector<std::string>{"`go` calls itself in tail position but keeps its recursive "
                                      "form: the body rebinds `go`"}));
}

// This source gets past lexing, parsing and checking and is stopped only in lowering, so the error
// has index 3 instead of the Type index 2.
TEST(LibCompile, ALoweringErrorIsItsOwnKind) {
  auto compiled = orvel::compile_collecting(testing_support::too_deep_for_python(), false);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().index(), 3u);  // CompileError::Lower
  EXPECT_EQ(orvel::CompileError::message(compiled.error()),
            "`nest` is nested too deeply for Python (its blocks need more than 99 levels of "
            "indentation) — move inner blocks into functions of their own");
  // A lowering error can carry a position: 4 to 8 is four bytes wide, the length of the name
  // `nest` in the message.
  EXPECT_EQ(compiled.error().span(), (lexer::token::Span{4, 8}));
}

// The type found by the checker has to reach the printed literal. `pick true` takes the branch
// written as `1`, and Python would print an integer there as 1, so the expected 1.0 shows that the
// literal itself was changed.
TEST(LibCompile, FloatTypedIntegerLiteralsBecomeFloats) {
  // `1` is typed float by the other branch, so it is printed as one.
  auto compiled = orvel::compile("let pick b = if b then 1 else 2.5\nprint (pick true)\n");
  ASSERT_TRUE(compiled) << orvel::CompileError::message(compiled.error());
  auto ran = testing_support::run_python("3.12", compiled.value());
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "1.0\n") << ran->err;
}

}  // namespace
