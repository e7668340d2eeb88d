













// Splicing an edit into the tree of the text before it: whenever a splice
// is found, the old items before it, the items parsed again and the old
// items after it (moved by the edit's length) are the items of a parse of
// the whole new text; edits that change how the items around them parse
// find none.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/analysis.h"
#include "lsp/edit_splice.h"

namespace edit_splice_test {

namespace ast = parser::ast;

uint64_t anchor_of(const ast::Item& item) {
  return std::visit([](const auto& alternative) { return alternative.span.start; },
                    static_cast<const ast::ItemVariant&>(item));
}

struct SpliceCase {
  std::string name;
  std::string before;
  std::string after;
  bool spliced;              // whether a splice is found
  size_t replaced = 0;       // old items replaced, when spliced
  size_t parsed_again = 0;   // new items in their place
};

// Whether the splice found (if any) gives the items of a parse of the
// whole new text.
void check_against_whole_parse(const std::string& before, const std::string& after,
                               const orvel::detail::TolerantParse& old_tree,
                               const std::optional<lsp::EditSplice>& splice) {
  if (!splice) return;
  const std::string& edit_after = after;

  orvel::detail::TolerantParse whole = orvel::detail::tolerant_parse(edit_after);
  const std::vector<ast::Item>& old_items = old_tree.module.items;
  const std::vector<ast::Item>& new_items = whole.module.items;
  const size_t kept_after = old_items.size() - splice->last;
  ASSERT_EQ(new_items.size(), splice->first + splice->changed.items.size() + kept_after);
  for (size_t i = 0; i < splice->first; ++i) EXPECT_TRUE(new_items[i] == old_items[i]) << i;
  for (size_t i = 0; i < splice->changed.items.size(); ++i)
    EXPECT_TRUE(new_items[splice->first + i] == splice->changed.items[i]) << i;
  const int64_t delta =
      static_cast<int64_t>(after.size()) - static_cast<int64_t>(before.size());
  for (size_t i = 0; i < kept_after; ++i) {
    const ast::Item& now = new_items[new_items.size() - kept_after + i];
    const ast::Item& was = old_items[splice->last + i];
    EXPECT_TRUE(ast::equal_ignoring_spans(now, was)) << i;
    EXPECT_EQ(static_cast<int64_t>(anchor_of(now)), static_cast<int64_t>(anchor_of(was)) + delta);
  }
  // The text outside the replaced span is the old text, moved after it.
  EXPECT_EQ(after.compare(0, splice->old_begin, before, 0, splice->old_begin), 0);
  EXPECT_EQ(after.substr(splice->new_end), before.substr(splice->old_end));
  for (const ast::Item& item : splice->changed.items) {
    EXPECT_GE(anchor_of(item), splice->old_begin);
    EXPECT_LT(anchor_of(item), splice->new_end);
  }
  // Offsets outside the replaced items map back and forth.
  for (const ast::Item& was : old_items) {
    const uint64_t at = anchor_of(was);
    if (std::optional<lexer::token::Span> moved = splice->to_new({at, at + 1})) {
      EXPECT_EQ(splice->to_old(moved->start), std::optional<uint64_t>(at));
    }
  }
}

void check(const SpliceCase& edit) {
  SCOPED_TRACE(edit.name);
  orvel::detail::TolerantParse old_tree = orvel::detail::tolerant_parse(edit.before);
  ASSERT_TRUE(old_tree.syntax_errors.empty());
  const lsp::TreeOutline outline = lsp::outline_of(old_tree.module, edit.before);
  std::optional<lsp::EditSplice> splice =
      lsp::splice_edit(old_tree.module, outline, edit.before, edit.after);
  ASSERT_EQ(splice.has_value(), edit.spliced);
  if (!splice) return;
  EXPECT_EQ(splice->last - splice->first, edit.replaced);
  EXPECT_EQ(splice->changed.items.size(), edit.parsed_again);
  check_against_whole_parse(edit.before, edit.after, old_tree, splice);
}

}  // namespace edit_splice_test

