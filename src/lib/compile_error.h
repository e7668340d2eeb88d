#pragma once
// CompileError: the error of every compile operation of the library, which
// stops at the first lexical, syntax, type or lowering error. The command-line
// tools show its bare `message` in a rendered diagnostic at its `span`; its
// display form, with a "lex error: "-style prefix, appears only inside project
// errors.

#include <ostream>
#include <string>
#include <variant>

#include "lexer/lex_error.h"
#include "lexer/span.h"
#include "lowering/lower_error.h"
#include "parser/parse_error.h"
#include "types/errors.h"

namespace orvel {

struct CompileErrorCases {
  using Lex = lexer::LexError;
  using Parse = parser::ParseError;
  using Type = types::TypeError;
  using Lower = lowering::LowerError;
};

using CompileErrorVariant =
    std::variant<lexer::LexError, parser::ParseError, types::TypeError, lowering::LowerError>;

// Reads `CompileError::Lex`, ..., `CompileError::Lower`; the variant's index is
// the tag 0 to 3 in that order.
struct CompileError : CompileErrorCases, CompileErrorVariant {
  using CompileErrorVariant::CompileErrorVariant;

  // The wrapped record's message without offsets or prefix.
  static std::string message(const CompileError& error);
  // "lex error: {} (at {}..{})", "parse error: {} (at {}..{})",
  // "type error: {}" or "lowering error: {}".
  std::string display() const;
  // Where a diagnostic for the error points: the wrapped span, or 0..0 for a
  // lowering error that belongs to no item.
  lexer::token::Span span() const;

  friend bool operator==(const CompileError& a, const CompileError& b) {
    return static_cast<const CompileErrorVariant&>(a) == static_cast<const CompileErrorVariant&>(b);
  }
};

inline std::ostream& operator<<(std::ostream& out, const CompileError& error) {
  return out << error.display();
}

}  // namespace orvel
