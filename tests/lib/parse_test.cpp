/*
 * Checks parsing and formatting from source text, and the common form in which errors of the
 * compile stages are presented. Sources go through parse and format, which must agree on the error
 * when the text is bad. CompileError is then built by hand from each stage's error, to pin its
 * index, message, display text and span without running the stages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/compile_error.h"
#include "lib/parse.h"

namespace {

using lexer::token::Span;
using orvel::CompileError;

// Canonical text puts parentheses around operators and applications, drops `#` comments and blank
// lines, and keeps `##` doc comments. Empty input is valid and stays empty.
TEST(Library, FormatGivesTheCanonicalText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"let f x = x + 1  # comment\n\n\nlet g = f 2\n", "let f x = (x + 1)\nlet g = (f 2)\n"},
      {"## doc\ntype T = A | B int\n", "## doc\ntype T = A | B int\n"},
  };
  for (const auto& [source, canonical] : cases) {
    auto result = orvel::format(source);
    ASSERT_TRUE(result.ok()) << source << ": " << result.error();
    EXPECT_EQ(*result, canonical);
  }
}

TEST(Library, ParseAndFormatStopAtTheFirstError) {
  struct Case {
    std::string source;
    size_t tag;  // 0 Lex, 1 Parse
    std::string message;
    Span span;
    std::string display;
  };
  // Offsets count from the start of the source: `let x = )` and its newline take 10 bytes and `let
  // y = ` 8 more, so `$` sits at 18. That lexical error has an empty span, while the one for `)`
  // covers its byte, 8 to 9. End of input is reported at the source length, also 18 in the last
  // case.
  const std::vector<Case> cases = {
      // A lexical error wins over a later syntax error.
      {"let x = )\nlet y = $\n", 0, "unexpected character '$'", {18, 18},
       "lex error: unexpected character '$' (at 18..18)"},
      {"let x = )\n", 1, "expected an expression, found `)`", {8, 9},
       "parse error: expected an expression, found `)` (at 8..9)"},
      {"let a = 1\nlet b =\n", 1, "expected an expression, found end of input", {18, 18},
       "parse error: expected an expression, found end of input (at 18..18)"},
  };
  for (const Case& c : cases) {
    auto parsed = orvel::parse(c.source);
    auto formatted = orvel::format(c.source);
    ASSERT_FALSE(parsed.ok()) << c.source;
    ASSERT_FALSE(formatted.ok()) << c.source;
    // Comparing the whole errors lets the checks below look at the parse result alone.
    EXPECT_EQ(parsed.error(), formatted.error());
    const CompileError& error = parsed.error();
    EXPECT_EQ(error.index(), c.tag) << c.source;
    EXPECT_EQ(CompileError::message(error), c.message);
    EXPECT_EQ(error.span(), c.span);
    EXPECT_EQ(error.display(), c.display);
  }
}

TEST(Library, ParseReturnsTheTree) {
  auto parsed = orvel::parse("import Util\nlet x = 1\n");
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->items.size(), 2u);
  // get_if gives null when the item holds another alternative, so the pointer is asserted before
  // the name is read.
  const auto* import = std::get_if<parser::ast::Item::Import>(&parsed->items[0]);
  ASSERT_NE(import, nullptr);
  EXPECT_EQ(import->name, "Util");
}

TEST(Library, CompileErrorForms) {
  struct Case {
    CompileError error;
    std::string message;
    std::string display;
    Span span;
  };
  // The order of these entries matters, because the loop expects entry i to have index i: lexical,
  // syntax, type, lowering.
  std::vector<Case> cases;
  cases.push_back({lexer::LexError{"invalid escape sequence", {3, 4}}, "invalid escape sequence",
                   "lex error: invalid escape sequence (at 3..4)", {3, 4}});
  cases.push_back({parser::ParseError{"expected `=`, found `)`", {7, 8}},
                   "expected `=`, found `)`", "parse error: expected `=`, found `)` (at 7..8)",
                   {7, 8}});
  cases.push_back({types::TypeError{"unknown name `q`", {20, 21}}, "unknown name `q`",
                   "type error: unknown name `q`", {20, 21}});
  // A lowering error made without a position reports the span {0, 0}. Like the type error, its
  // display text leaves the position out, unlike the lexical and syntax forms.
  cases.push_back({lowering::LowerError{"cannot lower `x`"}, "cannot lower `x`",
                   "lowering error: cannot lower `x`", {0, 0}});
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.error.index(), i);
    EXPECT_EQ(CompileError::message(c.error), c.message);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.span(), c.span);
  }
}

}  // namespace
