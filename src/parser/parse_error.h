#pragma once
// ParseError: one syntax error, a message and the span it points at. The
// parser builds two forms of message: located ones ("{}, found {}" with the
// description of the token at the error) and explicit ones that stand alone.
// Displayed as "{message} (at {start}..{end})"; compile errors wrap it.

#include <ostream>
#include <string>

#include "lexer/span.h"

namespace parser {

struct ParseError {
  std::string message;
  lexer::token::Span span;

  std::string display() const {
    return message + " (at " + std::to_string(span.start) + ".." + std::to_string(span.end) + ")";
  }
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const ParseError& e) {
  return out << e.display();
}

}  // namespace parser
