// Binary searches over the generated Unicode tables.

#include <algorithm>

#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace support::unicode {

namespace {

using tables::CaseMulti;
using tables::CaseRun;
using tables::Range;

// The ranges must be sorted by `lo` and must not overlap: the search finds the first range that
// starts past cp, so only the one before it can contain cp.
bool in_ranges(const Range* ranges, size_t count, char32_t cp) {
  const Range* end = ranges + count;
  const Range* it =
      std::upper_bound(ranges, end, cp, [](char32_t c, const Range& r) { return c < r.lo; });
  // `it == ranges` means cp lies below the first range or the table is empty, and stepping back
  // would leave the array.
  return it != ranges && cp <= (it - 1)->hi;
}

CaseMapping map_case(const CaseMulti* multi, size_t multi_count, const CaseRun* runs,
                     size_t run_count, char32_t cp) {
  const CaseMulti* mend = multi + multi_count;
  const CaseMulti* m =
      std::lower_bound(multi, mend, cp, [](const CaseMulti& e, char32_t c) { return e.cp < c; });
  // An exact entry in the multi table wins over a run that covers the same code point.
  if (m != mend && m->cp == cp) return CaseMapping{{m->to[0], m->to[1], m->to[2]}, m->len};
  const CaseRun* rend = runs + run_count;
  const CaseRun* r =
      std::upper_bound(runs, rend, cp, [](char32_t c, const CaseRun& e) { return c < e.lo; });
  if (r != runs) {
    --r;
    // For a run with lo 0x100, stride 2 and delta 1, 0x102 is at offset 2 and maps to 0x103, while
    // 0x101 is at offset 1 and falls through to map to itself.
    if (cp <= r->hi && (cp - r->lo) % r->stride == 0)
      return CaseMapping{{char32_t(int32_t(cp) + r->delta), 0, 0}, 1};
  }
  return CaseMapping{{cp, 0, 0}, 1};
}

template <class Map>
std::string map_text(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    Decoded d = decode_utf8(text, i);
    if (!d.valid) {
      append_utf8(out, kReplacementChar);
      // Only one byte is skipped, whatever `d.len` says, so a character after a truncated sequence
      // survives: the bytes E2 82 41 give U+FFFD twice and then `A`.
      ++i;
      continue;
    }
    CaseMapping m = map(d.cp);
    for (size_t k = 0; k < m.len; ++k) append_utf8(out, m.cps[k]);
    i += d.len;
  }
  return out;
}

}  // namespace

bool is_uppercase(char32_t cp) { return in_ranges(tables::kUppercase, tables::kUppercaseCount, cp); }
bool is_lowercase(char32_t cp) { return in_ranges(tables::kLowercase, tables::kLowercaseCount, cp); }

bool is_white_space(char32_t cp) {
  return in_ranges(tables::kWhiteSpace, tables::kWhiteSpaceCount, cp);
}

bool is_printable(char32_t cp) {
  // ASCII is decided without the table; 0x7F is a control character and stays out.
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  return in_ranges(tables::kPrintable, tables::kPrintableCount, cp);
}

CaseMapping to_upper(char32_t cp) {
  if (cp < 0x80) return CaseMapping{{cp >= 'a' && cp <= 'z' ? cp - 32 : cp, 0, 0}, 1};
  return map_case(tables::kUpperMulti, tables::kUpperMultiCount, tables::kUpperRuns,
                  tables::kUpperRunsCount, cp);
}

CaseMapping to_lower(char32_t cp) {
  if (cp < 0x80) return CaseMapping{{cp >= 'A' && cp <= 'Z' ? cp + 32 : cp, 0, 0}, 1};
  return map_case(tables::kLowerMulti, tables::kLowerMultiCount, tables::kLowerRuns,
                  tables::kLowerRunsCount, cp);
}

std::string to_upper(std::string_view utf8) {
  return map_text(utf8, [](char32_t c) { return to_upper(c); });
}

std::string to_lower(std::string_view utf8) {
  return map_text(utf8, [](char32_t c) { return to_lower(c); });
}

const char* unicode_version() { return tables::kUnicodeVersion; }

}  // namespace support::unicode
