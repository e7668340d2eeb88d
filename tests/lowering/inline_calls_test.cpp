// Inlined library calls: membership, emptiness and string prefixes written as
// Python operators and methods, equality searches as membership tests or
// dedicated runtime functions, the applications that are left as ordinary
// calls, and a program that runs the inlined forms under Python 3.12 and 3.11.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_helpers.h"
#include "run_both.h"

namespace {

// One row of a table: a function body and the Python it must lower to. The body has to fit on one
// line, since it is pasted after the `=` of a `let`.
struct InlineCase {
  std::string body;                    // the body of `let f k xs s =`
  std::string expected;                // the returned value
  // Searched for anywhere in the output, such as a runtime definition placed outside the function.
  // Rows without such texts leave it empty.
  std::vector<std::string> also = {};  // further texts that must occur
};

// Lowers each body as its own program. A failed ASSERT returns from this helper only, so the rows
// after it are skipped; a failed EXPECT lets the loop go on.
void expect_cases(const std::vector<InlineCase>& cases) {
  for (const InlineCase& c : cases) {
    std::string source = "let f k xs s = " + c.body + "\n";
    auto out = lowering_tests::lower_source(source);
    ASSERT_TRUE(out) << source << out.error();
    // The newline after the expected text pins the end of the expression: `k in xs` does not match
    // a line reading `return k in xs and k`.
    EXPECT_NE(out->python.find("    return " + c.expected + "\n"), std::string::npos)
        << c.body << "\n"
        << out->python;
    for (const std::string& text : c.also) {
      EXPECT_NE(out->python.find(text), std::string::npos) << c.body << "\n" << out->python;
    }
  }
}

// The rows ending in `and k` show that the inlined form needs no parentheses there, because `in`
// binds tighter than `and` in Python. In the endsWith row the suffix is the first argument, so `s`
// lands inside the call and the literal becomes the receiver.
TEST(InlineCalls, DirectRows) {
  expect_cases({
      {"List.contains k xs", "k in xs"},
      {"xs |> List.contains 3 |> (fun b -> b and k)", "(lambda b: b and k)(3 in xs)"},
      {"List.isEmpty xs", "not xs"},
      {"Set.contains k (Set.ofList xs)", "k in set(xs)"},
      {"Map.contains k (Map.ofList xs)", "k in dict(xs)"},
      {"String.contains \"a\" s and k", "\"a\" in s and k"},
      {"(s |> String.startsWith \"ab\") and k", "s.startswith(\"ab\") and k"},
      {"String.endsWith s \"ab\" and k", "\"ab\".endswith(s) and k"},
  });
}

// With an argument still missing there are no two operands to put around `in`, so the runtime
// function itself is passed on as a value.
TEST(InlineCalls, PartialApplicationsAreOrdinaryCalls) {
  expect_cases({
      {"List.map (List.contains k) xs", "_ov_map(_ov_partial1_1(_ov_list_contains, k), xs)"},
      {"List.isEmpty", "_ov_is_empty"},
  });
}

// The parameter may stand on either side of `==`, and what remains is the value searched for, even
// a compound one such as `k + 1`. The extra texts check that the needed runtime definitions are
// emitted too.
TEST(InlineCalls, EqualitySearches) {
  expect_cases({
      {"List.exists (fun y -> y == k) xs", "_ov_exists_eq(k, xs)", {"def _ov_exists_eq("}},
      {"List.exists (fun y -> k == y) xs", "_ov_exists_eq(k, xs)"},
      {"List.exists ((==) k) xs", "_ov_exists_eq(k, xs)"},
      {"List.find ((==) k) xs", "_ov_find_eq(k, xs)", {"def _ov_find_eq(", "class Some"}},
      {"List.findIndex (fun y -> y == k + 1) xs", "_ov_index_of(k + 1, xs)", {"def _ov_index_of("}},
  });
}

// In `y == y + k` the other side depends on the element, so no single value exists to search for.
// The last two rows do compare for equality, but through `<|` and through a tuple pattern.
TEST(InlineCalls, OtherPredicatesAreOrdinaryCalls) {
  expect_cases({
      {"List.exists (fun y -> y == y + k) xs", "_ov_exists(lambda y: y == y + k, xs)"},
      {"List.find (fun y -> y > k) xs", "_ov_list_find(lambda y: y > k, xs)"},
      {"List.find ((==) <| k) xs", "_ov_list_find(_ov_partial1_1(lambda a, b: a == b, k), xs)"},
      {"List.exists (fun (y, z) -> y == k) xs", "_ov_exists(_ov_fn0, xs)"},
  });
}

// Statements an argument needs run before the inlined value, in argument order.
TEST(InlineCalls, ArgumentStatementsComeFirst) {
  // Python's `try` is a statement and cannot stand inside an `in` expression, so this argument
  // cannot be lowered in place.
  auto out = lowering_tests::lower_source(
      "let f k xs = List.contains (if k > 0 then try 1 else try 2) xs\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->python.find("in xs"), std::string::npos) << out->python;
  EXPECT_NE(out->python.find("try:"), std::string::npos) << out->python;
}

TEST(InlineCalls, Run) {
  // List.find gives the element and List.findIndex its zero-based position: in [3, 1, 4, 1, 5] the
  // 5 gives Some(4), while the absent 9 gives None.
  auto out = lowering_tests::lower_source(
      "let xs = [3, 1, 4, 1, 5]\n"
      "print (List.contains 4 xs, List.isEmpty xs, List.isEmpty [])\n"
      "print (List.find ((==) 1) xs, List.findIndex (fun y -> y == 5) xs, List.find ((==) 9) xs)\n"
      "print (List.exists (fun y -> 4 == y) xs, \"orvel\" |> String.startsWith \"or\", "
      "String.endsWith \"el\" \"orvel\", String.contains \"rv\" \"orvel\")\n"
      "print (Set.contains 2 (Set.ofList xs), Map.contains \"a\" (Map.ofList [(\"a\", 1)]))\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(lowering_tests::run_both(out->python),
            "(True, False, True)\n(Some(1), Some(4), None)\n(True, True, True, True)\n"
            "(False, True)\n")
      << out->python;
}

}  // namespace
