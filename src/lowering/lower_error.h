#pragma once
// The error of the lowering to Python: a message, and the place of the item
// when the failure belongs to one. Its display form is the message alone.

#include <optional>
#include <ostream>
#include <string>

#include "lexer/span.h"

namespace lowering {

struct LowerError {
  std::string message;
  std::optional<lexer::token::Span> span = std::nullopt;

  std::string display() const { return message; }
  friend bool operator==(const LowerError&, const LowerError&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const LowerError& error) {
  return out << error.display();
}

}  // namespace lowering
