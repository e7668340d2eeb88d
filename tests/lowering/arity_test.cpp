// Function values applied to another number of arguments than they were
// defined with: passed to library members and to the module's own
// higher-order functions, applied through aliases, parameters and data
// structures; run under Python 3.12 and 3.11. Also self tail calls whose
// closures capture the variables of a round.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_helpers.h"
#include "program_runs.h"
#include "run_both.h"

namespace {

using lowering_tests::Program;
using lowering_tests::expect_runs;


// Small source programs are lowered to Python and judged by what they print or by the text of the
// Python. Most go through expect_runs as a name, a source and the output it must print. Two tests
// call lower_source themselves, because they also inspect the generated text. Application in the
// source is curried, so the expected output is that of taking arguments one at a time, however the
// Python groups them.
TEST(FunctionValueArity, EveryExampleRunsAsTyped) {
  // In the first program, mapping `add` over [1, 2] supplies one argument of two and leaves two
  // functions waiting for `b`; applied to 10 they give 11 and 12. The fold is the opposite case:
  // `step` has one parameter but is handed accumulator and element, so its result must be applied
  // in turn, 0 + 1 + 2 + 3 = 6.
  expect_runs({
      {"curried function mapped, then applied",
       "let add a b = a + b\nprint (List.map (fun f -> f 10) (List.map add [1, 2]))\n",
       "[11, 12]\n"},
      {"one-parameter folder returning a function",
       "let step acc = fun x -> acc + x\nprint (List.fold step 0 [1, 2, 3])\n", "6\n"},
      {"user higher-order function over-applied",
       "let add a b = a + b\nlet apply f x = f x\nprint (apply add 1 2)\n", "3\n"},
      {"alias of a function that returns a function",
       "let mk a = fun b -> a * b\nlet k = mk\nprint (k 3 4)\n", "12\n"},
      {"flip of a curried lambda", "print (flip (fun a -> fun b -> a - b) 1 10)\n", "9\n"},
      {"List.map2 with a curried lambda",
       "print (List.map2 (fun a -> fun b -> a * b) [1, 2, 3] [4, 5, 6])\n", "[4, 10, 18]\n"},
      {"Map.fold with a curried lambda",
       "let m = Map.ofList [(\"a\", 1), (\"b\", 2)]\n"
       "print (Map.fold (fun acc -> fun k -> fun v -> acc + String.len k + v) 0 m)\n",
       "5\n"},
      {"Decode.map2 with a curried lambda",
       "let d = Decode.map2 (fun a -> fun b -> a + b) (Decode.field \"x\" Decode.int) "
       "(Decode.field \"y\" Decode.int)\n"
       "print (Decode.decodeString d \"{\\\"x\\\": 1, \\\"y\\\": 2}\")\n",
       "Ok(3)\n"},
  });
}

TEST(FunctionValueArity, ValuesOfUnknownArity) {
  // `both` calls the same `f` with two arguments and with one, so its body cannot settle on either
  // arity: `add` gives (1 + 2, 1 + 5), and the curried lambda gives (1 - 2, 1 - 5).
  expect_runs({
      {"function taken from a list, applied to two arguments",
       "let add a b = a + b\nlet fs = [add, fun a -> fun b -> a * b]\n"
       "print (List.map (fun f -> f 3 4) fs)\n",
       "[7, 12]\n"},
      {"parameter called with two and with one argument",
       "let both f = (f 1 2, (f 1) 5)\nlet add a b = a + b\n"
       "print (both add, both (fun a -> fun b -> a - b))\n",
       "((3, 6), (-1, -4))\n"},
      {"record field holding a curried function",
       "type Ops = { combine: int -> int -> int }\n"
       "let ops = Ops { combine = fun a -> fun b -> a * 10 + b }\n"
       "print (ops.combine 1 2)\n",
       "12\n"},
      {"user fold handed a function of fewer parameters",
       "let myFold f z xs = List.fold f z xs\nlet step acc = fun x -> acc * x\n"
       "print (myFold step 1 [2, 3, 4])\n",
       "24\n"},
      {"partial application passed where one argument is expected",
       "let add3 a b c = a + b + c\n"
       "print (List.map (fun g -> g 100) (List.map (add3 1) [10, 20]))\n",
       "[111, 121]\n"},
      {"constructor of two fields mapped",
       "type P = Pair int int\nlet ps = List.map Pair [1, 2]\n"
       "print (List.map (fun mk -> mk 0) ps)\n",
       "[Pair(1, 0), Pair(2, 0)]\n"},
  });
}

TEST(FunctionValueArity, MatchingAritiesKeepTheirPython) {
  // Each source is paired with fragments that its Python must contain, such as `f(a, b)` with both
  // arguments in one plain call.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"let add a b = a + b\nprint (List.fold add 0 [1, 2])\n", {"add"}},
      {"let apply2 f a b = f a b\nlet add a b = a + b\nprint (apply2 add 1 2)\n",
       {"return f(a, b)", "apply2(add, 1, 2)"}},
      {"let twice f x = f (f x)\nprint (twice (fun n -> n + 1) 0)\n",
       {"return f(f(x))", "twice(lambda n: n + 1, 0)"}},
  };
  for (const auto& [source, lines] : cases) {
    auto out = lowering_tests::lower_source(source);
    ASSERT_TRUE(out) << out.error();
    // Output alone would not catch a needless detour through these names, so the text itself is
    // searched for them.
    EXPECT_EQ(out->python.find("_ov_apply"), std::string::npos) << out->python;
    EXPECT_EQ(out->python.find("_ov_a0"), std::string::npos) << out->python;
    for (const std::string& line : lines)
      EXPECT_NE(out->python.find(line), std::string::npos) << line << "\n" << out->python;
  }
}

