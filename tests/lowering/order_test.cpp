// Programs whose meaning depends on when the generated code runs each part:
// `and`/`or` whose right operand needs statements, operands evaluated left to
// right when a later one needs statements, recursive groups used before their
// later members are defined, active patterns called only when their arm is
// reached, and `result`/`option` blocks that end in a unit; how calls of
// heads whose arity is found at run time are split. Each program is
// compiled and run under Python 3.12 and 3.11.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fold_helpers.h"
#include "lower_helpers.h"
#include "program_runs.h"
#include "run_both.h"

namespace {

using lowering_tests::Program;
using lowering_tests::expect_runs;


TEST(EvaluationOrder, ShortCircuit) {
  expect_runs({
      {"and skips its right operand's statements",
       "let safe b = b != 0 and (match 10 // b:\n"
       "    case 5: true\n"
       "    case _: false)\n"
       "print (safe 0)\nprint (safe 2)\nprint (safe 3)\n",
       "False\nTrue\nFalse\n"},
      {"or skips its right operand's statements",
       "let loud n =\n    print n\n    n\n"
       "let big b = b == 0 or (match 10 // b:\n"
       "    case 1: true\n"
       "    case _: loud b > 5)\n"
       "print (big 0)\nprint (big 10)\nprint (big 2)\nprint (big 20)\n",
       "True\nTrue\n2\nFalse\n20\nTrue\n"},
      {"nested and/or",
       "let loud n =\n    print n\n    n\n"
       "let f a b = a > 0 and (b > 0 or (match loud (10 // a):\n"
       "    case 10: true\n"
       "    case _: false))\n"
       "print (f 0 5)\nprint (f 1 5)\nprint (f 1 0)\nprint (f 2 0)\n",
       "False\nTrue\n10\nTrue\n5\nFalse\n"},
      {"or inside and, at module level and in tail position",
       "let loud n =\n    print n\n    n\n"
       "let g x = (x == 1 or (match loud x: case 2: true case _: false)) and (match loud (x * 10): "
       "case 10: true case 20: true case _: false)\n"
       "print (g 1)\nprint (g 3)\n"
       "let h = 0 != 0 and (match loud 5: case 5: true case _: false)\n"
       "print h\n",
       "10\nTrue\n3\nFalse\nFalse\n"},
      {"a chain of and with statements in each operand",
       "let loud n =\n    print n\n    n\n"
       "let all3 a b c = (match loud a: case 0: false case _: true) and (match loud b: case 0: "
       "false case _: true) and (match loud c: case 0: false case _: true)\n"
       "print (all3 1 0 1)\nprint (all3 1 1 1)\n",
       "1\n0\nFalse\n1\n1\n1\nTrue\n"},
      {"a comparison chain stops at its first false comparison",
       "let f x = 1 < x < (match x: case 0: 10 // x case _: 100)\n"
       "print (f 0)\nprint (f 5)\nprint (f 500)\n",
       "False\nTrue\nFalse\n"},
      {"a chain evaluates each operand once, left to right",
       "let loud n =\n    print n\n    n\n"
       "let g x = loud 1 < loud x <= (match loud 3: case 3: 10 case _: 0) < (match loud 4: "
       "case 4: 20 case _: 0)\n"
       "print (g 0)\nprint (g 5)\nprint (g 50)\n",
       "1\n0\nFalse\n1\n5\n3\n4\nTrue\n1\n50\n3\nFalse\n"},
  });
}

// A value that needs statements (a `match`), announcing itself when it runs.
std::string noisy(int n) {
  return "(match loud " + std::to_string(n) + ": case 0: 0 case v: v)";
}

const char* const kLoud = "let loud n =\n    print n\n    n\n";

TEST(EvaluationOrder, LeftToRight) {
  expect_runs({
      {"operands of + with a match operand",
       std::string(kLoud) + "let a = loud 1 + (match loud 2:\n    case 2: 20\n    case _: 0)\nprint a\n",
       "1\n2\n21\n"},
      {"tuples, lists and calls",
       std::string(kLoud) + "print (loud 1, " + noisy(2) + ", loud 3, " + noisy(4) + ")\n" +
           "print [loud 5, " + noisy(6) + ", loud 7]\n" +
           "let add3 a b c = a + b + c\n" +
           "print (add3 (loud 8) " + noisy(9) + " (loud 10))\n" +
           "print (loud 11 - loud 12 * " + noisy(13) + ")\n",
       "1\n2\n3\n4\n(1, 2, 3, 4)\n5\n6\n7\n[5, 6, 7]\n8\n9\n10\n27\n11\n12\n13\n-145\n"},
      {"record fields in source order",
       "type P = { x: int, y: int, z: int }\n" + std::string(kLoud) +
           "let p = P { z = loud 1, y = " + noisy(2) + ", x = loud 3 }\n" +
           "print (p.x, p.y, p.z)\n" +
           "let q = { p with y = loud 4, z = " + noisy(5) + " }\n" +
           "print (q.x, q.y, q.z)\n",
       "1\n2\n3\n(3, 2, 1)\n4\n5\n(3, 4, 5)\n"},
      {"f-strings and comparisons",
       std::string(kLoud) + "print f\"{loud 1}-{" + noisy(2) + "}\"\n" +
           "print (loud 3 < " + noisy(4) + ")\n",
       "1\n2\n1-2\n3\n4\nTrue\n"},
      {"a mutable read before a call that changes it",
       "let mut count = 0\n"
       "let tick u =\n    count <- count + 1\n    count\n"
       "print (count, (match tick (): case n: n), count)\n"
       "let run u =\n    let mut c = 10\n    let bump v =\n        c <- c + v\n        c\n"
       "    (c, (match bump 5: case 15: \"bumped\" case _: \"no\"), c)\n"
       "print (run ())\n",
       "(0, 1, 1)\n(10, 'bumped', 15)\n"},
      {"an inlined library call whose method form reads the second argument first",
       std::string(kLoud) + "print (String.startsWith (loud \"a\") (loud \"abc\"))\n" +
           "print (String.endsWith \"c\" (loud \"abc\"))\n",
       "a\nabc\nTrue\nabc\nTrue\n"},
      {"a name rebound by a later operand",
       "let f x = (x, (match x + 1: case x: x * 10))\nprint (f 1)\n", "(1, 20)\n"},
      // A dropped unit argument runs as a statement, and the method form of
      // a string test computes its second argument first: a `let mut`
      // variable read before them keeps the value it had.
      {"a mutable read before a unit argument or a string test that changes it",
       "extern pure upperOf : string -> unit -> string = str.upper\n"
       "let mut word = \"a\"\n"
       "let grow u = word <- String.concat word \"b\"\n"
       "let mut pre = \"x\"\n"
       "let subject u =\n    pre <- \"y\"\n    \"yes\"\n"
       "print (upperOf word (grow ()), String.startsWith pre (subject ()))\n",
       "('A', False)\n"},
      // A piped value is computed before the operands ahead of it in the
      // call, a bare `let mut` variable among them as any other, in a call
      // and in a fold's loop alike.
      {"a piped value before the operands ahead of it",
       "let mut n = 0\n"
       "let tick v =\n    n <- n + 1\n    v\n"
       "let pair a b = (a, b)\n"
       "print ((tick 5) |> pair n, (tick 5) |> pair (n + 0), n |> pair (tick 6))\n"
       "let folded = List.fold (fun s x -> (s |> Set.add (tick x)) |> Set.add n) Set.empty [10]\n"
       "let called = (Set.empty |> Set.add (tick 20)) |> Set.add n\n"
       "print (List.sort (Set.toList folded), List.sort (Set.toList called))\n",
       "((1, 5), (2, 5), (6, 2))\n([4, 10], [5, 20])\n"},
      // A head given more arguments than its arity is called with its own
      // before a later argument is computed, one with statements (a fold's
      // loop, a `try`) included.
      {"an over-applied head before the later arguments",
       "let mut log = []\n"
       "let note label v =\n    log <- List.concat log [label]\n    v\n"
       "let mk u =\n    log <- List.concat log [\"mk\"]\n    fun a b -> a + b\n"
       "let add a b = a + b\n"
       "let r = mk () (note \"a\" 1) (Map.len (List.fold (fun m x -> Map.add x (note \"b\" x) m) "
       "Map.empty [1]))\n"
       "print (r, log)\n"
       "log <- []\n"
       "let s = (note \"h\" add) (note \"a\" 1) (Result.withDefault 0 (try (note \"b\" 2)))\n"
       "print (s, log)\n",
       "(2, ['mk', 'a', 'b'])\n(3, ['h', 'a', 'b'])\n"},
      // Piped into such a head, the piped value comes first, then the head's
      // call, then the later arguments; a piped `let mut` read keeps the value
      // it had before them.
      {"a piped value, then an over-applied head's call, then the later arguments",
       "let mut log = []\n"
       "let note label v =\n    log <- List.concat log [label]\n    v\n"
       "let mk u =\n    log <- List.concat log [\"mk\"]\n    fun a b -> a + b\n"
       "let add3 a b c = a + b + c\n"
       "let show r =\n    print (r, log)\n    log <- []\n"
       "show (note \"p\" 0 |> mk () (Result.withDefault 0 (try (note \"b\" 2))))\n"
       "show (note \"p\" 0 |> mk () (Map.len (List.fold (fun m x -> Map.add x (note \"b\" x) m) "
       "Map.empty [1])))\n"
       "show ((note \"p\" 0 |> mk) (note \"a\" 1) (Result.withDefault 0 (try (note \"b\" 2))))\n"
       "show (note \"p\" 0 |> (note \"h\" add3) (note \"a\" 1) "
       "(Result.withDefault 0 (try (note \"b\" 2))))\n"
       "let mut n = 0\n"
       "let tick v =\n    n <- n + 1\n    v\n"
       "let inner u = n |> mk () (Result.withDefault 0 (try (tick 5)))\n"
       "show (inner ())\n",
       "(2, ['p', 'mk', 'b'])\n(1, ['p', 'mk', 'b'])\n(3, ['p', 'mk', 'a', 'b'])\n"
       "(3, ['p', 'h', 'a', 'b'])\n(5, ['mk'])\n"},
      // A head that returns a lambda of known arity, given one argument past
      // the lambda's: the lambda is called before that argument's statements
      // (a `try`, a fold's loop) run, whether that argument is passed by
      // type or, the call returning a function, by run-time arity.
      {"a returned lambda called before one more argument's statements",
       "let mut log = []\n"
       "let note label v =\n    log <- List.concat log [label]\n    v\n"
       "let show r =\n    print (r, log)\n    log <- []\n"
       "let mk4 u =\n    fun a b ->\n        log <- List.concat log [\"lam\"]\n"
       "        fun c ->\n            log <- List.concat log [\"f\"]\n            a + b + c\n"
       "let mkh u =\n    fun a b ->\n        log <- List.concat log [\"lam\"]\n"
       "        fun c ->\n            log <- List.concat log [\"f\"]\n"
       "            fun d -> a + b + c + d\n"
       "show (mk4 () 1 (note \"a\" 2) (Result.withDefault 0 (try (note \"b\" 3))))\n"
       "show (mk4 () 1 (note \"a\" 2) (Map.len (List.fold (fun m x -> Map.add x (note \"b\" x) m) "
       "Map.empty [1])))\n"
       "let g = mkh () 1 (note \"a\" 2) (Result.withDefault 0 (try (note \"b\" 3)))\n"
       "show (g 4)\n"
       "show (mk4 () 1 (note \"a\" 2) (note \"b\" 3))\n",
       "(6, ['a', 'lam', 'b', 'f'])\n(4, ['a', 'lam', 'b', 'f'])\n(10, ['a', 'lam', 'b', 'f'])\n"
       "(6, ['a', 'lam', 'b', 'f'])\n"},
      // Two arguments past the lambda's: each call before the statements of
      // the argument after it.
      {"a returned lambda called before two more arguments' statements",
       "let mut log = []\n"
       "let note label v =\n    log <- List.concat log [label]\n    v\n"
       "let show r =\n    print (r, log)\n    log <- []\n"
       "let mk5 u =\n    fun a b ->\n        log <- List.concat log [\"lam\"]\n"
       "        fun c ->\n            log <- List.concat log [\"f\"]\n"
       "            fun d -> a + b + c + d\n"
       "show (mk5 () 1 (note \"a\" 2) (Result.withDefault 0 (try (note \"b\" 3))) (note \"c\" 4))\n"
       "show (mk5 () 1 (note \"a\" 2) (note \"b\" 3) "
       "(Result.withDefault 0 (try (note \"c\" 4))))\n",
       "(10, ['a', 'lam', 'b', 'f', 'c'])\n(10, ['a', 'lam', 'b', 'f', 'c'])\n"},
      // A piped value among the head's or the lambda's arguments comes first;
      // the lambda is still called before the argument past its own.
      {"a piped value, then a returned lambda's call, then one more argument",
       "let mut log = []\n"
       "let note label v =\n    log <- List.concat log [label]\n    v\n"
       "let show r =\n    print (r, log)\n    log <- []\n"
       "let mk4 u =\n    fun a b ->\n        log <- List.concat log [\"lam\"]\n"
       "        fun c ->\n            log <- List.concat log [\"f\"]\n            a + b + c\n"
       "show ((note \"p\" () |> mk4) 1 (note \"a\" 2) "
       "(Result.withDefault 0 (try (note \"b\" 3))))\n"
       "show ((note \"p\" 1 |> mk4 ()) (note \"a\" 2) "
       "(Result.withDefault 0 (try (note \"b\" 3))))\n"
       "show (note \"p\" 1 |> mk4 () (note \"a\" 2) (Result.withDefault 0 (try (note \"b\" 3))))\n",
       "(6, ['p', 'a', 'lam', 'b', 'f'])\n(6, ['p', 'a', 'lam', 'b', 'f'])\n"
       "(6, ['p', 'a', 'b', 'lam', 'f'])\n"},
      // A composition takes one argument: its call runs before the others.
      {"a composition given more than one argument",
       "let mut log = []\n"
       "let note label v =\n    log <- List.concat log [label]\n    v\n"
       "let mk u =\n    log <- List.concat log [\"mk\"]\n    fun a b -> a + b\n"
       "let twice f = fun a -> f a a\n"
       "let show r =\n    print (r, log)\n    log <- []\n"
       "show ((mk >> twice) () (note \"a\" 3))\n"
       "show ((twice << mk) (note \"u\" ()) (Result.withDefault 0 (try (note \"b\" 2))))\n"
       "show (note \"p\" () |> (mk >> twice) <| note \"a\" 4)\n",
       "(6, ['mk', 'a'])\n(4, ['u', 'mk', 'b'])\n(8, ['p', 'mk', 'a'])\n"},
      // A head whose arity is found only at run time (a parameter, a list's
      // element, what a call returns) is called with the arguments before a
      // later one that has an effect, a statement among them, first.
      {"a head of run-time arity before its later arguments",
       "let mut log = []\n"
       "let note label v =\n    log <- List.concat log [label]\n    v\n"
       "let mk x =\n    log <- List.concat log [\"f\"]\n    fun b -> x + b\n"
       "let add a b = a + b\n"
       "let show r =\n    print (r, log)\n    log <- []\n"
       "let via f = f (note \"a\" 1) (note \"b\" 2)\n"
       "show (via mk)\nshow (via add)\n"
       "show (List.map (fun g -> g (note \"a\" 1) (Result.withDefault 0 (try (note \"b\" 2)))) "
       "[mk])\n"
       "show (List.map (fun g -> g (note \"a\" 1) (Map.len (List.fold (fun m x -> Map.add x "
       "(note \"b\" x) m) Map.empty [1]))) [mk])\n"
       "let mk2 u =\n    log <- List.concat log [\"mk2\"]\n    mk\n"
       "show (mk2 () (note \"a\" 1) (note \"b\" 2))\n",
       "(3, ['a', 'f', 'b'])\n(3, ['a', 'b'])\n([3], ['a', 'f', 'b'])\n([2], ['a', 'f', 'b'])\n"
       "(3, ['mk2', 'a', 'f', 'b'])\n"},
      // A `let mut` read after such a call sees what the call assigned; a
      // Python callable without code is given the arguments its type counts;
      // an inert argument between two calls joins the first; a stage that
      // leaves the value wanting more arguments calls nothing yet.
      {"a head of run-time arity: a later read, a Python callable, three calls",
       "extern pure pmax : int -> int -> int = max\n"
       "let mut log = []\n"
       "let note label v =\n    log <- List.concat log [label]\n    v\n"
       "let show r =\n    print (r, log)\n    log <- []\n"
       "let mut n = 0\n"
       "let bump x =\n    n <- n + 1\n    fun y -> x + y\n"
       "show (List.map (fun h -> h 10 n) [bump])\n"
       "show (List.map (fun m -> m (note \"a\" 1) (note \"b\" 2)) [pmax])\n"
       "let three a =\n    log <- List.concat log [\"t1\"]\n"
       "    fun b ->\n        log <- List.concat log [\"t2\"]\n        fun c -> a + b + c\n"
       "show (List.map (fun t -> t (note \"a\" 1) 5 (note \"c\" 3)) [three])\n"
       "show (List.map (fun t -> t (note \"a\" 1) (note \"b\" 5) 3) "
       "[fun a b c -> note \"all\" (a + b + c)])\n"
       "show (List.map (fun t -> t (note \"a\" 1) (note \"b\" 5) (note \"c\" 3)) "
       "[fun a b -> note \"two\" (fun c -> a + b + c)])\n",
       "([11], [])\n([2], ['a', 'b'])\n([9], ['a', 't1', 't2', 'c'])\n([9], ['a', 'b', 'all'])\n"
       "([9], ['a', 'b', 'two', 'c'])\n"},
      // A value piped into such a head is computed first, then the head and
      // its arguments as without the pipe.
      {"a value piped into a head of run-time arity",
       "let mut log = []\n"
       "let note label v =\n    log <- List.concat log [label]\n    v\n"
       "let show r =\n    print (r, log)\n    log <- []\n"
       "let h a =\n    log <- List.concat log [\"h1\"]\n"
       "    fun b ->\n        log <- List.concat log [\"h2\"]\n        fun c -> a + b + c\n"
       "show (List.map (fun g -> note \"p\" 1 |> g (note \"a\" 1) (note \"b\" 2)) [h])\n"
       "show (List.map (fun g -> (note \"p\" 1 |> g) (note \"a\" 1) (note \"b\" 2)) [h])\n",
       "([4], ['p', 'a', 'h1', 'b', 'h2'])\n([4], ['p', 'h1', 'a', 'h2', 'b'])\n"},
  });
}

// How a call through `_ov_apply` is split into stages: before each later
// argument that is not inert, and not at all when every later argument is.
TEST(EvaluationOrder, RunTimeArityCallsSplitOnlyBeforeEffects) {
  const std::string prelude =
      "let mut log = []\n"
      "let note label v =\n    log <- List.concat log [label]\n    v\n"
      "let fs = [fun a h c -> a + h c]\n";
  struct Case {
    std::string call;
    std::string python;
  };
  const std::vector<Case> cases = {
      {"g (note \"a\" 1) (fun y -> y) x", "_ov_apply(g, 3, note(\"a\", 1), lambda y: y, x)"},
      {"g x (note \"h\" (fun y -> y)) 3",
       "_ov_stage(_ov_stage(g, 3, True, x), 2, False, note(\"h\", lambda y: y), 3)"},
      {"g x (fun y -> y) (note \"c\" 3)",
       "_ov_stage(_ov_stage(g, 3, True, x, lambda y: y), 1, False, note(\"c\", 3))"},
      {"g x (note \"h\" (fun y -> y)) (note \"c\" 3)",
       "_ov_stage(_ov_stage(_ov_stage(g, 3, True, x), 2, True, note(\"h\", lambda y: y)), 1, "
       "False, note(\"c\", 3))"},
  };
  for (const Case& c : cases) {
    auto out = lowering_tests::lower_source(prelude + "let r = List.map (fun g -> List.map (fun x "
                                            "-> " + c.call + ") [1]) fs\nprint r\n");
    ASSERT_TRUE(out) << c.call << ": " << out.error();
    EXPECT_NE(out->python.find(c.python), std::string::npos) << c.call << "\n" << out->python;
  }
}

// Record fields written out of declared order: the values are computed as
// written, also inside a fold's step and a self tail loop, with the loop
// rewrites on and off.
const char* const kSay =
    "type St = { items: List int, total: int }\n"
    "let say label v =\n    print label\n    v\n";

TEST(EvaluationOrder, RecordFieldsAsWritten) {
  const std::vector<lowering_tests::RunCase> cases = {
      {"a record literal",
       std::string(kSay) + "let b = St { total = say \"t\" 1, items = say \"x\" [2] }\n" +
           "print (b.items, b.total)\n",
       {}, "t\nx\n([2], 1)\n", {}, true},
      {"a record update",
       std::string(kSay) + "let st = St { items = [], total = 0 }\n" +
           "let a = { st with total = say \"t\" 1, items = say \"x\" [2] }\n" +
           "print (a.items, a.total)\n",
       {}, "t\nx\n([2], 1)\n", {}, true},
      {"a nested record update",
       "type In = { a: int, b: int }\ntype Out = { inner: In, n: int }\n"
       "let say label v =\n    print label\n    v\n"
       "let o = Out { n = 0, inner = In { a = 0, b = 0 } }\n"
       "let p = { o with n = say \"n\" 1, inner.b = say \"b\" 2, inner.a = say \"a\" 3 }\n"
       "print (p.inner.a, p.inner.b, p.n)\n",
       {}, "n\nb\na\n(3, 2, 1)\n", {}, true},
      {"an update in a fold's step, from a literal written out of order",
       std::string(kSay) +
           "let f = List.fold (fun st x -> { st with total = say \"t\" (st.total + x), "
           "items = say \"x\" (List.concat st.items [x]) }) "
           "(St { total = say \"t0\" 0, items = say \"x0\" [] }) [1, 2]\n"
           "print (f.items, f.total)\n",
       {}, "t0\nx0\nt\nx\nt\nx\n([1, 2], 3)\n", {}, true},
      {"an update passed to a self tail call",
       std::string(kSay) + "let loop st n =\n    if n == 0 then st\n"
           "    else loop { st with total = say \"t\" (st.total + n), "
           "items = say \"x\" (List.concat st.items [n]) } (n - 1)\n"
           "let r = loop (St { items = [], total = 0 }) 2\n"
           "print (r.items, r.total)\n",
       {}, "t\nx\nt\nx\n([2, 1], 3)\n", {}, true},
  };
  for (const lowering_tests::RunCase& c : cases) lowering_tests::expect_run(c);
}

TEST(RecursiveGroups, UsableBeforeLaterMembers) {
  expect_runs({
      {"a pair called before its second member is defined",
       "let isEven n = if n == 0 then true else isOdd (n - 1)\n"
       "print (isEven 4)\n"
       "let isOdd n = if n == 0 then false else isEven (n - 1)\n"
       "print (isOdd 4)\n",
       "True\nFalse\n"},
      {"a group of three with values between",
       "let a n = if n <= 0 then \"a\" else b (n - 1)\n"
       "let x = a 1\n"
       "let b n = if n <= 0 then \"b\" else c (n - 1)\n"
       "print (x, a 2)\n"
       "let c n = if n <= 0 then \"c\" else a (n - 1)\n"
       "print (a 3, b 3, c 3)\n",
       "('b', 'c')\n('a', 'b', 'c')\n"},
      {"a lambda-bodied member and a nested module between",
       "let ping n = if n == 0 then \"ping\" else pong (n - 1)\n"
       "module M =\n    let v = ping 3\n"
       "let pong = fun n -> if n == 0 then \"pong\" else ping (n - 1)\n"
       "print M.v\n",
       "pong\n"},
  });
}

TEST(ActivePatterns, CalledOnlyWhenReached) {
  expect_runs({
      {"a partial pattern that divides, reached only past an earlier arm",
       "let (|Tenth|_|) n = if 10 // n == 5 then Some n else None\n"
       "let d n = match n:\n    case 0: \"zero\"\n    case Tenth m: f\"tenth {m}\"\n"
       "    case _: \"other\"\n"
       "print (d 0)\nprint (d 2)\nprint (d 3)\n",
       "zero\ntenth 2\nother\n"},
      {"several arms and patterns, each call once",
       "let (|Even|Odd|) n =\n    print f\"parity {n}\"\n    if n % 2 == 0 then Even else Odd\n"
       "let (|DivBy|_|) d n =\n    print f\"div {d} {n}\"\n    n % d == 0\n"
       "let classify n = match n:\n    case 0: \"zero\"\n    case DivBy 5: \"five\"\n"
       "    case 1: \"one\"\n    case Even: \"even\"\n    case DivBy 3 | DivBy 7: \"three or seven\"\n"
       "    case Odd: \"odd\"\n"
       "print (classify 0)\nprint (classify 10)\nprint (classify 1)\nprint (classify 4)\n"
       "print (classify 21)\nprint (classify 11)\n",
       "zero\ndiv 5 10\nfive\ndiv 5 1\none\ndiv 5 4\nparity 4\neven\n"
       "div 5 21\nparity 21\ndiv 3 21\ndiv 7 21\nthree or seven\n"
       "div 5 11\nparity 11\ndiv 3 11\ndiv 7 11\nodd\n"},
      {"in value position",
       "let (|Tenth|_|) n = if 10 // n == 5 then Some n else None\n"
       "let d n = (match n:\n    case 0: 0\n    case Tenth m: m\n    case _: 1) + 100\n"
       "print (d 0, d 2, d 7)\n",
       "(100, 102, 101)\n"},
  });
}

// More arms that call active patterns than Python could nest: the arms stay
// flat and each call still runs only when its arm is reached.
TEST(ActivePatterns, ManyCallingArmsStayWithinPythonsLimits) {
  std::string source =
      "let (|DivBy|_|) d n =\n    if n == 0 then print \"called with 0\" else ()\n    n % d == 0\n"
      "let first n = match n:\n    case 0: 0\n";
  for (int k = 130; k >= 2; --k) {
    source += "    case DivBy " + std::to_string(k) + ": " + std::to_string(k) + "\n";
  }
  source += "    case _: 1\nprint (first 0, first 260, first 7, first 1)\n";
  expect_runs({{"129 calling arms", source, "(0, 130, 7, 1)\n"}});
}

TEST(ComputationExpressions, EndingInUnit) {
  expect_runs({
      {"do! last in result",
       "let check x = if x > 0 then Ok () else Error \"neg\"\n"
       "let r1 x = result {\n    do! check x\n}\n"
       "print (r1 1 == Ok ())\nprint (r1 1)\nprint (r1 (-1))\n",
       "True\nOk(None)\nError('neg')\n"},
      {"do! last in option",
       "let check x = if x > 0 then Some () else None\n"
       "let o1 x = option {\n    let! y = Some x\n    do! check y\n}\n"
       "print (o1 1 == Some ())\nprint (o1 (-1) == None)\n",
       "True\nTrue\n"},
      {"a unit expression last",
       "let r2 v = result {\n    let! w = Ok v\n    print w\n}\n"
       "print (r2 5 == Ok ())\n"
       "let o2 v = option {\n    print v\n}\n"
       "print (o2 7 == Some ())\n",
       "5\nTrue\n7\nTrue\n"},
  });
}

}  // namespace
