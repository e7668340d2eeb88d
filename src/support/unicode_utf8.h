#pragma once
// UTF-8 decoding and encoding of single characters. The decoder takes the
// sequence length from the lead byte and rejects overlong forms, surrogates
// and values past U+10FFFF; callers decide how far to skip on a bad sequence.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace support::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Decoded {
  char32_t cp = kReplacementChar;
  uint8_t len = 1;     // bytes the sequence occupies when valid; 1 for a bad lead byte
  bool valid = false;
};

// Length announced by a lead byte: 1 for ASCII and for bytes that cannot start
// a sequence (continuation bytes, 0xF8 and above), else 2, 3 or 4.
constexpr uint8_t utf8_lead_length(unsigned char b) {
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  return 1;
}

// Decodes the character starting at `pos` (which must be inside `s`).
inline Decoded decode_utf8(std::string_view s, size_t pos) {
  unsigned char b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  uint8_t len = utf8_lead_length(b0);
  if (len == 1 || pos + len > s.size()) return {kReplacementChar, len, false};
  char32_t cp = b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {kReplacementChar, len, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return {kReplacementChar, len, false};
  return {cp, len, true};
}

// Appends the UTF-8 form of a valid code point (not a surrogate, <= U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace support::unicode
