#pragma once
// Byte classes of the lexer (ASCII only: identifiers, digits and punctuation
// are ASCII) and the few Unicode-aware helpers it needs for messages and doc
// comments.

#include <array>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

namespace lexer {

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
namespace detail {
constexpr std::array<bool, 257> make_ident_table() {
  std::array<bool, 257> t{};
  for (int c = 0; c < 256; ++c)
    t[size_t(c) + 1] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return t;
}
// Indexed by byte + 1, so that -1 (past the end of the text) is a valid index.
inline constexpr std::array<bool, 257> kIdentByte = make_ident_table();
}  // namespace detail

// The 20 bytes that begin a punctuation token.
constexpr bool is_punct_start(int c) {
  switch (c) {
    case '!': case '%': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case '/': case ':': case '<': case '=': case '>':
    case '[': case ']': case '^': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// What a byte can begin, for the main loop's trivia skipping and its token
// dispatch: one table lookup instead of a chain of comparisons.
enum class ByteClass : uint8_t {
  Other,     // no token: an error
  Blank,     // space, tab, carriage return, form feed
  Newline,   // byte 10
  Hash,      // a comment, or at the start of a line a doc comment
  Digit,     // a number
  Quote,     // a string literal
  Question,  // a typed hole
  LetterF,   // an f-string before a double quote, otherwise a word
  LetterR,   // a raw string before a double quote, otherwise a word
  Word,      // an identifier or keyword: another letter or `_`
  Punct,     // one of the 20 punctuation bytes
};

namespace detail {
constexpr std::array<ByteClass, 256> make_byte_classes() {
  std::array<ByteClass, 256> t{};
  for (int c = 0; c < 256; ++c) {
    ByteClass k = ByteClass::Other;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f') k = ByteClass::Blank;
    else if (c == '\n') k = ByteClass::Newline;
    else if (c == '#') k = ByteClass::Hash;
    else if (c >= '0' && c <= '9') k = ByteClass::Digit;
    else if (c == '"') k = ByteClass::Quote;
    else if (c == '?') k = ByteClass::Question;
    else if (c == 'f') k = ByteClass::LetterF;
    else if (c == 'r') k = ByteClass::LetterR;
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') k = ByteClass::Word;
    else if (is_punct_start(c)) k = ByteClass::Punct;
    t[size_t(c)] = k;
  }
  return t;
}
inline constexpr std::array<ByteClass, 256> kByteClass = make_byte_classes();
}  // namespace detail

constexpr ByteClass byte_class(char c) {
  return detail::kByteClass[static_cast<unsigned char>(c)];
}

// A letter, digit or `_`; `c` is a byte value or -1.
constexpr bool is_ident_byte(int c) { return detail::kIdentByte[size_t(c + 1)]; }
constexpr bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr bool is_digit_of_base(int c, unsigned base) {
  switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 10: return is_digit(c);
    default: return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
}

constexpr unsigned digit_value(int c) {
  if (is_digit(c)) return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  return unsigned(c - 'A' + 10);
}

// A character written as a character literal for messages: 'a', '\'', '\\',
// '\0', and '\u{b}' for a character that is not printable.
std::string char_literal(char32_t cp);

// `text` without the Unicode white space at its end.
std::string_view trim_trailing_white_space(std::string_view text);

}  // namespace lexer
