#pragma once
// Descriptions of tokens as they appear after ", found" in syntax errors
// ("identifier `x`", "`=`", "end of block"). One row per token kind.

#include <string>

#include "lexer/token.h"

namespace parser {

std::string describe(const lexer::token::Token& token);
std::string describe(const lexer::token::Tok& tok);

}  // namespace parser
