/*
 * Checks how the lexer turns an f-string into one FStr token whose parts are literal text and
 * holes, where a hole carries its own token list closed by its own Eof. Two table tests run their
 * sources and compare the whole printed result, tokens first and then errors. A third test leaves
 * the tokens aside and reads the separate list of hole positions that the same run returns. The
 * last two build sources with thousands of nested f-strings and look at the first error, which
 * covers the nesting limit and the stack used while searching for the end of a hole.
 */
#include <gtest/gtest.h>

#include "lex_test_util.h"
#include "testlib/small_stack.h"

namespace {

using lexer_test::errors;
using lexer_test::run;

struct FStrCase {
  const char* name;
  // Spans in the dump count the bytes left after C++ has read its own escapes: `f"a\tb"` with a
  // backslash and a `t` is 7 bytes long, hence FStr 0..7.
  std::string src;
  std::string dump;    // tokens and errors (lexer::dump)
};

// A trailing `=` makes a hole print its own text: `{x=}` yields the literal `x=` and then a hole
// whose Eof stands at the `=`, not at the brace. `{a==}` ends in a comparison and `{=}` has
// nothing before the sign, so both keep it as a token.
TEST(FStrings, PartsAndHoles) {
  // Two ways of counting meet inside a hole. Spans are offsets in the whole source, even in a
  // nested f-string, while line and column start afresh after the hole's opening brace: the `g` in
  // `f"x {g({1})} y"` is at 5..6 but shows @1:0. Depth starts afresh too, at d1, even when the
  // FStr itself already sits at d1.
  const std::vector<FStrCase> cases = {
      {"empty", "f\"\"", "FStr 0..3 @1:0\nEof 3..3\n"},
      {"literal only with escapes", "f\"a\\tb\"", "FStr 0..7 @1:0\n  Lit(\"a\\tb\")\nEof 7..7\n"},
      {"doubled braces", "f\"{{}}\"", "FStr 0..7 @1:0\n  Lit(\"{}\")\nEof 7..7\n"},
      {"two holes, no literal between",
       "f\"{a}{b}\"",
       "FStr 0..9 @1:0\n  Hole\n    Ident(\"a\") 3..4 @1:0 d1\n    Eof 4..4 d1\n"
       "  Hole\n    Ident(\"b\") 6..7 @1:0 d1\n    Eof 7..7 d1\nEof 9..9\n"},
      {"literal around a hole with nesting",
       "f\"x {g({1})} y\"",
       "FStr 0..15 @1:0\n  Lit(\"x \")\n  Hole\n    Ident(\"g\") 5..6 @1:0 d1\n    LParen 6..7 d1\n"
       "    LBrace 7..8 d2\n    Int(1) 8..9 d3\n    RBrace 9..10 d3\n    RParen 10..11 d2\n"
       "    Eof 11..11 d1\n  Lit(\" y\")\nEof 15..15\n"},
      {"debug form", "f\"{x=}\"",
       "FStr 0..7 @1:0\n  Lit(\"x=\")\n  Hole\n    Ident(\"x\") 3..4 @1:0 d1\n    Eof 4..4 d1\nEof 7..7\n"},
      {"debug form with blanks keeps them in the literal", "f\"{ total = }\"",
       "FStr 0..14 @1:0\n  Lit(\" total = \")\n  Hole\n    Ident(\"total\") 4..9 @1:1 d1\n"
       "    Eof 10..10 d1\nEof 14..14\n"},
      {"comparison at the end is not debug form", "f\"{a==}\"",
       "FStr 0..8 @1:0\n  Hole\n    Ident(\"a\") 3..4 @1:0 d1\n    EqEq 4..6 d1\n    Eof 6..6 d1\nEof 8..8\n"},
      {"lone = is not debug form", "f\"{=}\"",
       "FStr 0..6 @1:0\n  Hole\n    Eq 3..4 @1:0 d1\n    Eof 4..4 d1\nEof 6..6\n"},
      {"blank hole", "f\"{ }\"", "FStr 0..6 @1:0\n  Hole\n    Eof 4..4 d1\nEof 6..6\n"},
      {"a string with a brace inside a hole", "f\"{g(\"}\")}\"",
       "FStr 0..11 @1:0\n  Hole\n    Ident(\"g\") 3..4 @1:0 d1\n    LParen 4..5 d1\n"
       "    Str(\"}\") 5..8 d2\n    RParen 8..9 d2\n    Eof 9..9 d1\nEof 11..11\n"},
      {"escaped quote in a hole string", "f\"{\"a\\\"}\"}\"",
       "FStr 0..11 @1:0\n  Hole\n    Str(\"a\\\"}\") 3..9 @1:0 d1\n    Eof 9..9 d1\nEof 11..11\n"},
      {"nested f-string spans point into the source", "f\"{f\"{y}\"}\"",
       "FStr 0..11 @1:0\n  Hole\n    FStr 3..9 @1:0 d1\n      Hole\n        Ident(\"y\") 6..7 @1:0 d1\n"
       "        Eof 7..7 d1\n    Eof 9..9 d1\nEof 11..11\n"},
      {"a nested f-string's hole may hold a string with an escaped quote",
       "f\"{f\"{\"\\\"\"}\"}\"",
       "FStr 0..14 @1:0\n  Hole\n    FStr 3..12 @1:0 d1\n      Hole\n        Str(\"\\\"\") 6..10 @1:0 d1\n"
       "        Eof 10..10 d1\n    Eof 12..12 d1\nEof 14..14\n"},
      {"a nested f-string's hole may hold a closing brace in a string",
       "f\"{f\"{\"}\"}\"}\"",
       "FStr 0..13 @1:0\n  Hole\n    FStr 3..11 @1:0 d1\n      Hole\n        Str(\"}\") 6..9 @1:0 d1\n"
       "        Eof 9..9 d1\n    Eof 11..11 d1\nEof 13..13\n"},
      {"format spec is hole text", "f\"{x:.2f}\"",
       "FStr 0..10 @1:0\n  Hole\n    Ident(\"x\") 3..4 @1:0 d1\n    Colon 4..5 d1\n    Dot 5..6 d1\n"
       "    Int(2) 6..7 d1\n    Ident(\"f\") 7..8 d1\n    Eof 8..8 d1\nEof 10..10\n"},
      {"comment in a hole", "f\"{x # c\n}\"",
       "FStr 0..11 @1:0\n  Hole\n    Ident(\"x\") 3..4 @1:0 d1\n    Eof 9..9 d1\nEof 11..11\n"},
      {"triple f-string with quotes and a multi-line hole", "f\"\"\"a \"q\" {\n  x}\"\"\"",
       "FStr 0..19 @1:0\n  Lit(\"a \\\"q\\\" \")\n  Hole\n    Ident(\"x\") 14..15 @2:2 d1\n"
       "    Eof 15..15 d1\nEof 19..19\n"},
      {"f-string then code", "f\"a\" + 1", "FStr 0..4 @1:0\n  Lit(\"a\")\nPlus 5..6\nInt(1) 7..8\nEof 8..8\n"},
      {"f-string at depth carries the depth", "(f\"{x}\")",
       "LParen 0..1 @1:0\nFStr 1..7 d1\n  Hole\n    Ident(\"x\") 4..5 @1:0 d1\n    Eof 5..5 d1\n"
       "RParen 7..8 d1\nEof 8..8\n"},
  };
  // The dump includes errors, so a case in this table also fails when its tokens are right but an
  // error was reported.
  for (const auto& c : cases) EXPECT_EQ(lexer::dump(run(c.src)), c.dump) << c.name;
}

// An error in the f-string's own structure drops the FStr token, and lexing resumes where the
// error was found or stops at the end of the text. An error among a hole's tokens, such as a stray
// `$`, keeps the FStr and leaves just the bad text out of the hole.
TEST(FStrings, Errors) {
  // One mistake often gives two errors. In `f"{}x"` the first covers the `}` at 3..4 and lexing
  // resumes at 4, so `x` becomes an identifier and the old closing quote at 5 opens a new string
  // that has no end.
  const std::vector<FStrCase> cases = {
      {"unterminated literal text", "f\"abc", "Eof 5..5\nerror: unterminated f-string (at 0..5)\n"},
      {"missing closing brace of a hole", "f\"a{x", "Eof 5..5\nerror: unterminated f-string (missing `}`) (at 0..5)\n"},
      {"unterminated string in a hole", "f\"{\"ab}",
       "Eof 7..7\nerror: unterminated string literal in f-string (at 3..7)\n"},
      {"empty hole resumes after the brace", "f\"{}x\"",
       "Ident(\"x\") 4..5 @1:4\nEof 6..6\nerror: empty f-string hole `{}` (at 3..4)\n"
       "error: unterminated string literal (at 5..6)\n"},
      {"single closing brace resumes at the brace", "f\"a}\"",
       "RBrace 3..4 @1:3\nEof 5..5\nerror: single `}` in f-string; write `}}` for a literal brace (at 3..3)\n"
       "error: unterminated string literal (at 4..5)\n"},
      {"escape error abandons the f-string", "f\"\\q{x}\"",
       "Ident(\"q\") 3..4 @1:3\nLBrace 4..5\nIdent(\"x\") 5..6 d1\nRBrace 6..7 d1\nEof 8..8\n"
       "error: invalid escape sequence (at 2..3)\nerror: unterminated string literal (at 7..8)\n"},
      {"errors inside a hole keep the f-string", "f\"{a $ b}\" c",
       "FStr 0..10 @1:0\n  Hole\n    Ident(\"a\") 3..4 @1:0 d1\n    Ident(\"b\") 7..8 d1\n    Eof 8..8 d1\n"
       "Ident(\"c\") 11..12\nEof 12..12\nerror: unexpected character '$' (at 5..5)\n"},
      {"hole errors come before later errors", "f\"{0x}\" $",
       "FStr 0..7 @1:0\n  Hole\n    Eof 5..5 d1\nEof 9..9\nerror: invalid integer literal (at 3..5)\n"
       "error: unexpected character '$' (at 8..8)\n"},
      {"nested hole errors are shifted at every level", "f\"{f\"{ ~ }\"}\"",
       "FStr 0..13 @1:0\n  Hole\n    FStr 3..11 @1:0 d1\n      Hole\n        Eof 9..9 d1\n"
       "    Eof 11..11 d1\nEof 13..13\nerror: unexpected character '~' (at 7..7)\n"},
  };
  // Comparing the whole dump also fixes the order of errors: in `f"{0x}" $` the one from the hole
  // at 3..5 must precede the one at 8..8.
  for (const auto& c : cases) EXPECT_EQ(lexer::dump(run(c.src)), c.dump) << c.name;
}

// The holes as read, each `open..close`, with `=` and its offset where the
// hole prints its own text: blanks around the `=` include line breaks and
// form feeds, a string inside a hole does not end it, and holes of nested
// f-strings follow the hole that holds them.
TEST(FStrings, HolesAreReportedWithTheirSelfPrintingEquals) {
  struct Case {
    std::string src;
    // The two offsets are those of the braces themselves: in `f"{a}{b=}"` the second hole is 5..8,
    // with its `=` at 7.
    std::string holes;
  };
  // Only a lone `=` at the end of the hole counts. In `f"{a == b}{a != b=}"` the first hole
  // reports none, and the second reports 17, not the `=` of `!=` at 14.
  const std::vector<Case> cases = {
      {"f\"{a}{b=}\"", "2..4 5..8=7"},
      {"f\"{x\n=}\"", "2..6=5"},
      {"f\"{x=\r}\" f\"{x=\f}\"", "2..6=4 11..15=13"},
      {"f\"{g x \"}\"=}\"", "2..11=10"},
      {"f\"{a == b}{a != b=}\"", "2..9 10..18=17"},
      {"f\"{f\"{x}\"=}\"", "2..10=9 5..7"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // `holes` is a data member, so if `run` returns by value the loop's reference keeps the whole
    // temporary result alive until the last hole is read.
    for (const lexer::FStringHole& hole : run(c.src).holes) {
      if (!shown.empty()) shown += ' ';
      shown += std::to_string(hole.open) + ".." + std::to_string(hole.close);
      if (hole.equals) shown += "=" + std::to_string(*hole.equals);
    }
    EXPECT_EQ(shown, c.holes) << c.src;
  }
}

// The 5000 levels are properly closed, so the nesting limit is the only thing wrong with the
// source. The run must still end normally, with an Eof as its last token.
TEST(FStrings, DeepNestingIsRejectedWithoutExhaustingTheStack) {
  // f"{f"{f"{ ... }"}"}" nested far past any real program.
  const int levels = 5000;
  std::string src;
  for (int i = 0; i < levels; ++i) src += "f\"{";
  src += "x";
  for (int i = 0; i < levels; ++i) src += "}\"";
  auto out = run(src);
  ASSERT_FALSE(out.errors.empty());
  EXPECT_EQ(out.errors.front().message, "f-strings are nested too deeply (more than 100 levels)");
  EXPECT_EQ(out.tokens.back().kind(), lexer::token::Kind::Eof);
}

// 512 KB shared by 20,000 levels is about 26 bytes a level, too little for a search that makes a
// nested call for each one.
TEST(FStrings, TheSearchForAHoleEndKeepsItsOwnStack) {
  // Finding where the outermost hole ends passes every nested f-string and
  // its holes, 20,000 levels of them, on a thread of 512 KB of stack.
  const int levels = 20000;
  std::string src;
  for (int i = 0; i < levels; ++i) src += "f\"{";
  src += "x";
  for (int i = 0; i < levels; ++i) src += "}\"";
  testing_support::on_small_stack(1 << 19, [&] {
    auto out = run(src);
    // A failed ASSERT returns from the lambda alone, which protects the `front()` below it; the
    // second half of the test still runs.
    ASSERT_FALSE(out.errors.empty());
    EXPECT_EQ(out.errors.front().message, "f-strings are nested too deeply (more than 100 levels)");
  });
  // An unterminated string deep inside is reported at the outermost string
  // that holds it; a missing `}` at the f-string itself.
  std::string open;
  for (int i = 0; i < 3000; ++i) open += "f\"{";
  testing_support::on_small_stack(1 << 19, [&] {
    auto out = run(open + "x");
    ASSERT_FALSE(out.errors.empty());
    // Nothing closes the 3000 levels, so the search for the end of the first hole fails, and this
    // error comes first instead of the one about nesting.
    EXPECT_EQ(out.errors.front().message, "unterminated string literal in f-string");
    EXPECT_EQ(out.errors.front().span.start, 4u);  // the quote of the second f-string
  });
}

}  // namespace
