#pragma once
// Where lines end in a source text: at a line feed, or at a carriage return
// that no line feed follows (as in old Mac files). The lexer counts lines by
// this rule, so every later position, diagnostic and editor range does too.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace support {

// Whether the byte at `pos` (< text.size()) ends a line.
inline bool is_line_break(std::string_view text, std::size_t pos) {
  return text[pos] == '\n' ||
         (text[pos] == '\r' && (pos + 1 >= text.size() || text[pos + 1] != '\n'));
}

// The first byte at or after `from` that ends a line, or text.size().
inline std::size_t find_line_break(std::string_view text, std::size_t from) {
  if (from >= text.size()) return text.size();
  const char* s = text.data();
  const void* nl = std::memchr(s + from, '\n', text.size() - from);
  const std::size_t lf = nl ? std::size_t(static_cast<const char*>(nl) - s) : text.size();
  // A carriage return before `lf` ends the line only when it stands alone.
  const void* cr = std::memchr(s + from, '\r', lf - from);
  if (!cr) return lf;
  const std::size_t at = std::size_t(static_cast<const char*>(cr) - s);
  // Only a line feed that is there pairs with it: a carriage return that
  // ends the text stands alone.
  return at + 1 == lf && lf < text.size() ? lf : at;
}

}  // namespace support
