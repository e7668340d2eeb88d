#include "diagnostics/render.h"

#include <algorithm>
#include <cstdint>

#include "support/line_breaks.h"

namespace diagnostics {

std::string render(std::string_view source, Severity severity, std::string_view message,
                   lexer::token::Span span) {
  const uint64_t start = std::min<uint64_t>(span.start, source.size());

  // Lines end where the lexer ends them: at a line feed, or at a carriage
  // return that no line feed follows. A start inside a multi-byte character
  // still lands on a well-defined line.
  uint64_t line_number = 1;
  uint64_t line_start = 0;
  for (uint64_t i = 0; i < start; ++i) {
    if (support::is_line_break(source, i)) {
      ++line_number;
      line_start = i + 1;
    }
  }
  const uint64_t column = start - line_start + 1;

  const size_t line_end = support::find_line_break(source, line_start);
  std::string_view line_text = source.substr(line_start, line_end - line_start);
  while (!line_text.empty() && line_text.back() == '\r') line_text.remove_suffix(1);

  const std::string number_text = std::to_string(line_number);
  const std::string pad(number_text.size(), ' ');

  const uint64_t span_length = span.end > span.start ? span.end - span.start : 0;
  const uint64_t rest_of_line =
      line_text.size() > column - 1 ? line_text.size() - (column - 1) : 0;
  const uint64_t carets = std::min(std::max<uint64_t>(span_length, 1),
                                   std::max<uint64_t>(rest_of_line, 1));

  std::string out;
  out.reserve(message.size() + line_text.size() + 2 * column + carets + 64);
  out += label(severity);
  out += ": ";
  out += message;
  out += '\n';
  out += pad;
  out += "--> ";
  out += number_text;
  out += ':';
  out += std::to_string(column);
  out += '\n';
  out += pad;
  out += " |\n";
  out += number_text;
  out += " | ";
  out += line_text;
  out += '\n';
  out += pad;
  out += " | ";
  out.append(column - 1, ' ');
  out.append(carets, '^');
  return out;
}

}  // namespace diagnostics
