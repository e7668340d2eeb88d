/*
 * Quotes a code point for messages and trims Unicode white space from the end of UTF-8 text by
 * decoding it backwards, one character at a time.
 */
#include "lexer/lex_chars.h"

#include <cstdio>

#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace lexer {

std::string char_literal(char32_t cp) {
  std::string out = "'";
  if (cp == '\'' || cp == '\\') {
    out += '\\';
    out += char(cp);
  } else if (cp == 0) {
    out += "\\0";
  } else if (support::unicode::is_printable(cp)) {
    support::unicode::append_utf8(out, cp);
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(cp));
    out += buf;
  }
  out += '\'';
  return out;
}

std::string_view trim_trailing_white_space(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Find the start of the last character: step back over continuation bytes.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation_byte(text[start])) --start;
    support::unicode::Decoded d = support::unicode::decode_utf8(text.substr(0, end), start);
    // Malformed bytes stop the trimming and are kept; with 61 C2 A0, `start` is 1, the length 2,
    // and `end` drops to 1.
    if (!d.valid || start + d.len != end || !support::unicode::is_white_space(d.cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace lexer
