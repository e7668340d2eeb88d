// Splitting compiled Python into top-level chunks and joining the ones a
// session has not run yet.

#include "repl/chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Chunks = std::vector<std::string>;

TEST(ChunkPython, SplitsAtTopLevelLines) {
  struct Case {
    std::string python;
    Chunks chunks;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n\n  \n", {}},
      {"x = 1\ny = 2\n", {"x = 1", "y = 2"}},
      // Bodies, blank lines and trailing blank lines stay with the chunk above.
      {"def f(a):\n    return a\n\n\nprint(f(1))\n", {"def f(a):\n    return a", "print(f(1))"}},
      // A compound statement's further clauses stay with it.
      {"if x:\n\ty = 1\nelse:\n\ty = 2\n", {"if x:\n\ty = 1\nelse:\n\ty = 2"}},
      {"try:\n    t = Ok(1 / 0)\nexcept Exception as e:\n    t = 2\nfinally:\n    pass\nprint(t)\n",
       {"try:\n    t = Ok(1 / 0)\nexcept Exception as e:\n    t = 2\nfinally:\n    pass", "print(t)"}},
      {"if a:\n    x = 1\nelif b:\n    x = 2\nelsewhere = 3\n",
       {"if a:\n    x = 1\nelif b:\n    x = 2", "elsewhere = 3"}},
      // Decorator lines join the definition below them, however many.
      {"import json\n@dataclass(frozen=True)\n@total_ordering\nclass A:\n    x: int\nz = A(1)\n",
       {"import json", "@dataclass(frozen=True)\n@total_ordering\nclass A:\n    x: int",
        "z = A(1)"}},
      // An empty line after a decorator keeps the decorator waiting.
      {"@d\n\ndef g():\n    pass\n", {"@d\n\ndef g():\n    pass"}},
      // CRLF endings become "\n"; a final line without an ending counts.
      {"a = 1\r\nb = 2\r\n    c\r\nd = 4", {"a = 1", "b = 2\n    c", "d = 4"}},
      // A carriage return that is not before a line feed is content.
      {"s = 1\rt = 2\n", {"s = 1\rt = 2"}},
      // Leading indented lines form a chunk of their own.
      {"    stray\nx = 1\n", {"    stray", "x = 1"}},
      // Trailing white space inside the last line is trimmed, Unicode too.
      {"x = 1   \t\u3000\n", {"x = 1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repl::chunk_python(c.python), c.chunks)
        << "python: " << testing::PrintToString(c.python);
  }
}

TEST(PushChunk, SkipsBlankTextAndAlwaysEmptiesCurrent) {
  Chunks chunks;
  std::string current = "  \n\t\n";
  repl::push_chunk(chunks, current);
  EXPECT_TRUE(chunks.empty());
  EXPECT_TRUE(current.empty());

  current = "x = 1\n\n";
  repl::push_chunk(chunks, current);
  EXPECT_EQ(chunks, Chunks{"x = 1"});
  EXPECT_TRUE(current.empty());
}

TEST(BlobOfNew, JoinsTheChunksNotYetRun) {
  const std::unordered_set<std::string> executed = {"import json", "x = 1"};
  EXPECT_EQ(repl::blob_of_new({}, executed), "");
  EXPECT_EQ(repl::blob_of_new({"import json", "x = 1"}, executed), "");
  EXPECT_EQ(repl::blob_of_new({"import json", "y = 2", "x = 1", "print(y)"}, executed),
            "y = 2\nprint(y)\n");
  // A text that occurs twice in the list occurs twice in the result.
  EXPECT_EQ(repl::blob_of_new({"print(1)", "print(1)"}, {}), "print(1)\nprint(1)\n");
}

TEST(ReusableChunk, OnlyDefinitionsThatAreTheSameEveryRun) {
  for (const char* chunk : {"import json", "from dataclasses import dataclass",
                            "def _ov_list_map(f, xs):\n    return xs",
                            "@dataclass\nclass A:\n    x: int", "class B:\n    pass"}) {
    EXPECT_TRUE(repl::is_reusable_chunk(chunk)) << chunk;
  }
  for (const char* chunk : {"print(x)", "def f(x):\n    return x", "x = 1", "importer = 1",
                            "classy = 2", "_ov_t0 = 1"}) {
    EXPECT_FALSE(repl::is_reusable_chunk(chunk)) << chunk;
  }
}

}  // namespace
