#pragma once
// A session's program is its definitions and an entry joined into one text,
// each entry starting on a line of its own. In a file a line that begins
// with an operator (`-1`, `?h`, `.field`) continues the line above; in a
// session an entry stands alone, so where an entry begins the token stream
// gets the line break that the layout held back. Parsing and analysing a
// session text go through here, given the offsets where its entries begin.

#include <cstddef>
#include <string_view>
#include <vector>

#include "lexer/token.h"
#include "lib/analysis.h"
#include "lib/compile_error.h"
#include "parser/ast/ast.h"
#include "support/result.h"

namespace repl {

// Offsets (ascending) in a session text at which an entry begins.
using EntryStarts = std::vector<std::size_t>;

// `starts` with one more entry beginning at `at`.
EntryStarts with_start(const EntryStarts& starts, std::size_t at);

// `starts` without those at or past `size` (the text was cut there).
void cut_starts(EntryStarts& starts, std::size_t size);

// Puts a line break before the first token of each entry that the layout
// joined to the line above.
void separate_entries(std::vector<lexer::token::Token>& tokens, const EntryStarts& starts);

// `orvel::parse` of a session text: stops at the first error.
support::Result<parser::ast::Module, orvel::CompileError> parse_joined(std::string_view text,
                                                                       const EntryStarts& starts);

// `orvel::analyze` of a session text. With `keep_types`, the hover records
// types are kept too (`hover_types`, beside the printed `type_spans`).
orvel::Analysis analyze_joined(std::string_view text, const EntryStarts& starts,
                               bool keep_types = false);

}  // namespace repl
