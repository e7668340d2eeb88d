// The main loop of the lexer: trivia, layout (Newline, Indent, Dedent), line
// starts and the dispatch on a token's first byte. Literals and f-strings are
// in their own files.

#include "lexer/lexer.h"

#include <algorithm>
#include <cstring>

#include "lexer/lex_chars.h"
#include "support/unicode_utf8.h"

namespace lexer {

using token::Kind;
using token::LineStart;
using token::Span;
using token::Tok;
using token::Token;

void Lexer::push_layout(Kind kind) {
  tokens_.emplace_back(Tok(kind), Span{pos_, pos_}, std::nullopt, uint32_t(depth_));
}

bool Lexer::skip_trivia() {
  bool crossed = false;
  while (pos_ < end_) {
    char c = src_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
      ++pos_;
    } else if (c == '\n') {
      ++pos_;
      ++line_;
      crossed = true;
      last_newline_ = pos_;
    } else if (c == '#') {
      // A `##` that begins a line outside brackets is a doc comment token.
      if (depth_ == 0 && peek(pos_ + 1) == '#' && (pos_ == begin_ || src_[pos_ - 1] == '\n'))
        break;
      const void* nl = std::memchr(src_.data() + pos_, '\n', end_ - pos_);
      pos_ = nl ? uint64_t(static_cast<const char*>(nl) - src_.data()) : end_;
    } else {
      break;
    }
  }
  return crossed;
}

uint32_t Lexer::count_newlines(uint64_t from, uint64_t to) const {
  uint32_t n = 0;
  const char* p = src_.data() + from;
  const char* end = src_.data() + to;
  while (p < end && (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))))) {
    ++n;
    ++p;
  }
  return n;
}

bool Lexer::is_continuation_line() const {
  int c = peek(pos_);
  if (is_digit(c) || c == '"' || c == '#' || c == '(' || c == '[' || c == '{') return false;
  if (c == '_') return true;
  if (is_letter(c)) {
    uint64_t e = pos_;
    while (is_ident_byte(peek(e))) ++e;
    std::string_view word = src_.substr(pos_, e - pos_);
    return word == "or" || word == "in" || word == "and" || word == "then" || word == "else" ||
           word == "elif" || word == "with";
  }
  return true;
}

void Lexer::layout(uint64_t column, bool opens_block) {
  if (opens_block && column > indents_.back()) {
    indents_.push_back(column);
    push_layout(Kind::Indent);
    return;
  }
  while (indents_.size() > 1 && column < indents_.back()) {
    indents_.pop_back();
    push_layout(Kind::Dedent);
  }
  if (column == indents_.back() && !is_continuation_line()) push_layout(Kind::Newline);
}

LexOutput Lexer::run() && {
  // Programs hold a little over one token per four bytes; reserving one per
  // three avoids moving the whole list while it grows (untouched capacity
  // costs address space only).
  tokens_.reserve((end_ - begin_) / 3 + 4);
  for (;;) {
    bool crossed = skip_trivia();
    if (pos_ >= end_) break;
    bool first = tokens_.empty();
    uint64_t column = 0;
    if (first || crossed) column = pos_ - last_newline_;
    if (indents_.empty()) indents_.push_back(column);
    bool opens_block = opens_block_;
    opens_block_ = false;
    if (!first && depth_ == 0 && crossed) layout(column, opens_block);

    // The token lexed next takes this line start (push hands it over).
    if (first || crossed) line_start_ = LineStart{line_, uint32_t(column)};

    uint64_t start = pos_;
    size_t before = tokens_.size();
    lex_token();
    // Only string literals span newlines (trivia counts the others); count
    // theirs, whether the literal became a token or was abandoned.
    if (src_[start] == '"' || (start + 1 < end_ && src_[start + 1] == '"' &&
                               (src_[start] == 'f' || src_[start] == 'r')))
      line_ += count_newlines(start, pos_);
    if (tokens_.size() == before) {
      line_start_.reset();
      // An error: the token was abandoned. Never stall on the same byte.
      if (pos_ == start) {
        ++pos_;
        while (pos_ < end_ && is_continuation_byte(src_[pos_])) ++pos_;
      }
      continue;
    }
    Kind k = tokens_.back().kind();
    if (depth_ == 0 && (k == Kind::Then || k == Kind::Else || k == Kind::Eq ||
                        k == Kind::Arrow || k == Kind::Colon))
      opens_block_ = true;
  }
  pos_ = end_;
  while (indents_.size() > 1) {
    indents_.pop_back();
    push_layout(Kind::Dedent);
  }
  push_layout(Kind::Eof);
  return LexOutput{std::move(tokens_), std::move(errors_)};
}

void Lexer::lex_token() {
  int c = peek(pos_);
  if (is_digit(c)) return lex_number();
  int next = peek(pos_ + 1);
  switch (c) {
    case '"': return lex_string();
    case '#': return lex_doc_comment();
    case '?': return lex_question();
    case 'f':
      if (next == '"') return lex_fstring();
      break;
    case 'r':
      if (next == '"') return lex_raw_string();
      break;
    default: break;
  }
  if (is_letter(c) || c == '_') return lex_word();
  if (is_punct_start(c)) return lex_punct();
  lex_unexpected();
}

