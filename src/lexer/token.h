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
//                             text() (a view: Str, Ident, DocComment, named Question),
//                             question_name() (empty when unnamed), parts() (FStr);
//                             take_text() / take_parts() move a payload out.
//                             Tok::keyword("let") -> Tok(Kind::Let) for the 26 keywords only.
//   FStrPart                  Lit{text} or Hole{tokens ending with Eof}; is_lit(), text(), tokens().
//   Token                     {tok, span, line_start, depth}; equality over all four fields.
//                             line_start is an OptionalLineStart, used like std::optional.
// Copies are deep (f-string holes included); equality compares payloads.
// A token made by the lexer may keep a long text as a view into the source
// (see lexer.h), so the source must outlive the lexer's tokens; texts given
// to the factories here are always copied.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lexer/span.h"
#include "support/result.h"

namespace lexer {
class Lexer;
}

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

namespace detail {

// Keywords are two to seven bytes long, so a word packs into one integer:
// its bytes little-endian, and its length in the top byte (so that a word
// with trailing NUL bytes does not pack like a shorter one). A
// multiplicative hash puts the 26 keywords into distinct slots of a 64-entry
// table, and a lookup is one comparison.
inline constexpr uint64_t kKeywordHashMultiplier = 0x7cf20724d953ee27ull;
inline constexpr unsigned kKeywordSlotBits = 6;

constexpr uint64_t pack_word(std::string_view w) {
  uint64_t key = uint64_t(w.size()) << 56;
  for (size_t i = 0; i < w.size(); ++i) key |= uint64_t(static_cast<unsigned char>(w[i])) << (8 * i);
  return key;
}

constexpr size_t keyword_slot(uint64_t key) {
  return size_t((key * kKeywordHashMultiplier) >> (64 - kKeywordSlotBits));
}

struct KeywordSlot {
  uint64_t key = 0;  // 0: empty (no word packs to 0)
  Kind kind = Kind::Eof;
};

constexpr std::array<KeywordSlot, size_t(1) << kKeywordSlotBits> make_keyword_table() {
  std::array<KeywordSlot, size_t(1) << kKeywordSlotBits> table{};
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    const auto& info = kKinds[i];
    if (info.cls != KindClass::Keyword) continue;
    if (info.text.size() < 2 || info.text.size() > 7) throw "keyword length out of range";
    uint64_t key = pack_word(info.text);
    KeywordSlot& slot = table[keyword_slot(key)];
    if (slot.key != 0) throw "two keywords share a hash slot: choose another multiplier";
    slot = KeywordSlot{key, Kind(i)};
  }
  return table;
}

inline constexpr auto kKeywordTable = make_keyword_table();

}  // namespace detail

