#pragma once
// The checker's diagnostic records: a type error (message and span), the
// hover record of one span, and an unfilled typed hole with its suggestions.
// A type error displays as its message alone.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lexer/span.h"
#include "types/ty.h"

namespace types {

struct TypeError {
  std::string message{};
  lexer::token::Span span{};

  friend bool operator==(const TypeError&, const TypeError&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const TypeError& e) { return out << e.message; }

// "type mismatch: expected {}, found {}", each type printed by its own call.
TypeError mismatch(const Ty& expected, const Ty& found, lexer::token::Span span);

// Unit arithmetic checks its exponents: a result outside the int32 range is
// reported with this message instead of wrapping around.
extern const char* const kUnitOverflowMessage;
TypeError unit_overflow(lexer::token::Span span);

// One hover record.
struct TypeSpan {
  std::string ty{};
  std::optional<std::string> effects{};
  lexer::token::Span span{};

  friend bool operator==(const TypeSpan&, const TypeSpan&) = default;
};

// The type of a name or field read, as far as calls of function values need
// it: the arrows along its chain of results, and whether the last result is
// a type variable. Recorded only for function types and type variables.
struct CalleeShape {
  uint64_t node = 0;  // the id of the read's node (`parser::ast::NodeId`)
  unsigned arrows = 0;
  bool open = false;
};

// One unfilled typed hole (`?` or `?name`).
struct Hole {
  std::string ty{};
  std::vector<std::string> fits{};         // at most 6
  std::vector<std::string> refinements{};  // at most 4
  std::optional<std::string> name{};
  lexer::token::Span span{};

  // "hole `?n` has type `t` — try: a, b — or: f ?"
  static std::string message(const Hole& hole);

  friend bool operator==(const Hole&, const Hole&) = default;
};

}  // namespace types
