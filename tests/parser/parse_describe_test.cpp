// The description of every token kind in syntax errors, and the uppercase
// test that separates constructors, record types and builders from variables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/token.h"
#include "parser/describe.h"
#include "parser/parser_state.h"

namespace parse_test {
namespace {

using lexer::token::Kind;
using lexer::token::Tok;

// The rows stand in the order of the Kind enum, so the index of a row is also the number of its
// kind. A new kind needs a row at the same place.
TEST(ParseDescribe, EveryKind) {
  struct Row {
    Tok tok;
    std::string description;
  };
  std::vector<Row> rows = {
      {Tok::int_lit(42), "integer `42`"},        {Tok::float_lit(1.0), "float `1`"},
      {Tok::str("x"), "string literal"},         {Tok::fstr({}), "f-string literal"},
      {Tok::ident("name"), "identifier `name`"},
  };
  const char* keywords[] = {"let",   "mut",     "pure",   "if",     "then",   "else",   "elif",
                            "match", "case",    "with",   "fun",    "type",   "return", "yield",
                            "do",    "measure", "extern", "module", "import", "try",    "as",
                            "not",   "and",     "or",     "true",   "false"};
  for (size_t i = 0; i < std::size(keywords); ++i) {
    // Builds the kind by its distance from Let, so the keywords must be listed in enum order.
    // "elif" has i = 6 and gives the seventh kind counted from Let.
    rows.push_back({Tok(Kind(size_t(Kind::Let) + i)), std::string("`") + keywords[i] + "`"});
  }
  const char* puncts[] = {"=", "==", "!=", "+", "-", "*", "**", "/",  "//",  "%",  "|>", "<|",
                          "|", "->", "!",  "^", "<", ">", "<=", ">=", ">>",  "<<", "<-", "(",
                          ")", "{",  "}",  "[", "]", ",", ":",  ".",  "...", "_"};
  for (size_t i = 0; i < std::size(puncts); ++i) {
    // Same scheme counted from Eq, which must directly follow the last keyword kind for the index
    // check below to hold.
    rows.push_back({Tok(Kind(size_t(Kind::Eq) + i)), std::string("`") + puncts[i] + "`"});
  }
  rows.push_back({Tok::question(), "a typed hole"});
  rows.push_back({Tok::doc_comment("d"), "doc comment"});
  rows.push_back({Tok(Kind::Newline), "end of statement"});
  rows.push_back({Tok(Kind::Indent), "start of an indented block"});
  rows.push_back({Tok(Kind::Dedent), "end of block"});
  rows.push_back({Tok(Kind::Eof), "end of input"});

  // Fails when a kind is added without a row. It is fatal because with a wrong count the
  // comparisons by index would only repeat the same mistake.
  ASSERT_EQ(rows.size(), lexer::token::kKindCount);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Catches a reordered enum or list, which the count alone would miss.
    EXPECT_EQ(size_t(rows[i].tok.kind()), i);
    EXPECT_EQ(parser::describe(rows[i].tok), rows[i].description)
        << lexer::token::kind_name(rows[i].tok.kind());
  }
}

// Floats are shown in plain decimal with the fewest digits that identify the value, never with an
// exponent, and a whole number has no ".0". The dumps in parse_dump.cpp write floats differently.
// The large integer is the maximum of a signed 64-bit value.
TEST(ParseDescribe, Numbers) {
  struct Row {
    Tok tok;
    std::string description;
  };
  std::vector<Row> rows = {
      {Tok::int_lit(0), "integer `0`"},
      {Tok::int_lit(9223372036854775807), "integer `9223372036854775807`"},
      {Tok::float_lit(0.5), "float `0.5`"},
      {Tok::float_lit(123.25), "float `123.25`"},
      {Tok::float_lit(1e16), "float `10000000000000000`"},
      {Tok::float_lit(1e-7), "float `0.0000001`"},
      {Tok::float_lit(0.1), "float `0.1`"},
      {Tok::float_lit(0.0), "float `0`"},
  };
  for (const auto& r : rows) EXPECT_EQ(parser::describe(r.tok), r.description);
}

// Only the first character decides: "Z9" is upper and "_A" is not. The rows cover UTF-8 sequences
// of one to four bytes, a script without case, and the empty and truncated texts, which must give
// false without reading past the end.
TEST(ParseDescribe, IsUpper) {
  struct Row {
    std::string text;
    bool upper;
  };
  std::vector<Row> rows = {
      {"", false},
      {"A", true},
      {"Z9", true},
      {"a", false},
      {"_A", false},
      {"1", false},
      {"\xC3\x89t\xC3\xA9", true},  // É
      {"\xC3\xA9", false},          // é
      {"\xCE\xA9", true},           // Ω
      {"\xCF\x89", false},          // ω
      {"\xD0\x96", true},           // Ж
      {"\xC4\x80", true},           // Ā (alternating run)
      {"\xC4\x81", false},          // ā
      {"\xE2\x85\xA0", true},       // Ⅰ, Other_Uppercase
      {"\xF0\x9D\x90\x80", true},   // 𝐀
      {"\xE4\xB8\xAD", false},      // 中
      {"\xC3", false},              // truncated
  };
  for (const auto& r : rows) EXPECT_EQ(parser::is_upper(r.text), r.upper) << r.text;
}

}  // namespace
}  // namespace parse_test
