#pragma once
// LexError: one lexical error, a message and the span of the offending text.
// Displayed as "{message} (at {start}..{end})"; compile errors wrap it.

#include <ostream>
#include <string>

#include "lexer/span.h"

namespace lexer {

struct LexError {
  std::string message;
  token::Span span;

  std::string display() const {
    return message + " (at " + std::to_string(span.start) + ".." + std::to_string(span.end) +
           ")";
  }
  friend bool operator==(const LexError&, const LexError&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const LexError& e) {
  return out << e.display();
}

}  // namespace lexer
