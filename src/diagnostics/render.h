#pragma once
// Renders one diagnostic as five lines of text: the severity and message, the
// location as line:column (columns count characters, from 1), and an excerpt
// of the first line of the span with carets under it. Any span is accepted: it is clamped
// to the source, so rendering never fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/severity.h"
#include "lexer/span.h"

namespace diagnostics {

// Where the lines of one source start, found in one pass, so that a report
// of many diagnostics does not read the source again for each of them. The
// source must outlive it.
class SourceLines {
 public:
  explicit SourceLines(std::string_view source);

  std::string_view source() const { return source_; }
  // The 1-based number and the first byte of the line that holds byte `pos`
  // (at most the source's size).
  std::pair<uint64_t, uint64_t> line_of(uint64_t pos) const;

 private:
  std::string_view source_;
  std::vector<uint64_t> starts_;
};

// The rendered text, without a final newline (callers print it with "{}\n").
std::string render(std::string_view source, Severity severity, std::string_view message,
                   lexer::token::Span span);
// The same, for one of many diagnostics of the source the lines index.
std::string render(const SourceLines& lines, Severity severity, std::string_view message,
                   lexer::token::Span span);

}  // namespace diagnostics
