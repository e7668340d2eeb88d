#pragma once
// A compact, line-per-token text form of token lists, for tests, golden
// files and debugging: kind, payload, span, line start and bracket depth,
// with f-string parts and hole tokens indented under their token.

#include <string>
#include <vector>

#include "lexer/lex_error.h"
#include "lexer/token.h"

namespace lexer {

struct LexOutput;

// One token per line: `Ident("x") 4..5 @2:4 d1`; the line start and the depth
// are left out when absent or zero.
std::string dump_tokens(const std::vector<token::Token>& tokens);

// The tokens, then one `error: {display}` line per error.
std::string dump(const LexOutput& out);

}  // namespace lexer
