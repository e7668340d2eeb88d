// The JSON reader: recursive descent over the bytes, stopping at the first
// error with a short message and no position.

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "lsp/json.h"
#include "support/unicode_utf8.h"

namespace lsp::json {

namespace {

using support::err;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Gives 0 to 15, or -1 for any other byte; callers must test the sign before casting to the
// unsigned char32_t.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the four bytes at `at` are the hexadecimal digits of a low
// surrogate (U+DC00 to U+DFFF).
bool low_surrogate_at(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return false;
  char32_t unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return false;
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::string to_utf8(char32_t c) {
  std::string out;
  support::unicode::append_utf8(out, c);
  return out;
}

std::string expected(char32_t c) { return "expected `" + to_utf8(c) + "` in JSON"; }

// For a run that the conversion rejects as out of range: whether its magnitude
// is too large (an overflow) rather than too small. The decimal exponent of the
// leading significant digit decides; out of range means it is far from zero.
bool overflows(std::string_view run) {
  long long leading = 0;  // decimal exponent of the first significant digit, plus one
  bool seen_point = false;
  bool seen_digit = false;
  std::size_t i = 0;
  for (; i < run.size() && run[i] != 'e' && run[i] != 'E'; ++i) {
    char c = run[i];
    if (c == '.') {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      if (!seen_digit && c != '0') seen_digit = true;
      // `250` ends with `leading` = 3 and `0.004` with -2: digits before the point raise it, zeros
      // between the point and the first nonzero digit lower it.
      if (seen_digit && !seen_point) ++leading;
      if (!seen_digit && seen_point) --leading;
    }
  }
  long long exponent = 0;
  bool negative = false;
  if (i < run.size()) {
    ++i;
    // The sign is consumed here so that the loop below meets only digits; `value` calls this only
    // when from_chars matched the run to its end.
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) negative = run[i++] == '-';
    for (; i < run.size(); ++i) {
      // Saturate: only the sign of the total matters.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (run[i] - '0');
    }
  }
  // `1e400` gives 1 + 400, an overflow; `0.001e-400` gives -2 - 400, an underflow.
  return leading + (negative ? -exponent : exponent) > 0;
}

}  // namespace

Parser::Parser(std::string_view text) : text(text) {}

void Parser::skip_whitespace() {
  while (pos < text.size() && is_whitespace(text[pos])) ++pos;
}

// Chooses the kind of value from its first byte and, on success, leaves `pos` just after the
// value. Arrays and objects call back here with depth + 1, and the first error passes up unchanged
// through the enclosing calls, dropping what was built so far.
support::Result<Json, std::string> Parser::value(std::size_t depth) {
  if (pos >= text.size()) return err(std::string("unexpected end of JSON"));
  const char c = text[pos];
  if (c == '"') {
    auto got = string();
    if (!got) return err(std::move(got).error());
    return Json(Json::String{std::move(got).value()});
  }
  if (c == '[' || c == '{') {
    // The outermost container arrives with depth 0, so depths 0 to 511 are accepted and the 513th
    // nested level is refused. Scalars are not tested, which lets `peek_id` pass kMaxDepth to
    // admit a scalar and refuse a container.
    if (depth >= kMaxDepth) {
      return err(std::string(kTooDeep) + " (more than " + std::to_string(kMaxDepth) + " levels)");
    }
  }
  if (c == '[') {
    ++pos;
    skip_whitespace();
    Json::Array array;
    // The empty array is settled before the loop, since the loop demands a value first. For the
    // same reason `[1,]` fails: after the comma, `value` meets `]` and reports an unexpected
    // character.
    if (pos < text.size() && text[pos] == ']') {
      ++pos;
      return Json(std::move(array));
    }
    while (true) {
      skip_whitespace();
      auto item = value(depth + 1);
      if (!item) return item;
      array.items.push_back(std::move(item).value());
      skip_whitespace();
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < text.size() && text[pos] == ']') {
        ++pos;
        return Json(std::move(array));
      }
      return err(std::string("expected `,` or `]` in array"));
    }
  }
  if (c == '{') {
    ++pos;
    skip_whitespace();
    Json::Object object;
    if (pos < text.size() && text[pos] == '}') {
      ++pos;
      return Json(std::move(object));
    }
    while (true) {
      skip_whitespace();
      auto key = string();
      if (!key) return err(std::move(key).error());
      skip_whitespace();
      if (pos >= text.size() || text[pos] != ':') return err(expected(':'));
      ++pos;
      skip_whitespace();
      auto member = value(depth + 1);
      if (!member) return member;
      object.members.emplace_back(std::move(key).value(), std::move(member).value());
      skip_whitespace();
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < text.size() && text[pos] == '}') {
        ++pos;
        return Json(std::move(object));
      }
      return err(std::string("expected `,` or `}` in object"));
    }
  }
  if (c == 't' || c == 'f' || c == 'n') {
    static constexpr std::pair<std::string_view, int> kLiterals[] = {
        {"true", 1}, {"false", 0}, {"null", -1}};
    for (const auto& [word, meaning] : kLiterals) {
      if (word[0] != c) continue;
      // substr shortens itself at the end of the text, so a cut-off `tru` compares unequal instead
      // of reading past the end. No two words share a first letter, so one mismatch settles it.
      if (text.substr(pos, word.size()) != word) break;
      pos += word.size();
      if (meaning < 0) return Json(Json::Null{});
      return Json(Json::Bool{meaning == 1});
    }
    return err(std::string("invalid literal in JSON"));
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    std::string run;
    while (pos < text.size() && is_number_char(text[pos])) run += text[pos++];
    double number = 0;
    const char* end = run.data() + run.size();
    auto [ptr, ec] = std::from_chars(run.data(), end, number);
    // Out of range is let through here because the text is still a well-formed number; a run that
    // from_chars does not use up, such as `1-2`, is an error.
    if (ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      return err("invalid number `" + run + "` in JSON");
    }
    // from_chars leaves `number` untouched when out of range, so the result is set by hand:
    // `1e400` becomes infinity and `1e-400` zero. The sign is applied afterwards because
    // `overflows` looks at magnitude alone.
    if (ec == std::errc::result_out_of_range) {
      number = overflows(run) ? std::numeric_limits<double>::infinity() : 0.0;
      if (run[0] == '-') number = -number;
    }
    Json::Number parsed{number, std::nullopt};
    // Only a run without point or exponent can be exact. 9223372036854775807 is kept;
    // 9223372036854775808 overflows int64_t, so `exact` stays empty and the double alone carries
    // it.
    if (run.find_first_of(".eE") == std::string::npos) {
      int64_t whole = 0;
      auto [int_end, int_ec] = std::from_chars(run.data(), end, whole);
      if (int_ec == std::errc() && int_end == end) parsed.exact = whole;
    }
    return Json(parsed);
  }
  return err("unexpected character `" + to_utf8(support::unicode::decode_utf8(text, pos).cp) +
             "` in JSON");
}

