/*
 * Formats a span's two byte offsets as text for debug output.
 */
#include "lexer/span.h"

namespace lexer::token {

std::string debug(const Span& span) {
  return "Span { start: " + std::to_string(span.start) + ", end: " + std::to_string(span.end) +
         " }";
}

}  // namespace lexer::token
