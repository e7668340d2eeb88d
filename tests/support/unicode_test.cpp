/*
 * Checks the character properties, case mappings and UTF-8 coding of `support::unicode` against
 * tables written out by hand. Each table test builds its rows and passes every row through the
 * functions under test, so a new case is usually just a new row. The tests share no state and can
 * run in any order. Row checks use EXPECT, so one wrong row does not hide the others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace {

namespace u = support::unicode;

// The rows below depend on the version of the Unicode data: a code point listed as unassigned,
// such as U+0378, could gain properties in a later one. Moving to other tables means checking
// those rows again along with this string.
TEST(Unicode, PinnedVersion) { EXPECT_STREQ(u::unicode_version(), "15.0.0"); }

// One code point with the answer expected from each of the four predicates. The flags are
// independent: a space is both white space and printable, a tab is white space only, and a
// combining accent is none of the four.
struct PropertyRow {
  char32_t cp;
  bool upper, lower, space, printable;
};

TEST(Unicode, Properties) {
  const std::vector<PropertyRow> rows = {
      {U'A', true, false, false, true},
      {U'z', false, true, false, true},
      {U'5', false, false, false, true},
      {U' ', false, false, true, true},
      {U'\t', false, false, true, false},
      {U'\v', false, false, true, false},
      {0x7F, false, false, false, false},
      {0x85, false, false, true, false},       // NEXT LINE
      {0xA0, false, false, true, false},       // NO-BREAK SPACE
      {0xDF, false, true, false, true},        // ß
      {0xC9, true, false, false, true},        // É
      {0x3A3, true, false, false, true},       // Σ
      {0x3C2, false, true, false, true},       // ς
      {0x416, true, false, false, true},       // Ж
      {0x436, false, true, false, true},       // ж
      {0x1C5, false, false, false, true},      // ǅ: titlecase, neither upper nor lower
      {0x2160, true, false, false, true},      // Ⅰ: Other_Uppercase
      {0x24D0, false, true, false, true},      // ⓐ: Other_Lowercase
      {0x2028, false, false, true, false},     // LINE SEPARATOR
      {0x3000, false, false, true, false},     // IDEOGRAPHIC SPACE
      {0x200B, false, false, false, false},    // ZERO WIDTH SPACE: format, not white space
      {0x301, false, false, false, false},     // combining acute accent
      {0x4E2D, false, false, false, true},     // 中
      {0x1F600, false, false, false, true},    // 😀
      {0xE000, false, false, false, false},    // private use
      {0x378, false, false, false, false},     // unassigned
      {0x1D400, true, false, false, true},     // 𝐀 MATHEMATICAL BOLD CAPITAL A
      {0x10FFFF, false, false, false, false},
  };
  for (const auto& r : rows) {
    // The code point is printed in hexadecimal on failure, which also names rows that have no
    // visible glyph.
    EXPECT_EQ(u::is_uppercase(r.cp), r.upper) << std::hex << unsigned(r.cp);
    EXPECT_EQ(u::is_lowercase(r.cp), r.lower) << std::hex << unsigned(r.cp);
    EXPECT_EQ(u::is_white_space(r.cp), r.space) << std::hex << unsigned(r.cp);
    EXPECT_EQ(u::is_printable(r.cp), r.printable) << std::hex << unsigned(r.cp);
  }
}

// UTF-8 text with its full upper and lower case forms. These may differ from `text` in length, and
// mapping one back need not restore it: the ligature's upper form is the two letters FI.
struct CaseRow {
  std::string text, upper, lower;
};

TEST(Unicode, FullCaseMapping) {
  // Literals are split after some escapes, as in `"\x9F" "e"`, because a hexadecimal escape takes
  // every hex digit that follows and would swallow the `e`. The last row shows that a malformed
  // byte does not stop the mapping: FF becomes EF BF BD, the encoding of U+FFFD, in both
  // directions, while the letters around it are still mapped.
  const std::vector<CaseRow> rows = {
      {"Hello, World 42", "HELLO, WORLD 42", "hello, world 42"},
      {"stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e"},                 // ß -> SS
      {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},     // Été
      {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91",
       "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1"},                          // Σοφία
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
       "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},                  // Москва
      {"\xEF\xAC\x81", "FI", "\xEF\xAC\x81"},                                  // ﬁ ligature
      {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                                   // İ lowers to i + U+0307
      {"\xC5\x89", "\xCA\xBCN", "\xC5\x89"},                                   // ŉ -> ʼN
      {"\xC4\x80\xC4\x81", "\xC4\x80\xC4\x80", "\xC4\x81\xC4\x81"},           // Āā: alternating pairs
      {"\xC7\x85", "\xC7\x84", "\xC7\x86"},                                   // ǅ -> Ǆ / ǆ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},           // Deseret 𐐀 -> 𐐨
      {"\xE4\xB8\xAD 1", "\xE4\xB8\xAD 1", "\xE4\xB8\xAD 1"},                 // no case
      {"a\xFF" "b", "A\xEF\xBF\xBD" "B", "a\xEF\xBF\xBD" "b"},                // malformed byte
  };
  for (const auto& r : rows) {
    EXPECT_EQ(u::to_upper(r.text), r.upper) << r.text;
    EXPECT_EQ(u::to_lower(r.text), r.lower) << r.text;
  }
  // The cast selects the overload for a single code point, which returns up to `len` code points
  // in `cps` instead of a string.
  u::CaseMapping sharp = u::to_upper(char32_t(0xDF));
  // Asserted, not just expected, so that the elements below are read only when both exist.
  ASSERT_EQ(sharp.len, 2);
  EXPECT_EQ(sharp.cps[0], U'S');
  EXPECT_EQ(sharp.cps[1], U'S');
}

struct DecodeRow {
  std::string bytes;
  char32_t cp;
  // Bytes the decoder reports for the sequence. For a truncated one this is the length its lead
  // byte announces: E2 82 gives 3 though only 2 bytes are there, so `len` can reach past the end
  // of the text.
  uint8_t len;
  // Tells a decoding failure from a real U+FFFD in the text, which `cp` alone cannot do.
  bool valid;
};

TEST(Unicode, Utf8Decoding) {
  const std::vector<DecodeRow> rows = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xC0\x80", 0xFFFD, 2, false},          // overlong NUL
      {"\xED\xA0\x80", 0xFFFD, 3, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 4, false},  // above U+10FFFF
      {"\xE2\x82", 0xFFFD, 3, false},          // truncated
      {"\xE2(a", 0xFFFD, 3, false},            // bad continuation
      {"\x80", 0xFFFD, 1, false},              // stray continuation byte
      {"\xFF", 0xFFFD, 1, false},
  };
  for (const auto& r : rows) {
    u::Decoded d = u::decode_utf8(r.bytes, 0);
    EXPECT_EQ(d.cp, r.cp) << r.bytes;
    EXPECT_EQ(d.len, r.len) << r.bytes;
    EXPECT_EQ(d.valid, r.valid) << r.bytes;
  }
  // Encodes and decodes again at the edges of the encoded lengths: U+07FF is the last code point
  // of two bytes, U+0800 and U+FFFF the first and last of three, U+10000 and U+10FFFF the first
  // and last of four.
  for (char32_t cp : {char32_t(0x41), char32_t(0x7FF), char32_t(0x800), char32_t(0xFFFF),
                      char32_t(0x10000), char32_t(0x10FFFF)}) {
    std::string s;
    u::append_utf8(s, cp);
    u::Decoded d = u::decode_utf8(s, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.cp, cp);
    // Equal sizes show that `append_utf8` wrote exactly one sequence with nothing after it.
    EXPECT_EQ(d.len, s.size());
  }
}

}  // namespace
