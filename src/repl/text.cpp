/*
 * Scans UTF-8 text for trimming, splitting, validation and word lookup. The white space functions
 * step through `white_at`, which reports each character's length, and the views they return point
 * into the caller's text, which must outlive them.
 */
#include "repl/text.h"

#include <algorithm>

#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace repl {

namespace unicode = support::unicode;

namespace {

// White space is looked up only for well-formed characters; a malformed byte
// is content and stops trimming.
bool white_at(std::string_view text, size_t pos, size_t& len) {
  const unicode::Decoded d = unicode::decode_utf8(text, pos);
  // A malformed byte counts as length 1, so the loops that add `len` keep advancing.
  len = d.valid ? d.len : 1;
  return d.valid && unicode::is_white_space(d.cp);
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  size_t len = 0;
  while (pos < text.size() && white_at(text, pos, len)) pos += len;
  return text.substr(pos);
}

// Going forward avoids having to find where a multi-byte character starts from its end.
std::string_view trim_end(std::string_view text) {
  // One forward pass: the end of the last character that is not white space.
  size_t keep = 0;
  size_t pos = 0;
  size_t len = 0;
  while (pos < text.size()) {
    const bool white = white_at(text, pos, len);
    pos += len;
    if (!white) keep = pos;
  }
  return text.substr(0, keep);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::pair<std::string_view, std::string_view> split_at_white_space(std::string_view text) {
  size_t pos = 0;
  size_t len = 0;
  while (pos < text.size()) {
    // Just one white space character is dropped; the second part keeps any that follow.
    if (white_at(text, pos, len)) return {text.substr(0, pos), text.substr(pos + len)};
    pos += len;
  }
  return {text, std::string_view{}};
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const unicode::Decoded d = unicode::decode_utf8(text, pos);
    if (!d.valid) return false;
    pos += d.len;
  }
  return true;
}

// `words` must be sorted, as the binary search relies on it. Whole runs are compared, so `foo` is
// not found in `foo1 + bar`.
bool names_any(std::string_view text, const std::vector<std::string>& words) {
  auto word_byte = [](char c) {
    // Bytes from 0x80 up count as word bytes, so a non-ASCII character never splits a name.
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    if (!word_byte(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && word_byte(text[end])) ++end;
    if (std::binary_search(words.begin(), words.end(), text.substr(at, end - at))) return true;
    at = end;
  }
  return false;
}

}  // namespace repl