// Alternates between copying a plain run and resolving one escape until the closing quotation
// mark, which it also consumes. `value` uses it for strings and keys, `skip_json_value` only to
// find the end.
support::Result<std::string, std::string> Parser::string() {
  if (pos >= text.size() || text[pos] != '"') return err(expected(U'"'));
  ++pos;
  std::string out;
  // Four hexadecimal digits of a \u escape, the `u` already consumed.
  auto read_hex4 = [&]() -> support::Result<char32_t, std::string> {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= text.size()) return err(std::string("truncated unicode escape"));
      int digit = hex_value(text[pos]);
      if (digit < 0) return err(std::string("invalid hex in unicode escape"));
      unit = unit * 16 + static_cast<char32_t>(digit);
      ++pos;
    }
    return unit;
  };
  while (true) {
    // Copy the run up to the next quotation mark or backslash at once; only
    // a byte that starts no valid sequence is replaced on the way.
    size_t run = pos;
    while (pos < text.size() && text[pos] != '"' && text[pos] != '\\') {
      if (static_cast<unsigned char>(text[pos]) < 0x80) {
        ++pos;
        continue;
      }
      support::unicode::Decoded d = support::unicode::decode_utf8(text, pos);
      if (d.valid) {
        pos += d.len;
        continue;
      }
      // Flush the bytes before the bad one, add the replacement, then restart the run one byte
      // further, so that valid text right after it is kept.
      out.append(text.substr(run, pos - run));
      support::unicode::append_utf8(out, d.cp);
      run = ++pos;
    }
    out.append(text.substr(run, pos - run));
    if (pos >= text.size()) return err(std::string("unterminated JSON string"));
    // The loop stopped at a quotation mark or a backslash; whichever it was is consumed here, and
    // a backslash goes on to the escape.
    if (text[pos++] == '"') return out;
    if (pos >= text.size()) return err(std::string("invalid escape in JSON string"));
    const char letter = text[pos++];
    switch (letter) {
      case '"':
        out += '"';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '/':
        out += '/';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:
        return err(std::string("invalid escape in JSON string"));
    }
    auto unit = read_hex4();
    if (!unit) return err(std::move(unit).error());
    char32_t cp = *unit;
    // A surrogate without its partner (JavaScript strings hold them) reads as
    // U+FFFD: refusing the message would drop a whole edit over one character.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const bool paired = pos + 5 < text.size() && text[pos] == '\\' &&
                          text[pos + 1] == 'u' && low_surrogate_at(text, pos + 2);
      if (paired) {
        pos += 2;
        auto low = read_hex4();
        if (!low) return err(std::move(low).error());
        // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
        // 0x1F600.
        cp = 0x10000 + (cp - 0xD800) * 0x400 + (*low - 0xDC00);
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    support::unicode::append_utf8(out, cp);
  }
}

