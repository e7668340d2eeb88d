/*
 * Renders a lexer's tokens and errors as indented lines of text, recursing into f-string holes,
 * whose tokens go through the same routine as the top-level list.
 */
#include "lexer/token_dump.h"

#include "lexer/lexer.h"

namespace lexer {

using token::Kind;
using token::Token;

namespace {

void dump_into(std::string& out, const std::vector<Token>& tokens, size_t indent) {
  for (const Token& t : tokens) {
    out.append(indent, ' ');
    if (t.kind() != Kind::FStr) {
      out += token::debug(t);
      out += '\n';
      continue;
    }
    // The f-string's own line without its parts, then the parts below it.
    out += "FStr ";
    out += token::debug_position(t);
    out += '\n';
    for (const token::FStrPart& part : t.tok.parts()) {
      out.append(indent + 2, ' ');
      if (part.is_lit()) {
        // Borrowing the debug form of Str reuses its quoting: Str("a") becomes Lit("a").
        out += token::debug(token::Tok::str(part.text())).replace(0, 3, "Lit");
        out += '\n';
      } else {
        out += "Hole\n";
        // For an f-string at indent 0, parts stand at 2 and hole tokens at 4, including the hole's
        // Eof.
        dump_into(out, part.tokens(), indent + 4);
      }
    }
  }
}

}  // namespace

std::string dump_tokens(const std::vector<Token>& tokens) {
  std::string out;
  dump_into(out, tokens, 0);
  return out;
}

std::string dump(const LexOutput& out) {
  std::string text = dump_tokens(out.tokens);
  for (const LexError& e : out.errors) text += "error: " + e.display() + "\n";
  return text;
}

}  // namespace lexer
