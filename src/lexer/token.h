#pragma once
// Tokens: what the lexer produces and the parser consumes. A `Token` is a
// `Tok` (kind plus payload), its `Span`, an optional line start (only on the
// first token of a physical line and on the text's first token) and the
// bracket depth just before it.
//
// API in short:
//   Kind                      the 71 kinds (tokens.def), `kind_name(k)` "Let",
//                             `kind_text(k)` source spelling "let" / "=" / "".
//   Tok                       `kind()`, `is(k)`; payload-free kinds via Tok(Kind::Comma);
//                             payloads via Tok::int_lit / float_lit / str / fstr / ident /
//                             question / doc_comment, read with int_value(), float_value(),
//                             text() (Str, Ident, DocComment, named Question),
//                             question_name() (nullptr when unnamed), parts() (FStr);
//                             take_text() / take_parts() move a payload out.
//                             Tok::keyword("let") -> Tok(Kind::Let) for the 26 keywords only.
//   FStrPart                  Lit{text} or Hole{tokens ending with Eof}; is_lit(), text(), tokens().
//   Token                     {tok, span, line_start, depth}; equality over all four fields.
// Copies are deep (f-string holes included); equality compares payloads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lexer/span.h"

namespace lexer::token {

enum class Kind : uint8_t {
#define TOK(name, cls, text) name,
#include "lexer/tokens.def"
#undef TOK
};

enum class KindClass : uint8_t { Literal, Ident, Keyword, Punct, Special };

namespace detail {
enum : uint8_t { LITERAL, IDENT, KEYWORD, PUNCT, SPECIAL };

struct KindInfo {
  std::string_view name;
  KindClass cls;
  std::string_view text;
};

inline constexpr KindInfo kKinds[] = {
#define TOK(name, cls, text) {#name, static_cast<KindClass>(cls), text},
#include "lexer/tokens.def"
#undef TOK
};
}  // namespace detail

inline constexpr size_t kKindCount = std::size(detail::kKinds);

// The kind's name as written in the table: "Int", "Let", "PipeRight", "Eof".
constexpr std::string_view kind_name(Kind k) { return detail::kKinds[size_t(k)].name; }
// Source spelling of a keyword or punctuation mark ("let", "|>"); empty otherwise.
constexpr std::string_view kind_text(Kind k) { return detail::kKinds[size_t(k)].text; }
constexpr KindClass kind_class(Kind k) { return detail::kKinds[size_t(k)].cls; }
constexpr bool is_keyword(Kind k) { return kind_class(k) == KindClass::Keyword; }
constexpr bool is_punct(Kind k) { return kind_class(k) == KindClass::Punct; }

struct Token;

// One part of an f-string: resolved literal text, or the tokens of one hole
// (spans are offsets into the whole source; the list ends with the hole's Eof).
struct FStrPart {
  struct Lit {
    std::string text;
  };
  struct Hole {
    std::vector<Token> tokens;
  };
  std::variant<Lit, Hole> value;

  static FStrPart lit(std::string text);
  static FStrPart hole(std::vector<Token> tokens);
  bool is_lit() const { return value.index() == 0; }
  const std::string& text() const;            // Lit only
  const std::vector<Token>& tokens() const;   // Hole only
  std::vector<Token>& tokens();               // Hole only
};

bool operator==(const FStrPart::Lit& a, const FStrPart::Lit& b);
bool operator==(const FStrPart::Hole& a, const FStrPart::Hole& b);
bool operator==(const FStrPart& a, const FStrPart& b);

class Tok {
 public:
  // A kind with an empty or zero payload: keywords, punctuation, layout, Eof,
  // the unnamed Question (and an empty text, number or part list otherwise).
  // Explicit, so that `tok == Kind::Ident` cannot compile into a payload compare.
  Tok() : Tok(Kind::Eof) {}
  explicit Tok(Kind kind)
      : kind_(kind),
        has_text_(kind == Kind::Str || kind == Kind::Ident || kind == Kind::DocComment) {}