TEST(SelfTailCalls, ClosuresKeepTheVariablesOfTheirRound) {
  // A Python closure captures the variable, not its value at that moment. In `collect`, a loop
  // that reused one `n` would leave all three functions reading the final 0; the expected [1, 2,
  // 3] needs a separate `n` for each round. In `iterate`, every element gains 3000 + ... + 1 =
  // 4501500, so 1 becomes 4501501.
  const std::vector<Program> programs = {
      {"closure over the loop variable, deep",
       "let iterate i acc = if i == 0 then acc else iterate (i - 1) (List.map (fun x -> x + i) "
       "acc)\nprint (iterate 3000 [1, 2, 3])\n",
       "[4501501, 4501502, 4501503]\n"},
      {"closures kept past their round",
       "let collect n fs = if n == 0 then fs else collect (n - 1) (List.concat [fun u -> n] fs)\n"
       "print (List.map (fun f -> f ()) (collect 3 []))\n",
       "[1, 2, 3]\n"},
  };
  for (const Program& p : programs) {
    auto out = lowering_tests::lower_source(p.source);
    ASSERT_TRUE(out) << p.name << ": " << out.error();
    // The message is evaluated only when the check fails, and then there is a note, so `front()`
    // is never called on an empty list.
    EXPECT_TRUE(out->notes.empty()) << p.name << ": " << out->notes.front();
    EXPECT_NE(out->python.find("while True:"), std::string::npos) << out->python;
    EXPECT_EQ(lowering_tests::run_both(out->python), p.output) << p.name << "\n" << out->python;
  }
}

// An as-pattern whose inner pattern binds the same name: the inner binding
// wins, and the Python pattern binds the name once.
TEST(AsPatterns, InnerBindingOfTheSameNameWins) {
  // With `Some 3`, the inner `x` is 3 and the result 4; had the as-name won, `x + 1` would add to
  // the option itself. Python rejects a pattern that binds one name twice, so the repeated name
  // cannot simply be copied over.
  expect_runs({
      {"as-name repeated inside",
       "let f v = match v:\n    case Some x as x: x + 1\n    case None: 0\n"
       "print (f (Some 3), f None)\n",
       "(4, 0)\n"},
      {"as-name repeated in a tuple element",
       "let g p = match p:\n    case (a, b) as a: a + b\n"
       "print (g (1, 2))\n",
       "3\n"},
  });
}

}  // namespace
