// Function values of unknown arity met by one argument, calls past a known
// arity, functions that rely on their callers' adapted arguments used as
// values, and the parameters of local and nested-module functions; run
// under Python 3.12 and 3.11. Also self tail calls of `async` functions
// whose closures capture the variables of a round.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lower_helpers.h"
#include "program_runs.h"
#include "run_both.h"

namespace {

using lowering_tests::expect_runs;

// A function taken from a list, a record field or a parameter has no definition at the call site
// to tell how many arguments it wants. Python raises a TypeError when add, which takes two
// parameters, is called with one, so f 1 has to give a function that waits for the second
// argument.
TEST(FunctionValueArity, OneArgumentToAValueOfUnknownArity) {
  // In the second row f 1 is kept as r, and r 5 later gives 1 + 5 = 6. The record row uses a * 10
  // + b so that swapped arguments would show: 1 then 2 gives 12, not 21.
  expect_runs({
      {"element of a list applied one argument at a time",
       "let add a b = a + b\nlet fs = [add]\n"
       "match fs:\n    case [f]:\n        let g = f 1\n        print (g 2)\n    case _: print 0\n",
       "3\n"},
      {"results of a mapped one-argument call applied later",
       "let add a b = a + b\nlet rs = List.map (fun f -> f 1) [add]\n"
       "print (List.map (fun r -> r 5) rs)\n",
       "[6]\n"},
      {"record field applied to one argument",
       "type Ops = { combine: int -> int -> int }\n"
       "let ops = Ops { combine = fun a b -> a * 10 + b }\n"
       "let h = ops.combine 1\nprint (h 2)\n",
       "12\n"},
      {"function of unknown arity passed where one argument is given",
       "let add a b = a + b\n"
       "match [add]:\n    case [f]: print (List.map (fun g -> g 10) (List.map f [1, 2]))\n"
       "    case _: print []\n",
       "[11, 12]\n"},
      {"parameter called at two arities by a local lambda",
       "let twice f = (fun x -> f x) 1\nlet add a b = a + b\nlet r = twice add\nprint (r 4)\n",
       "5\n"},
  });
}

// The opposite mismatch: more arguments than the definition has parameters. The first call takes
// what the function declares and its result takes the rest, so pick () 1 2 becomes a call of pick
// followed by add on 1 and 2. One argument left over for add gives a partial application, as in
// inc.
TEST(FunctionValueArity, CallsPastAKnownArity) {
  // The two mk rows compute 1 + 2 * 3 = 7 from lambdas of different shape, one taking b and c
  // together and the other one at a time.
  expect_runs({
      {"function returning a two-parameter function, applied to all",
       "let add a b = a + b\nlet pick u = add\nprint (pick () 1 2)\n"
       "let inc = pick () 1\nprint (inc 5)\n",
       "3\n6\n"},
      {"identity over-applied",
       "let id x = x\nlet add a b = a + b\nprint (id add 1 2)\n", "3\n"},
      {"function returning a lambda of two parameters",
       "let mk a = fun b c -> a + b * c\nprint (mk 1 2 3)\n", "7\n"},
      {"function returning curried lambdas",
       "let mk a = fun b -> fun c -> a + b * c\nprint (mk 1 2 3)\n", "7\n"},
  });
}

// These functions call their parameter with a fixed number of arguments, and a direct caller can
// adapt the function it passes to suit. Once the higher-order function is itself a value, its
// callers no longer name it, so the adapting has to travel with the value.
TEST(FunctionValueArity, AdaptingFunctionsUsedAsValues) {
  // With g standing for apply, g add 1 2 first gives add waiting for one argument and then 3.
  // apply2 passes two arguments at once to a lambda that takes them singly, giving 1 * 2 + 5 = 7
  // in the fourth row.
  expect_runs({
      {"alias of a higher-order function",
       "let add a b = a + b\nlet apply f x = f x\nlet g = apply\nprint (g add 1 2)\n", "3\n"},
      {"partial application leaving the adapted parameter",
       "let add a b = a + b\nlet app2 x f = f x\nlet at1 = app2 1\nprint (at1 add 2)\n", "3\n"},
      {"higher-order function stored in a list",
       "let add a b = a + b\nlet apply f x = f x\nlet hs = [apply]\n"
       "print (List.map (fun h -> h add 1 10) hs)\n",
       "[11]\n"},
      // The wrapper's own call is of a copy of the name, which the name's
      // next lowering must not be taken for.
      {"higher-order function used as a value in a lambda lowered twice",
       "let apply2 f = f 1 2\nlet h = fun x ->\n    let g = apply2\n"
       "    g (fun a -> fun b -> a * b) + x\nprint (h 5)\n",
       "7\n"},
      {"higher-order function used as a value in each float version",
       "let apply2 f = f 1 2\nlet k x =\n    let g = apply2\n    g (fun a -> fun b -> x + 1)\n"
       "print (k 1, k 1.5)\n",
       "(2, 2.5)\n"},
  });
}

// Local and module functions need the same treatment as top-level ones, including when they call
// themselves: go counts 5 down to 0, returns add applied to 0, and the leftover 7 gives 7.
TEST(FunctionValueArity, LocalAndNestedFunctionsAdaptTheirParameters) {
  expect_runs({
      {"local higher-order function over-applied",
       "let add a b = a + b\nlet run u =\n    let ap f x = f x\n    ap add 1 2\nprint (run ())\n",
       "3\n"},
      {"local function calling itself with a function",
       "let add a b = a + b\nlet run u =\n    let go f n = if n == 0 then f 0 else go f (n - 1)\n"
       "    go add 5 7\nprint (run ())\n",
       "7\n"},
      {"local higher-order function used as a value",
       "let add a b = a + b\nlet run u =\n    let ap f x = f x\n    let g = ap\n    g add 1 2\n"
       "print (run ())\n",
       "3\n"},
      {"nested-module function called from outside and inside",
       "let add a b = a + b\nmodule M =\n    let ap f x = f x\n    let viaAp u = ap add 1 2\n"
       "print (M.ap add 1 2, M.viaAp ())\n",
       "(3, 3)\n"},
      {"nested-module function used as a value",
       "let add a b = a + b\nmodule M =\n    let ap f x = f x\nlet g = M.ap\nprint (g add 5 6)\n",
       "11\n"},
  });
}

// Where the types fix every arity, the Python is the plain call it was.
TEST(FunctionValueArity, KnownAritiesKeepPlainCalls) {
  // Each source is paired with text that must appear. In mk(3)(4) the second call is direct,
  // because the type shows that mk returns a function of one parameter.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"let rs = List.map (fun f -> f 1) [fun x -> x + 1]\n", {"lambda f: f(1)"}},
      {"let mk a = fun b -> a * b\nprint (mk 3 4)\n", {"mk(3)(4)"}},
      {"let run u =\n    let ap f x = f x\n    ap (fun n -> n + 1) 2\nprint (run ())\n",
       {"return f(x)"}},
      {"module M =\n    let ap f x = f x\nprint (M.ap (fun n -> n + 1) 2)\n", {"return f(x)"}},
  };
  for (const auto& [source, lines] : cases) {
    auto out = lowering_tests::lower_source(source);
    // Ends the test on a failed lowering, since the Python text is read right after.
    ASSERT_TRUE(out) << out.error();
    // The search covers the whole output, so neither a call of the helper nor its definition may
    // appear.
    EXPECT_EQ(out->python.find("_ov_apply("), std::string::npos) << out->python;
    for (const std::string& line : lines)
      EXPECT_NE(out->python.find(line), std::string::npos) << line << "\n" << out->python;
  }
}

