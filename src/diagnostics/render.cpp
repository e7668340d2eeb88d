#include "diagnostics/render.h"

#include <algorithm>
#include <cstdint>

#include "support/line_breaks.h"
#include "support/unicode_utf8.h"

namespace diagnostics {

SourceLines::SourceLines(std::string_view source) : source_(source) {
  // Lines end where the lexer ends them: at a line feed, or at a carriage
  // return that no line feed follows.
  starts_.push_back(0);
  for (size_t at = support::find_line_break(source, 0); at < source.size();
       at = support::find_line_break(source, at + 1))
    starts_.push_back(at + 1);
}

std::pair<uint64_t, uint64_t> SourceLines::line_of(uint64_t pos) const {
  // The last start at or before `pos`: a start inside a multi-byte character
  // still lands on a well-defined line.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), pos);
  const auto index = uint64_t(after - starts_.begin()) - 1;
  return {index + 1, starts_[index]};
}

std::string render(std::string_view source, Severity severity, std::string_view message,
                   lexer::token::Span span) {
  return render(SourceLines(source), severity, message, span);
}

std::string render(const SourceLines& lines, Severity severity, std::string_view message,
                   lexer::token::Span span) {
  const std::string_view source = lines.source();
  const uint64_t start = std::min<uint64_t>(span.start, source.size());
  const auto [line_number, line_start] = lines.line_of(start);

  const size_t line_end = support::find_line_break(source, line_start);
  std::string_view line_text = source.substr(line_start, line_end - line_start);
  while (!line_text.empty() && line_text.back() == '\r') line_text.remove_suffix(1);
  // A byte-order mark before the first line is not part of the text.
  uint64_t text_start = line_start;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (line_start == 0 && line_text.starts_with(kByteOrderMark)) {
    line_text.remove_prefix(kByteOrderMark.size());
    text_start = kByteOrderMark.size();
  }

  const std::string number_text = std::to_string(line_number);
  const std::string pad(number_text.size(), ' ');

  // Columns and carets count characters, not bytes, so that the caret stands
  // under the fault in an editor or a terminal. The indent repeats each tab
  // before the fault as a tab, so it lines up whatever width the tab shows;
  // a tab under the span is underlined to the next tab stop, as far as a
  // terminal shows it (the excerpt and the caret line share their margin).
  // A start inside a character points at that character.
  constexpr uint64_t kTabStop = 8;
  const uint64_t end = std::max<uint64_t>(span.end, start);
  uint64_t column = 1;
  uint64_t carets = 0;
  uint64_t shown = number_text.size() + 3;  // the margin "N | "
  std::string indent;
  for (size_t pos = 0; pos < line_text.size();) {
    const support::unicode::Decoded decoded = support::unicode::decode_utf8(line_text, pos);
    const size_t length = decoded.valid ? decoded.len : 1;
    const uint64_t at = text_start + pos;
    const uint64_t width = line_text[pos] == '\t' ? kTabStop - shown % kTabStop : 1;
    if (at + length <= start) {
      ++column;
      indent += line_text[pos] == '\t' ? '\t' : ' ';
    } else if (at < end) {
      carets += width;
    } else {
      break;
    }
    shown += width;
    pos += length;
  }
  carets = std::max<uint64_t>(carets, 1);

  std::string out;
  out.reserve(message.size() + line_text.size() + indent.size() + carets + 64);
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
  out += indent;
  out.append(carets, '^');
  return out;
}

}  // namespace diagnostics
