// The check step of the compile operations: the first type error, else the
// first unfilled hole, stops the compilation.

#include <gtest/gtest.h>

#include "lib/check.h"
#include "lib/parse.h"

namespace {

// The error is compared as exact text, and the span as half-open byte offsets into the source. An
// empty error means the check must pass, and the span is then not looked at.
struct Case {
  std::string source;
  std::string error;  // "" when the check passes
  lexer::token::Span span;
};

TEST(LibCheck, FirstTypeErrorThenFirstHole) {
  const std::vector<Case> cases = {
      {"let x = 1\n", "", {}},
      {"let a = nope\nlet b = ?\nlet c = other\n", "unbound name `nope`", {8, 12}},
      {"let b = ?\nlet c = ?named\n", "cannot compile: unfilled hole `?` has type `'a` (fill it in)",
       {8, 9}},
  };
  // In the second source `nope` fills bytes 8 to 11, hence {8, 12}; the hole and the second
  // unbound name after it go unreported. In the third, only the first of two holes is reported.
  for (const Case& c : cases) {
    auto module = orvel::parse(c.source);
    ASSERT_TRUE(module.ok());
    auto checked = orvel::check_for_compile(module.value());
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << c.source;
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.source;
    // An unfilled hole has no kind of its own: it arrives as a Type error, like an unbound name.
    EXPECT_EQ(checked.error().index(), 2u) << c.source;  // CompileError::Type
    EXPECT_EQ(orvel::CompileError::message(checked.error()), c.error) << c.source;
    EXPECT_EQ(checked.error().span(), c.span) << c.source;
  }
}

TEST(LibCheck, UnfilledHoleMessageCarriesTheSuggestions) {
  types::Hole hole{"int", {"n"}, {"f ?"}, std::string("todo"), {3, 8}};
  orvel::CompileError e = orvel::unfilled_hole_error(hole);
  EXPECT_EQ(orvel::CompileError::message(e),
            "cannot compile: unfilled hole `?todo` has type `int` \u2014 try: n \u2014 or: f ? "
            "(fill it in)");
  EXPECT_EQ(e.display(),
            "type error: cannot compile: unfilled hole `?todo` has type `int` \u2014 try: n "
            "\u2014 or: f ? (fill it in)");
}

}  // namespace
