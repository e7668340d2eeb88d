// parse_recover: every item that parses is kept, each failing item yields one
// error and is dropped, and parsing resumes after the failing statement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.h"
#include "parse_dump.h"
#include "parser/parser.h"

namespace parse_test {
namespace {

struct RecoverCase {
  std::string src;
  std::string result;  // the items, then one "error: …" line per error
};

TEST(ParseRecover, Resynchronisation) {
  std::vector<RecoverCase> cases = {
      {"", ""},
      {"let a = 1\nlet b = 2", "(let a 1)\n(let b 2)"},
      // A failing item between two good ones.
      {"let a = 1\nlet b = )\nlet c = 3",
       "(let a 1)\n(let c 3)\nerror: expected an expression, found `)` (at 18..19)"},
      // Nothing consumed: the offending token itself is skipped.
      {") let a = 1\nlet b = 2", "(let b 2)\nerror: expected an expression, found `)` (at 0..1)"},
      // The rest of the statement is skipped, an indented block inside it included.
      {"let f = ) + if c then\n        a\n    else b\nlet ok = 1",
       "(let ok 1)\nerror: expected an expression, found `)` (at 8..9)"},
      // An error inside an indented body: the body's later lines become items
      // of their own, and the body's closing Dedent is one more error.
      {"let f x =\n    let y = )\n    y + 1\nlet g = 2",
       "(+ y 1)\n(let g 2)\n"
       "error: expected an expression, found `)` (at 22..23)\n"
       "error: expected an expression, found end of block (at 34..34)"},
      {"let f =\n    match x:\n        case 1: )\n        case 2: 3\nlet g = 1",
       "(let g 1)\n"
       "error: expected an expression, found `)` (at 37..38)\n"
       "error: expected an expression, found `case` (at 47..51)"},
      // Errors at the end of input.
      {"let a = 1\nlet x =",
       "(let a 1)\nerror: expected an expression, found end of input (at 17..17)"},
      {"seq {", "error: unterminated computation expression, found end of input (at 5..5)"},
      // The doc comment of a failing item is dropped with it; later docs attach normally.
      {"## lost\nlet a = )\n## kept\nlet b = 1",
       "(doc \"kept\") (let b 1)\nerror: expected an expression, found `)` (at 16..17)"},
      // Explicit errors recover the same way.
      {"let rec f x = x\nlet y = 1",
       "(let y 1)\nerror: `rec` is not a keyword in Orvel — a `let` function is already "
       "recursive in its own body, so drop `rec` (write `let f x = …`) (at 4..7)"},
      {"1 +\n2 +\n3",
       "3\nerror: expected an expression, found end of statement (at 4..4)\n"
       "error: expected an expression, found end of statement (at 8..8)"},
      // A function's head commented out: its body's lines are one error where
      // they stand, and the items at the margin after them parse as ever.
      {"let a = 1\n#let f0 x =\n    let y = x + 1\n    y * 2\nlet f1 x =\n    x\nlet f2 = 2",
       "(let a 1)\n(let f1 [x] x)\n(let f2 2)\n"
       "error: expected an item, found start of an indented block — no line above it opens a block; restore the line that should open it, or unindent these lines "
       "(at 26..26)"},
      {"#let f0 x =\n    let y = x + 1\n    y * 2\nlet f1 x =\n    x\nlet f2 = 2",
       "(let f1 [x] x)\n(let f2 2)\nerror: expected an item, found start of an indented block — no line above it opens a block; restore the line that should open it, or unindent these lines (at 16..16)"},
  };
  for (const auto& c : cases) EXPECT_EQ(recover_dump(c.src), c.result) << "source:\n" << c.src;
}

TEST(ParseRecover, AgreesWithParseOnValidInput) {
  const std::string src =
      "type T = A | B\nlet f x =\n    match x:\n        case A: 1\n        case B: 2\nf A\n";
  auto strict = parser::parse(lexer::lex(src).value());
  ASSERT_TRUE(strict.ok());
  auto tolerant = parser::parse_recover(lexer::lex(src).value());
  EXPECT_TRUE(tolerant.errors.empty());
  EXPECT_TRUE(tolerant.module == strict.value());
}

// A language server lexes and parses every edit into the lists of the one
// before: whatever those lists held (longer or shorter, owned texts, f-string
// holes, syntax errors), the tokens, the tree and the errors are a fresh
// run's.
TEST(ParseRecover, ReusedListsGiveWhatFreshOnesGive) {
  const std::vector<std::string> texts = {
      "let greeting = \"tab\\there\"\nlet shown = f\"{greeting} and {1 + 2}\"\n"
      "type T = A | B\nlet f x =\n    match x:\n        case A: 1\n        case B: 2\n",
      "let a = 1",
      "let a = )\nlet b = [1, 2\nlet c = \"unterminated\n",
      "",
      "let long_identifier_name_that_is_not_inline = 1\n"
      "let f x =\n    let y = x + long_identifier_name_that_is_not_inline\n    y * 2\nf 3\n",
  };
  for (const std::string& before : texts) {
    for (const std::string& text : texts) {
      lexer::LexOutput old_lexed = lexer::Lexer(before).run();
      parser::Recovered old = parser::parse_recover(std::move(old_lexed.tokens));
      // The spent token list comes back emptied; refill it as a stale list.
      std::vector<lexer::token::Token> stale_tokens = lexer::Lexer(before).run().tokens;
      EXPECT_TRUE(old.spent_tokens.empty());

      lexer::LexOutput fresh_lexed = lexer::Lexer(text).run();
      lexer::LexOutput reused_lexed = lexer::Lexer(text, std::move(stale_tokens)).run();
      EXPECT_TRUE(reused_lexed.tokens == fresh_lexed.tokens) << before << "\n-> " << text;
      EXPECT_EQ(reused_lexed.errors, fresh_lexed.errors) << before << "\n-> " << text;

      parser::Recovered fresh = parser::parse_recover(std::move(fresh_lexed.tokens));
      parser::Recovered reused =
          parser::parse_recover(std::move(reused_lexed.tokens), std::move(old.module.items));
      EXPECT_TRUE(reused.module == fresh.module) << before << "\n-> " << text;
      EXPECT_EQ(reused.errors, fresh.errors) << before << "\n-> " << text;
    }
  }
}

TEST(ParseRecover, ParseStopsAtFirstOfTheSameErrors) {
  const std::string src = "let a = )\nlet b = ]\nlet c = 1";
  auto tolerant = parser::parse_recover(lexer::lex(src).value());
  ASSERT_EQ(tolerant.errors.size(), 2u);
  auto strict = parser::parse(lexer::lex(src).value());
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error(), tolerant.errors[0]);
  EXPECT_EQ(tolerant.errors[1].display(), "expected an expression, found `]` (at 18..19)");
}

TEST(ParseRecover, TokensFromALexerWithErrors) {
  // The tolerant lexer drops the bad character; the parser goes on with the rest.
  auto lexed = lexer::Lexer("let a = 1 $ 2\nlet b = ;\nlet c = 3").run();
  ASSERT_EQ(lexed.errors.size(), 2u);
  auto out = parser::parse_recover(std::move(lexed.tokens));
  EXPECT_EQ(dump(out.module), "(let a (app 1 2))\n(let c 3)");
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].display(), "expected an expression, found end of statement (at 24..24)");
}

}  // namespace
}  // namespace parse_test
