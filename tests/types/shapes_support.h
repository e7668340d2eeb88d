#pragma once
// Helpers for the pattern, record and computation-expression tests: whole
// programs go through the module checker; an expected error names its span by
// marking it in the source with « and », which are stripped before checking.
//
//   Marked m = mark("let f v = match «v»: case Some: 1 case _: 0\n");
//   m.source  -> the program without the marks
//   m.span    -> the byte range the marks enclosed

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "check_harness.h"
#include "types/show.h"

namespace types::testing {

struct Marked {
  std::string source;
  lexer::token::Span span{};
  bool has_span = false;
};

inline Marked mark(std::string_view text) {
  static constexpr std::string_view kOpen = "\u00ab";
  static constexpr std::string_view kClose = "\u00bb";
  Marked m;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, kOpen.size()) == kOpen) {
      m.span.start = m.source.size();
      m.has_span = true;
      i += kOpen.size();
    } else if (text.substr(i, kClose.size()) == kClose) {
      m.span.end = m.source.size();
      i += kClose.size();
    } else {
      m.source += text[i++];
    }
  }
  return m;
}

// "message @ `text of the span`" for every error of the outcome.
inline std::vector<std::string> located_errors(const CheckOutcome& out, std::string_view source) {
  std::vector<std::string> lines;
  for (const TypeError& e : out.errors) {
    std::string text = e.span.end <= source.size() && e.span.start <= e.span.end
                           ? std::string(source.substr(e.span.start, e.span.end - e.span.start))
                           : "<out of range>";
    lines.push_back(e.message + " @ `" + text + "`");
  }
  return lines;
}

// A program expected to check cleanly, and the printed type of one of its names.
struct TypeRow {
  std::string source;
  std::string name;
  std::string type;
};

inline void expect_types(const std::vector<TypeRow>& rows, const Imports& imports = {}) {
  for (const TypeRow& row : rows) {
    SCOPED_TRACE(row.source);
    auto out = check_source(row.source, imports);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(located_errors(out.value(), row.source), std::vector<std::string>{});
    EXPECT_EQ(type_of(out.value(), row.name), row.type) << "for `" << row.name << "`";
  }
}

// A program with marks around the span of the one error it must report.
struct ErrorRow {
  std::string marked;
  std::string message;
};

inline void expect_errors(const std::vector<ErrorRow>& rows, const Imports& imports = {}) {
  for (const ErrorRow& row : rows) {
    Marked m = mark(row.marked);
    SCOPED_TRACE(m.source);
    ASSERT_TRUE(m.has_span) << "the row marks no span";
    auto out = check_source(m.source, imports);
    ASSERT_TRUE(out.ok()) << out.error();
    std::string text(m.source.substr(m.span.start, m.span.end - m.span.start));
    std::vector<std::string> want{row.message + " @ `" + text + "`"};
    EXPECT_EQ(located_errors(out.value(), m.source), want);
    if (out.value().errors.size() == 1) {
      EXPECT_EQ(out.value().errors[0].span, m.span);
    }
  }
}

// The printed types of the hover records at exactly `span`, in recording order.
inline std::vector<std::string> hover_at(const CheckOutcome& out, lexer::token::Span span) {
  std::vector<std::string> types;
  for (const TypeSpan& ts : out.type_spans)
    if (ts.span == span) types.push_back(ts.ty);
  return types;
}

}  // namespace types::testing
