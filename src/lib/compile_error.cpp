/*
 * Reads the one record a CompileError wraps by visiting its variant base, so the stored type picks
 * the case.
 */
#include "lib/compile_error.h"

#include "support/overloaded.h"

namespace orvel {

using support::overloaded;

std::string CompileError::message(const CompileError& error) {
  return std::visit([](const auto& e) { return e.message; },
                    static_cast<const CompileErrorVariant&>(error));
}

std::string CompileError::display() const {
  // There is no generic case here, so a new variant alternative does not compile until it is given
  // a prefix.
  return std::visit(overloaded{
                        [](const Lex& e) { return "lex error: " + e.display(); },
                        [](const Parse& e) { return "parse error: " + e.display(); },
                        [](const Type& e) { return "type error: " + e.message; },
                        [](const Lower& e) { return "lowering error: " + e.display(); },
                    },
                    static_cast<const CompileErrorVariant&>(*this));
}

lexer::token::Span CompileError::span() const {
  // For Lower the exact overload wins over the generic one; its span is optional, and an absent
  // one becomes 0..0.
  return std::visit(overloaded{
                        [](const Lower& e) { return e.span.value_or(lexer::token::Span{0, 0}); },
                        [](const auto& e) { return e.span; },
                    },
                    static_cast<const CompileErrorVariant&>(*this));
}

}  // namespace orvel
