// f-strings: literal text with escapes and doubled braces, and holes whose
// expression text is lexed by a nested lexer over the same source text, so
// that every token and error of a hole carries offsets into the whole file.

#include "lexer/lex_chars.h"
#include "lexer/lexer.h"
#include "support/unicode_utf8.h"

namespace lexer {

using token::FStrPart;
using token::Kind;
using token::Tok;
using token::Token;

namespace {

constexpr bool is_hole_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

namespace {

constexpr bool is_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// How the scan for the end of a hole ended.
struct HoleScan {
  enum class End { Closed, UnterminatedString, NoClose } end = End::NoClose;
  uint64_t at = 0;  // the closing `}`, or the quote of the unterminated string
};

HoleScan scan_hole(std::string_view src, uint64_t start);

// Skips the string whose opening quote is at `p`; `p` ends after its closing
// quote. In a nested f-string (`is_f`) the holes are scanned like holes, so a
// quote inside one of them does not end the f-string. False when the text
// ends first.
bool skip_hole_string(std::string_view src, uint64_t& p, bool is_f) {
  const uint64_t end = src.size();
  auto at = [&](uint64_t i) { return i < end ? src[i] : '\0'; };
  const bool triple = at(p + 1) == '"' && at(p + 2) == '"';
  p += triple ? 3 : 1;
  for (;;) {
    if (p >= end) return false;
    const char s = src[p];
    if (s == '\\') {
      p += 2;
    } else if (s == '"' && !triple) {
      ++p;
      return true;
    } else if (s == '"' && at(p + 1) == '"' && at(p + 2) == '"') {
      p += 3;
      return true;
    } else if (is_f && s == '{' && at(p + 1) == '{') {
      p += 2;
    } else if (is_f && s == '{') {
      HoleScan inner = scan_hole(src, p + 1);
      if (inner.end != HoleScan::End::Closed) return false;
      p = inner.at + 1;
    } else {
      ++p;
    }
  }
}

HoleScan scan_hole(std::string_view src, uint64_t start) {
  uint64_t nesting = 0;
  uint64_t p = start;
  while (p < src.size()) {
    const char c = src[p];
    if (c == '{') {
      ++nesting;
    } else if (c == '}') {
      if (nesting == 0) return HoleScan{HoleScan::End::Closed, p};
      --nesting;
    } else if (c == '"') {
      // A string inside the hole is skipped whole, braces and all.
      const bool is_f =
          p > start && src[p - 1] == 'f' && (p - 1 == start || !is_ident_byte(src[p - 2]));
      const uint64_t quote = p;
      if (!skip_hole_string(src, p, is_f)) return HoleScan{HoleScan::End::UnterminatedString, quote};
      continue;
    }
    ++p;
  }
  return HoleScan{};
}

}  // namespace

bool Lexer::find_hole_end(uint64_t fstring_start, uint64_t start, uint64_t& close) {
  const HoleScan scan = scan_hole(std::string_view(src_.data(), end_), start);
  if (scan.end == HoleScan::End::Closed) {
    close = scan.at;
    return true;
  }
  if (scan.end == HoleScan::End::UnterminatedString) {
    record("unterminated string literal in f-string", scan.at, end_);
  } else {
    record("unterminated f-string (missing `}`)", fstring_start, end_);
  }
  pos_ = end_;
  return false;
}

std::vector<Token> Lexer::lex_hole(uint64_t start, uint64_t end) {
  LexOutput out = Lexer(src_, start, end, 1, fstring_nesting_ + 1).run();
  for (LexError& e : out.errors) errors_.push_back(std::move(e));
  return std::move(out.tokens);
}

void Lexer::lex_fstring() {
  uint64_t start = pos_;  // the `f`
  bool triple = peek(pos_ + 2) == '"' && peek(pos_ + 3) == '"';
  pos_ += triple ? 4 : 2;
  std::vector<FStrPart> parts;
  std::string buf;
  for (;;) {
    uint64_t run = pos_;
    while (run < end_) {
      unsigned char c = static_cast<unsigned char>(src_[run]);
      if (c == '"' || c == '\\' || c == '{' || c == '}' || c >= 0x80) break;
      ++run;
    }
    buf.append(src_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= end_) return record("unterminated f-string", start, end_);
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
      buf += '"';
      ++pos_;
    } else if (c == '\\') {
      ++pos_;
      auto escaped = lex_escape();
      if (!escaped.ok()) return errors_.push_back(std::move(escaped).error());
      support::unicode::append_utf8(buf, escaped.value());
    } else if (c == '}') {
      if (peek(pos_ + 1) != '}')
        return record("single `}` in f-string; write `}}` for a literal brace", pos_, pos_);
      buf += '}';
      pos_ += 2;
    } else if (c == '{') {
      if (peek(pos_ + 1) == '{') {
        buf += '{';
        pos_ += 2;
        continue;
      }
      uint64_t hole = pos_ + 1;
      uint64_t close = 0;
      if (!find_hole_end(start, hole, close)) return;
      if (close == hole) {
        pos_ = close + 1;
        return record("empty f-string hole `{}`", hole, close + 1);
      }
      if (fstring_nesting_ + 1 > kMaxFStringNesting) {
        pos_ = close + 1;
        return record("f-strings are nested too deeply (more than " +
                          std::to_string(kMaxFStringNesting) + " levels)",
                      hole, close);
      }
      // Debug form `{x=}`: the hole's text, `=` and blanks included, is also
      // literal text, and the expression stops before the `=`.
      uint64_t expr_end = close;
      uint64_t q = close;
      while (q > hole && is_hole_blank(src_[q - 1])) --q;
      if (q > hole + 1 && src_[q - 1] == '=') {
        char before = src_[q - 2];
        if (before != '=' && before != '!' && before != '<' && before != '>') {
          buf.append(src_.data() + hole, close - hole);
          expr_end = q - 1;
        }
      }
      if (!buf.empty()) {
        parts.push_back(FStrPart::lit(std::move(buf)));
        buf.clear();
      }
      parts.push_back(FStrPart::hole(lex_hole(hole, expr_end)));
      pos_ = close + 1;
    } else {
      push_char(buf);
    }
  }
  if (!buf.empty()) parts.push_back(FStrPart::lit(std::move(buf)));
  push(Kind::FStr, start) = Tok::fstr(std::move(parts));
}

}  // namespace lexer
