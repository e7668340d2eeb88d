// A session's program by position: splitting compiled Python at the item
// markers, the session compile's stable class forms, and cutting the
// definitions back to their first items.

#include "repl/program.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "lib/parse.h"

namespace {

using Chunks = std::vector<std::string>;

TEST(SplitAtMarkers, HeaderThenOneListPerItem) {
  const repl::ProgramChunks program = repl::split_at_markers(
      "import json\n@dataclass\nclass A:\n    pass\nM\nx = 1\nprint(x)\nM\nM\ndef f():\n    "
      "return 1\n",
      "M");
  EXPECT_EQ(program.header, (Chunks{"import json", "@dataclass\nclass A:\n    pass"}));
  ASSERT_EQ(program.items.size(), 3u);
  EXPECT_EQ(program.items[0], (Chunks{"x = 1", "print(x)"}));
  EXPECT_TRUE(program.items[1].empty());
  EXPECT_EQ(program.items[2], (Chunks{"def f():\n    return 1"}));
}

// A chunk run before under a name that the program binds with another text
// is taken out of what has run, so that the program's own text runs (and,
// once it has, takes the other out in turn when that comes back).
TEST(ForgetReplaced, ChunksOfANameTheProgramBindsAnotherWay) {
  repl::ProgramChunks program;
  program.header = {"import json", "@dataclass\nclass C:\n    a: int",
                    "def _ov_f(x):\n    return x", "_ov_t: dict = {}", "print(1)"};
  std::unordered_set<std::string> done = {
      "import json",
      "@dataclass\nclass C:\n    b: int",
      "def _ov_f(x):\n    return 2",
      "_ov_t = {1: 2}",
      "class D:\n    pass",
      "x == 1",
  };
  const std::vector<repl::Displaced> gone = repl::forget_replaced(program, done);
  ASSERT_EQ(gone.size(), 3u);
  EXPECT_EQ(gone[0].chunk, "@dataclass\nclass C:\n    b: int");
  EXPECT_EQ(gone[0].by, 1u);
  EXPECT_EQ(gone[1].chunk, "def _ov_f(x):\n    return 2");
  EXPECT_EQ(gone[1].by, 2u);
  EXPECT_EQ(gone[2].chunk, "_ov_t = {1: 2}");
  EXPECT_EQ(gone[2].by, 3u);
  EXPECT_EQ(done,
            (std::unordered_set<std::string>{"import json", "class D:\n    pass", "x == 1"}));
}

TEST(CompileSession, OneEntryPerItemAndOrderableClasses) {
  auto program = repl::compile_session(
      "\ntype C = P | Q\nlet a = P\n\"_ov_session_item\"\nlet o = Some 1", {}, false);
  ASSERT_TRUE(program.ok()) << orvel::CompileError::message(program.error());
  ASSERT_EQ(program->items.size(), 4u);
  EXPECT_TRUE(program->items[0].empty());
  EXPECT_EQ(program->items[1], (Chunks{"a = _P"}));
  EXPECT_EQ(program->items[2], (Chunks{"\"_ov_session_item\""}));
  // Never compared, yet given the orderable form, as every later entry gets it.
  std::string header;
  for (const std::string& chunk : program->header) header += chunk + "\n";
  EXPECT_NE(header.find("def _ov_order_key(self):\n        return (0,)"), std::string::npos)
      << header;
  EXPECT_NE(header.find("@total_ordering\n@dataclass(frozen=True, slots=True, repr=False)\n"
                        "class Some:"),
            std::string::npos)
      << header;
}

TEST(CompileSession, AModulesMembersApart) {
  auto program = repl::compile_session(
      "\ntype C = P | Q\nmodule M =\n    let mut n = 0\n    let f x =\n        n <- n + 1\n"
      "        x\n    let g = P\nlet a = 1",
      {}, false);
  ASSERT_TRUE(program.ok()) << orvel::CompileError::message(program.error());
  ASSERT_EQ(program->items.size(), 3u);
  EXPECT_EQ(program->items[1],
            (Chunks{"M_n = 0", "def M_f(x):\n    global M_n\n    M_n = M_n + 1\n    return x",
                    "M_g = _P"}));
  ASSERT_EQ(program->members.size(), 3u);
  EXPECT_EQ(program->members[1], (std::vector<size_t>{0, 1, 2}));
  EXPECT_TRUE(program->members[2].empty());
  EXPECT_EQ(repl::part_chunks(*program, repl::Part{1, 1}), (std::pair<size_t, size_t>{1, 2}));
  EXPECT_EQ(repl::part_chunks(*program, repl::Part{1, std::nullopt}),
            (std::pair<size_t, size_t>{0, 3}));
}

TEST(ItemsPrefix, CutsAtTheLineOfAnItemAndItsDocComments) {
  const std::string source = "\nlet a = 1\n## about b\n## more\nlet b =\n    2\n\nprint a\n";
  auto module = orvel::parse(source);
  ASSERT_TRUE(module.ok());
  const std::vector<std::string> prefixes = {"", "\nlet a = 1", "\nlet a = 1\n## about b\n## "
                                                                "more\nlet b =\n    2",
                                             source};
  for (size_t count = 0; count < prefixes.size(); ++count) {
    EXPECT_EQ(repl::items_prefix(source, *module, count), prefixes[count]) << count;
  }
  // An expression in brackets begins at its first bracket, on whichever line;
  // a bracket in a comment is not one.
  const std::string bracketed = "\nlet a = 1 # (\n(\n  ( a))\nlet b = 2 # (\nb\n";
  auto parsed = orvel::parse(bracketed);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(repl::items_prefix(bracketed, *parsed, 1), "\nlet a = 1 # (");
  EXPECT_EQ(repl::items_prefix(bracketed, *parsed, 3),
            "\nlet a = 1 # (\n(\n  ( a))\nlet b = 2 # (");
  EXPECT_EQ(repl::item_begin(bracketed, *parsed, 1), bracketed.find("\n(\n") + 1);
}

}  // namespace
