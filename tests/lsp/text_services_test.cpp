// Positions, uris, fingerprints and the small text rules of the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lsp/lsp.h"
#include "lsp/server.h"
#include "lsp_test_util.h"

namespace {

using lsp_test::range_text;
using lsp_test::text_of;

TEST(Positions, SpanRangeCountsLineFeedsAndUtf16Units) {
  struct Case {
    std::string text;
    uint64_t start, end;
    std::string range;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::vector<Case> cases = {
      // CR LF breaks a line as one: between its bytes is the end of the line's text.
      {"a\r\nb", 3, 3, range_text(1, 0, 1, 0)},
      {"a\r\nb", 2, 4, range_text(0, 1, 1, 1)},
      {"a\r\nb", 1, 2, range_text(0, 1, 0, 1)},
      {"a\rb\r\nc", 2, 4, range_text(1, 0, 1, 1)},  // a lone carriage return ends a line
      {emoji + "x", 4, 5, range_text(0, 2, 0, 3)},
      // An offset inside a character rounds up to the next boundary.
      {"\xC3\xA9z", 1, 1, range_text(0, 1, 0, 1)},
      {emoji, 2, 4, range_text(0, 2, 0, 2)},
      // Offsets beyond the text clamp to its end.
      {"ab\ncd", 1, 99, range_text(0, 1, 1, 2)},
      {"", 5, 9, range_text(0, 0, 0, 0)},
      {"x\n", 2, 2, range_text(1, 0, 1, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_of(lsp::span_range(c.text, c.start, c.end)), c.range)
        << c.text << " " << c.start << ".." << c.end;
}

TEST(Positions, OffsetOfAPositionClampsAndNeverSplitsACharacter) {
  struct Case {
    std::string text;
    uint32_t line, character;
    uint64_t offset;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::vector<Case> cases = {
      {"", 3, 3, 0},
      {"ab\ncd", 0, 0, 0},
      {"ab\ncd", 1, 1, 4},
      {"ab\ncd", 0, 99, 2},  // past the end of the line: the end of its text
      {"ab\ncd", 5, 0, 5},   // past the last line: the end of the text
      {"ab\ncd", 1, 9, 5},   // the last line runs to the end of the text
      {"a\r\nb", 0, 1, 1},
      // Past the end of a line: before its CR LF, never between the two.
      {"a\r\nb", 0, 2, 1},
      {"a\r\nb", 0, 99, 1},
      {"a\r\n", 1, 0, 3},
      {"a\rb\r\nc", 2, 0, 5},  // a carriage return alone ends a line
      {"a\rb\r\nc", 1, 5, 3},
      {"a\rb\r\nc", 0, 5, 1},
      {emoji + "x\ny", 0, 2, 4},
      {emoji + "x\ny", 0, 1, 0},  // between the two units: the start of that character
      {"a" + emoji + "\ny", 0, 2, 1},
      {"\xC3\xA9"
       "b",
       0, 1, 2},
  };
  for (const Case& c : cases) {
    const lsp::LineIndex lines(c.text);
    EXPECT_EQ(lines.offset(c.line, c.character), c.offset)
        << c.text << " " << c.line << ":" << c.character;
    // A buffer of changes finds the same offset wherever its gap stands.
    for (uint64_t at = 0; at <= c.text.size(); ++at) {
      if (at > 0 && at < c.text.size() && c.text[at - 1] == '\r' && c.text[at] == '\n') continue;
      lsp::ChangeBuffer buffer(c.text, at, lines.position(at).first);
      EXPECT_EQ(buffer.offset(c.line, c.character), c.offset)
          << c.text << " " << c.line << ":" << c.character << " from " << at;
    }
  }
}

// Random changes of ranges, each read on the text the one before it left,
// in texts of every kind of line break: a buffer of changes makes the text
// that applying each to a fresh line table makes.
TEST(Positions, AChangeBufferEditsAsTheLineTableReads) {
  const std::vector<std::string> pieces = {"\n", "\r", "\r\n", "x", "let a = 1", "\xC3\xA9",
                                           "\xF0\x9F\x98\x80", ""};
  std::mt19937 random(20261218);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += pieces[random() % pieces.size()];
    std::string expected = text;
    std::optional<lsp::ChangeBuffer> buffer;
    for (int change = 0; change < 10; ++change) {
      const uint32_t l0 = random() % 8, c0 = random() % 12, l1 = random() % 8, c1 = random() % 12;
      const std::string inserted = pieces[random() % pieces.size()];
      const lsp::LineIndex lines(expected);
      const uint64_t a = lines.offset(l0, c0);
      const uint64_t b = lines.offset(l1, c1);
      if (!buffer) buffer.emplace(expected, std::min(a, b), lines.position(std::min(a, b)).first);
      const uint64_t a2 = buffer->offset(l0, c0);
      const uint64_t b2 = buffer->offset(l1, c1);
      ASSERT_EQ(a2, a) << round << " " << change;
      ASSERT_EQ(b2, b) << round << " " << change;
      expected.replace(std::min(a, b), std::max(a, b) - std::min(a, b), inserted);
      buffer->replace(std::min(a, b), std::max(a, b), inserted);
    }
    EXPECT_EQ(std::move(*buffer).take(), expected) << round;
  }
}

TEST(Uris, FileUrisBecomePathsAndSiblingsShareTheDirectory) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"file:///tmp/a%20b.orvel", "/tmp/a b.orvel"},
      {"file://localhost/x", "/x"},
      {"file://LocalHost/x", "/x"},
      // A file on another host is no file here.
      {"file://server/x", std::nullopt},
      {"file://localhostx/x", std::nullopt},
      {"file:///p/%zz%4", "/p/%zz%4"},
      {"file:///p/%C3%A9", "/p/\xC3\xA9"},
      {"file:///p/%FF", "/p/\xEF\xBF\xBD"},
      {"file:///p/a?q#f", "/p/a?q#f"},
      {"file:/", std::nullopt},
      {"untitled:Untitled-1", std::nullopt},
      {"FILE:///x", std::nullopt},
      // A decoded NUL byte names no file.
      {"file:///p/a%00b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lsp::uri_to_path(c.uri), c.path) << c.uri;

  EXPECT_EQ(lsp::sibling_uri("file:///p/main.orvel", "util.orvel"), "file:///p/util.orvel");
  EXPECT_EQ(lsp::uri_segment("notes #1.orvel"), "notes%20%231.orvel");
  EXPECT_EQ(lsp::uri_segment("a%b~c-d_e.orvel"), "a%25b~c-d_e.orvel");
  EXPECT_EQ(lsp::uri_segment("\xC3\xA9.orvel"), "%C3%A9.orvel");
  EXPECT_EQ(lsp::sibling_uri("main.orvel", "util.orvel"), "util.orvel");
}

TEST(Fingerprint, IsSipHash13OfTheBytesAndA0xFFByte) {
  // Reference values of SipHash-1-3 with zero keys over text + 0xFF.
  EXPECT_EQ(lsp::fingerprint(""), 3476900567878811119ULL);
  EXPECT_EQ(lsp::fingerprint("a"), 8186225505942432243ULL);
  EXPECT_EQ(lsp::fingerprint("hello world"), 8170069951894177743ULL);
  EXPECT_EQ(lsp::fingerprint("let x = 1\n"), 16998559714952602378ULL);
  EXPECT_EQ(lsp::fingerprint("0123456789abcdef0123"), 13208162457561716783ULL);
}

TEST(TextRules, MemberSubspanCoversTheMemberName) {
  const std::string text = "x = Util. f + Util.g + h";
  auto sub = [&](std::string_view whole, uint64_t length) {
    size_t at = text.find(whole);
    return lsp::member_subspan(text, at, at + whole.size(), length);
  };
  EXPECT_EQ(sub("Util. f", 1), (lsp::Span{10, 11}));
  EXPECT_EQ(sub("Util.g", 1), (lsp::Span{19, 20}));
  EXPECT_EQ(sub("Util.g", 5), (lsp::Span{19, 20}));  // never past the span
  EXPECT_EQ(sub("h", 1), (lsp::Span{23, 24}));       // no dot: unchanged
}

TEST(TextRules, IdentifiersAndMarkdown) {
  for (const char* ok : {"x1_", "elif", "case", "yield", "a"})
    EXPECT_TRUE(lsp::is_value_identifier(ok)) << ok;
  for (const char* bad : {"_x", "X", "match", "seq", "in", "option", "caf\xC3\xA9", "", "a-b"})
    EXPECT_FALSE(lsp::is_value_identifier(bad)) << bad;
  for (const char* ok : {"Foo_2", "T"}) EXPECT_TRUE(lsp::is_ctor_identifier(ok)) << ok;
  for (const char* bad : {"foo", "", "_T", "T!", "\xC3\x89t"})
    EXPECT_FALSE(lsp::is_ctor_identifier(bad)) << bad;

  EXPECT_EQ(lsp::doc_to_markdown("a\nb"), "a  \nb");
  EXPECT_EQ(lsp::doc_to_markdown("x\r\n"), "x\r  \n");
}

TEST(ServerLoop, ContentLengthValues) {
  struct Case {
    std::string line;
    std::optional<uint64_t> length;
  };
  const std::vector<Case> cases = {
      {"Content-Length: 12", 12},
      {"Content-Length:+2", 2},
      {"Content-Length:   2  \t", 2},
      {"Content-Length: 2x", std::nullopt},
      {"Content-Length: -2", std::nullopt},
      {"Content-Length: +", std::nullopt},
      {"Content-Length:", std::nullopt},
      {"Content-Length: 18446744073709551615", 18446744073709551615ULL},
      {"Content-Length: 18446744073709551616", std::nullopt},
      {"content-length: 2", std::nullopt},
      {"Content-Length: \xC2\xA0"
       "7",
       7},  // a no-break space is white space
  };
  for (const Case& c : cases) EXPECT_EQ(lsp::content_length(c.line), c.length) << c.line;
}

}  // namespace
