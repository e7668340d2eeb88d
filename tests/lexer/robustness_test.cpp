/*
 * Feeds the lexer damaged sources and checks properties that must hold whatever the text, not
 * particular tokens. Each seed is checked as it stands, then in 400 randomly edited forms;
 * check_invariants lexes a text and hands its tokens to check_tokens, which calls itself for the
 * holes of f-strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lex_test_util.h"

namespace {

using lexer::token::Kind;
using lexer::token::Token;

// Invariants that hold for every input, however malformed: one final Eof,
// spans in order and inside the text (hole tokens inside their f-string, each
// hole ending with its own Eof), error spans inside the text.
void check_tokens(const std::vector<Token>& tokens, uint64_t lo, uint64_t hi, const std::string& src) {
  ASSERT_FALSE(tokens.empty()) << src;
  EXPECT_EQ(tokens.back().kind(), Kind::Eof) << src;
  uint64_t prev_end = lo;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (i + 1 < tokens.size()) {
      EXPECT_NE(t.kind(), Kind::Eof) << src;
    }
    // Gaps are allowed, for blanks and the like, but overlaps are not; an empty span may sit where
    // the previous one ended.
    EXPECT_LE(prev_end, t.span.start) << src;
    EXPECT_LE(t.span.start, t.span.end) << src;
    EXPECT_LE(t.span.end, hi) << src;
    prev_end = t.span.end;
    // Hole spans are offsets into the whole text, so the f-string's own span becomes the new
    // bounds.
    if (t.kind() == Kind::FStr)
      for (const auto& part : t.tok.parts())
        if (!part.is_lit()) check_tokens(part.tokens(), t.span.start, t.span.end, src);
  }
}

void check_invariants(const std::string& src) {
  auto out = lexer::Lexer(src).run();
  check_tokens(out.tokens, 0, src.size(), src);
  for (const auto& e : out.errors) {
    EXPECT_LE(e.span.start, e.span.end) << src;
    EXPECT_LE(e.span.end, src.size()) << src;
  }
  auto first = lexer::lex(src);
  EXPECT_EQ(first.ok(), out.errors.empty()) << src;
  // Reads the two errors only when both exist; a disagreement is already reported above.
  if (!first.ok() && !out.errors.empty()) {
    EXPECT_EQ(first.error(), out.errors.front()) << src;
  }
}

TEST(Robustness, MutatedSourcesKeepTheInvariants) {
  const std::vector<std::string> seeds = {
      "let f x =\n    match x:\n        case 1: \"one\"\n        case _: f\"{x=} and {g(\"}\")}\"\n",
      "let s = \"\"\"a\n\"b\"\"\" + r\"\\\"\" + f\"\"\"{ {1: 2} }\"\"\"\n## doc\nlet y = 0x1F_FF 1e400",
      "async {\n    let! v = fetch (url,\n        3)\n    return v\n}\n? ?x \\u{1F600} \"\\u{D800}\"",
      "f\"{f\"{f\"{x}\"}\"}\" f\"{}\" f\"}\" f\"{\" f\"{\"}\" \"\\u{41\" \"\\u41\"",
  };
  static const char kAlphabet[] = "\"{}()[]\\#fr_ =\n\t\r\xC3\xA9\x80\xFF\0u?.x19e+-<|>";
  // The explicit length keeps the NUL inside the alphabet and drops only the terminator.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  // A fixed start makes a failing run repeatable.
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (const std::string& seed : seeds) {
    check_invariants(seed);
    for (int round = 0; round < 400; ++round) {
      std::string src = seed;
      int edits = 1 + int(next() % 4);
      for (int e = 0; e < edits; ++e) {
        // May equal the size, which suits an insertion at the end but not an erasure, hence the
        // test in case 1.
        size_t at = src.empty() ? 0 : size_t(next() % (src.size() + 1));
        switch (next() % 3) {
          case 0: src.insert(at, 1, alphabet[next() % alphabet.size()]); break;
          case 1: if (at < src.size()) src.erase(at, 1); break;
          default: src = src.substr(0, at); break;
        }
      }
      check_invariants(src);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