TEST(EditSplice, TheSplicedItemsAreThoseOfAWholeParse) {
  using edit_splice_test::SpliceCase;
  const std::string three = "let a = 1\nlet b x = x + a\nlet c = b 2\n";
  const std::vector<SpliceCase> cases = {
      {"a body edited", three, "let a = 1\nlet b x = x * a\nlet c = b 2\n", true, 1, 1},
      {"a binding inserted", three, "let a = 1\nlet n = 4\nlet b x = x + a\nlet c = b 2\n", true, 0,
       1},
      {"a binding deleted", three, "let a = 1\nlet c = b 2\n", true, 1, 0},
      {"a comment typed between items", three, "let a = 1\n# why\nlet b x = x + a\nlet c = b 2\n",
       true, 0, 0},
      {"the first item edited", three, "let a = 2\nlet b x = x + a\nlet c = b 2\n", true, 1, 1},
      {"the last item edited", three, "let a = 1\nlet b x = x + a\nlet c = b 3\n", true, 1, 1},
      {"a line appended", three, three + "let d = c\n", true, 0, 1},
      {"an item with an f-string hole edited",
       "let a = 1\nlet b = 2\nlet s = f\"{a}\"\nlet c = a\n",
       "let a = 1\nlet b = 2\nlet s = f\"<{a + b}>\"\nlet c = a\n", true, 1, 1},
      {"a doc comment typed above an item", three,
       "let a = 1\n## Adds a.\nlet b x = x + a\nlet c = b 2\n", true, 1, 1},
      {"an indented body grown by a line",
       "let f x =\n    let y = x\n    y\nlet g = f 1\n",
       "let f x =\n    let y = x\n    let z = y\n    z\nlet g = f 1\n", true, 1, 1},
      {"two items edited at once", three, "let a = 5\nlet b x = x + a\nlet c = b 7\n", true, 3, 3},
      {"an item on a line of two edited", "let a = 1 let b = 2\nlet c = a\nlet d = b\n",
       "let a = 1 let b = 3\nlet c = a\nlet d = b\n", true, 2, 2},
      {"an item below a line of two edited",
       "let z = 0\nlet a = 1 let b = 2\nlet c = a\nlet d = b\n",
       "let z = 0\nlet a = 1 let b = 2\nlet c = a + 1\nlet d = b\n", true, 1, 1},
      {"a line that continues the item above", "let xs = [1, 2]\nlet n = 3\n",
       "let xs = [1, 2]\n|> List.map (fun x -> x + 1)\nlet n = 3\n", false},
      // Items that fail to parse are left out, as the whole parse leaves them.
      {"an item left unfinished", three, "let a = 1\nlet b x = (x + a\nlet c = b 2\n", true, 1, 0},
      {"a string left open", three, "let a = 1\nlet b x = \"x\nlet c = b 2\n", false},
      {"a bracket left open in an inserted line", three,
       "let a = 1\nlet n x = (x +\nlet b x = x + a\nlet c = b 2\n", true, 0, 0},
      {"a bracket left open in the last item", three, "let a = 1\nlet b x = x + a\nlet c = [b 2\n",
       true, 1, 0},
      {"a bracket left open above a bare expression", three,
       "let a = 1\nlet b x = (x + a\nprint a\nlet c = b 2\n", true, 1, 0},
      // The bracket swallows the item below the edit, which was one of its own.
      {"a bracket left open above a bare expression that was an item",
       "let a = 1\nlet b x = x + a\nprint a\nlet c = b 2\n",
       "let a = 1\nlet b x = (x + a\nprint a\nlet c = b 2\n", false},
      {"a long string left open", three, "let a = 1\nlet b x = \"\"\"x\nlet c = b 2\n", false},
      // The lexer skips the character; the item parses without it.
      {"an unknown character typed", three, "let a = 1\nlet b x = x ¤ a\nlet c = b 2\n", true, 1,
       1},
      // Every kind of line break ends an item's lines alike.
      {"a body edited, lines ended by lone carriage returns", "let a = 1\rlet b x = x + a\rlet c = b 2\r",
       "let a = 1\rlet b x = x * a\rlet c = b 2\r", true, 1, 1},
      {"a body edited, lines ended by CR LF", "let a = 1\r\nlet b x = x + a\r\nlet c = b 2\r\n",
       "let a = 1\r\nlet b x = x * a\r\nlet c = b 2\r\n", true, 1, 1},
      {"a body edited below a stray carriage return", "let a = 1\rlet b x = x + a\nlet c = b 2\n",
       "let a = 1\rlet b x = x + a\nlet c = b 3\n", true, 1, 1},
      {"a line feed typed after a lone carriage return", "let a = 1\rlet b x = x + a\nlet c = b 2\n",
       "let a = 1\r\nlet b x = x + a\nlet c = b 2\n", true, 1, 1},
      {"a line feed deleted from CR LF", "let a = 1\r\nlet b x = x + a\nlet c = b 2\n",
       "let a = 1\rlet b x = x + a\nlet c = b 2\n", true, 1, 1},
      {"a line joined to the carriage return above it",
       "let a = 1\rlet n = 4\nlet b x = x + a\nlet c = b 2\n",
       "let a = 1\r\nlet b x = x + a\nlet c = b 2\n", true, 2, 1},
  };
  for (const SpliceCase& edit : cases) edit_splice_test::check(edit);
}

