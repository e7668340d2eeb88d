// Byte offsets against protocol positions: lines end where the lexer ends
// them (at a line feed, or at a carriage return that no line feed follows),
// and characters are counted in UTF-16 code units, one above U+FFFF counting
// two. A line's text ends before its line break, CR LF as a whole: no
// position falls between the carriage return and the line feed.

#include <algorithm>

#include "lsp/request.h"
#include "lsp/server.h"
#include "project/naming.h"
#include "support/line_breaks.h"
#include "support/unicode_utf8.h"

namespace lsp {

namespace {

using support::is_line_break;

// The UTF-16 length of the character at `pos` and its byte length; a byte
// that starts no valid sequence counts as one unit and one byte.
std::pair<uint32_t, size_t> char_at(std::string_view text, size_t pos) {
  support::unicode::Decoded d = support::unicode::decode_utf8(text, pos);
  if (!d.valid) return {1, 1};
  return {d.cp > 0xFFFF ? 2u : 1u, d.len};
}

// Whether the line's text ends at `pos`: at its line break, whether that is
// a line feed, a lone carriage return or the carriage return of CR LF.
bool ends_line_text(std::string_view text, size_t pos) {
  return text[pos] == '\n' || text[pos] == '\r';
}

// The byte at `character` UTF-16 units into the line that starts at `pos`,
// or the end of the line's text. A count that lands between the two units
// of a surrogate pair is the start of that character: the position is
// inside it, not past it.
uint64_t column_byte(std::string_view text, size_t pos, uint32_t character) {
  uint64_t count = 0;
  while (pos < text.size()) {
    if (count == character || ends_line_text(text, pos)) return pos;
    auto [units, len] = char_at(text, pos);
    if (count + units > character) return pos;
    count += units;
    pos += len;
  }
  return text.size();
}

Json position_json(std::pair<uint32_t, uint32_t> position) {
  return json::obj(
      {{"line", request::number(position.first)}, {"character", request::number(position.second)}});
}

}  // namespace

LineIndex::LineIndex(std::string_view text) : text_(text) {
  line_starts_.push_back(0);
  for (size_t i = 0; i < text.size(); ++i)
    if (is_line_break(text, i)) line_starts_.push_back(i + 1);
}

std::pair<uint32_t, uint32_t> LineIndex::position(uint64_t offset) const {
  offset = std::min<uint64_t>(offset, text_.size());
  // Between the two bytes of CR LF is the end of the line's text.
  if (offset > 0 && offset < text_.size() && text_[offset] == '\n' && text_[offset - 1] == '\r')
    --offset;
  // Every line feed before the offset starts a line at or before it.
  auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  size_t line = static_cast<size_t>(after - line_starts_.begin()) - 1;
  uint32_t character = 0;
  // A character that begins before the offset counts, even when the offset
  // falls inside it.
  for (size_t pos = line_starts_[line]; pos < offset;) {
    auto [units, len] = char_at(text_, pos);
    character += units;
    pos += len;
  }
  return {static_cast<uint32_t>(line), character};
}

uint64_t LineIndex::offset(uint32_t line, uint32_t character) const {
  if (line >= line_starts_.size()) return text_.size();
  return column_byte(text_, line_starts_[line], character);
}

ChangeBuffer::ChangeBuffer(std::string_view text, uint64_t at, uint64_t breaks)
    : gap_start_(at), gap_end_(at), counted_(breaks) {
  buf_.reserve(text.size() + text.size() / 8 + 64);
  buf_.assign(text.substr(0, at));
  // Room to insert without moving the text after the gap.
  buf_.resize(buf_.capacity() - (text.size() - at));
  gap_end_ = buf_.size();
  buf_.append(text.substr(at));
  if (at > 0 && text[at - 1] == '\r' && at < text.size() && text[at] == '\n') ++counted_;
}

uint64_t ChangeBuffer::breaks() const {
  const bool split_pair = gap_start_ > 0 && buf_[gap_start_ - 1] == '\r' &&
                          gap_end_ < buf_.size() && buf_[gap_end_] == '\n';
  return counted_ - (split_pair ? 1 : 0);
}

bool ChangeBuffer::at_line_start() const {
  if (gap_start_ == 0) return true;
  const char before = buf_[gap_start_ - 1];
  return before == '\n' ||
         (before == '\r' && (gap_end_ == buf_.size() || buf_[gap_end_] != '\n'));
}

void ChangeBuffer::forward() {
  const char byte = buf_[gap_end_++];
  // A line feed after a carriage return is the break that the carriage
  // return was counted as.
  if (byte == '\r' || (byte == '\n' && (gap_start_ == 0 || buf_[gap_start_ - 1] != '\r')))
    ++counted_;
  buf_[gap_start_++] = byte;
}

void ChangeBuffer::backward() {
  const char byte = buf_[--gap_start_];
  if (byte == '\r' || (byte == '\n' && (gap_start_ == 0 || buf_[gap_start_ - 1] != '\r')))
    --counted_;
  buf_[--gap_end_] = byte;
}

void ChangeBuffer::move_to(uint64_t at) {
  while (gap_start_ > at) backward();
  while (gap_start_ < at) forward();
}

void ChangeBuffer::insert(char byte) {
  if (gap_start_ == gap_end_) {
    // The gap grows with the text, so that inserting costs a constant a
    // byte in all.
    const uint64_t room = buf_.size() / 2 + 64;
    buf_.insert(buf_.begin() + static_cast<std::ptrdiff_t>(gap_end_), room, '\0');
    gap_end_ += room;
  }
  if (byte == '\r' || (byte == '\n' && (gap_start_ == 0 || buf_[gap_start_ - 1] != '\r')))
    ++counted_;
  buf_[gap_start_++] = byte;
}

uint64_t ChangeBuffer::offset(uint32_t line, uint32_t character) {
  while (gap_start_ > 0 && (breaks() > line || (breaks() == line && !at_line_start()))) backward();
  while (breaks() < line && gap_end_ < buf_.size()) forward();
  if (breaks() < line) return size();  // past the last line
  const std::string_view after = std::string_view(buf_).substr(gap_end_);
  return gap_start_ + column_byte(after, 0, character);
}

void ChangeBuffer::replace(uint64_t start, uint64_t end, std::string_view text) {
  move_to(start);
  gap_end_ += end - start;
  for (char byte : text) insert(byte);
}

std::string ChangeBuffer::take() && {
  buf_.erase(gap_start_, gap_end_ - gap_start_);
  return std::move(buf_);
}

const LineIndex& Doc::line_index() const {
  if (!lines) lines = std::make_shared<const LineIndex>(*text);
  return *lines;
}

Json LineIndex::range(uint64_t start, uint64_t end) const {
  return json::obj(
      {{"start", position_json(position(start))}, {"end", position_json(position(end))}});
}

Json span_range(std::string_view text, uint64_t start, uint64_t end) {
  return LineIndex(text).range(start, end);
}

std::string sibling_uri(std::string_view uri, std::string_view file_name) {
  size_t slash = uri.rfind('/');
  if (slash == std::string_view::npos) return std::string(file_name);
  std::string out(uri.substr(0, slash + 1));
  out += file_name;
  return out;
}

std::string uri_segment(std::string_view file_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(file_name.size());
  for (char ch : file_name) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::optional<std::string> uri_to_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  // The authority runs to the first "/": empty or "localhost" is this
  // machine; any other host names a file elsewhere, which no path here reaches.
  const size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  auto is_localhost = [](std::string_view name) {
    constexpr std::string_view kLocalHost = "localhost";
    return name.size() == kLocalHost.size() &&
           std::equal(name.begin(), name.end(), kLocalHost.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  if (!host.empty() && !is_localhost(host)) return std::nullopt;
  rest.remove_prefix(host.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    } else {
      bytes += rest[i];
    }
  }
  // No file has a NUL byte in its path; reading one would silently open the
  // path cut short at the NUL instead.
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  return project::lossy_utf8(bytes);
}

}  // namespace lsp
