/*
 * Formats messages for standard error. Each helper builds its text and ends in `print_err`, which
 * writes by length, so a view needs no terminating NUL and embedded ones are kept.
 */
#include "main/output.h"

#include <cstdio>

#include "diagnostics/render.h"

namespace cli {

void print_err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// The line is assembled first so that prefix, message and newline go out in a single write.
void print_error(std::string_view message) {
  std::string line = "error: ";
  line += message;
  line += '\n';
  print_err(line);
}

void print_diagnostic(std::string_view source, diagnostics::Severity severity,
                      std::string_view message, lexer::token::Span span) {
  print_err(diagnostics::render(source, severity, message, span) + "\n");
}

void print_diagnostic(const diagnostics::SourceLines& lines, diagnostics::Severity severity,
                      std::string_view message, lexer::token::Span span) {
  print_err(diagnostics::render(lines, severity, message, span) + "\n");
}

// The span must refer to `source`, the text the error was found in.
void print_compile_error(std::string_view source, const orvel::CompileError& error) {
  print_diagnostic(source, diagnostics::Severity::Error, orvel::CompileError::message(error),
                   error.span());
}

void print_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) print_err("note: " + note + "\n");
}

}  // namespace cli
