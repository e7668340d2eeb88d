#pragma once
// The library's front-end entry points over one source text: `parse` lexes and
// parses it, stopping at the first lexical or syntax error; `format` returns
// the canonical source of the parsed module (what `orvel parse` prints).

#include <string>
#include <string_view>

#include "lib/compile_error.h"
#include "parser/ast/ast.h"
#include "support/result.h"

namespace orvel {

// The module, or the first error as CompileError::Lex or CompileError::Parse.
support::Result<parser::ast::Module, CompileError> parse(std::string_view source);

// The canonical text of the parsed module, or the first lexical or syntax error.
support::Result<std::string, CompileError> format(std::string_view source);

}  // namespace orvel