// Edits as typing makes them, at random places of the programs the
// end-to-end tests run, each applied to the text the last one left (which
// may not parse): every splice found is that of a whole parse.
TEST(EditSplice, RandomEditsSpliceAsAWholeParse) {
  const std::vector<std::string> typed = {
      "(", ")", "[", "]", "{", "}", "\"", "\"\"\"", "f\"{", "\n", "\n    ", "\nlet z = ",
      "let ", "type T = ", "| ", " = ", "match x with\n", "    case _ -> 1\n", "##", "#", "fun x -> ",
      "x", " + 1", ",", "\r", "¤", "    "};
  std::mt19937 random(20261216);
  size_t spliced = 0;
  size_t edits = 0;
  const std::filesystem::path dir = std::filesystem::path(ORVEL_SOURCE_DIR) / "tests/programs/run";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".orvel") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::vector<std::pair<std::string, std::string>> texts;  // name, text
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    texts.emplace_back(file.filename().string(), read.str());
  }
  // The same programs with lines ended by lone carriage returns.
  for (size_t i = 0, n = texts.size(); i < n; ++i) {
    std::string text = texts[i].second;
    std::replace(text.begin(), text.end(), '\n', '\r');
    texts.emplace_back(texts[i].first + " (CR)", std::move(text));
  }
  for (auto& [name, text] : texts) {
    for (int step = 0; step < 24 && !text.empty(); ++step) {
      std::string after = text;
      const size_t at = random() % (after.size() + 1);
      if (random() % 3 == 0) {
        after.erase(at, 1 + random() % 12);
      } else {
        after.insert(at, typed[random() % typed.size()]);
      }
      orvel::detail::TolerantParse old_tree = orvel::detail::tolerant_parse(text);
      const lsp::TreeOutline outline = lsp::outline_of(old_tree.module, text);
      std::optional<lsp::EditSplice> splice =
          lsp::splice_edit(old_tree.module, outline, text, after);
      SCOPED_TRACE(name + " step " + std::to_string(step));
      edit_splice_test::check_against_whole_parse(text, after, old_tree, splice);
      if (::testing::Test::HasFailure()) return;
      spliced += splice.has_value();
      ++edits;
      text = std::move(after);
    }
  }
  // Most edits touch one item of a text that mostly parses.
  EXPECT_GT(spliced * 2, edits);
}
