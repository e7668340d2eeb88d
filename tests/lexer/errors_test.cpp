#include <gtest/gtest.h>

#include "lex_test_util.h"

namespace {

using lexer_test::errors;
using lexer_test::kinds;
using lexer_test::run;

struct ErrorCase {
  std::string src;
  std::string errors;  // displays, one per line
  std::string kinds;   // the tokens lexed around them
};

TEST(LexErrors, MessagesSpansAndRecovery) {
  const std::vector<ErrorCase> cases = {
      // Unexpected characters: the placeholder is a character literal.
      {"a ; b",
       "unexpected character ';' — write each statement on a line of its own (at 2..2)",
       "Ident Ident Eof"},
      {"'", "unexpected character '\\'' — strings are written in double quotes: `\"text\"` (at 0..0)",
       "Eof"},
      {"a ~ b", "unexpected character '~' (at 2..2)", "Ident Ident Eof"},
      // Characters of other languages' operators get a hint; `&&` is one error.
      {"a && b", "unexpected character '&' — write `and`: `a and b` (at 2..2)", "Ident Ident Eof"},
      {"a & b", "unexpected character '&' (at 2..2)", "Ident Ident Eof"},
      {"[1; 2]",
       "unexpected character ';' — list elements are separated by `,`: `[1, 2]` (at 2..2)",
       "LBracket Int Int RBracket Eof"},
      // Between the fields of a record type, a record or an update; the
      // items of a computation expression keep the general hint.
      {"type P = { name: string; age: int }",
       "unexpected character ';' — the fields of a record type are separated by `,`: "
       "`{ x: int, y: int }` (at 23..23)",
       "Type Ident Eq LBrace Ident Colon Ident Ident Colon Ident RBrace Eof"},
      {"P { x = 1; y = 2 }",
       "unexpected character ';' — the fields of a record are separated by `,`: "
       "`{ x = 1, y = 2 }` (at 9..9)",
       "Ident LBrace Ident Eq Int Ident Eq Int RBrace Eof"},
      {"{ p with x = 1; y = 2 }",
       "unexpected character ';' — the fields of a record are separated by `,`: "
       "`{ x = 1, y = 2 }` (at 14..14)",
       "LBrace Ident With Ident Eq Int Ident Eq Int RBrace Eof"},
      {"seq { yield 1; yield 2 }",
       "unexpected character ';' — write each statement on a line of its own (at 13..13)",
       "Ident LBrace Yield Int Yield Int RBrace Eof"},
      {"\\x -> x", "unexpected character '\\\\' — a lambda is written `fun x -> …` (at 0..0)",
       "Ident Arrow Ident Eof"},
      // A byte-order mark at the very start is skipped, and the first line
      // starts at column 0; anywhere else it is a character.
      {"\xEF\xBB\xBFlet x = 1\nlet y = 2", "", "Let Ident Eq Int Newline Let Ident Eq Int Eof"},
      {"x \xEF\xBB\xBF", "unexpected character '\\u{feff}' (at 2..2)", "Ident Eof"},
      {"\\", "unexpected character '\\\\' (at 0..0)", "Eof"},
      {std::string("x\0y", 3), "unexpected character '\\0' (at 1..1)", "Ident Ident Eof"},
      {"\v", "unexpected character '\\u{b}' (at 0..0)", "Eof"},
      {"\x7f", "unexpected character '\\u{7f}' (at 0..0)", "Eof"},
      {"\xC3\xA9x", "unexpected character '\xC3\xA9' (at 0..0)", "Ident Eof"},
      {"$\xF0\x9F\x98\x80 ~", "unexpected character '$' (at 0..0)\nunexpected character '\xF0\x9F\x98\x80' (at 1..1)\nunexpected character '~' (at 6..6)", "Eof"},
      {"\xE2\x80\x8B", "unexpected character '\\u{200b}' (at 0..0)", "Eof"},
      {"\xE3\x80\x80", "unexpected character '\\u{3000}' (at 0..0)", "Eof"},
      {"\xFF\x80 a", "unexpected character '\xEF\xBF\xBD' (at 0..0)", "Ident Eof"},
      {"\x80\x80" "a", "unexpected character '\xEF\xBF\xBD' (at 0..0)", "Ident Eof"},
      // Integers.
      {"0x", "invalid integer literal (at 0..2)", "Eof"},
      {"0xg", "invalid integer literal (at 0..2)", "Ident Eof"},
      {"0b_1", "invalid integer literal (at 0..2)", "Ident Eof"},
      {"0x8000_0000_0000_0000", "invalid integer literal (at 0..21)", "Eof"},
      {"9223372036854775808 1", "invalid integer literal (at 0..19)", "Int Eof"},
      {"99999999999999999999999", "invalid integer literal (at 0..23)", "Eof"},
      // Unterminated literals run to the end of the text.
      {"x \"abc", "unterminated string literal (at 2..6)", "Ident Eof"},
      {"\"\"\"abc\"\"", "unterminated triple-quoted string literal (at 0..8)", "Eof"},
      {"r\"abc", "unterminated raw string literal (at 0..5)", "Eof"},
      {"r\"\"\"a\"\"", "unterminated raw string literal (at 0..7)", "Eof"},
      {"r\"ab\\", "unterminated raw string literal (at 0..5)", "Eof"},
      // Escapes: the literal is abandoned and lexing resumes inside it.
      {"\"a\\qb\"", "invalid escape sequence (at 2..3)\nunterminated string literal (at 5..6)", "Ident Eof"},
      {"\"a\\", "invalid escape sequence (at 2..3)", "Eof"},
      {"\"\\u{D800}\"", "invalid Unicode code point in `\\u{...}` (at 1..9)\nunterminated string literal (at 9..10)", "Eof"},
      {"\"\\u{110000}\"", "invalid Unicode code point in `\\u{...}` (at 1..11)\nunterminated string literal (at 11..12)", "Eof"},
      {"\"\\u{}\"", "invalid `\\u{...}` escape (at 1..5)\nunterminated string literal (at 5..6)", "Eof"},
      {"\"\\u{100000000}\"", "invalid `\\u{...}` escape (at 1..14)\nunterminated string literal (at 14..15)", "Eof"},
      {"\"\\u{41\"", "expected `}` to close `\\u{...}` (at 1..6)\nunterminated string literal (at 6..7)", "Eof"},
      {"\"\\u{41", "expected `}` to close `\\u{...}` (at 1..6)", "Eof"},
      {"\"\\u41\"", "expected `{` after `\\u` (write `\\u{1F600}`) (at 1..3)\nunterminated string literal (at 5..6)", "Int Eof"},
      {"\"\"\"a\\x\"\"\"", "invalid escape sequence (at 4..5)\nunterminated triple-quoted string literal (at 6..9)", "Ident Eof"},
      // A declaration at the margin while brackets are open: they were left
      // open, and the declaration starts a new line.
      {"let a = (1 +\nlet b = 2", "unclosed `(` (at 8..9)", "Let Ident Eq LParen Int Plus Newline Let Ident Eq Int Eof"},
      {"let a = [(1,\n\ntype T = int", "unclosed `[` (at 8..9)", "Let Ident Eq LBracket LParen Int Comma Newline Type Ident Eq Ident Eof"},
      // Indented, or not a declaration: still inside the brackets.
      {"let a = (1 +\n  let b = 2)", "", "Let Ident Eq LParen Int Plus Let Ident Eq Int RParen Eof"},
      {"let a = (1 +\nb)", "", "Let Ident Eq LParen Int Plus Ident RParen Eof"},
  };
  for (const auto& c : cases) {
    auto out = run(c.src);
    EXPECT_EQ(errors(out), c.errors) << c.src;
    EXPECT_EQ(kinds(out.tokens), c.kinds) << c.src;
  }
}

// A literal abandoned after a newline still counts that newline: later line
// numbers stay right, and a first token on the literal's last line gets its
// column from the newline inside the literal.
TEST(LexErrors, AbandonedMultiLineLiteralsKeepLinesAndColumns) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"x\n\\q\nd",
       "Ident(\"q\") 4..5 @2:1\nNewline 6..6\nIdent(\"d\") 6..7 @3:0\nEof 7..7\n"
       "error: invalid escape sequence (at 3..4)\n"},
      {"f\"x\n}\"\nd",
       "RBrace 4..5 @2:0\nEof 8..8\n"
       "error: single `}` in f-string; write `}}` for a literal brace (at 4..4)\n"
       "error: unterminated string literal (at 5..8)\n"},
      {"f\"\n\\q{a}\"\nd",
       "Ident(\"q\") 4..5 @2:1\nLBrace 5..6\nIdent(\"a\") 6..7 d1\nRBrace 7..8 d1\nEof 11..11\n"
       "error: invalid escape sequence (at 3..4)\n"
       "error: unterminated string literal (at 8..11)\n"},
      {"r\"a\n\nb\" x\n\"\"\"\n\\z\ny",
       "Str(\"a\\n\\nb\") 0..7 @1:0\nIdent(\"x\") 8..9\nNewline 10..10\nIdent(\"z\") 15..16\n"
       "Newline 17..17\nIdent(\"y\") 17..18 @6:0\nEof 18..18\n"
       "error: invalid escape sequence (at 14..15)\n"},
  };
  for (const auto& [src, dump] : cases) EXPECT_EQ(lexer::dump(run(src)), dump) << src;
}

TEST(LexErrors, LexReturnsTheFirstErrorOrAllTokens) {
  auto failed = lexer::lex("a $ b ~");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "unexpected character '$' (at 2..2)");

  auto all = run("a $ b ~");
  EXPECT_EQ(errors(all), "unexpected character '$' (at 2..2)\nunexpected character '~' (at 6..6)");
  EXPECT_EQ(kinds(all.tokens), "Ident Ident Eof");

  auto ok = lexer::lex("  # only a comment\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(lexer::dump_tokens(ok.value()), "Eof 19..19\n");
}

TEST(LexErrors, ErrorIterationClearsTheBlockOpener) {
  auto out = run("a = $\n    b");
  EXPECT_EQ(kinds(out.tokens), "Ident Eq Ident Eof");
  EXPECT_EQ(errors(out), "unexpected character '$' (at 4..4)");
}

TEST(LexErrors, DisplayForm) {
  lexer::LexError e{"invalid integer literal", {3, 7}};
  EXPECT_EQ(e.display(), "invalid integer literal (at 3..7)");
}

}  // namespace
