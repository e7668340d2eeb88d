/*
 * Pins, character for character, the text render builds for a diagnostic: severity and message,
 * one-based line and column, an excerpt of the source line and a row of carets. The first test
 * sends a table of unrelated sources through the overload that takes the source text. The second
 * renders several spans through one shared SourceLines index and expects the text overload to give
 * the same result.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "diagnostics/render.h"

namespace {

using diagnostics::render;
using diagnostics::Severity;
using lexer::token::Span;

// The expected text ends at the last caret with no newline, so a caller that wants a finished line
// appends its own, as the `.parsed` golden kind does.
struct Case {
  const char* name;
  std::string source;
  Severity severity;
  std::string message;
  // Zero-based byte offsets, end excluded: {4, 7} in `let x = 1` covers bytes 4 to 6, giving
  // column 5 and three carets.
  Span span;
  std::string expected;
};

TEST(Render, FiveLinesWithExcerptAndCarets) {
  const std::string twelve_lines = std::string(11, '\n') + "let total = 10\n";
  const std::string hundred_lines = std::string(99, '\n') + "x";
  // Columns count characters: in the wide-character row, byte 33 comes after three 3-byte
  // characters, so 27 characters precede it and the column is 28. Carets under a tab follow the
  // screen instead, with stops every eight cells and the four-cell gutter `1 | ` counted. In
  // `a\tb` the letter a takes cell 4, the tab cells 5 to 7 and b cell 8, five carets; in `\tx\ty`
  // the second tab fills cells 9 to 15, so 1 + 7 + 1 = 9.
  const std::vector<Case> cases = {
      {"span inside the first line", "let x = 1\n", Severity::Error, "msg", {4, 7},
       "error: msg\n --> 1:5\n  |\n1 | let x = 1\n  |     ^^^"},
      {"note label", "let x = 1", Severity::Note, "hole", {0, 3},
       "note: hole\n --> 1:1\n  |\n1 | let x = 1\n  | ^^^"},
      {"warning label", "a", Severity::Warning, "w", {0, 1},
       "warning: w\n --> 1:1\n  |\n1 | a\n  | ^"},
      {"two-digit line number widens the pad", twelve_lines, Severity::Error, "m", {15, 20},
       "error: m\n  --> 12:5\n   |\n12 | let total = 10\n   |     ^^^^^"},
      {"three-digit line number", hundred_lines, Severity::Error, "m", {99, 100},
       "error: m\n   --> 100:1\n    |\n100 | x\n    | ^"},
      {"empty source", "", Severity::Error, "m", {0, 0},
       "error: m\n --> 1:1\n  |\n1 | \n  | ^"},
      {"empty span gets one caret", "abc", Severity::Error, "m", {1, 1},
       "error: m\n --> 1:2\n  |\n1 | abc\n  |  ^"},
      {"span past the end points after the last line", "ab\ncd", Severity::Error, "m",
       {40, 50}, "error: m\n --> 2:3\n  |\n2 | cd\n  |   ^"},
      {"source ending in newline shows the empty line after it", "ab\n", Severity::Error, "m",
       {3, 3}, "error: m\n --> 2:1\n  |\n2 | \n  | ^"},
      {"multi-line span is underlined to the end of its first line", "let x =\n  1 + 2\n",
       Severity::Error, "m", {4, 14}, "error: m\n --> 1:5\n  |\n1 | let x =\n  |     ^^^"},
      {"CRLF line ending is not shown", "a = 1\r\nb = 2\r\n", Severity::Error, "m", {7, 8},
       "error: m\n --> 2:1\n  |\n2 | b = 2\n  | ^"},
      {"caret on the carriage return stays one column", "ab\r\n", Severity::Error, "m",
       {2, 4}, "error: m\n --> 1:3\n  |\n1 | ab\n  |   ^"},
      {"lone carriage return starts a line, as for the lexer", "a\rb c", Severity::Error, "m",
       {4, 5}, "error: m\n --> 2:3\n  |\n2 | b c\n  |   ^"},
      {"multi-byte characters count as one column each", "s = \"\xC3\xA9t\xC3\xA9\" + 1",
       Severity::Error, "m", {14, 15},
       "error: m\n --> 1:13\n  |\n1 | s = \"\xC3\xA9t\xC3\xA9\" + 1\n  |             ^"},
      {"span over a multi-byte character gets one caret", "x = \xE2\x82\xAC", Severity::Error,
       "m", {4, 7}, "error: m\n --> 1:5\n  |\n1 | x = \xE2\x82\xAC\n  |     ^"},
      {"wide characters before the span count one each",
       "let greeting = (\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\", 1 + \"x\")", Severity::Error,
       "m", {33, 36},
       "error: m\n --> 1:28\n  |\n1 | let greeting = (\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\", 1 + "
       "\"x\")\n  |" + std::string(28, ' ') + "^^^"},
      {"span over multi-byte characters underlines each once", "s = \"\xC3\xA9t\xC3\xA9\"",
       Severity::Error, "m", {4, 11},
       "error: m\n --> 1:5\n  |\n1 | s = \"\xC3\xA9t\xC3\xA9\"\n  |     ^^^^^"},
      {"invalid bytes count one column each", "\xFF\xFE x", Severity::Error, "m", {3, 4},
       "error: m\n --> 1:4\n  |\n1 | \xFF\xFE x\n  |    ^"},
      {"start inside a multi-byte character points at that character", "\xC3\xA9",
       Severity::Error, "m", {1, 2}, "error: m\n --> 1:1\n  |\n1 | \xC3\xA9\n  | ^"},
      {"tab counts as one column and is repeated in the indent", "\tfoo", Severity::Error, "m",
       {1, 4}, "error: m\n --> 1:2\n  |\n1 | \tfoo\n  | \t^^^"},
      {"tabs and spaces before the span keep their order", " \t x", Severity::Error, "m",
       {3, 4}, "error: m\n --> 1:4\n  |\n1 |  \t x\n  |  \t ^"},
      {"a tab under the span is underlined to the next tab stop, as shown", "a\tb",
       Severity::Error, "m", {0, 3}, "error: m\n --> 1:1\n  |\n1 | a\tb\n  | ^^^^^"},
      {"a tab under the span after a tab before it", "\tx\ty", Severity::Error, "m", {1, 4},
       "error: m\n --> 1:2\n  |\n1 | \tx\ty\n  | \t^^^^^^^^^"},
      {"a byte-order mark before the first line is not shown", "\xEF\xBB\xBFlet x", Severity::Error,
       "m", {7, 8}, "error: m\n --> 1:5\n  |\n1 | let x\n  |     ^"},
      {"end before start counts as empty", "abcdef", Severity::Error, "m", {3, 1},
       "error: m\n --> 1:4\n  |\n1 | abcdef\n  |    ^"},
      {"span on the last line without newline", "a\nbcd", Severity::Error, "m", {3, 5},
       "error: m\n --> 2:2\n  |\n2 | bcd\n  |  ^^"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render(c.source, c.severity, c.message, c.span), c.expected) << c.name;
}

// A report renders all its diagnostics through one index of the source: each
// finds its own line, whichever ending closed the line before it, and in any
// order.
TEST(Render, OneLineIndexServesEveryDiagnosticOfASource) {
  const std::string source = "ab\r\ncd\ref\ngh\r";
  const diagnostics::SourceLines lines(source);
  const std::vector<std::pair<Span, std::string>> cases = {
      {{11, 12}, "error: m\n --> 4:2\n  |\n4 | gh\n  |  ^"},
      {{0, 2}, "error: m\n --> 1:1\n  |\n1 | ab\n  | ^^"},
      {{2, 3}, "error: m\n --> 1:3\n  |\n1 | ab\n  |   ^"},
      {{4, 5}, "error: m\n --> 2:1\n  |\n2 | cd\n  | ^"},
      {{8, 9}, "error: m\n --> 3:2\n  |\n3 | ef\n  |  ^"},
      {{13, 13}, "error: m\n --> 5:1\n  |\n5 | \n  | ^"},
  };
  for (const auto& [span, expected] : cases) {
    EXPECT_EQ(render(lines, Severity::Error, "m", span), expected) << span.start;
    // Same span through the text overload, so the two entry points cannot drift apart.
    EXPECT_EQ(render(source, Severity::Error, "m", span), expected) << span.start;
  }
}

}  // namespace
