// f-strings: literal text with escapes and doubled braces, and holes whose
// expression text is lexed by a nested lexer over the same source text, so
// that every token and error of a hole carries offsets into the whole file.

#include <string_view>
#include <vector>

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

// Finds the `}` that closes the hole starting at `start`. Strings inside the
// hole are skipped whole, braces and all; in a nested f-string the holes are
// scanned like holes, so a quote inside one of them does not end it. Holes
// and strings nest to any depth, so they are kept on a stack of their own
// rather than on the native one. When the text ends first, the failure is
// the unterminated string that the hole itself holds, if any, or else the
// hole's missing `}`.
HoleScan scan_hole(std::string_view src, uint64_t start) {
  struct Frame {
    bool string = false;  // a string inside a hole, else a hole
    bool triple = false;  // string: `"""`
    bool is_f = false;    // string: an f-string, whose holes nest
    uint64_t begin = 0;   // hole: its first byte; string: its opening quote
    uint64_t nesting = 0;  // hole: braces open inside it
  };
  const uint64_t end = src.size();
  auto at = [&](uint64_t i) { return i < end ? src[i] : '\0'; };
  std::vector<Frame> frames{Frame{false, false, false, start, 0}};
  uint64_t p = start;
  for (;;) {
    if (p >= end) {
      if (frames.size() > 1) return HoleScan{HoleScan::End::UnterminatedString, frames[1].begin};
      return HoleScan{};
    }
    Frame& f = frames.back();
    const char c = src[p];
    if (!f.string) {
      if (c == '{') {
        ++f.nesting;
      } else if (c == '}') {
        if (f.nesting == 0) {
          if (frames.size() == 1) return HoleScan{HoleScan::End::Closed, p};
          frames.pop_back();
        } else {
          --f.nesting;
        }
      } else if (c == '"') {
        const bool is_f =
            p > f.begin && src[p - 1] == 'f' && (p - 1 == f.begin || !is_ident_byte(src[p - 2]));
        const bool triple = at(p + 1) == '"' && at(p + 2) == '"';
        frames.push_back(Frame{true, triple, is_f, p, 0});
        p += triple ? 3 : 1;
        continue;
      }
      ++p;
      continue;
    }
    if (c == '\\') {
      p += 2;
    } else if (c == '"' && !f.triple) {
      ++p;
      frames.pop_back();
    } else if (c == '"' && at(p + 1) == '"' && at(p + 2) == '"') {
      p += 3;
      frames.pop_back();
    } else if (f.is_f && c == '{' && at(p + 1) == '{') {
      p += 2;
    } else if (f.is_f && c == '{') {
      ++p;
      frames.push_back(Frame{false, false, false, p, 0});
    } else {
      ++p;
    }
  }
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
  holes_.insert(holes_.end(), out.holes.begin(), out.holes.end());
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
      if (c == '"' || c == '\\' || c == '{' || c == '}' || c == '\r' || c >= 0x80) break;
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
      FStringHole& read = holes_.emplace_back(FStringHole{hole - 1, close, std::nullopt});
      if (q > hole + 1 && src_[q - 1] == '=') {
        char before = src_[q - 2];
        if (before != '=' && before != '!' && before != '<' && before != '>') {
          // The hole's text reads as a literal does: its line breaks are line feeds.
          for (uint64_t i = hole; i < close; ++i) {
            if (src_[i] != '\r') {
              buf += src_[i];
            } else if (src_[i + 1] != '\n') {
              buf += '\n';
            }
          }
          expr_end = q - 1;
          read.equals = expr_end;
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
