#pragma once
// The small output helpers the commands print through. Standard output
// carries only program output; everything here writes to standard error.

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/render.h"
#include "diagnostics/severity.h"
#include "lexer/span.h"
#include "lib/compile_error.h"

namespace cli {

// Writes the bytes to standard error, unchanged.
void print_err(std::string_view text);
// "error: {message}\n" on standard error.
void print_error(std::string_view message);
// The rendered diagnostic and a newline, on standard error.
void print_diagnostic(std::string_view source, diagnostics::Severity severity,
                      std::string_view message, lexer::token::Span span);
// The same, for one of many diagnostics of the source the lines index.
void print_diagnostic(const diagnostics::SourceLines& lines, diagnostics::Severity severity,
                      std::string_view message, lexer::token::Span span);
// A compile error as an Error diagnostic at its span (0..0 for a lowering
// error).
void print_compile_error(std::string_view source, const orvel::CompileError& error);
// "note: {}\n" for each warning, in order.
void print_notes(const std::vector<std::string>& notes);

}  // namespace cli