void Lexer::lex_word() {
  uint64_t start = pos_;
  while (pos_ < end_ && is_ident_byte(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  std::string_view word = src_.substr(start, pos_ - start);
  if (word == "_") return push(Tok(Kind::Underscore), start);
  if (auto kw = Tok::keyword_kind(word)) return push(Tok(*kw), start);
  push(Tok::ident(std::string(word)), start);
}

void Lexer::lex_punct() {
  uint64_t start = pos_;
  int c = peek(pos_);
  int n = peek(pos_ + 1);
  Kind k;
  uint64_t len = 1;
  auto pair = [&](int second, Kind two, Kind one) {
    if (n == second) {
      k = two;
      len = 2;
    } else {
      k = one;
    }
  };
  switch (c) {
    case '!': pair('=', Kind::NotEq, Kind::Bang); break;
    case '%': k = Kind::Percent; break;
    case '(': k = Kind::LParen; break;
    case ')': k = Kind::RParen; break;
    case '*': pair('*', Kind::StarStar, Kind::Star); break;
    case '+': k = Kind::Plus; break;
    case ',': k = Kind::Comma; break;
    case '-': pair('>', Kind::Arrow, Kind::Minus); break;
    case '.':
      if (n == '.' && peek(pos_ + 2) == '.') {
        k = Kind::Ellipsis;
        len = 3;
      } else {
        k = Kind::Dot;
      }
      break;
    case '/': pair('/', Kind::SlashSlash, Kind::Slash); break;
    case ':': k = Kind::Colon; break;
    case '<':
      if (n == '|') {
        k = Kind::PipeLeft, len = 2;
      } else if (n == '<') {
        k = Kind::ComposeLeft, len = 2;
      } else if (n == '-') {
        k = Kind::LeftArrow, len = 2;
      } else if (n == '=') {
        k = Kind::Le, len = 2;
      } else {
        k = Kind::Lt;
      }
      break;
    case '=': pair('=', Kind::EqEq, Kind::Eq); break;
    case '>':
      if (n == '>') {
        k = Kind::ComposeRight, len = 2;
      } else if (n == '=') {
        k = Kind::Ge, len = 2;
      } else {
        k = Kind::Gt;
      }
      break;
    case '[': k = Kind::LBracket; break;
    case ']': k = Kind::RBracket; break;
    case '^': k = Kind::Caret; break;
    case '{': k = Kind::LBrace; break;
    case '|': pair('>', Kind::PipeRight, Kind::Bar); break;
    case '}': k = Kind::RBrace; break;
    default: return lex_unexpected();
  }
  pos_ += len;
  push(Tok(k), start);
  if (k == Kind::LParen || k == Kind::LBracket || k == Kind::LBrace) {
    ++depth_;
  } else if ((k == Kind::RParen || k == Kind::RBracket || k == Kind::RBrace) && depth_ > 0) {
    // The closing bracket carries the depth inside it; an unmatched one is
    // left for the parser to report.
    --depth_;
  }
}

void Lexer::lex_question() {
  uint64_t start = pos_++;
  int c = peek(pos_);
  if (!is_letter(c) && c != '_') return push(Tok::question(), start);
  uint64_t name_start = pos_;
  while (pos_ < end_ && is_ident_byte(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  push(Tok::question(std::string(src_.substr(name_start, pos_ - name_start))), start);
}

void Lexer::lex_doc_comment() {
  uint64_t start = pos_;
  uint64_t text_start = pos_ + 2;
  if (peek(text_start) == ' ') ++text_start;
  const void* nl = std::memchr(src_.data() + start, '\n', end_ - start);
  uint64_t line_end = nl ? uint64_t(static_cast<const char*>(nl) - src_.data()) : end_;
  std::string_view text = src_.substr(text_start, line_end - text_start);
  text = trim_trailing_white_space(text);
  pos_ = line_end;
  push(Tok::doc_comment(std::string(text)), start);
}

void Lexer::lex_unexpected() {
  // The cursor stays on the character: the main loop skips it whole.
  support::unicode::Decoded d = support::unicode::decode_utf8(src_.substr(0, end_), pos_);
  record("unexpected character " + char_literal(d.cp), pos_, pos_);
}

void Lexer::push_char(std::string& buf) {
  support::unicode::Decoded d = support::unicode::decode_utf8(src_.substr(0, end_), pos_);
  if (d.valid) {
    buf.append(src_.data() + pos_, d.len);
    pos_ += d.len;
    return;
  }
  // A malformed sequence: skip the lead byte and the continuation bytes that
  // follow it, so that a quote or newline after a broken character survives.
  support::unicode::append_utf8(buf, support::unicode::kReplacementChar);
  uint64_t stop = std::min<uint64_t>(pos_ + d.len, end_);
  ++pos_;
  while (pos_ < stop && is_continuation_byte(src_[pos_])) ++pos_;
}

support::Result<std::vector<Token>, LexError> lex(std::string_view src) {
  LexOutput out = Lexer(src).run();
  if (!out.errors.empty()) return support::err(std::move(out.errors.front()));
  return std::move(out.tokens);
}

}  // namespace lexer
