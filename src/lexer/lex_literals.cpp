// Number literals, plain, triple-quoted and raw string literals, and escapes.

#include <charconv>
#include <limits>

#include "lexer/lex_chars.h"
#include "lexer/lexer.h"
#include "support/unicode_utf8.h"

namespace lexer {

using token::Kind;
using token::Tok;

namespace {

// Turns number and string literals into tokens, entered from the dispatch in lex_token with the
// cursor on the literal's first byte. Each lexing method moves the cursor on, then either pushes
// one token or records an error and pushes none, which is how the main loop recognises an
// abandoned literal. Both string lexers build their decoded text in the shared buffer scratch_ and
// finish in push_str. Line breaks inside strings are not counted here; the caller does that
// afterwards from the start offset.
constexpr uint64_t kMaxInt = uint64_t(std::numeric_limits<int64_t>::max());

// Whether a float text that the converter rejected as out of range is too
// large (infinity) rather than too small (zero): the decimal exponent of its
// first significant digit decides; out-of-range values are hundreds away from 0.
bool float_text_overflows(std::string_view text) {
  // Reads the value as 0.d… times ten to `position`: `123.4` gives 3 and `0.001` gives -2. With
  // the exponent added, `12e400` gives 402 (too large) and `0.001e-400` gives -402 (too small).
  int64_t position = 0;  // decimal exponent of the first significant digit, before `e`
  bool seen_significant = false, in_fraction = false;
  size_t i = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    char c = text[i];
    if (c == '.') {
      in_fraction = true;
    } else if (!seen_significant) {
      if (c != '0') {
        seen_significant = true;
        if (!in_fraction) position = 1;
      } else if (in_fraction) {
        --position;
      }
    } else if (!in_fraction) {
      ++position;
    }
  }
  int64_t exponent = 0;
  bool negative = false;
  if (i < text.size()) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Digits stop being added once the exponent reaches a billion, so an exponent of any length
    // stays below ten billion and cannot overflow.
    for (; i < text.size(); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
  }
  return position + (negative ? -exponent : exponent) > 0;
}

}  // namespace

void Lexer::lex_radix_number(uint64_t start, unsigned base) {
  pos_ += 2;  // the `0` and the base letter
  uint64_t value = 0;
  bool overflow = false, any = false;
  while (is_digit_of_base(peek(pos_), base)) {
    unsigned d = digit_value(src_[pos_]);
    // Tests value * base + d > kMaxInt without forming a product that could wrap. After an
    // overflow the scan still runs to the last digit, so the error spans the whole literal.
    if (value > (kMaxInt - d) / base) overflow = true;
    if (!overflow) value = value * base + d;
    any = true;
    ++pos_;
    // A separator is passed only between two digits of the base, so `0x_1` has no digits at all
    // and is rejected below, as a bare `0x` is.
    if (peek(pos_) == '_' && is_digit_of_base(peek(pos_ + 1), base)) ++pos_;
  }
  if (!any || overflow) return record("invalid integer literal", start, pos_);
  push_number(Kind::Int, int64_t(value), start);
}

