// The main loop of the lexer: trivia, layout (Newline, Indent, Dedent), line
// starts and the dispatch on a token's first byte. Literals and f-strings are
// in their own files.

#include "lexer/lexer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lexer/lex_chars.h"
#include "support/line_breaks.h"
#include "support/memory/memory.h"
#include "support/unicode_utf8.h"

namespace lexer {

using token::Kind;
using token::LineStart;
using token::Span;
using token::Tok;
using token::Token;

void Lexer::push_layout(Kind kind) {
  tokens_.emplace_back(kind, Span{pos_, pos_}, token::OptionalLineStart(), uint32_t(depth_));
}

inline bool Lexer::skip_trivia() {
  bool crossed = false;
  const char* s = src_.data();
  uint64_t p = pos_;
  while (p < end_) {
    ByteClass cls = byte_class(s[p]);
    if (cls == ByteClass::Blank) {
      // A carriage return ends a line unless a line feed follows it, as in
      // old Mac files; the lines of every later diagnostic count it too.
      if (s[p] == '\r' && support::is_line_break(std::string_view(s, end_), p)) {
        ++line_;
        crossed = true;
        last_newline_ = p + 1;
      }
      ++p;
    } else if (cls == ByteClass::Newline) {
      ++p;
      ++line_;
      crossed = true;
      last_newline_ = p;
    } else if (cls == ByteClass::Hash) {
      // A `##` that begins a line outside brackets is a doc comment token.
      if (depth_ == 0 && p + 1 < end_ && s[p + 1] == '#' &&
          (p == begin_ || s[p - 1] == '\n' || s[p - 1] == '\r'))
        break;
      p = line_break(p);
    } else {
      break;
    }
  }
  pos_ = p;
  return crossed;
}

void Lexer::count_literal_lines(uint64_t from) {
  const char* s = src_.data();
  for (uint64_t p = from; p < pos_; ++p) {
    if (support::is_line_break(std::string_view(s, end_), p)) {
      ++line_;
      last_newline_ = p + 1;
    }
  }
}

uint64_t Lexer::line_break(uint64_t from) const {
  return support::find_line_break(std::string_view(src_.data(), end_), from);
}

bool Lexer::is_continuation_line() const {
  int c = peek(pos_);
  // A typed hole is never an operator, so a line that starts with one is a
  // statement of its own (it often ends a block that is not written yet).
  if (is_digit(c) || c == '"' || c == '#' || c == '(' || c == '[' || c == '{' || c == '?')
    return false;
  // A lone `_` continues, but `_x` or `__` is an identifier and starts a
  // statement like any other name.
  if (c == '_' && !is_ident_byte(peek(pos_ + 1))) return true;
  if (is_letter(c) || c == '_') {
    uint64_t e = pos_;
    while (is_ident_byte(peek(e))) ++e;
    using namespace std::string_view_literals;
    std::string_view word = src_.substr(pos_, e - pos_);
    return word == "or"sv || word == "in"sv || word == "and"sv || word == "then"sv ||
           word == "else"sv || word == "elif"sv || word == "with"sv;
  }
  return true;
}

void Lexer::layout(uint64_t column, bool opens_block) {
  if (opens_block && column > indents_.back()) {
    indents_.push_back(column);
    push_layout(Kind::Indent);
    return;
  }
  // At the top level, a declaration indented deeper than the margin with no
  // block opened above it: the lines of a block whose head is gone (one
  // commented out, say). They are made a block of their own, for the parser
  // to report where it stands, and the margin's next item is read as ever.
  if (indents_.size() == 1 && column > indents_.back() && at_declaration_word()) {
    indents_.push_back(column);
    push_layout(Kind::Indent);
    return;
  }
  while (indents_.size() > 1 && column < indents_.back()) {
    indents_.pop_back();
    push_layout(Kind::Dedent);
  }
  // A declaration less indented than the text's first line: the lines
  // above it were indented with no block opened for them (the text began
  // with a block whose head is gone). They become a block of their own, and
  // this line's column the margin, so that one error stands for them
  // instead of every item after them being read as their continuation.
  if (indents_.size() == 1 && column < indents_.back() && at_declaration_word()) {
    const uint64_t first = tokens_.front().span.start;
    tokens_.emplace(tokens_.begin(), Kind::Indent, Span{first, first}, token::OptionalLineStart(),
                    uint32_t(0));
    push_layout(Kind::Dedent);
    indents_.back() = column;
  }
  if (column == indents_.back() && !is_continuation_line()) push_layout(Kind::Newline);
}

void Lexer::begin_line(bool crossed, bool opens_block) {
  bool first = tokens_.empty();
  uint64_t column = pos_ - last_newline_;
  if (indents_.empty()) indents_.push_back(column);
  if (!first && depth_ == 0 && crossed) layout(column, opens_block);
  // The token lexed next takes this line start (push hands it over).
  line_start_ = LineStart{line_, uint32_t(column)};
}

namespace {

constexpr bool opens_block_kind(Kind k) {
  return k == Kind::Then || k == Kind::Else || k == Kind::Eq || k == Kind::Arrow ||
         k == Kind::Colon;
}

}  // namespace

inline void Lexer::lex_token() {
  // Only string literals span newlines (trivia counts the others); theirs
  // are counted, and the last one kept as the column base, whether the
  // literal became a token or was abandoned.
  uint64_t start = pos_;
  switch (byte_class(src_[pos_])) {
    case ByteClass::Digit: return lex_number();
    case ByteClass::Quote:
      lex_string();
      count_literal_lines(start);
      return;
    case ByteClass::Hash: return lex_doc_comment();  // only a doc comment gets here
    case ByteClass::Question: return lex_question();
    case ByteClass::LetterF:
      if (peek(pos_ + 1) != '"') return lex_word();
      lex_fstring();
      count_literal_lines(start);
      return;
    case ByteClass::LetterR:
      if (peek(pos_ + 1) != '"') return lex_word();
      lex_raw_string();
      count_literal_lines(start);
      return;
    case ByteClass::Word: return lex_word();
    case ByteClass::Punct: return lex_punct();
    default: return lex_unexpected();
  }
}

uint64_t Lexer::margin(std::string_view src) {
  Lexer lexer(src);
  lexer.skip_trivia();
  return lexer.pos_ - lexer.last_newline_;
}

LexOutput Lexer::run() && {
  // Programs hold a little over one token per four bytes; reserving one per
  // three avoids moving the whole list while it grows (untouched capacity
  // costs address space only).
  reserve_tokens(tokens_, (end_ - begin_) / 3 + 4);
  for (;;) {
    bool crossed = skip_trivia();
    if (pos_ >= end_) break;
    bool opens_block = opens_block_;
    opens_block_ = false;
    // Layout and line starts concern only the first token of a line (and of
    // the text).
    if (crossed && depth_ > 0 && declaration_at_margin(pos_ - last_newline_))
      close_open_brackets();
    if (crossed || tokens_.empty()) begin_line(crossed, opens_block);

    uint64_t start = pos_;
    size_t before = tokens_.size();
    lex_token();
    if (tokens_.size() == before) [[unlikely]] {
      line_start_.reset();
      // An error: the token was abandoned. Never stall on the same byte.
      if (pos_ == start) {
        ++pos_;
        while (pos_ < end_ && is_continuation_byte(src_[pos_])) ++pos_;
      }
      continue;
    }
    if (depth_ == 0 && opens_block_kind(tokens_.back().kind())) opens_block_ = true;
  }
  pos_ = end_;
  while (indents_.size() > 1) {
    indents_.pop_back();
    push_layout(Kind::Dedent);
  }
  push_layout(Kind::Eof);
  return LexOutput{std::move(tokens_), std::move(errors_), std::move(holes_)};
}


void Lexer::lex_word() {
  // Local copies: the cursor is a member that byte loads could alias.
  const char* s = src_.data();
  const uint64_t start = pos_;
  uint64_t p = start + 1;  // the first byte is a letter or `_`
  while (p < end_ && is_ident_byte(static_cast<unsigned char>(s[p]))) ++p;
  pos_ = p;
  std::string_view word(s + start, p - start);
  if (word.size() == 1 && word[0] == '_') return void(push(Kind::Underscore, start));
  if (auto kw = Tok::keyword_kind(word)) return void(push(*kw, start));
  push_source_text(Kind::Ident, word, start);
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
  push(k, start);
  if (k == Kind::LParen || k == Kind::LBracket || k == Kind::LBrace) {
    ++depth_;
    open_brackets_.push_back(start);
  } else if ((k == Kind::RParen || k == Kind::RBracket || k == Kind::RBrace) && depth_ > 0) {
    // The closing bracket carries the depth inside it; an unmatched one is
    // left for the parser to report.
    --depth_;
    if (!open_brackets_.empty()) open_brackets_.pop_back();
  }
}

bool Lexer::declaration_at_margin(uint64_t column) const {
  if (open_brackets_.empty() || fstring_nesting_ > 0 || indents_.empty() ||
      column != indents_.front())
    return false;
  return at_declaration_word();
}

bool Lexer::at_declaration_word() const {
  uint64_t e = pos_;
  while (e < end_ && is_ident_byte(static_cast<unsigned char>(src_[e]))) ++e;
  using namespace std::string_view_literals;
  const std::string_view word = src_.substr(pos_, e - pos_);
  return word == "let"sv || word == "type"sv || word == "import"sv || word == "extern"sv ||
         word == "module"sv || word == "measure"sv;
}

void Lexer::close_open_brackets() {
  // Without this, everything after the bracket would be read as its contents
  // and the rest of the file would be lost to one missing `)`.
  const uint64_t at = open_brackets_.front();
  record("unclosed `" + std::string(1, src_[at]) + "`", at, at + 1);
  depth_ -= std::min<uint64_t>(depth_, open_brackets_.size());
  open_brackets_.clear();
}

void Lexer::lex_question() {
  uint64_t start = pos_++;
  int c = peek(pos_);
  if (!is_letter(c) && c != '_') return void(push(Kind::Question, start));
  uint64_t name_start = pos_;
  while (pos_ < end_ && is_ident_byte(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  push_source_text(Kind::Question, src_.substr(name_start, pos_ - name_start), start);
}

void Lexer::lex_doc_comment() {
  uint64_t start = pos_;
  uint64_t text_start = pos_ + 2;
  if (peek(text_start) == ' ') ++text_start;
  uint64_t line_end = line_break(start);
  std::string_view text = src_.substr(text_start, line_end - text_start);
  text = trim_trailing_white_space(text);
  pos_ = line_end;
  push_source_text(Kind::DocComment, text, start);
}

namespace {

// Whether the braces opened at `brace` hold record fields, judged by the text
// after the brace: a field name followed by `:` (a record type, answered
// ':'), or by `=` or `with` (a record or an update, answered '='); 0 for
// anything else, such as the items of a computation expression.
char record_braces(std::string_view text, uint64_t brace) {
  uint64_t p = brace + 1;
  auto skip_blanks = [&] {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' ||
                               text[p] == '\r'))
      ++p;
  };
  skip_blanks();
  if (p >= text.size() || !(is_letter(static_cast<unsigned char>(text[p])) || text[p] == '_'))
    return 0;
  while (p < text.size() && is_ident_byte(static_cast<unsigned char>(text[p]))) ++p;
  skip_blanks();
  if (p >= text.size()) return 0;
  if (text[p] == ':' && (p + 1 >= text.size() || text[p + 1] != ':')) return ':';
  if (text[p] == '=' && (p + 1 >= text.size() || text[p + 1] != '=')) return '=';
  if (text.substr(p, 4) == "with" &&
      (p + 4 >= text.size() || !is_ident_byte(static_cast<unsigned char>(text[p + 4]))))
    return '=';
  return 0;
}

}  // namespace

// What Orvel writes for a character that other languages use and Orvel does
// not; empty for other characters.
std::string Lexer::unexpected_hint(char32_t cp) const {
  const int next = peek(pos_ + 1);
  switch (cp) {
    case '&': return next == '&' ? "write `and`: `a and b`" : "";
    case ';':
      if (!open_brackets_.empty() && src_[open_brackets_.back()] == '[')
        return "list elements are separated by `,`: `[1, 2]`";
      if (!open_brackets_.empty() && src_[open_brackets_.back()] == '{') {
        switch (record_braces(src_.substr(0, pos_), open_brackets_.back())) {
          case ':': return "the fields of a record type are separated by `,`: `{ x: int, y: int }`";
          case '=': return "the fields of a record are separated by `,`: `{ x = 1, y = 2 }`";
          default: break;
        }
      }
      return "write each statement on a line of its own";
    case '\\':
      return is_letter(next) || next == '_' || next == '(' ? "a lambda is written `fun x -> \u2026`"
                                                           : "";
    case '\'': {
      // The text up to a closing quote on the same line, to show it quoted.
      uint64_t close = pos_ + 1;
      while (close < end_ && src_[close] != '\'' && src_[close] != '\n') ++close;
      std::string text = close < end_ && src_[close] == '\''
                             ? std::string(src_.substr(pos_ + 1, close - pos_ - 1))
                             : std::string("text");
      if (text.find_first_of("\"\\`") != std::string::npos) text = "text";
      return "strings are written in double quotes: `\"" + text + "\"`";
    }
    default: return "";
  }
}

void Lexer::lex_unexpected() {
  // The cursor stays on the character: the main loop skips it whole.
  support::unicode::Decoded d = support::unicode::decode_utf8(src_.substr(0, end_), pos_);
  std::string message = "unexpected character " + char_literal(d.cp);
  if (std::string hint = unexpected_hint(d.cp); !hint.empty()) message += " \u2014 " + hint;
  record(std::move(message), pos_, pos_);
  // `&&` is one habit: a second error at its second character would repeat it.
  if (d.cp == '&' && peek(pos_ + 1) == '&') pos_ += 2;
}

void Lexer::push_char(std::string& buf) {
  if (src_[pos_] == '\r') {
    buf += '\n';
    pos_ += peek(pos_ + 1) == '\n' ? 2 : 1;
    return;
  }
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

void reserve_tokens(std::vector<Token>& tokens, size_t count) {
  if (tokens.capacity() >= count) return;  // a reused list, advised when it was made
  tokens.reserve(count);
  // A large token list is written once, front to back, right after it is
  // reserved: huge pages replace thousands of page faults with a handful.
  support::memory::advise_huge_pages(tokens.data(), tokens.capacity() * sizeof(Token));
}

support::Result<std::vector<Token>, LexError> lex(std::string_view src) {
  LexOutput out = Lexer(src).run();
  if (!out.errors.empty()) return support::err(std::move(out.errors.front()));
  return std::move(out.tokens);
}

}  // namespace lexer
