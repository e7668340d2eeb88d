#pragma once
// The error of the lowering to Python: a message and nothing else, since a
// lowering failure is not tied to one place in the source. Its display form
// is the message alone.

#include <ostream>
#include <string>

namespace lowering {

struct LowerError {
  std::string message;

  std::string display() const { return message; }
  friend bool operator==(const LowerError&, const LowerError&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const LowerError& error) {
  return out << error.display();
}

}  // namespace lowering