// The kind's name as written in the table: "Int", "Let", "PipeRight", "Eof".
constexpr std::string_view kind_name(Kind k) { return detail::kKinds[size_t(k)].name; }
// Source spelling of a keyword or punctuation mark ("let", "|>"); empty otherwise.
constexpr std::string_view kind_text(Kind k) { return detail::kKinds[size_t(k)].text; }
constexpr KindClass kind_class(Kind k) { return detail::kKinds[size_t(k)].cls; }
constexpr bool is_keyword(Kind k) { return kind_class(k) == KindClass::Keyword; }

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
  explicit Tok(Kind kind) : kind_(kind), mode_(kind_has_text(kind) ? 0 : kNoText) {}

  static Tok int_lit(int64_t value) {
    Tok t(Kind::Int);
    t.store_word(value);
    return t;
  }
  static Tok float_lit(double value) {
    Tok t(Kind::Float);
    t.store_word(value);
    return t;
  }
  static Tok str(std::string_view text) { return Tok(Kind::Str, text); }
  static Tok fstr(std::vector<FStrPart> parts);
  static Tok ident(std::string_view name) { return Tok(Kind::Ident, name); }
  static Tok question() { return Tok(Kind::Question); }
  static Tok question(std::string_view name) { return Tok(Kind::Question, name); }
  static Tok doc_comment(std::string_view text) { return Tok(Kind::DocComment, text); }

  // The keyword kind for exactly the 26 keyword texts (case-sensitive).
  static std::optional<Tok> keyword(std::string_view word);
  static std::optional<Kind> keyword_kind(std::string_view word);

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }

  int64_t int_value() const {  // Int
    if (kind_ != Kind::Int) wrong_payload("int_value");
    return load_word<int64_t>();
  }
  double float_value() const {  // Float
    if (kind_ != Kind::Float) wrong_payload("float_value");
    return load_word<double>();
  }
  // Str, Ident, DocComment, named Question. The view is valid while the
  // token is not moved, changed or destroyed.
  std::string_view text() const {
    if (!has_text()) wrong_payload("text");
    if (mode_ <= kInlineCapacity) {
      return std::string_view(reinterpret_cast<const char*>(bytes_), mode_);
    }
    if (mode_ == kView) {
      uint16_t size;
      std::memcpy(&size, bytes_, sizeof size);
      return std::string_view(load_word<const char*>(), size);
    }
    const char* block = load_word<const char*>();
    size_t size;
    std::memcpy(&size, block, sizeof size);
    return std::string_view(block + sizeof size, size);
  }
  std::optional<std::string_view> question_name() const;  // Question: the name, if any
  const std::vector<FStrPart>& parts() const;        // FStr
  // Move the payload out (the token keeps an empty one).
  std::string take_text();                           // Str, Ident, DocComment, named Question
  std::vector<FStrPart> take_parts();                // FStr

  Tok(const Tok& other) : kind_(other.kind_), mode_(other.mode_) {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    if (mode_ == kOwned) copy_owned(other);
  }
  Tok& operator=(const Tok& other) {
    if (this != &other) *this = Tok(other);
    return *this;
  }
  Tok(Tok&& other) noexcept : kind_(other.kind_), mode_(other.mode_) {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.disown();
  }
  Tok& operator=(Tok&& other) noexcept {
    if (this != &other) {
      if (mode_ == kOwned) release();
      kind_ = other.kind_;
      mode_ = other.mode_;
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.disown();
    }
    return *this;
  }
  ~Tok() {
    if (mode_ == kOwned) release();
  }

  friend bool operator==(const Tok& a, const Tok& b);

 private:
  // The lexer stores payloads straight into the tokens of its list.
  friend class ::lexer::Lexer;

  // Tokens are the bulk of the lexer's output, so a Tok is 12 bytes: the
  // kind, a mode byte and ten payload bytes. Texts of up to ten bytes (most
  // identifiers) live in the payload bytes. A longer text that the lexer
  // found as it stands in the source is a view: its size in the first two
  // payload bytes and a pointer into the source in the last eight, where
  // numbers live too. Any other longer text, and an f-string's part list, is
  // owned on the heap through a pointer kept in those eight bytes.
  static constexpr uint8_t kInlineCapacity = 10;
  static constexpr uint8_t kView = 0xFD;    // text viewed in the source (text kinds)
  static constexpr size_t kMaxView = 0xFFFF;
  static constexpr uint8_t kOwned = 0xFE;   // heap text (text kinds) or part list (FStr)
  static constexpr uint8_t kNoText = 0xFF;  // no text: numbers, payload-free kinds, `?`
  static constexpr size_t kWordOffset = 2;  // where the eight-byte word starts in bytes_

  static constexpr bool kind_has_text(Kind k) {
    return k == Kind::Str || k == Kind::Ident || k == Kind::DocComment;
  }
  Tok(Kind kind, std::string_view text) : kind_(kind) { set_text(text); }

  template <class T>
  void store_word(T value) {
    static_assert(sizeof(T) == 8);
    std::memcpy(bytes_ + kWordOffset, &value, 8);
  }
  template <class T>
  T load_word() const {
    static_assert(sizeof(T) == 8);
    T value;
    std::memcpy(&value, bytes_ + kWordOffset, 8);
    return value;
  }
  bool has_text() const { return mode_ != kNoText && kind_ != Kind::FStr; }
  [[noreturn]] void wrong_payload(const char* accessor) const;
  // Stores the text of a fresh Tok of a text kind (no owned payload yet).
  void set_text(std::string_view text) {
    const size_t n = text.size();
    const char* p = text.data();
    if (n > kInlineCapacity) return set_heap_text(text);
    mode_ = uint8_t(n);
    // Two overlapping fixed-size copies instead of a call for a short run.
    if (n >= 8) {
      std::memcpy(bytes_, p, 8);
      std::memcpy(bytes_ + n - 8, p + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(bytes_, p, 4);
      std::memcpy(bytes_ + n - 4, p + n - 4, 4);
    } else if (n > 0) {
      bytes_[0] = static_cast<unsigned char>(p[0]);
      bytes_[n / 2] = static_cast<unsigned char>(p[n / 2]);
      bytes_[n - 1] = static_cast<unsigned char>(p[n - 1]);
    }
  }
  void set_heap_text(std::string_view text);
  // Stores a text that stays alive as long as the token: inline when short,
  // else as a view of it.
  void set_lasting_text(std::string_view text) {
    if (text.size() <= kInlineCapacity || text.size() > kMaxView) return set_text(text);
    mode_ = kView;
    const uint16_t size = uint16_t(text.size());
    std::memcpy(bytes_, &size, sizeof size);
    store_word<const char*>(text.data());
  }
  void copy_owned(const Tok& other);
  void release();
  // After the payload was handed to another Tok: keep an empty one.
  void disown() {
    if (mode_ != kOwned) return;
    if (kind_ == Kind::FStr) {
      store_word<void*>(nullptr);
    } else {
      mode_ = 0;
    }
  }

  Kind kind_;
  uint8_t mode_;  // inline text length 0..10, kView, kOwned or kNoText
  unsigned char bytes_[kInlineCapacity] = {};
};

