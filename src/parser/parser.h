#pragma once
// The parser: the token list of one source file in, a `parser::ast::Module`
// out. `parse` stops at the first syntax error; `parse_recover` resynchronises
// at item level and returns every item that parsed together with every error,
// in the order found. Both take the lexer's token list, which ends with Eof.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/token.h"
#include "parser/ast/ast.h"
#include "parser/describe.h"
#include "parser/parse_error.h"
#include "support/result.h"

namespace parser {

support::Result<ast::Module, ParseError> parse(std::vector<lexer::token::Token> tokens);

struct Recovered {
  ast::Module module;
  std::vector<ParseError> errors;  // in order of discovery
  // The token list parsed, emptied, so that the next lexing can write into
  // memory already in use instead of a fresh list.
  std::vector<lexer::token::Token> spent_tokens;
};

// With `items`, the module's items are built in that list, emptied first:
// a list whose memory is already in use spares the page faults of a fresh one.
Recovered parse_recover(std::vector<lexer::token::Token> tokens,
                        std::vector<ast::Item> items = {});

// The refutable part of a binding target or parameter ("a literal pattern"),
// or none for a tuple or record of names and wildcards.
std::optional<std::string_view> refutable_shape(const ast::Pattern& pattern);

// True when the first character is an uppercase letter (ASCII or Unicode).
bool is_upper(std::string_view text);

// True for the tokens that open a computation-expression item: `let`,
// `return`, `yield`, `do` and the identifier `for`.
bool starts_ce_item(const lexer::token::Token& token);

// Stores a doc comment on the items that keep one; others drop it.
void attach_doc(ast::Item& item, std::optional<std::string> doc);

// The number of parameters of a function type that are exactly `unit`.
size_t type_unit_param_count(const ast::TypeExpr& type);

}  // namespace parser