support::Result<Json, std::string> parse(std::string_view text) {
  Parser parser(text);
  parser.skip_whitespace();
  auto result = parser.value(0);
  if (!result) return result;
  parser.skip_whitespace();
  // `value` stops after the first complete value, so the rest of `1 2` or `truex` is noticed only
  // here.
  if (parser.pos < parser.text.size()) {
    return err(std::string("trailing characters after JSON value"));
  }
  return result;
}

namespace {

// Skips one value of any depth without building it: brackets are counted,
// strings are read for their ends. False at a malformed value.
bool skip_json_value(Parser& parser) {
  std::string_view text = parser.text;
  size_t open = 0;
  while (parser.pos < text.size()) {
    const char c = text[parser.pos];
    if (c == '"') {
      // Going through `string` keeps brackets, commas and escaped quotation marks inside a string
      // from being counted.
      if (!parser.string()) return false;
    } else if (c == '[' || c == '{') {
      ++open;
      ++parser.pos;
    } else if (c == ']' || c == '}') {
      // A closing bracket with nothing open means no value starts here; without this test the
      // unsigned counter would wrap.
      if (open == 0) return false;
      --open;
      ++parser.pos;
    } else if (open == 0 && (c == ',' || c == ':')) {
      return false;
    } else {
      ++parser.pos;
    }
    if (open == 0) {
      // A scalar ends at the next delimiter; a container at its bracket.
      if (c == '"' || c == ']' || c == '}') return true;
      while (parser.pos < text.size() && text[parser.pos] != ',' && text[parser.pos] != '}' &&
             text[parser.pos] != ']' && !is_whitespace(text[parser.pos]))
        ++parser.pos;
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Json> peek_id(std::string_view text) {
  Parser parser(text);
  parser.skip_whitespace();
  if (parser.pos >= text.size() || text[parser.pos] != '{') return std::nullopt;
  ++parser.pos;
  while (true) {
    parser.skip_whitespace();
    auto key = parser.string();
    if (!key) return std::nullopt;
    parser.skip_whitespace();
    if (parser.pos >= text.size() || text[parser.pos] != ':') return std::nullopt;
    ++parser.pos;
    parser.skip_whitespace();
    // The first "id" decides: if it holds null, say, the search ends with none rather than trying
    // a later duplicate. Text after the id is not examined.
    if (*key == "id") {
      auto id = parser.value(kMaxDepth);  // an id is a number or a string
      if (!id) return std::nullopt;
      if (!id->as_string() && !id->as_number()) return std::nullopt;
      return std::move(id).value();
    }
    if (!skip_json_value(parser)) return std::nullopt;
    parser.skip_whitespace();
    if (parser.pos >= text.size() || text[parser.pos] != ',') return std::nullopt;
    ++parser.pos;
  }
}

}  // namespace lsp::json
