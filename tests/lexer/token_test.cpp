/*
 * Tests the token types on their own, without running the lexer: keyword lookup, the numbering and
 * names of kinds, equality, ownership of texts and parts, the optional line start, and debug
 * output. Tokens are built through Tok's factory functions, then copied, moved, emptied or
 * changed, and the survivors are compared to show that no payload is shared or lost. Other code
 * may rely on the kind numbers and debug forms pinned here, so a change to either has to be made
 * in these tables too.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lexer/token.h"

namespace {

using lexer::token::FStrPart;
using lexer::token::Kind;
using lexer::token::LineStart;
using lexer::token::Tok;
using lexer::token::Token;

TEST(Tok, KeywordLookupCoversExactlyTheKeywords) {
  const std::vector<std::pair<std::string, Kind>> keywords = {
      {"let", Kind::Let},         {"mut", Kind::Mut},       {"pure", Kind::Pure},
      {"if", Kind::If},           {"then", Kind::Then},     {"else", Kind::Else},
      {"elif", Kind::Elif},       {"match", Kind::Match},   {"case", Kind::Case},
      {"with", Kind::With},       {"fun", Kind::Fun},       {"type", Kind::Type},
      {"return", Kind::Return},   {"yield", Kind::Yield},   {"do", Kind::Do},
      {"measure", Kind::Measure}, {"extern", Kind::Extern}, {"module", Kind::Module},
      {"import", Kind::Import},   {"try", Kind::Try},       {"as", Kind::As},
      {"not", Kind::Not},         {"and", Kind::And},       {"or", Kind::Or},
      {"true", Kind::True},       {"false", Kind::False},
  };
  for (const auto& [word, kind] : keywords) {
    auto tok = Tok::keyword(word);
    // Fatal, since the next line reads through the optional.
    ASSERT_TRUE(tok.has_value()) << word;
    EXPECT_EQ(tok->kind(), kind) << word;
    EXPECT_EQ(lexer::token::kind_text(kind), word);
  }
  // Neither another case, a part of a keyword, a longer word nor the empty text may match.
  for (const char* word : {"Let", "LET", "opaque", "in", "for", "rec", "unit", "async", "seq",
                           "result", "option", "", "l", "lett", "measures", "_", "x", "orelse"})
    EXPECT_FALSE(Tok::keyword(word).has_value()) << word;
}

// Every word one edit away from a keyword (a byte changed, dropped or added)
// is a keyword exactly when it is one of the 26 texts: the lookup compares
// whole words, whatever their length or the slot they hash to.
TEST(Tok, KeywordLookupRejectsNearMisses) {
  // Built from the kind table rather than typed in, so it serves as the reference answer below,
  // and a keyword added to the table shows up as a wrong count.
  std::map<std::string, Kind> keywords;
  for (size_t i = 0; i < lexer::token::kKindCount; ++i) {
    Kind k = Kind(i);
    if (lexer::token::is_keyword(k)) keywords[std::string(lexer::token::kind_text(k))] = k;
  }
  ASSERT_EQ(keywords.size(), 26u);
  std::vector<std::string> words;
  for (const auto& [word, kind] : keywords) {
    for (size_t i = 0; i < word.size(); ++i) {
      // Some replacements leave the word as it was, such as `e` at index 1 of `let`. That is why
      // each result is looked up in the map instead of being taken for a non-keyword. For `let`
      // the loops give 3 * (8 + 1) words, and the four below bring it to 31.
      for (char c : std::string("aeoz_0Z")) {
        std::string changed = word;
        changed[i] = c;
        words.push_back(changed);
      }
      words.push_back(word.substr(0, i) + word.substr(i + 1));
    }
    words.push_back(word + "s");
    words.push_back("x" + word);
    words.push_back(word + word);
    // A comparison that stopped at a NUL would take this for the keyword itself.
    words.push_back(word + std::string(1, '\0'));
  }
  for (const std::string& word : words) {
    auto kind = Tok::keyword_kind(word);
    auto it = keywords.find(word);
    if (it == keywords.end()) {
      EXPECT_FALSE(kind.has_value()) << word;
    } else {
      ASSERT_TRUE(kind.has_value()) << word;
      EXPECT_EQ(*kind, it->second) << word;
    }
  }
}

// Pins the numeric value of kinds at chosen points, so inserting or moving a kind shifts the later
// rows and fails here. Let at 5 and False at 30 leave room for exactly the 26 keywords counted
// above. In these rows, kinds without a fixed spelling have an empty text.
TEST(Tok, KindTableOrderAndNames) {
  const std::vector<std::tuple<size_t, Kind, std::string, std::string>> rows = {
      {0, Kind::Int, "Int", ""},           {3, Kind::FStr, "FStr", ""},
      {4, Kind::Ident, "Ident", ""},       {5, Kind::Let, "Let", "let"},
      {30, Kind::False, "False", "false"}, {31, Kind::Eq, "Eq", "="},
      {41, Kind::PipeRight, "PipeRight", "|>"}, {53, Kind::LeftArrow, "LeftArrow", "<-"},
      {63, Kind::Ellipsis, "Ellipsis", "..."},  {64, Kind::Underscore, "Underscore", "_"},
      {65, Kind::Question, "Question", ""},     {66, Kind::DocComment, "DocComment", ""},
      {67, Kind::Newline, "Newline", ""},       {70, Kind::Eof, "Eof", ""},
  };
  for (const auto& [index, kind, name, text] : rows) {
    EXPECT_EQ(size_t(kind), index) << name;
    EXPECT_EQ(lexer::token::kind_name(kind), name);
    EXPECT_EQ(lexer::token::kind_text(kind), text) << name;
  }
}

Token hole_token(std::string name, uint64_t at) {
  return Token{Tok::ident(std::move(name)), {at, at + 1}, LineStart{1, 0}, 1};
}

TEST(Tok, EqualityComparesPayloadsDeeply) {
  // A literal followed by a hole holding one identifier and its Eof, so two results can differ in
  // the literal alone or only in a token inside the hole.
  auto fstr = [](std::string lit, std::string var) {
    return Tok::fstr({FStrPart::lit(std::move(lit)),
                      FStrPart::hole({hole_token(std::move(var), 3),
                                      Token{Tok(Kind::Eof), {4, 4}, std::nullopt, 1}})});
  };
  struct Row {
    Tok a, b;
    bool equal;
  };
  // Floats compare by value, so 0.0 equals -0.0, but a float never equals an integer. The kind
  // counts even when the texts agree, and a hole with an empty name differs from one without a
  // name.
  const std::vector<Row> rows = {
      {Tok::int_lit(1), Tok::int_lit(1), true},
      {Tok::int_lit(1), Tok::int_lit(2), false},
      {Tok::float_lit(0.5), Tok::float_lit(0.5), true},
      {Tok::float_lit(0.0), Tok::float_lit(-0.0), true},
      {Tok::float_lit(1.0), Tok::int_lit(1), false},
      {Tok::str("a"), Tok::str("a"), true},
      {Tok::str("a"), Tok::ident("a"), false},
      {Tok::ident("a"), Tok::ident("b"), false},
      {Tok::question(), Tok::question(), true},
      {Tok::question(), Tok::question(""), false},
      {Tok::question("g"), Tok::question("g"), true},
      {Tok::doc_comment("d"), Tok::doc_comment("e"), false},
      {Tok(Kind::Let), Tok(Kind::Let), true},
      {Tok(Kind::Let), Tok(Kind::Mut), false},
      {fstr("x", "y"), fstr("x", "y"), true},
      {fstr("x", "y"), fstr("x", "z"), false},
      {fstr("x", "y"), fstr("w", "y"), false},
      {fstr("x", "y"), Tok::fstr({}), false},
  };
  // The result of == is compared with the expected flag because many rows must be unequal. `debug`
  // needs no qualifier: it is found through the namespace of its argument.
  for (const auto& r : rows)
    EXPECT_EQ(r.a == r.b, r.equal) << debug(r.a) << " vs " << debug(r.b);
}

TEST(Token, EqualityCoversAllFields) {
  Token base{Tok::ident("x"), {1, 2}, LineStart{3, 4}, 0};
  // Each copy differs from the base in one field only, so a field left out of the comparison makes
  // exactly one of the checks below fail.
  Token other_span = base, other_line = base, no_line = base, other_depth = base;
  other_span.span.end = 3;
  other_line.line_start = LineStart{3, 5};
  no_line.line_start.reset();
  other_depth.depth = 1;
  EXPECT_EQ(base, Token(base));
  for (const Token* t : {&other_span, &other_line, &no_line, &other_depth}) EXPECT_NE(base, *t);
}

TEST(Tok, CopiesAreDeepAndMovesTakePayloads) {
  Tok original = Tok::fstr({FStrPart::lit("a"), FStrPart::hole({hole_token("v", 3)})});
  Tok copy = original;
  // The parts are taken from this extra copy, which leaves `original` whole for the comparisons
  // that follow.
  Tok moved_from = original;
  std::vector<FStrPart> parts = moved_from.take_parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].tokens()[0].tok.text(), "v");
  // Changing the taken parts leaves the other copies alone.
  parts[1].tokens()[0].tok = Tok::ident("changed");
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.parts()[1].tokens()[0].tok.text(), "v");

  // Starts as an integer so that the assignment has to replace a payload of another kind.
  Tok assigned = Tok::int_lit(5);
  assigned = original;
  EXPECT_EQ(assigned, original);

  Tok name = Tok::ident("abc");
  EXPECT_EQ(name.take_text(), "abc");
  EXPECT_EQ(*Tok::question("goal").question_name(), "goal");
  EXPECT_FALSE(Tok::question().question_name().has_value());
}

// Texts live inside the token up to a length and on the heap beyond it;
// both forms must read back, copy deeply, move and compare the same way.
TEST(Tok, TextsOfEveryLengthReadCopyMoveAndCompare) {
  // Lengths 7 to 11 are all present, so a mistake at a storage boundary there would show. The
  // texts with a NUL are given their length explicitly, as they would otherwise end at it; they
  // check that the size is kept and not worked out from the bytes.
  const std::vector<std::string> texts = {
      "",           "a",           "ab",          "abc",         "abcd",
      "abcdefg",    "abcdefgh",    "abcdefghi",   "abcdefghij",  "abcdefghijk",
      "abcdefghijklmnop", std::string(100, 'q'),  std::string("a\0b", 3),
      std::string("0123456789\0", 11),
  };
  using Make = Tok (*)(std::string_view);
  // Lambdas without captures convert to plain function pointers, which lets one table hold them
  // all.
  const std::vector<std::pair<std::string, Make>> makers = {
      {"ident", [](std::string_view t) { return Tok::ident(t); }},
      {"str", [](std::string_view t) { return Tok::str(t); }},
      {"doc", [](std::string_view t) { return Tok::doc_comment(t); }},
      {"question", [](std::string_view t) { return Tok::question(t); }},
  };
  for (const auto& [what, make] : makers) {
    for (const std::string& text : texts) {
      // Names the length and not the text, which may hold a NUL or run to 100 bytes.
      const std::string label = what + " of " + std::to_string(text.size()) + " bytes";
      Tok original = make(text);
      EXPECT_EQ(original.text(), text) << label;

      Tok copy = original;
      EXPECT_EQ(copy, original) << label;
      // The copy owns its text: taking the original's leaves it intact.
      EXPECT_EQ(original.take_text(), text) << label;
      // After its text is taken, a token can still be read and gives an empty text.
      EXPECT_EQ(original.text(), "") << label;
      EXPECT_EQ(copy.text(), text) << label;

      Tok moved = std::move(copy);
      EXPECT_EQ(moved.text(), text) << label;
      Tok assigned = Tok::int_lit(1);
      assigned = std::move(moved);
      EXPECT_EQ(assigned.text(), text) << label;
      // The joined string is gone by the next statement, so the token must have its own copy of
      // the bytes. Reusing `assigned` also checks that an earlier text is replaced.
      assigned = make(text + "!");
      EXPECT_EQ(assigned.text(), text + "!") << label;

      // Texts that differ only in their last byte, or by one byte of length.
      if (!text.empty()) {
        // Reached only with a non-empty text: back() needs a byte, and size() - 1 would wrap
        // around at zero. `abc` is compared with `abd` and with `ab`.
        std::string last_changed = text;
        last_changed.back() = char(last_changed.back() + 1);
        EXPECT_NE(make(text), make(last_changed)) << label;
        EXPECT_NE(make(text), make(text.substr(0, text.size() - 1))) << label;
      }
      EXPECT_NE(make(text), make(text + "x")) << label;
    }
  }
  // A named hole with an empty name is not the unnamed hole.
  EXPECT_EQ(Tok::question("").question_name(), std::optional<std::string_view>(""));
  EXPECT_NE(Tok::question(""), Tok::question());
}

TEST(Token, LineStartReadsLikeAnOptional) {
  Token token{Tok::ident("x"), {0, 1}, LineStart{2, 7}, 0};
  ASSERT_TRUE(token.line_start);
  EXPECT_EQ(token.line_start->line, 2u);
  EXPECT_EQ(token.line_start->column, 7u);
  // Converts to a real std::optional, as callers that store or pass one on would need.
  std::optional<LineStart> present = token.line_start;
  // The parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ(present, (LineStart{2, 7}));

  token.line_start.reset();
  EXPECT_FALSE(token.line_start);
  std::optional<LineStart> absent = token.line_start;
  EXPECT_FALSE(absent.has_value());
  EXPECT_EQ(token.line_start, std::nullopt);

  // Assigning a filled optional must set the value again after the reset, and assigning an empty
  // one must clear it.
  token.line_start = std::optional<LineStart>(LineStart{1, 0});
  EXPECT_EQ(token.line_start, (LineStart{1, 0}));
  token.line_start = std::optional<LineStart>();
  EXPECT_EQ(token.line_start, lexer::token::OptionalLineStart());
}

TEST(Tok, DebugForms) {
  // Strings are shown with quotes and escapes. A token in a hole also prints its span, line and
  // column, and depth: hole_token("v", 3) reads `3..4 @1:0 d1`.
  const std::vector<std::pair<Tok, std::string>> rows = {
      {Tok::int_lit(-3), "Int(-3)"},
      {Tok::float_lit(1.5), "Float(1.5)"},
      {Tok::str("a\"\n"), "Str(\"a\\\"\\n\")"},
      {Tok::question(), "Question"},
      {Tok::question("g"), "Question(\"g\")"},
      {Tok(Kind::PipeRight), "PipeRight"},
      {Tok::fstr({FStrPart::lit("a"), FStrPart::hole({hole_token("v", 3)})}),
       "FStr([Lit(\"a\"), Hole([Ident(\"v\") 3..4 @1:0 d1])])"},
  };
  for (const auto& [tok, text] : rows) EXPECT_EQ(debug(tok), text);
}

}  // namespace
