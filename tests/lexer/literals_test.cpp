/*
 * Checks how the lexer turns source text into tokens: number values, decoded strings, words,
 * operators, and where a token's text is stored. Most tests are tables whose rows pair a source
 * with the tokens it must yield; expect_tokens lexes the source and compares payloads and byte
 * spans, so a new case is usually one more row. The operator test compares kind names instead of
 * spans. The storage test looks at the address of the text, so its source string must stay alive
 * and in place while the tokens are read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lex_test_util.h"

namespace {

using lexer::token::Kind;
using lexer::token::Tok;
using lexer::token::Token;
using lexer_test::run;

// Compares the non-layout tokens before Eof with the expected Toks and spans.
struct TokCase {
  // Spans are half-open byte offsets into this string: in `0xff 0XaB` the second number covers 5
  // up to 9, and the space at 4 belongs to no token.
  std::string src;
  // Rows leave out the closing Eof, which expect_tokens accounts for itself.
  std::vector<std::pair<Tok, lexer::token::Span>> expected;
};

void expect_tokens(const TokCase& c) {
  auto out = run(c.src);
  EXPECT_TRUE(out.errors.empty()) << c.src << ": " << lexer_test::errors(out);
  // The one extra token is the Eof. This check must be fatal because the loop below indexes
  // out.tokens by the expected count; it returns from this function only, so the caller's loop
  // still goes on to its next row.
  ASSERT_EQ(out.tokens.size(), c.expected.size() + 1) << c.src << "\n" << lexer::dump_tokens(out.tokens);
  for (size_t i = 0; i < c.expected.size(); ++i) {
    // Tok equality covers kind and payload, so a float 1.0 does not pass for an integer 1.
    EXPECT_EQ(out.tokens[i].tok, c.expected[i].first)
        << c.src << " token " << i << ": " << lexer::token::debug(out.tokens[i]);
    EXPECT_EQ(out.tokens[i].span, c.expected[i].second) << c.src << " token " << i;
  }
  EXPECT_EQ(out.tokens.back().kind(), Kind::Eof);
}

// The longest prefix that forms a number is taken and the rest is lexed anew, without an error. In
// `0b102` the binary digits stop before the last 2: 0b10 gives 2 over 0..4, then a decimal 2
// follows at 4..5. An underscore counts only between digits and an exponent only when it has
// digits, so `1e+x` becomes 1, e, + and x. Leading zeros stay decimal, and values beyond a
// double's range turn into infinity or zero.
TEST(Numbers, Values) {
  const std::vector<TokCase> cases = {
      {"0", {{Tok::int_lit(0), {0, 1}}}},
      {"0123", {{Tok::int_lit(123), {0, 4}}}},
      {"1_000_000", {{Tok::int_lit(1000000), {0, 9}}}},
      {"9223372036854775807", {{Tok::int_lit(INT64_MAX), {0, 19}}}},
      {"0x7FFF_FFFF_FFFF_FFFF", {{Tok::int_lit(INT64_MAX), {0, 21}}}},
      {"0xff 0XaB", {{Tok::int_lit(255), {0, 4}}, {Tok::int_lit(171), {5, 9}}}},
      {"0o17 0O7", {{Tok::int_lit(15), {0, 4}}, {Tok::int_lit(7), {5, 8}}}},
      {"0b1010_0101", {{Tok::int_lit(0xA5), {0, 11}}}},
      {"0b102", {{Tok::int_lit(2), {0, 4}}, {Tok::int_lit(2), {4, 5}}}},
      {"0o78", {{Tok::int_lit(7), {0, 3}}, {Tok::int_lit(8), {3, 4}}}},
      {"1__0", {{Tok::int_lit(1), {0, 1}}, {Tok::ident("__0"), {1, 4}}}},
      {"1_", {{Tok::int_lit(1), {0, 1}}, {Tok(Kind::Underscore), {1, 2}}}},
      {"1.x", {{Tok::int_lit(1), {0, 1}}, {Tok(Kind::Dot), {1, 2}}, {Tok::ident("x"), {2, 3}}}},
      {"1..2", {{Tok::int_lit(1), {0, 1}}, {Tok(Kind::Dot), {1, 2}}, {Tok(Kind::Dot), {2, 3}}, {Tok::int_lit(2), {3, 4}}}},
      {"1.5", {{Tok::float_lit(1.5), {0, 3}}}},
      {"3.141_592", {{Tok::float_lit(3.141592), {0, 9}}}},
      {"1e5", {{Tok::float_lit(1e5), {0, 3}}}},
      {"2.5E-3", {{Tok::float_lit(2.5e-3), {0, 6}}}},
      {"1e+2", {{Tok::float_lit(100.0), {0, 4}}}},
      {"1e", {{Tok::int_lit(1), {0, 1}}, {Tok::ident("e"), {1, 2}}}},
      {"1e+x", {{Tok::int_lit(1), {0, 1}}, {Tok::ident("e"), {1, 2}}, {Tok(Kind::Plus), {2, 3}}, {Tok::ident("x"), {3, 4}}}},
      {"0.1", {{Tok::float_lit(0.1), {0, 3}}}},
      {"1e400", {{Tok::float_lit(std::numeric_limits<double>::infinity()), {0, 5}}}},
      {"1e-400", {{Tok::float_lit(0.0), {0, 6}}}},
      {"4.9e-324", {{Tok::float_lit(4.9e-324), {0, 8}}}},
      // Correct rounding at the top of the range: just below the halfway point.
      {"1.7976931348623157e308", {{Tok::float_lit(std::numeric_limits<double>::max()), {0, 22}}}},
      {"0.000001e314", {{Tok::float_lit(1e308), {0, 12}}}},
      {"-1", {{Tok(Kind::Minus), {0, 1}}, {Tok::int_lit(1), {1, 2}}}},
      {"2m", {{Tok::int_lit(2), {0, 1}}, {Tok::ident("m"), {1, 2}}}},
  };
  for (const auto& c : cases) expect_tokens(c);
}

TEST(Numbers, DecimalConversionRoundsCorrectly) {
  // 2^53 + 1 lies halfway between two doubles; ties go to even.
  auto out = run("9007199254740993.0 0.1e1 123456789012345678901234567890.0");
  ASSERT_TRUE(out.errors.empty());
  // These comparisons are exact, so a result one unit off in the last place fails. The third
  // number has 30 digits before its point, more than a 64-bit integer can gather.
  EXPECT_EQ(out.tokens[0].tok.float_value(), 9007199254740992.0);
  EXPECT_EQ(out.tokens[1].tok.float_value(), 1.0);
  EXPECT_EQ(out.tokens[2].tok.float_value(), 1.2345678901234568e29);
}

TEST(Strings, Values) {
  const std::vector<TokCase> cases = {
      {"\"\"", {{Tok::str(""), {0, 2}}}},
      {"\"\" x", {{Tok::str(""), {0, 2}}, {Tok::ident("x"), {3, 4}}}},
      {"\"a b\"", {{Tok::str("a b"), {0, 5}}}},
      {R"("\" \\ \n \r \t")", {{Tok::str("\" \\ \n \r \t"), {0, 16}}}},
      {R"("\u{1F600}")", {{Tok::str("\xF0\x9F\x98\x80"), {0, 11}}}},
      {R"("\u{41}\u{0000e9}")", {{Tok::str("A\xC3\xA9"), {0, 18}}}},
      {"\"h\xC3\xA9\xE2\x82\xAC\"", {{Tok::str("h\xC3\xA9\xE2\x82\xAC"), {0, 8}}}},
      {"\"a\nb\"", {{Tok::str("a\nb"), {0, 5}}}},
      // Malformed UTF-8 becomes U+FFFD without swallowing the closing quote.
      {"\"\xE2\"", {{Tok::str("\xEF\xBF\xBD"), {0, 3}}}},
      {"\"\xC3\xA9\x80z\"", {{Tok::str("\xC3\xA9\xEF\xBF\xBDz"), {0, 6}}}},
      {"\"\"\"a \"quoted\" \"\" b\"\"\"", {{Tok::str("a \"quoted\" \"\" b"), {0, 21}}}},
      {"\"\"\"\n  x\n\"\"\"", {{Tok::str("\n  x\n"), {0, 11}}}},
      {"\"\"\"a\\u{42}\"\"\"", {{Tok::str("aB"), {0, 13}}}},
      {R"(r"a\nb")", {{Tok::str("a\\nb"), {0, 7}}}},
      {R"(r"a\"b")", {{Tok::str("a\\\"b"), {0, 7}}}},
      {R"(r"\\")", {{Tok::str("\\\\"), {0, 5}}}},
      {"r\"\"\"x \"y\" \\\"\"\"\"", {{Tok::str("x \"y\" \\\""), {0, 15}}}},
      {"r\"\"", {{Tok::str(""), {0, 3}}}},
      {"rx\"a\"", {{Tok::ident("rx"), {0, 2}}, {Tok::str("a"), {2, 5}}}},
      // A line break inside a literal reads as a line feed whatever the file
      // uses (CR LF or a lone CR); an escaped `\r` stays a carriage return.
      {"\"\"\"a\r\nb\"\"\"", {{Tok::str("a\nb"), {0, 10}}}},
      {"\"a\r\nb\"", {{Tok::str("a\nb"), {0, 6}}}},
      {"\"\"\"a\rb\r\n\r\nc\"\"\"", {{Tok::str("a\nb\n\nc"), {0, 14}}}},
      {"\"a\\r\r\nb\"", {{Tok::str("a\r\nb"), {0, 8}}}},
      {"\"\xC3\xA9\r\n\"", {{Tok::str("\xC3\xA9\n"), {0, 6}}}},
      {"r\"\"\"a\r\nb\"\"\"", {{Tok::str("a\nb"), {0, 11}}}},
      {"r\"a\\\r\nb\"", {{Tok::str("a\\\nb"), {0, 8}}}},
  };
  for (const auto& c : cases) expect_tokens(c);
}

// Keywords match whole words in their exact case, so `Let` and `lets` are identifiers. A single
// `_` is a token of its own, but `__` and `_x` are identifiers. A hole takes a name only if one
// can start right after the `?`: `?1` gives an unnamed hole and the number 1.
TEST(Words, IdentifiersKeywordsAndHoles) {
  const std::vector<TokCase> cases = {
      {"let mut pure if then else elif match case with fun type return yield do",
       {{Tok(Kind::Let), {0, 3}}, {Tok(Kind::Mut), {4, 7}}, {Tok(Kind::Pure), {8, 12}},
        {Tok(Kind::If), {13, 15}}, {Tok(Kind::Then), {16, 20}}, {Tok(Kind::Else), {21, 25}},
        {Tok(Kind::Elif), {26, 30}}, {Tok(Kind::Match), {31, 36}}, {Tok(Kind::Case), {37, 41}},
        {Tok(Kind::With), {42, 46}}, {Tok(Kind::Fun), {47, 50}}, {Tok(Kind::Type), {51, 55}},
        {Tok(Kind::Return), {56, 62}}, {Tok(Kind::Yield), {63, 68}}, {Tok(Kind::Do), {69, 71}}}},
      {"measure extern module import try as not and or true false",
       {{Tok(Kind::Measure), {0, 7}}, {Tok(Kind::Extern), {8, 14}}, {Tok(Kind::Module), {15, 21}},
        {Tok(Kind::Import), {22, 28}}, {Tok(Kind::Try), {29, 32}}, {Tok(Kind::As), {33, 35}},
        {Tok(Kind::Not), {36, 39}}, {Tok(Kind::And), {40, 43}}, {Tok(Kind::Or), {44, 46}},
        {Tok(Kind::True), {47, 51}}, {Tok(Kind::False), {52, 57}}}},
      {"opaque in for rec async Let lets _x __ x1",
       {{Tok::ident("opaque"), {0, 6}}, {Tok::ident("in"), {7, 9}}, {Tok::ident("for"), {10, 13}},
        {Tok::ident("rec"), {14, 17}}, {Tok::ident("async"), {18, 23}}, {Tok::ident("Let"), {24, 27}},
        {Tok::ident("lets"), {28, 32}}, {Tok::ident("_x"), {33, 35}}, {Tok::ident("__"), {36, 38}},
        {Tok::ident("x1"), {39, 41}}}},
      {"_ f", {{Tok(Kind::Underscore), {0, 1}}, {Tok::ident("f"), {2, 3}}}},
      {"? ?goal ?_x ?1",
       {{Tok::question(), {0, 1}}, {Tok::question("goal"), {2, 7}}, {Tok::question("_x"), {8, 11}},
        {Tok::question(), {12, 13}}, {Tok::int_lit(1), {13, 14}}}},
  };
  for (const auto& c : cases) expect_tokens(c);
}

TEST(Punctuation, LongestMatch) {
  const std::string src =
      "= == != + - * ** / // % |> <| | -> ! ^ < > <= >= >> << <- ( ) { } [ ] , : . ... _";
  const std::string expected =
      "Eq EqEq NotEq Plus Minus Star StarStar Slash SlashSlash Percent PipeRight PipeLeft Bar "
      "Arrow Bang Caret Lt Gt Le Ge ComposeRight ComposeLeft LeftArrow LParen RParen LBrace "
      "RBrace LBracket RBracket Comma Colon Dot Ellipsis Underscore Eof";
  auto out = run(src);
  EXPECT_EQ(lexer_test::kinds(out.tokens), expected);
  EXPECT_TRUE(out.errors.empty());

  // Without spaces the lexer takes the longest operator from the left and never goes back: `<<-`
  // is `<<` then `-`, although `<` then `<-` would also fit. Two dots stay two Dots, since only
  // three make an Ellipsis.
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"..", "Dot Dot Eof"},      {"....", "Ellipsis Dot Eof"}, {"||", "Bar Bar Eof"},
      {"***", "StarStar Star Eof"}, {"<=>", "Le Gt Eof"},       {"->>", "Arrow Gt Eof"},
      {"===", "EqEq Eq Eof"},     {"<<-", "ComposeLeft Minus Eof"}, {"a.b", "Ident Dot Ident Eof"},
  };
  for (const auto& [s, k] : runs) EXPECT_EQ(lexer_test::kinds(run(s).tokens), k) << s;
}

}  // namespace

namespace {

// Long texts that stand in the source as they read (identifiers, names of
// holes, doc comments, string literals without escapes, also inside an
// f-string hole) are views into the source, not copies; a literal whose text
// differs from what is written (an escape, a replaced byte) owns its text.
// Either way the text reads back the same, in copies and moves too.
TEST(Literals, LongTextsViewTheSourceWhenWrittenAsTheyRead) {
  struct Case {
    std::string src;
    std::string text;
    // Whether the token's text must lie within src. It is false both for texts that had to be
    // rewritten and for those short enough to sit in the token itself.
    bool viewed;
  };
  const std::vector<Case> cases = {
      {"a_rather_long_identifier", "a_rather_long_identifier", true},
      {"short_name", "short_name", false},  // ten bytes: inline
      {"?a_long_hole_name", "a_long_hole_name", true},
      {"## a documented thing", "a documented thing", true},
      {"\"a plain string literal\"", "a plain string literal", true},
      {"\"\"\"a \"triple\" one\"\"\"", "a \"triple\" one", true},
      {"r\"raw \\d+ text here\"", "raw \\d+ text here", true},
      {"\"with an escape\\n inside\"", "with an escape\n inside", false},
      {"\"caf\xc3\xa9 is two bytes\"", "caf\xc3\xa9 is two bytes", true},
      {"\"a bad \xff byte here\"", "a bad \xef\xbf\xbd byte here", false},
  };
  for (const Case& c : cases) {
    auto out = run(c.src);
    ASSERT_TRUE(out.errors.empty()) << c.src << ": " << lexer_test::errors(out);
    ASSERT_GE(out.tokens.size(), 2u) << c.src;
    // A reference, not a copy: an inline text lives inside the token, so the view taken next is
    // good only while `out` stays in place.
    const Tok& tok = out.tokens[0].tok;
    const std::string_view text =
        tok.is(Kind::Question) ? *tok.question_name() : tok.text();
    EXPECT_EQ(text, c.text) << c.src;
    // Where the text starts tells the two forms apart: a view starts within the source's bytes, a
    // text owned by the token starts elsewhere.
    const bool inside = text.data() >= c.src.data() && text.data() < c.src.data() + c.src.size();
    EXPECT_EQ(inside, c.viewed) << c.src;
    Tok copy = tok;
    EXPECT_EQ(copy, tok) << c.src;
    // Moves from the copy, not from `tok`, which the next line still needs for comparison.
    Tok moved = std::move(copy);
    EXPECT_EQ(moved, tok) << c.src;
    // Comes last because taking the text empties the token.
    EXPECT_EQ(moved.take_text(), c.text) << c.src;
  }

  // Held in a variable because the name read from the hole below points into it.
  const std::string fstring = "f\"{a_long_name_in_a_hole}\"";
  auto out = run(fstring);
  ASSERT_TRUE(out.errors.empty()) << lexer_test::errors(out);
  const auto& parts = out.tokens[0].tok.parts();
  // Just the hole: no empty literal parts are made for the nothing before and after it.
  ASSERT_EQ(parts.size(), 1u);
  const std::string_view name = parts[0].tokens().at(0).tok.text();
  EXPECT_EQ(name, "a_long_name_in_a_hole");
  // Equal addresses show both that the name is a view and that it starts at the right byte: `f`,
  // `"` and `{` come first, so it begins at offset 3.
  EXPECT_EQ(name.data(), fstring.data() + 3);
}

}  // namespace