  static Tok int_lit(int64_t value) {
    Tok t(Kind::Int);
    t.value_.int_value = value;
    return t;
  }
  static Tok float_lit(double value) {
    Tok t(Kind::Float);
    t.value_.float_value = value;
    return t;
  }
  static Tok str(std::string text) { return Tok(Kind::Str, std::move(text)); }
  static Tok fstr(std::vector<FStrPart> parts);
  static Tok ident(std::string name) { return Tok(Kind::Ident, std::move(name)); }
  static Tok question() { return Tok(Kind::Question); }
  static Tok question(std::string name) { return Tok(Kind::Question, std::move(name)); }
  static Tok doc_comment(std::string text) { return Tok(Kind::DocComment, std::move(text)); }

  // The keyword kind for exactly the 26 keyword texts (case-sensitive).
  static std::optional<Tok> keyword(std::string_view word);
  static std::optional<Kind> keyword_kind(std::string_view word);

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }

  int64_t int_value() const;                     // Int
  double float_value() const;                    // Float
  const std::string& text() const;               // Str, Ident, DocComment, named Question
  const std::string* question_name() const;      // Question: the name, or nullptr
  const std::vector<FStrPart>& parts() const;    // FStr
  // Move the payload out (the token keeps an empty one).
  std::string take_text();                       // Str, Ident, DocComment, named Question
  std::vector<FStrPart> take_parts();            // FStr

  Tok(const Tok& other);
  Tok& operator=(const Tok& other);
  Tok(Tok&& other) noexcept
      : kind_(other.kind_), has_text_(other.has_text_), value_(other.value_),
        text_(std::move(other.text_)) {
    other.value_.parts = nullptr;  // the part list, if any, changes owner
  }
  Tok& operator=(Tok&& other) noexcept;
  ~Tok();

  friend bool operator==(const Tok& a, const Tok& b);

 private:
  Tok(Kind kind, std::string text) : kind_(kind), has_text_(true), text_(std::move(text)) {}
  bool has_text() const { return has_text_; }

  // The number and the f-string parts share one word; the text is a plain
  // member so that every special member stays simple for the compiler to see
  // through. The part list is owned here (deleted in the destructor, deep-copied
  // by the copy operations).
  Kind kind_;
  bool has_text_ = false;  // Str, Ident, DocComment, named Question
  union Value {
    int64_t int_value;
    double float_value;
    std::vector<FStrPart>* parts;
  } value_{0};
  std::string text_;
};

struct LineStart {
  uint32_t line = 1;    // from 1
  uint32_t column = 0;  // bytes since the preceding newline, from 0
  friend bool operator==(const LineStart&, const LineStart&) = default;
};

struct Token {
  Tok tok;
  Span span;
  std::optional<LineStart> line_start;
  uint32_t depth = 0;  // brackets open just before the token

  Kind kind() const { return tok.kind(); }
  friend bool operator==(const Token& a, const Token& b) {
    return a.tok == b.tok && a.span == b.span && a.line_start == b.line_start &&
           a.depth == b.depth;
  }
};

// Defined after Token: deleting the part list needs the complete Token type.
inline Tok::~Tok() {
  if (kind_ == Kind::FStr) delete value_.parts;
}

inline Tok& Tok::operator=(Tok&& other) noexcept {
  if (this != &other) {
    if (kind_ == Kind::FStr) delete value_.parts;
    kind_ = other.kind_;
    has_text_ = other.has_text_;
    value_ = other.value_;
    other.value_.parts = nullptr;
    text_ = std::move(other.text_);
  }
  return *this;
}

// Debug forms: `Ident("x")`, `Int(42)`, `FStr([Lit("a"), Hole([...])])`, and for
// a token the Tok followed by its span, line start and depth.
std::string debug(const Tok& tok);
std::string debug(const Token& token);
// The position part of a token's debug form: `4..5 @2:4 d1`.
std::string debug_position(const Token& token);

}  // namespace lexer::token