struct LineStart {
  uint32_t line = 1;    // from 1
  uint32_t column = 0;  // bytes since the preceding newline, from 0
  friend bool operator==(const LineStart&, const LineStart&) = default;
};

// An optional LineStart in eight bytes: lines count from 1, so line 0 marks
// the absent value. Reads like std::optional and converts to and from it.
class OptionalLineStart {
 public:
  constexpr OptionalLineStart() = default;
  constexpr OptionalLineStart(std::nullopt_t) {}  // NOLINT: implicit like std::optional
  constexpr OptionalLineStart(LineStart value) : value_(value) {}  // NOLINT
  constexpr OptionalLineStart(const std::optional<LineStart>& value)  // NOLINT
      : value_(value ? *value : LineStart{0, 0}) {}

  constexpr bool has_value() const { return value_.line != 0; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr const LineStart& operator*() const { return value_; }
  constexpr LineStart& operator*() { return value_; }
  constexpr const LineStart* operator->() const { return &value_; }
  constexpr LineStart* operator->() { return &value_; }
  const LineStart& value() const {
    if (!has_value()) support::invariant_failure("OptionalLineStart::value() on an absent value");
    return value_;
  }
  constexpr void reset() { value_ = LineStart{0, 0}; }
  constexpr operator std::optional<LineStart>() const {  // NOLINT: implicit on purpose
    if (!has_value()) return std::nullopt;
    return value_;
  }

  friend constexpr bool operator==(const OptionalLineStart& a, const OptionalLineStart& b) {
    if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value();
    return a.value_ == b.value_;
  }
  friend constexpr bool operator==(const OptionalLineStart& a, std::nullopt_t) {
    return !a.has_value();
  }
  friend constexpr bool operator==(const OptionalLineStart& a, const LineStart& b) {
    return a.has_value() && a.value_ == b;
  }

 private:
  LineStart value_{0, 0};
};

struct Token {
  Tok tok;
  uint32_t depth = 0;  // brackets open just before the token
  Span span;
  OptionalLineStart line_start;

  Token() = default;
  // The fields in their documented order: kind and payload, span, line start, depth.
  Token(Tok tok, Span span, OptionalLineStart line_start = {}, uint32_t depth = 0)
      : tok(std::move(tok)), depth(depth), span(span), line_start(line_start) {}
  // A token of a payload-free kind, or one whose payload is filled in after.
  Token(Kind kind, Span span, OptionalLineStart line_start, uint32_t depth)
      : tok(kind), depth(depth), span(span), line_start(line_start) {}

  Kind kind() const { return tok.kind(); }
  friend bool operator==(const Token& a, const Token& b) {
    return a.tok == b.tok && a.span == b.span && a.line_start == b.line_start &&
           a.depth == b.depth;
  }
};

static_assert(sizeof(Tok) == 12, "a Tok is kind, mode and ten payload bytes");
static_assert(sizeof(Token) == 40, "the token list is the lexer's largest output");

inline std::optional<Kind> Tok::keyword_kind(std::string_view word) {
  const size_t n = word.size();
  if (n < 2 || n > 7) return std::nullopt;
  // Two overlapping loads cover every byte of a two- to seven-byte word.
  const char* p = word.data();
  uint64_t key;
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    key = uint64_t(lo) | (uint64_t(hi) << (8 * (n - 4)));
  } else {
    uint16_t lo, hi;
    std::memcpy(&lo, p, 2);
    std::memcpy(&hi, p + n - 2, 2);
    key = uint64_t(lo) | (uint64_t(hi) << (8 * (n - 2)));
  }
  key |= uint64_t(n) << 56;
  const detail::KeywordSlot& slot = detail::kKeywordTable[detail::keyword_slot(key)];
  if (slot.key == key) return slot.kind;
  return std::nullopt;
}

// Debug forms: `Ident("x")`, `Int(42)`, `FStr([Lit("a"), Hole([...])])`, and for
// a token the Tok followed by its span, line start and depth.
std::string debug(const Tok& tok);
std::string debug(const Token& token);
// The position part of a token's debug form: `4..5 @2:4 d1`.
std::string debug_position(const Token& token);

}  // namespace lexer::token
