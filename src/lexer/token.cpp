/*
 * Implements the parts of a token that manage heap payloads, plus equality and debug text. A Tok
 * in mode kOwned holds a pointer whose type depends on its kind: a part vector for FStr, a sized
 * text block otherwise. Copying, releasing and reading must agree on that. Hole tokens nest inside
 * f-string parts, so copying, comparing and printing recurse through them.
 */
#include "lexer/token.h"

#include <charconv>
#include <cstring>
#include <cstdio>

#include "support/result.h"

namespace lexer::token {

namespace {

// Adding a kind to tokens.def, or moving one of the kinds named here, stops the build. Let to
// False spans 5 to 30, which is 26 values.
static_assert(kKindCount == 71, "the language has 71 token kinds");
static_assert(kind_name(Kind::Eof) == "Eof" && size_t(Kind::Eof) == 70);
static_assert(size_t(Kind::Let) == 5 && size_t(Kind::False) == 30);
static_assert(size_t(Kind::Eq) == 31 && size_t(Kind::Underscore) == 64);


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
        // Bytes from 0x80 up pass through, so UTF-8 text stays readable; byte 0x01 comes out as
        // \x01.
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
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room and res.ec needs no check.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace

std::optional<Tok> Tok::keyword(std::string_view word) {
  if (auto k = keyword_kind(word)) return Tok(*k);
  return std::nullopt;
}

void Tok::wrong_payload(const char* accessor) const {
  std::string what = std::string("Tok::") + accessor + " on a " + std::string(kind_name(kind_));
  support::invariant_failure(what.c_str());
}

Tok Tok::fstr(std::vector<FStrPart> parts) {
  Tok t(Kind::FStr);
  t.store_word(new std::vector<FStrPart>(std::move(parts)));
  // Set only once the pointer is stored: if the allocation throws, t still has mode kNoText and
  // its destructor frees nothing.
  t.mode_ = kOwned;
  return t;
}

namespace {

// A heap text is one block: its size, then its bytes.
char* new_heap_text(std::string_view text) {
  // The layout must match Tok::text() in the header, which reads the size and then the bytes. With
  // an eight-byte size_t, a 12-byte text takes 20 bytes.
  char* block = new char[sizeof(size_t) + text.size()];
  size_t size = text.size();
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, text.data(), text.size());
  return block;
}

std::string_view heap_text(const char* block) {
  size_t size;
  std::memcpy(&size, block, sizeof size);
  return std::string_view(block + sizeof size, size);
}

}  // namespace

void Tok::set_heap_text(std::string_view text) {
  mode_ = kOwned;
  store_word<const char*>(new_heap_text(text));
}

// The copy constructor has already copied the raw bytes, so the word still holds other's pointer.
// Replacing it with a fresh allocation keeps two destructors from freeing one block.
void Tok::copy_owned(const Tok& other) {
  if (kind_ == Kind::FStr) {
    store_word(new std::vector<FStrPart>(*other.load_word<const std::vector<FStrPart>*>()));
  } else {
    store_word<const char*>(new_heap_text(heap_text(other.load_word<const char*>())));
  }
}

// Leaves the stale pointer in place, so a caller that keeps the token must reset its mode or
// payload. A moved-from FStr holds null here, which delete accepts.
void Tok::release() {
  if (kind_ == Kind::FStr) {
    delete load_word<std::vector<FStrPart>*>();
  } else {
    delete[] load_word<const char*>();
  }
}

bool operator==(const Tok& a, const Tok& b) {
  // Comparing has_text() as well tells a named Question from an unnamed one. How a text is stored
  // does not count: a view equals a heap copy with the same bytes.
  if (a.kind_ != b.kind_ || a.has_text() != b.has_text()) return false;
  if (a.has_text()) return a.text() == b.text();
  switch (a.kind_) {
    case Kind::Int: return a.int_value() == b.int_value();
    case Kind::Float: return a.float_value() == b.float_value();
    case Kind::FStr: return a.parts() == b.parts();
    default: return true;
  }
}

std::string Tok::take_text() {
  if (!has_text()) wrong_payload("take_text");
  // Copied out first, because the view may point into the block that release() frees. Mode 0 then
  // leaves an empty text, so a named Question stays named, with an empty name.
  std::string text(this->text());
  if (mode_ == kOwned) release();
  mode_ = 0;
  return text;
}

std::optional<std::string_view> Tok::question_name() const {
  if (kind_ != Kind::Question) wrong_payload("question_name");
  if (!has_text()) return std::nullopt;
  return text();
}

const std::vector<FStrPart>& Tok::parts() const {
  static const std::vector<FStrPart> kNoParts;
  if (kind_ != Kind::FStr) wrong_payload("parts");
  // An FStr built from its kind alone has mode kNoText and no vector, so it reads as the shared
  // empty list.
  return mode_ == kOwned ? *load_word<const std::vector<FStrPart>*>() : kNoParts;
}

std::vector<FStrPart> Tok::take_parts() {
  if (kind_ != Kind::FStr) wrong_payload("take_parts");
  // The emptied vector stays owned by the token, whose destructor still deletes it.
  return mode_ == kOwned ? std::move(*load_word<std::vector<FStrPart>*>())
                         : std::vector<FStrPart>{};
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
      if (auto name = tok.question_name()) {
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
