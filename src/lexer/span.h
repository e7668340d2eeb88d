#pragma once
// Span: a half-open range of byte offsets into the UTF-8 text of one source
// file. Every token, expression, item and named pattern carries one; later
// stages key their tables by it, so it is hashable and ordered.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace lexer::token {

struct Span {
  uint64_t start = 0;
  uint64_t end = 0;

  friend bool operator==(const Span&, const Span&) = default;
  friend auto operator<=>(const Span&, const Span&) = default;
};

// Debug form: "Span { start: 1, end: 4 }".
std::string debug(const Span& span);

inline std::ostream& operator<<(std::ostream& out, const Span& span) { return out << debug(span); }

}  // namespace lexer::token

template <>
struct std::hash<lexer::token::Span> {
  size_t operator()(const lexer::token::Span& s) const noexcept {
    return std::hash<uint64_t>{}(s.start * 0x9E3779B97F4A7C15ull ^ s.end);
  }
};
