#pragma once
// Unicode character properties the compiler needs, from tables generated out
// of one pinned version of the Unicode Character Database (see
// gen_unicode_tables.py): the derived Uppercase and Lowercase properties,
// White_Space, a printable set for messages, and full case mappings.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace support::unicode {

bool is_uppercase(char32_t cp);
bool is_lowercase(char32_t cp);
bool is_white_space(char32_t cp);
// Assigned, and neither a control, format, surrogate, private-use, separator
// (U+0020 excepted) nor a nonspacing or enclosing mark.
bool is_printable(char32_t cp);

// A full case mapping: one to three code points (ß upper-cases to "SS").
struct CaseMapping {
  char32_t cps[3] = {0, 0, 0};
  uint8_t len = 1;
};

CaseMapping to_upper(char32_t cp);
CaseMapping to_lower(char32_t cp);

// Case-maps a UTF-8 text character by character (malformed bytes become U+FFFD).
std::string to_upper(std::string_view utf8);
std::string to_lower(std::string_view utf8);

// The version of the Unicode Character Database the tables come from.
const char* unicode_version();

namespace tables {

struct Range {
  char32_t lo, hi;
};
// Every `stride`-th code point of [lo, hi], starting at lo, maps to itself plus delta.
struct CaseRun {
  char32_t lo, hi;
  uint8_t stride;
  int32_t delta;
};
struct CaseMulti {
  char32_t cp;
  uint8_t len;
  char32_t to[3];
};

extern const char kUnicodeVersion[];
extern const Range kUppercase[], kLowercase[], kWhiteSpace[], kPrintable[];
extern const CaseRun kUpperRuns[], kLowerRuns[];
extern const CaseMulti kUpperMulti[], kLowerMulti[];
extern const size_t kUppercaseCount, kLowercaseCount, kWhiteSpaceCount, kPrintableCount;
extern const size_t kUpperRunsCount, kLowerRunsCount, kUpperMultiCount, kLowerMultiCount;

}  // namespace tables

}  // namespace support::unicode
