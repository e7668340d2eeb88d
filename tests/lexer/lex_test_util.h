#pragma once
// Helpers for the lexer tests: run the lexer and render its result as kind
// names, token dumps or error texts, so that tables of cases stay short.

#include <string>
#include <string_view>
#include <vector>

#include "lexer/lexer.h"
#include "lexer/token_dump.h"

namespace lexer_test {

// Tokens may view the text: pass one that outlives them (a literal, a variable).
inline lexer::LexOutput run(std::string_view src) { return lexer::Lexer(src).run(); }

// The kind names of the tokens, separated by spaces.
inline std::string kinds(const std::vector<lexer::token::Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += lexer::token::kind_name(t.kind());
  }
  return out;
}

inline std::string errors(const lexer::LexOutput& out) {
  std::string text;
  for (const auto& e : out.errors) {
    if (!text.empty()) text += '\n';
    text += e.display();
  }
  return text;
}

}  // namespace lexer_test
