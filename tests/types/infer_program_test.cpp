// Inference seen through the module checker: deferred field accesses judged
// at the end of every top-level item (bare expressions and recursive groups
// included), typed holes with their suggestions, and programs whose bindings
// mix scopes with the module's failed and mutable names, where generalisation
// must see exactly the variables free in the environment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_harness.h"
#include "shared_field_records.h"

namespace types::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(InferProgram, DeferredFieldAccessesAreJudgedAtTheEndOfEveryItem) {
  struct Row {
    std::string body;    // after the record declarations
    std::string needle;  // the access the error points at, or "" for none
  };
  const std::vector<Row> rows = {
      // A bare expression.
      {"fun p -> p.name\n", "p.name"},
      // A recursive group: its members' bodies leave the access pending.
      {"let f p = g p\nlet g q = if true then q.name else f q\n", "q.name"},
      // Settled by information later in the same binding: no error.
      {"let f p =\n    let n = p.name\n    let both = [p, B { name = \"b\" }]\n    n\n", ""},
      // A failed item keeps its one error; its accesses are not charged to the next item.
      {"let bad p = (p.name, nowhere)\nlet good = 1\n", "nowhere"},
  };
  for (const Row& row : rows) {
    std::string source = kNameRecords + row.body;
    auto out = check_collecting_source(source);
    ASSERT_TRUE(out.ok()) << out.error();
    Lines expected;
    if (row.needle == "nowhere") {
      expected.push_back(error_at(source, "unbound name `nowhere`", "nowhere"));
    } else if (!row.needle.empty()) {
      expected.push_back(error_at(source, ambiguous_name(), row.needle));
    }
    EXPECT_EQ(error_lines(out.value()), expected) << row.body;
  }
}

TEST(InferProgram, HolesCarryTheirSuggestions) {
  std::string source = "let f xs =\n    let n = List.len xs\n    n + ?gap\n";
  auto out = check_collecting_source(source);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out.value().holes.size(), 1u);
  const Hole& hole = out.value().holes[0];
  EXPECT_EQ(hole.ty, "int");
  EXPECT_EQ(hole.fits, Lines{"n"});
  EXPECT_EQ(hole.refinements, (Lines{"f ?", "List.sum ?", "Seq.sum ?", "String.len ?"}));
  EXPECT_EQ(Hole::message(hole),
            "hole `?gap` has type `int` — try: n — or: f ?, List.sum ?, Seq.sum ?, String.len ?");
}

TEST(InferProgram, GeneralisationSeesTheModulesFreeVariables) {
  struct Row {
    std::string source;
    std::string name;
    std::string type;
  };
  const std::vector<Row> rows = {
      // A failed binding's placeholder is one shared variable: a later binding
      // that uses it is not generalised over what it is bound to, so using it
      // at `int` fixes its parameter for good.
      {"let broken = nowhere\nlet use x = (broken x, x)\nlet again = use 1\n", "use",
       "int -> ('a, int)"},
      {"let fine x = (id x, x)\nlet again = fine 1\n", "fine", "'a -> ('a, 'a)"},
      // A module-level mutable variable keeps the functions that touch it monomorphic.
      {"let mut store = []\nlet keep x = store <- [x]\nlet k = keep 1\n", "keep", "int ->{io} unit"},
      // So does a variable the cell's own one was bound to later, in a plain
      // function, a recursive group or a nested module.
      {"let mut store = []\nlet keep x = store <- [[x]]\nlet k = keep 1\n", "keep",
       "int ->{io} unit"},
      {"let mut store = []\nlet a x = if true then store <- [x] else b x\nlet b x = a x\n"
       "let k = b 1\n",
       "a", "int ->{io} unit"},
      {"module M =\n    let mut store = []\n    let keep x = store <- [x]\n"
       "let keep x = M.keep x\nlet k = keep 1\n",
       "keep", "int ->{io} unit"},
      // Shadowing the mutable name in a scope frees the local binding again.
      {"let mut store = []\nlet f store =\n    let g y = (store, y)\n    g\n", "f",
       "'a -> 'b -> ('a, 'b)"},
  };
  for (const Row& row : rows) {
    auto out = check_source(row.source);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(type_of(out.value(), row.name), row.type) << row.source;
  }
}

}  // namespace
}  // namespace types::testing
