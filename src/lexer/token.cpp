#include "lexer/token.h"

#include <charconv>
#include <cstdio>

#include "support/result.h"

namespace lexer::token {

namespace {

// Keyword candidates bucketed by first letter, built from the kind table so
// that the lookup compares at most a handful of texts.
constexpr size_t kMaxPerLetter = 6;
struct KeywordBuckets {
  std::array<std::array<uint8_t, kMaxPerLetter>, 26> kinds{};
  std::array<uint8_t, 26> count{};
};

constexpr KeywordBuckets make_buckets() {
  KeywordBuckets b{};
  for (size_t i = 0; i < kKindCount; ++i) {
    const auto& info = detail::kKinds[i];
    if (info.cls != KindClass::Keyword) continue;
    size_t letter = size_t(info.text[0] - 'a');
    b.kinds[letter][b.count[letter]++] = uint8_t(i);
  }
  return b;
}

constexpr KeywordBuckets kBuckets = make_buckets();

static_assert(kKindCount == 71, "the language has 71 token kinds");
static_assert(kind_name(Kind::Eof) == "Eof" && size_t(Kind::Eof) == 70);
static_assert(size_t(Kind::Let) == 5 && size_t(Kind::False) == 30);
static_assert(size_t(Kind::Eq) == 31 && size_t(Kind::Underscore) == 64);

[[noreturn]] void wrong_payload(const char* accessor, Kind k) {
  std::string what = std::string("Tok::") + accessor + " on a " + std::string(kind_name(k));
  support::invariant_failure(what.c_str());
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

// Shortest text that reads back as the same double ("1.5", "1e+300", "inf").
std::string format_float(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace

std::optional<Kind> Tok::keyword_kind(std::string_view word) {
  if (word.size() < 2 || word.size() > 7) return std::nullopt;
  unsigned letter = unsigned(static_cast<unsigned char>(word[0])) - 'a';
  if (letter >= 26) return std::nullopt;
  for (size_t i = 0; i < kBuckets.count[letter]; ++i) {
    Kind k = Kind(kBuckets.kinds[letter][i]);
    if (kind_text(k) == word) return k;
  }
  return std::nullopt;
}

std::optional<Tok> Tok::keyword(std::string_view word) {
  if (auto k = keyword_kind(word)) return Tok(*k);
  return std::nullopt;
}

Tok Tok::fstr(std::vector<FStrPart> parts) {
  Tok t(Kind::FStr);
  t.value_.parts = new std::vector<FStrPart>(std::move(parts));
  return t;
}

Tok::Tok(const Tok& other)
    : kind_(other.kind_), has_text_(other.has_text_), value_(other.value_), text_(other.text_) {
  if (kind_ == Kind::FStr && value_.parts) value_.parts = new std::vector<FStrPart>(*value_.parts);
}

Tok& Tok::operator=(const Tok& other) {
  if (this != &other) *this = Tok(other);
  return *this;
}

bool operator==(const Tok& a, const Tok& b) {
  if (a.kind_ != b.kind_ || a.has_text_ != b.has_text_) return false;
  if (a.has_text_) return a.text_ == b.text_;
  switch (a.kind_) {
    case Kind::Int: return a.value_.int_value == b.value_.int_value;
    case Kind::Float: return a.value_.float_value == b.value_.float_value;
    case Kind::FStr: return a.parts() == b.parts();
    default: return true;
  }
}

int64_t Tok::int_value() const {
  if (kind_ != Kind::Int) wrong_payload("int_value", kind_);
  return value_.int_value;
}

double Tok::float_value() const {
  if (kind_ != Kind::Float) wrong_payload("float_value", kind_);
  return value_.float_value;
}

const std::string& Tok::text() const {
  if (!has_text()) wrong_payload("text", kind_);
  return text_;
}

std::string Tok::take_text() {
  if (!has_text()) wrong_payload("take_text", kind_);
  return std::move(text_);
}

const std::string* Tok::question_name() const {
  if (kind_ != Kind::Question) wrong_payload("question_name", kind_);
  return has_text_ ? &text_ : nullptr;
}

const std::vector<FStrPart>& Tok::parts() const {
  static const std::vector<FStrPart> kNoParts;
  if (kind_ != Kind::FStr) wrong_payload("parts", kind_);
  return value_.parts ? *value_.parts : kNoParts;
}

std::vector<FStrPart> Tok::take_parts() {
  if (kind_ != Kind::FStr) wrong_payload("take_parts", kind_);
  return value_.parts ? std::move(*value_.parts) : std::vector<FStrPart>{};
}

FStrPart FStrPart::lit(std::string text) { return FStrPart{Lit{std::move(text)}}; }
FStrPart FStrPart::hole(std::vector<Token> tokens) { return FStrPart{Hole{std::move(tokens)}}; }

const std::string& FStrPart::text() const {
  if (auto* l = std::get_if<Lit>(&value)) return l->text;
  support::invariant_failure("FStrPart::text on a hole");
}

const std::vector<Token>& FStrPart::tokens() const {
  if (auto* h = std::get_if<Hole>(&value)) return h->tokens;
  support::invariant_failure("FStrPart::tokens on a literal part");
}

std::vector<Token>& FStrPart::tokens() {
  if (auto* h = std::get_if<Hole>(&value)) return h->tokens;
  support::invariant_failure("FStrPart::tokens on a literal part");
}

bool operator==(const FStrPart::Lit& a, const FStrPart::Lit& b) { return a.text == b.text; }
bool operator==(const FStrPart::Hole& a, const FStrPart::Hole& b) { return a.tokens == b.tokens; }
bool operator==(const FStrPart& a, const FStrPart& b) { return a.value == b.value; }

std::string debug(const Tok& tok) {
  std::string out(kind_name(tok.kind()));
  switch (tok.kind()) {
    case Kind::Int: out += "(" + std::to_string(tok.int_value()) + ")"; break;
    case Kind::Float: out += "(" + format_float(tok.float_value()) + ")"; break;
    case Kind::Str:
    case Kind::Ident:
    case Kind::DocComment:
      out += '(';
      append_quoted(out, tok.text());
      out += ')';
      break;
    case Kind::Question:
      if (const std::string* name = tok.question_name()) {
        out += '(';
        append_quoted(out, *name);
        out += ')';
      }
      break;
    case Kind::FStr: {
      out += "([";
      const auto& parts = tok.parts();
      for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        if (parts[i].is_lit()) {
          out += "Lit(";
          append_quoted(out, parts[i].text());
          out += ')';
        } else {
          out += "Hole([";
          const auto& toks = parts[i].tokens();
          for (size_t j = 0; j < toks.size(); ++j) {
            if (j) out += ", ";
            out += debug(toks[j]);
          }
          out += "])";
        }
      }
      out += "])";
      break;
    }
    default: break;
  }
  return out;
}

std::string debug_position(const Token& token) {
  std::string out = std::to_string(token.span.start) + ".." + std::to_string(token.span.end);
  if (token.line_start)
    out += " @" + std::to_string(token.line_start->line) + ":" +
           std::to_string(token.line_start->column);
  if (token.depth) out += " d" + std::to_string(token.depth);
  return out;
}

std::string debug(const Token& token) { return debug(token.tok) + " " + debug_position(token); }

}  // namespace lexer::token
