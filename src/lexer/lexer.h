#pragma once
// The lexer: UTF-8 source text in, tokens (with the layout tokens Newline,
// Indent and Dedent, and f-string holes already lexed) and lexical errors out.
// `lex` stops the caller at the first error; `Lexer::run` returns every token
// and every error for tolerant analysis. All offsets are byte offsets into the
// text. A token may view its text in the source instead of copying it (an
// identifier, or a string literal written without escapes, longer than a
// token holds inline), so the source text must outlive the tokens; the
// parser copies what the syntax tree keeps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/lex_error.h"
#include "lexer/token.h"
#include "support/result.h"

namespace lexer {

// A hole of an f-string as the lexer read it: its `{` and its closing `}`;
// in a self-printing hole `{x=}`, whose own text is printed before its
// value, the offset of that `=` (the expression ends before it).
struct FStringHole {
  uint64_t open = 0;
  uint64_t close = 0;
  std::optional<uint64_t> equals;
};

// Everything one run produced: the tokens (always ending with exactly one Eof),
// the errors in the order they were met, and the holes of the f-strings
// (those inside holes included), ordered by their `{`.
struct LexOutput {
  std::vector<token::Token> tokens;
  std::vector<LexError> errors;
  std::vector<FStringHole> holes;
};

// UTF-8 encoding of U+FEFF.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class Lexer {
 public:
  explicit Lexer(std::string_view src) : Lexer(src, 0, src.size(), 0, 0) {}
  // A lexer that writes its tokens into `reuse`, emptied first: a list whose
  // memory is already in use spares the page faults of a fresh one.
  Lexer(std::string_view src, std::vector<token::Token> reuse) : Lexer(src) {
    tokens_ = std::move(reuse);
    tokens_.clear();
  }

  // A lexer over the lines src[begin, end) of a larger text, `begin` at the
  // start of a line outside any bracket or string: its tokens and errors
  // carry offsets into the whole text, those in f-string holes included.
  static Lexer over_lines(std::string_view src, uint64_t begin, uint64_t end) {
    return Lexer(src, begin, end, 0, 0);
  }

  // The column of the text's first token: the margin of its top-level
  // lines, against which layout measures the lines after it.
  static uint64_t margin(std::string_view src);

  // Runs the lexer over the whole text; the lexer is consumed.
  LexOutput run() &&;

  // f-strings inside f-string holes are lexed recursively; past this depth the
  // f-string is rejected instead of exhausting the stack.
  static constexpr uint32_t kMaxFStringNesting = 100;

 private:
  // A lexer over src[begin, end): the whole text, or the text of one f-string
  // hole, whose tokens and errors then carry offsets into the whole text.
  Lexer(std::string_view src, uint64_t begin, uint64_t end, uint64_t depth, uint32_t nesting)
      : src_(src),
        begin_(begin),
        end_(end),
        pos_(begin),
        depth_(depth),
        last_newline_(begin),
        fstring_nesting_(nesting) {
    // A byte-order mark that some editors write at the start of a file is no
    // part of the text, as Python reads it.
    if (begin == 0 && depth == 0 && nesting == 0 && src.substr(0, end).starts_with(kByteOrderMark))
      begin_ = pos_ = last_newline_ = kByteOrderMark.size();
  }

  // The byte at `p`, or -1 past the end of this lexer's text.
  int peek(uint64_t p) const {
    return p < end_ ? static_cast<unsigned char>(src_[p]) : -1;
  }