// The programs are run by a Python line after them (`runner`).
TEST(SelfTailCalls, AsyncClosuresKeepTheVariablesOfTheirRound) {
  // The sources only define async functions; runner is the Python that starts one and prints what
  // it returns.
  struct AsyncProgram {
    std::string name, source, runner, output;
  };
  // The first program adds 3000 down to 1, which is 3000 * 3001 / 2 = 4501500, and is deeper than
  // Python's default recursion limit of 1000. The second keeps a closure from each round: Python
  // closures read a variable when called, so sharing one n across the loop would print its last
  // value, 0, three times instead of 1, 2, 3.
  const std::vector<AsyncProgram> programs = {
      {"closure over the parameter, deep",
       "let go i acc = async {\n    let k = fun x -> x + i\n"
       "    return! if i == 0 then async { return acc } else go (i - 1) (k acc)\n}\n",
       "print(asyncio.run(go(3000, 0)))",
       "4501500\n"},
      {"closures kept past their round",
       "let collect n fs = async {\n"
       "    return! if n == 0 then async { return fs } else collect (n - 1) "
       "(List.concat [fun u -> n] fs)\n}\n",
       "print([f(None) for f in asyncio.run(collect(3, []))])",
       "[1, 2, 3]\n"},
  };
  for (const AsyncProgram& p : programs) {
    auto out = lowering_tests::lower_source(p.source);
    ASSERT_TRUE(out) << p.name << ": " << out.error();
    // The message is built only when the check fails, that is when notes has an element, so
    // front() is never called on an empty list.
    EXPECT_TRUE(out->notes.empty()) << p.name << ": " << out->notes.front();
    // Output alone would not prove the loop for collect, which is only three rounds deep, so the
    // text is checked too.
    EXPECT_NE(out->python.find("while True:"), std::string::npos) << out->python;
    // The import is added here because the runner uses asyncio by name whatever the lowered
    // program imports.
    EXPECT_EQ(lowering_tests::run_both(out->python + "\nimport asyncio\n" + p.runner + "\n"),
              p.output)
        << p.name << "\n"
        << out->python;
  }
}

}  // namespace
