#pragma once
// Renders one diagnostic as five lines of text: the severity and message, the
// location as line:column (columns count characters, from 1), and an excerpt
// of the first line of the span with carets under it. Any span is accepted: it is clamped
// to the source, so rendering never fails.

#include <string>
#include <string_view>

#include "diagnostics/severity.h"
#include "lexer/span.h"

namespace diagnostics {

// The rendered text, without a final newline (callers print it with "{}\n").
std::string render(std::string_view source, Severity severity, std::string_view message,
                   lexer::token::Span span);

}  // namespace diagnostics
