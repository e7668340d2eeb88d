#include "parser/describe.h"

#include <array>
#include <charconv>
#include <string_view>

namespace parser {

namespace {

using lexer::token::Kind;
using lexer::token::Tok;

// How a kind is described: by a fixed text, by its source spelling in
// backticks, or from its payload.
enum class Form : uint8_t { Fixed, Spelling, IntValue, FloatValue, IdentName };

struct Row {
  Kind kind;
  Form form;
  std::string_view text;  // the fixed description, for Form::Fixed
};

constexpr std::array<Row, lexer::token::kKindCount> make_rows() {
  std::array<Row, lexer::token::kKindCount> rows{};
  for (size_t i = 0; i < rows.size(); ++i) {
    Kind k = Kind(i);
    rows[i] = {k, lexer::token::kind_text(k).empty() ? Form::Fixed : Form::Spelling, ""};
  }
  auto set = [&](Kind k, Form f, std::string_view text) { rows[size_t(k)] = {k, f, text}; };
  set(Kind::Int, Form::IntValue, "");
  set(Kind::Float, Form::FloatValue, "");
  set(Kind::Str, Form::Fixed, "string literal");
  set(Kind::FStr, Form::Fixed, "f-string literal");
  set(Kind::Ident, Form::IdentName, "");
  set(Kind::Question, Form::Fixed, "a typed hole");
  set(Kind::DocComment, Form::Fixed, "doc comment");
  set(Kind::Newline, Form::Fixed, "end of statement");
  set(Kind::Indent, Form::Fixed, "start of an indented block");
  set(Kind::Dedent, Form::Fixed, "end of block");
  set(Kind::Eof, Form::Fixed, "end of input");
  return rows;
}

// Every keyword and punctuation mark is described by its spelling; the other
// kinds each have their own row above.
constexpr std::array<Row, lexer::token::kKindCount> kRows = make_rows();

constexpr bool rows_complete() {
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (size_t(kRows[i].kind) != i) return false;
    if (kRows[i].form == Form::Fixed && kRows[i].text.empty()) return false;
  }
  return true;
}
static_assert(rows_complete(), "every token kind needs a description");

// The shortest decimal text that reads back as the value, without exponent
// and without a trailing ".0" (1.0 -> "1", 0.5 -> "0.5").
std::string plain_float(double v) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string describe(const Tok& tok) {
  const Row& row = kRows[size_t(tok.kind())];
  switch (row.form) {
    case Form::Fixed: return std::string(row.text);
    case Form::Spelling: return "`" + std::string(lexer::token::kind_text(tok.kind())) + "`";
    case Form::IntValue: return "integer `" + std::to_string(tok.int_value()) + "`";
    case Form::FloatValue: return "float `" + plain_float(tok.float_value()) + "`";
    case Form::IdentName: return "identifier `" + std::string(tok.text()) + "`";
  }
  return std::string(row.text);
}

std::string describe(const lexer::token::Token& token) { return describe(token.tok); }

}  // namespace parser