void Lexer::lex_number() {
  uint64_t start = pos_;
  int next = peek(pos_ + 1);
  if (src_[pos_] == '0') {
    if (next == 'b' || next == 'B') return lex_radix_number(start, 2);
    if (next == 'o' || next == 'O') return lex_radix_number(start, 8);
    if (next == 'x' || next == 'X') return lex_radix_number(start, 16);
  }
  // A local cursor: the member one could be aliased by the byte loads.
  uint64_t p = start;
  auto at = [&](uint64_t q) { return peek(q); };
  auto digits = [&] {
    while (is_digit(at(p))) {
      ++p;
      if (at(p) == '_' && is_digit(at(p + 1))) ++p;
    }
  };
  digits();
  bool is_float = false;
  // The dot belongs to the number only if a digit follows; in `1...` the literal is Int 1 and the
  // dots are left for the next token.
  if (at(p) == '.' && is_digit(at(p + 1))) {
    ++p;
    digits();
    is_float = true;
  }
  int e = at(p);
  if (e == 'e' || e == 'E') {
    int s = at(p + 1);
    // Without a digit after the `e` or its sign, nothing is consumed: `2em` lexes as Int 2 and
    // then the word `em`.
    if (is_digit(s) || ((s == '+' || s == '-') && is_digit(at(p + 2)))) {
      p += is_digit(s) ? 1 : 2;
      digits();
      is_float = true;
    }
  }
  pos_ = p;
  std::string_view literal = src_.substr(start, pos_ - start);

  if (!is_float) {
    uint64_t value = 0;
    bool overflow = false;
    for (char c : literal) {
      if (c == '_') continue;
      unsigned d = unsigned(c - '0');
      // The first test keeps value * 10 from wrapping, the second catches the last digit:
      // 9223372036854775807 passes, while a final 8 exceeds kMaxInt - 8 and is rejected.
      if (value > kMaxInt / 10 || value * 10 > kMaxInt - d) {
        overflow = true;
        break;
      }
      value = value * 10 + d;
    }
    if (overflow) return record("invalid integer literal", start, pos_);
    return push_number(Kind::Int, int64_t(value), start);
  }

  // The converter needs the digits without separators.
  char small[128] = {};
  std::string large;
  const char* text = small;
  size_t len = 0;
  // The size still counts the separators, so the filtered copy can only be shorter and fits the
  // buffer.
  if (literal.size() <= sizeof small) {
    for (char c : literal)
      if (c != '_') small[len++] = c;
  } else {
    large.reserve(literal.size());
    for (char c : literal)
      if (c != '_') large += c;
    text = large.data();
    len = large.size();
  }
  double value = 0;
  auto res = std::from_chars(text, text + len, value, std::chars_format::general);
  // from_chars leaves `value` unchanged when out of range, so the result is chosen here: `1e999`
  // becomes infinity and `1e-999` zero, both still Float tokens.
  if (res.ec == std::errc::result_out_of_range) {
    value = float_text_overflows(std::string_view(text, len))
                ? std::numeric_limits<double>::infinity()
                : 0.0;
  } else if (res.ec != std::errc() || res.ptr != text + len) {
    return record("invalid float literal", start, pos_);
  }
  push_number(Kind::Float, value, start);
}

support::Result<char32_t, LexError> Lexer::lex_escape() {
  // Error spans begin at the backslash, which the caller has already passed.
  uint64_t backslash = pos_ - 1;
  int c = peek(pos_);
  switch (c) {
    case '"': ++pos_; return U'"';
    case '\\': ++pos_; return U'\\';
    case 'n': ++pos_; return U'\n';
    case 'r': ++pos_; return U'\r';
    case 't': ++pos_; return U'\t';
    case 'u': break;
    // The end of the text, where peek gives -1, also lands here. The cursor stays just after the
    // backslash.
    default:
      return support::err(err("invalid escape sequence", {backslash, backslash + 1}));
  }
  ++pos_;  // past the `u`
  if (peek(pos_) != '{')
    return support::err(err("expected `{` after `\\u` (write `\\u{1F600}`)", {backslash, pos_}));
  ++pos_;
  uint64_t value = 0;
  bool any = false, too_wide = false;
  while (pos_ < end_ && is_digit_of_base(static_cast<unsigned char>(src_[pos_]), 16)) {
    value = value * 16 + digit_value(src_[pos_]);
    // Checked after each digit, so value * 16 + 15 always fits in 64 bits. Leading zeros are
    // harmless because the value is limited, not the digit count.
    if (value > 0xFFFF'FFFFull) {
      too_wide = true;
      value = 0xFFFF'FFFFull;  // saturate: any further digits keep it too wide
    }
    any = true;
    ++pos_;
  }
  if (peek(pos_) != '}')
    return support::err(err("expected `}` to close `\\u{...}`", {backslash, pos_}));
  ++pos_;
  if (!any || too_wide) return support::err(err("invalid `\\u{...}` escape", {backslash, pos_}));
  // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no valid UTF-8
  // encoding for the caller to append.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return support::err(err("invalid Unicode code point in `\\u{...}`", {backslash, pos_}));
  return char32_t(value);
}

