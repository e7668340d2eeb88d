// Where lines end: at a line feed, or at a carriage return that no line feed
// follows; the carriage return of a CR LF pair is part of its line.

#include "support/line_breaks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every byte that ends a line, by is_line_break and by repeated
// find_line_break, which must agree.
std::vector<size_t> breaks_by_test(std::string_view text) {
  std::vector<size_t> out;
  for (size_t i = 0; i < text.size(); ++i)
    if (support::is_line_break(text, i)) out.push_back(i);
  return out;
}

std::vector<size_t> breaks_by_search(std::string_view text) {
  std::vector<size_t> out;
  for (size_t at = support::find_line_break(text, 0); at < text.size();
       at = support::find_line_break(text, at + 1))
    out.push_back(at);
  return out;
}

TEST(LineBreaks, LineFeedsAndLoneCarriageReturns) {
  struct Row {
    std::string text;
    std::vector<size_t> breaks;
  };
  const std::vector<Row> rows = {
      {"", {}},
      {"abc", {}},
      {"a\nb\n", {1, 3}},
      {"a\r\nb", {2}},          // CR LF ends once, at the LF
      {"a\rb\r", {1, 3}},       // old Mac lines, the last at the very end
      {"\r\r\n\n", {0, 2, 3}},  // a lone CR, then CR LF, then LF
      {"x\r", {1}},
      {"x\r\r", {1, 2}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(breaks_by_test(row.text), row.breaks) << row.text;
    EXPECT_EQ(breaks_by_search(row.text), row.breaks) << row.text;
  }
  EXPECT_EQ(support::find_line_break("ab", 5), 2u);  // past the end: the end
}

}  // namespace