  // Appends a token of `kind` spanning `start` to the cursor, with the line
  // start that the main loop set for this iteration, if any, and returns its
  // Tok, in which the caller stores the payload in place.
  token::Tok& push(token::Kind kind, uint64_t start) {
    token::Token& token =
        tokens_.emplace_back(kind, token::Span{start, pos_}, line_start_, uint32_t(depth_));
    line_start_.reset();
    return token.tok;
  }
  void push_text(token::Kind kind, std::string_view text, uint64_t start) {
    push(kind, start).set_text(text);
  }
  // A text that is a slice of the source: viewed there when it is long.
  void push_source_text(token::Kind kind, std::string_view text, uint64_t start) {
    push(kind, start).set_lasting_text(text);
  }
  // A string literal's decoded text, its content starting at `content_start`.
  void push_str(const std::string& text, uint64_t content_start, uint64_t start);
  template <class T>
  void push_number(token::Kind kind, T value, uint64_t start) {
    push(kind, start).store_word(value);
  }
  // The common token producers are flattened, so that appending to the
  // token list (once per token) is inlined into each of them.
  [[gnu::flatten]] void push_layout(token::Kind kind);
  // Copies the UTF-8 character at the cursor into `buf` and moves past it;
  // a malformed sequence becomes U+FFFD. A line break (CR LF, or a lone CR)
  // inside a literal is a line feed, as Python reads its own sources: a
  // program means the same whatever line endings its file was saved with.
  void push_char(std::string& buf);
  // Decodes one escape, cursor just after the backslash; the result is the
  // code point, or the error (the cursor then stays where the error leaves it).
  support::Result<char32_t, LexError> lex_escape();
  static LexError err(std::string message, token::Span span) {
    return LexError{std::move(message), span};
  }
  void record(std::string message, uint64_t start, uint64_t end) {
    errors_.push_back(err(std::move(message), token::Span{start, end}));
  }

  // Skips blanks, newlines and comments; returns whether a newline was
  // crossed. Inlined into the main loop, like the dispatch on a token's
  // first byte (lex_token): both run once per token.
  [[gnu::always_inline]] inline bool skip_trivia();
  bool is_continuation_line() const;
  // Layout tokens and the line start for the first token of a line.
  void begin_line(bool crossed, bool opens_block);
  // Counts the newlines of a literal lexed from `from` to the cursor.
  void count_literal_lines(uint64_t from);
  // The offset of the line break that ends the line holding `from` (a line
  // feed, or a carriage return not followed by one), or the end of input.
  uint64_t line_break(uint64_t from) const;
  // Whether the line the cursor starts, at `column`, begins a top-level
  // declaration although brackets are open: then they were left open.
  bool declaration_at_margin(uint64_t column) const;
  // Whether the cursor is at a word that begins a top-level declaration.
  bool at_declaration_word() const;
  // Reports the outermost open bracket as unclosed and closes them all.
  void close_open_brackets();
  void layout(uint64_t column, bool opens_block);
  [[gnu::always_inline]] inline void lex_token();
  [[gnu::flatten]] void lex_number();
  void lex_radix_number(uint64_t start, unsigned base);
  void lex_string();
  void lex_raw_string();
  void lex_fstring();
  [[gnu::flatten]] void lex_word();
  [[gnu::flatten]] void lex_punct();
  void lex_question();
  void lex_doc_comment();
  void lex_unexpected();
  std::string unexpected_hint(char32_t cp) const;
  // f-string holes: the offset of the `}` that closes a hole starting at
  // `start` (errors recorded and false when the text ends first), and the
  // tokens of a hole's expression text src[start, end).
  bool find_hole_end(uint64_t fstring_start, uint64_t start, uint64_t& close);
  std::vector<token::Token> lex_hole(uint64_t start, uint64_t end);

  std::string_view src_;
  uint64_t begin_;
  uint64_t end_;
  uint64_t pos_;
  uint64_t depth_;
  uint32_t line_ = 1;  // line of the cursor, kept current as newlines are passed
  bool opens_block_ = false;
  token::OptionalLineStart line_start_;  // for the token of this iteration
  uint64_t last_newline_ = 0;  // offset just past the last newline passed (column base)
  uint32_t fstring_nesting_;   // how many f-string holes enclose this text
  std::vector<uint64_t> indents_;
  std::vector<uint64_t> open_brackets_;  // offsets of the brackets opened in this text, still open
  std::vector<token::Token> tokens_;
  std::vector<LexError> errors_;
  std::vector<FStringHole> holes_;
  // The decoded text of the string literal being lexed; kept between
  // literals so that its capacity is reused.
  std::string scratch_;
};

// Reserves room for `count` tokens, as the lexer does for its own list: on
// Linux a large list is backed by huge pages where the system allows.
void reserve_tokens(std::vector<token::Token>& tokens, size_t count);

// Lexes the whole text; the first recorded error, if any, instead of the tokens.
support::Result<std::vector<token::Token>, LexError> lex(std::string_view src);

}  // namespace lexer