void Lexer::lex_string() {
  uint64_t start = pos_;
  // Two quotes with no third are the empty string: the cursor moves to the second one, which
  // closes the literal at once.
  bool triple = peek(pos_ + 1) == '"' && peek(pos_ + 2) == '"';
  pos_ += triple ? 3 : 1;
  std::string& text = scratch_;
  text.clear();
  for (;;) {
    // Copy the run of plain ASCII content in one go.
    uint64_t run = pos_;
    // A line feed does not stop the run, so single-quoted strings may span lines too. A carriage
    // return and non-ASCII bytes do, because push_char must translate or validate them.
    while (run < end_) {
      unsigned char c = static_cast<unsigned char>(src_[run]);
      if (c == '"' || c == '\\' || c == '\r' || c >= 0x80) break;
      ++run;
    }
    text.append(src_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= end_) {
      return record(triple ? "unterminated triple-quoted string literal"
                           : "unterminated string literal",
                    start, end_);
    }
    char c = src_[pos_];
    if (c == '"') {
      if (!triple) {
        ++pos_;
        break;
      }
      // One or two quotes not followed by enough others are content: `"""a"b"""` holds `a"b`.
      if (peek(pos_ + 1) == '"' && peek(pos_ + 2) == '"') {
        pos_ += 3;
        break;
      }
      text += '"';
      ++pos_;
    } else if (c == '\\') {
      ++pos_;
      auto escaped = lex_escape();
      // The literal is abandoned without a token, and the main loop goes on from where lex_escape
      // left the cursor.
      if (!escaped.ok()) return errors_.push_back(std::move(escaped).error());
      support::unicode::append_utf8(text, escaped.value());
    } else {
      push_char(text);
    }
  }
  push_str(text, start + (triple ? 3 : 1), start);
}

void Lexer::lex_raw_string() {
  uint64_t start = pos_;  // the `r`
  bool triple = peek(pos_ + 2) == '"' && peek(pos_ + 3) == '"';
  pos_ += triple ? 4 : 2;
  std::string& text = scratch_;
  text.clear();
  for (;;) {
    uint64_t run = pos_;
    while (run < end_) {
      unsigned char c = static_cast<unsigned char>(src_[run]);
      if (c == '"' || c == '\\' || c == '\r' || c >= 0x80) break;
      ++run;
    }
    text.append(src_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= end_) return record("unterminated raw string literal", start, end_);
    char c = src_[pos_];
    if (c == '"') {
      if (!triple) {
        ++pos_;
        break;
      }
      if (peek(pos_ + 1) == '"' && peek(pos_ + 2) == '"') {
        pos_ += 3;
        break;
      }
      text += '"';
      ++pos_;
    } else if (c == '\\') {
      // The backslash stays, and so does the character after it, whatever it is.
      text += '\\';
      ++pos_;
      // push_char reads the byte at the cursor without a bounds check, so the end must be ruled
      // out first.
      if (pos_ >= end_) return record("unterminated raw string literal", start, end_);
      push_char(text);
    } else {
      push_char(text);
    }
  }
  push_str(text, start + (triple ? 4 : 2), start);
}

void Lexer::push_str(const std::string& text, uint64_t content_start, uint64_t start) {
  // Most literals read exactly as written (no escape, no replaced byte): the
  // token then views its text in the source.
  const std::string_view written = src_.substr(content_start, text.size());
  // Equal bytes are all that matters: four backslashes decode to two, which match the first two in
  // the source, and that view is correct.
  if (written == text) return push_source_text(Kind::Str, written, start);
  // `text` is scratch_, which the next literal clears, so it must not be passed as lasting source
  // text.
  push_text(Kind::Str, text, start);
}

}  // namespace lexer
