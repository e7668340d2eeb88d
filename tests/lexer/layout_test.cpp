/*
 * Checks how line breaks and indentation become Indent, Dedent and Newline tokens, and when a line
 * break produces none because the line continues the one before. The first table compares just the
 * sequence of token kinds, which keeps its many small layout rules readable. The second compares
 * full token dumps, where offsets, line starts and bracket depths matter. Both run a source once,
 * then check the tokens and the absence of errors separately.
 */
#include <gtest/gtest.h>

#include "lex_test_util.h"

namespace {

using lexer_test::kinds;
using lexer_test::run;

struct KindsCase {
  const char* name;
  std::string src;
  // Kinds are separated by single spaces and end with Eof. Layout tokens are listed like the
  // others, so a missing Newline in this text is itself the claim that a line continues.
  std::string kinds;
};

// A line deeper than its block opens a new one when the line before ended in an opener such as
// `=`, `then`, `->` or `:`. In the case of the intermediate level the open columns are 0, 4 and 8.
// `d` at column 6 closes the block at 8 with a Dedent but is still deeper than 4, so it continues
// without a Newline. `e` at 0 closes the block at 4 and, being level with the base, gets a Dedent
// and a Newline.
TEST(Layout, TokenKinds) {
  // The first token's column is the base, so after `    a` a plain `c` at column 0 merely
  // continues. A `let` there sets the base anew instead, and the earlier lines become a block: the
  // Indent before the first token then depends on a line further down. At block level a
  // continuation word must match as a whole, so `or b` continues but `orelse` starts a statement,
  // and a lone `_` continues while `_x`, `__` and `_1` do not. `in` continues even though its kind
  // is Ident.
  const std::vector<KindsCase> cases = {
      {"block then dedent to base", "let f x =\n    x + 1\nlet y = 2",
       "Let Ident Ident Eq Indent Ident Plus Int Dedent Newline Let Ident Eq Int Eof"},
      {"deeper line without opener continues", "let x = 1\n    + 2", "Let Ident Eq Int Plus Int Eof"},
      {"opener followed by a token opens nothing", "let x = y\n    z", "Let Ident Eq Ident Ident Eof"},
      {"if then else blocks", "if a then\n    b\nelse\n    c",
       "If Ident Then Indent Ident Dedent Else Indent Ident Dedent Eof"},
      {"arrow and colon open blocks", "match x:\n    case 1 ->\n        y",
       "Match Ident Colon Indent Case Int Arrow Indent Ident Dedent Dedent Eof"},
      {"dedent to an intermediate level", "a =\n    b =\n        c\n      d\ne",
       "Ident Eq Indent Ident Eq Indent Ident Dedent Ident Dedent Newline Ident Eof"},
      {"two blocks open at the end", "a =\n  b =\n    c\n",
       "Ident Eq Indent Ident Eq Indent Ident Dedent Dedent Eof"},
      {"first token sets the base column", "    a\n    b\nc", "Ident Newline Ident Ident Eof"},
      // Declarations out of place at the top level: the indented lines are a
      // block of their own, which the parser reports.
      {"a declaration less indented than the first line sets the base anew",
       "    a\n    b\nlet c = 1\nd", "Indent Ident Newline Ident Dedent Newline Let Ident Eq Int Newline Ident Eof"},
      {"a declaration indented with no opener above it opens a block",
       "a\n    let b = 1\n    b\nc", "Ident Indent Let Ident Eq Int Newline Ident Dedent Newline Ident Eof"},
      {"a declaration indented inside a block continues", "a =\n    b\n        let c\n    d",
       "Ident Eq Indent Ident Let Ident Newline Ident Dedent Eof"},
      {"blank and comment lines are skipped", "a\n\n   # note\n\nb  # tail\n", "Ident Newline Ident Eof"},
      {"empty text", "", "Eof"},
      {"only comments and blanks", "  # one\n\n\t# two\n", "Eof"},
      {"no layout inside brackets", "f (a,\n  b\n)\ng", "Ident LParen Ident Comma Ident RParen Newline Ident Eof"},
      {"opener inside brackets opens nothing", "(a =\n    b)", "LParen Ident Eq Ident RParen Eof"},
      {"carriage returns are blanks", "a =\r\n    b\r\nc\r\n", "Ident Eq Indent Ident Dedent Newline Ident Eof"},
      {"a lone carriage return ends a line", "a =\r    b\rc\r", "Ident Eq Indent Ident Dedent Newline Ident Eof"},
      {"tab counts one column", "a =\n\tb\n\tc", "Ident Eq Indent Ident Newline Ident Dedent Eof"},
      {"opener after a multi-line string", "x = \"\"\"a\nb\"\"\" =\n  y", "Ident Eq Str Eq Indent Ident Dedent Eof"},
      // Continuation test on the first byte / word of a line at block level.
      {"pipe continues", "a\n|> f", "Ident PipeRight Ident Eof"},
      {"dot continues", "a\n.b", "Ident Dot Ident Eof"},
      {"closing paren continues", "a\n)", "Ident RParen Eof"},
      {"or continues", "a\nor b", "Ident Or Ident Eof"},
      {"and continues", "a\nand b", "Ident And Ident Eof"},
      {"in continues", "a\nin b", "Ident Ident Ident Eof"},
      {"then continues", "a\nthen b", "Ident Then Ident Eof"},
      {"else continues", "a\nelse b", "Ident Else Ident Eof"},
      {"elif continues", "a\nelif b", "Ident Elif Ident Eof"},
      {"with continues", "a\nwith b", "Ident With Ident Eof"},
      {"underscore continues", "a\n_", "Ident Underscore Eof"},
      {"underscore before a bracket continues", "a\n_(b)", "Ident Underscore LParen Ident RParen Eof"},
      {"underscore-led identifier starts a statement", "a\n_x", "Ident Newline Ident Eof"},
      {"double underscore starts a statement", "a\n__", "Ident Newline Ident Eof"},
      {"underscore and digit start a statement", "a\n_1", "Ident Newline Ident Eof"},
      {"underscore-led name at block level", "f =\n    let _x = 5\n    _x",
       "Ident Eq Indent Let Ident Eq Int Newline Ident Dedent Eof"},
      {"hole starts a statement", "a\n?", "Ident Newline Question Eof"},
      {"named hole starts a statement", "a\n?h", "Ident Newline Question Eof"},
      {"orelse starts a statement", "a\norelse", "Ident Newline Ident Eof"},
      {"identifier starts a statement", "a\nx", "Ident Newline Ident Eof"},
      {"keyword starts a statement", "a\nlet", "Ident Newline Let Eof"},
      {"f-string starts a statement", "a\nf\"s\"", "Ident Newline FStr Eof"},
      {"raw string starts a statement", "a\nr\"s\"", "Ident Newline Str Eof"},
      {"paren starts a statement", "a\n(b)", "Ident Newline LParen Ident RParen Eof"},
      {"bracket starts a statement", "a\n[b]", "Ident Newline LBracket Ident RBracket Eof"},
      {"brace starts a statement", "a\n{b}", "Ident Newline LBrace Ident RBrace Eof"},
      {"string starts a statement", "a\n\"s\"", "Ident Newline Str Eof"},
      {"digit starts a statement", "a\n1", "Ident Newline Int Eof"},
      {"doc comment starts a statement", "a\n## d\nb", "Ident Newline DocComment Newline Ident Eof"},
      {"after a dedent a continuation word gives no newline", "a =\n    b\nelse", "Ident Eq Indent Ident Dedent Else Eof"},
  };
  // EXPECT, unlike ASSERT, lets the loop go on after a mismatch, so one run lists the failing
  // cases by name.
  for (const auto& c : cases) {
    auto out = run(c.src);
    EXPECT_EQ(kinds(out.tokens), c.kinds) << c.name;
    // Kinds alone would not show that a character was dropped with an error, so the error text
    // must be empty too.
    EXPECT_EQ(lexer_test::errors(out), "") << c.name;
  }
}

// Has the same shape as KindsCase, but the expected text describes one token per line and pins its
// position as well as its kind.
struct DumpCase {
  const char* name;
  std::string src;
  // A line holds the kind, the span as start..end with the end excluded, `@line:column` on the
  // first token of a physical line, and `dN` for the bracket depth, left out when it is 0. Lines
  // count from 1 and columns from 0. An opening bracket shows the depth outside it and its closing
  // bracket the depth inside: in `(a` the LParen has no mark and `a` has d1.
  std::string dump;
};

// Full dumps where spans, line starts and depths are the point.
TEST(Layout, SpansLineStartsAndDepths) {
  // Newlines inside a literal count towards later line numbers: in the case with a string `"a`,
  // line break, `b"`, the `d` after the next break is @3:0, while `c` has no line start because
  // the string began before it. Dedents at the end sit at the end of the text, 9..9 for `a =` with
  // `b` and a blank line below, not right after `b` at 7. `##` gives a DocComment at column 0
  // outside brackets; its text loses one leading space and the trailing blanks, but its span keeps
  // them, 0..10 for `##  note  `.
  const std::vector<DumpCase> cases = {
      {"layout tokens are zero-width at the line's first token", "let f x =\n    x\nlet y = 2",
       "Let 0..3 @1:0\nIdent(\"f\") 4..5\nIdent(\"x\") 6..7\nEq 8..9\nIndent 14..14\n"
       "Ident(\"x\") 14..15 @2:4\nDedent 16..16\nNewline 16..16\nLet 16..19 @3:0\n"
       "Ident(\"y\") 20..21\nEq 22..23\nInt(2) 24..25\nEof 25..25\n"},
      {"brackets: depths and a line start on each physical line", "f (a,\n  [b]\n)",
       "Ident(\"f\") 0..1 @1:0\nLParen 2..3\nIdent(\"a\") 3..4 d1\nComma 4..5 d1\n"
       "LBracket 8..9 @2:2 d1\nIdent(\"b\") 9..10 d2\nRBracket 10..11 d2\nRParen 12..13 @3:0 d1\n"
       "Eof 13..13\n"},
      {"unmatched closing bracket keeps depth 0", ") x", "RParen 0..1 @1:0\nIdent(\"x\") 2..3\nEof 3..3\n"},
      {"end-of-text dedents and eof sit at the end", "a =\n  b\n\n",
       "Ident(\"a\") 0..1 @1:0\nEq 2..3\nIndent 6..6\nIdent(\"b\") 6..7 @2:2\nDedent 9..9\nEof 9..9\n"},
      {"eof carries the depth of open brackets", "(a", "LParen 0..1 @1:0\nIdent(\"a\") 1..2 d1\nEof 2..2 d1\n"},
      {"empty text", "", "Eof 0..0\n"},
      {"comments only: eof at the end", "# c\n  ", "Eof 6..6\n"},
      {"first token after blank lines gets its real line", "\n\n  x", "Ident(\"x\") 4..5 @3:2\nEof 5..5\n"},
      {"token after a multi-line string has no line start", "\"a\nb\" c\nd",
       "Str(\"a\\nb\") 0..5 @1:0\nIdent(\"c\") 6..7\nNewline 8..8\nIdent(\"d\") 8..9 @3:0\nEof 9..9\n"},
      // Newlines inside raw, triple-quoted and f-string literals count too.
      {"lines after a multi-line raw string", "r\"a\n\nb\"\nd",
       "Str(\"a\\n\\nb\") 0..7 @1:0\nNewline 8..8\nIdent(\"d\") 8..9 @4:0\nEof 9..9\n"},
      {"lines after a multi-line triple-quoted string", "\"\"\"\n\"\"\"\nd",
       "Str(\"\\n\") 0..7 @1:0\nNewline 8..8\nIdent(\"d\") 8..9 @3:0\nEof 9..9\n"},
      {"lines after a multi-line f-string with a hole", "f\"a\n{x}\n\"\nd",
       "FStr 0..9 @1:0\n  Lit(\"a\\n\")\n  Hole\n    Ident(\"x\") 5..6 @1:0 d1\n    Eof 6..6 d1\n"
       "  Lit(\"\\n\")\nNewline 10..10\nIdent(\"d\") 10..11 @4:0\nEof 11..11\n"},
      {"doc comment text and span", "##  note  \nlet",
       "DocComment(\" note\") 0..10 @1:0\nNewline 11..11\nLet 11..14 @2:0\nEof 14..14\n"},
      {"doc comment trailing unicode white space", "## a b\xe3\x80\x80\xc2\xa0 \n",
       "DocComment(\"a b\") 0..12 @1:0\nEof 13..13\n"},
      {"doc comment without space and at the end of the text", "##x", "DocComment(\"x\") 0..3 @1:0\nEof 3..3\n"},
      {"indented doc comment is a comment", "a\n    ## note\nb", "Ident(\"a\") 0..1 @1:0\nNewline 14..14\nIdent(\"b\") 14..15 @3:0\nEof 15..15\n"},
      {"doc comment inside brackets is a comment", "(\n## x\n)",
       "LParen 0..1 @1:0\nRParen 7..8 @3:0 d1\nEof 8..8\n"},
      {"doc comment after a token on its line is a comment", "a ## x\nb",
       "Ident(\"a\") 0..1 @1:0\nNewline 7..7\nIdent(\"b\") 7..8 @2:0\nEof 8..8\n"},
  };
  for (const auto& c : cases) {
    // The result is kept in a local because the tokens and the errors of the same run are both
    // checked below.
    auto out = run(c.src);
    EXPECT_EQ(lexer::dump_tokens(out.tokens), c.dump) << c.name;
    // `dump_tokens` is given the tokens alone, so an error would not show in the comparison above
    // and needs this check of its own.
    EXPECT_TRUE(out.errors.empty()) << c.name;
  }
}

}  // namespace
