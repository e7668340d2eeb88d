// Function values whose Python shape the call does not see: built-in
// functions, constructors and library members chosen at run time, `let mut`
// function variables given a function of another arity, externs with thunk
// parameters used as values, and pipes whose two sides have effects. Each
// program runs by `orvel run` and by `orvel compile` and then the
// interpreter, under Python 3.12 and 3.11, and prints exactly what its
// source says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/runs_both_ways.h"

namespace {

using Program = testing_support::SourceCase;

// Runs small programs in the tested language and compares what they print with exact expected
// text, to pin down how functions behave once they are stored, chosen, passed on or piped. A case
// is a description, a source text and the expected output, in that order. The single-file tests
// hand their lists of cases to the one helper here, which puts a common prefix before the suite
// name and leaves running and comparing to the shared test library. The inputs are picked so that
// a wrong arity, a stale function or a swapped evaluation order changes the printed text or stops
// the program.
void expect_function_value_runs(const std::string& suite, const std::vector<Program>& programs) {
  testing_support::expect_sources_run_both_ways("fnvalues_" + suite, programs);
}

// Prepended to the pipe programs to make evaluation order visible: `say s v` prints s at the
// moment it is evaluated and then yields v unchanged. So `say "x" 1 |> say "f" g` prints x, then
// f, and still computes g 1.
const std::string kSay = "let say s v =\n    print s\n    v\n";

// Python's own max raises a TypeError when called with the single number 5, so `combine 5` has to
// wait for its second argument: mapped over [3, 8] it gives max 5 3 = 5 and max 5 8 = 8. The
// constructor case tells the branches apart by field order: Rect chosen directly gives Rect(1.0,
// 3.0), while the swapping lambda would give Rect(3.0, 1.0).
TEST(FunctionValuesRun, BuiltinsConstructorsAndMembersOfUnknownArity) {
  // In the extern case powmod takes its three arguments one by one: 2 to the 10th is 1024, and
  // modulo 1000 that is 24. `pm 3 2` is then shared by two calls, 9 modulo 5 = 4 and 9 modulo 7 =
  // 2, so a partial application must stay reusable after its first call.
  expect_function_value_runs(
      "builtins",
      {
          {"built-in functions chosen by if, applied one argument at a time",
           "let combine = if true then max else min\nprint (List.map (combine 5) [3, 8])\n"
           "let lo = if false then max else min\nlet lo4 = lo 4\n"
           "print (lo 4 2, lo4 9, List.map2 lo [1, 9] [5, 3], List.map lo [7] |> List.map (fun f -> f 1))\n",
           "[5, 8]\n(2, 4, [1, 3], [1])\n"},
          {"constructors of one, two and three fields chosen or kept as values",
           "type Shape = Circle float | Rect float float | Box int int int\n"
           "let mk = if true then Rect else (fun a b -> Rect b a)\nlet tall = mk 1.0\n"
           "print (tall 3.0)\nlet mk3 = Box\nlet p = mk3 1\nlet q = p 2\nprint (q 3)\n"
           "let c1 = if true then Circle else Circle\nprint (List.map c1 [2.0])\n"
           "let boxes = List.map (mk3 7) [8, 9] |> List.map (fun f -> f 0)\nprint boxes\n",
           "Rect(1.0, 3.0)\nBox(1, 2, 3)\n[Circle(2.0)]\n[Box(7, 8, 0), Box(7, 9, 0)]\n"},
          {"library members kept in a list, bound to names and applied one argument at a time",
           "let ops = [Seq.map, Seq.filter]\n"
           "let applied = List.map (fun op -> op (fun x -> not x)) ops\n"
           "let bits = List.map (fun g -> Seq.toList (g (Seq.ofList [false, true]))) applied\n"
           "print (List.map (List.map (fun b -> if b then 1 else 0)) bits)\n"
           "let z = Seq.zip\nlet zz = z (Seq.ofList [1, 2])\n"
           "print (Seq.toList (zz (Seq.ofList [\"a\", \"b\"])))\n"
           "let r = if true then Seq.range else Seq.range\nlet from2 = r 2\n"
           "print (Seq.toList (from2 5))\n",
           "[[1, 0], [0]]\n[(1, 'a'), (2, 'b')]\n[2, 3, 4]\n"},
          {"built-ins returned from functions and matches",
           "let pick _ = max\nlet h = pick () 5\nprint (pick () 5 3, h 9)\n"
           "let chooser k = match k:\n    case 0: max\n    case _: min\n"
           "print (chooser 0 3 4, List.map (chooser 1 5) [2, 9])\n",
           "(5, 9)\n(4, [2, 5])\n"},
          {"built-ins in records, tuples and options",
           "type Ops = { pick: int -> int -> int }\nlet o = Ops { pick = max }\n"
           "print (List.map (o.pick 5) [3, 8])\n"
           "let (f, g) = (max, min)\nlet h = f 1\nprint (h 5, g 4 2)\n"
           "match Some min:\n    case Some k: print (List.map (k 4) [1, 9])\n"
           "    case None: print \"none\"\n",
           "[5, 8]\n(5, 2)\n[1, 4]\n"},
          {"externs bound to built-ins of three arguments and with keywords",
           "extern import builtins\n"
           "extern pure powmod : int -> int -> int -> int = builtins.pow\n"
           "extern pure rnd : float -> int -> float = builtins.round(ndigits=...)\n"
           "extern pure rev : List int -> List int = builtins.sorted(reverse = true)\n"
           "let pm = if true then powmod else powmod\nlet a = pm 2\nlet b = a 10\n"
           "print (b 1000, List.map (pm 3 2) [5, 7])\n"
           "let rr = if true then rnd else rnd\nprint (List.map (rr 3.14159) [1, 2])\n"
           "let rv = if true then rev else rev\nprint (rv [1, 3, 2])\n",
           "(24, [4, 2])\n[3.1, 3.14]\n[3, 2, 1]\n"},
      });
}

// Operands are chosen so that a stale function shows. After the curried multiplication is
// assigned, `op 3 4` must print 12 and no longer 7, and the fold from 1 over [2, 3] gives 6. After
// setOp assigns subtraction, `op 10 4` is 6, where max would give 10.
TEST(FunctionValuesRun, MutableFunctionVariablesTakeValuesOfOtherArities) {
  // The local case adds f 3 4 = 12 and g 2 = 12 to get 24; had f kept its first value, the sum
  // would be 15. In the module case swap changes M.h from inside M, and the caller outside must
  // see it: 1 * 100 + 2 = 102, not 3.
  expect_function_value_runs(
      "mutable",
      {
          {"two parameters, then a curried function, a built-in and one set by a function",
           "let mut op = fun a b -> a + b\nprint (op 3 4)\n"
           "op <- (fun a -> fun b -> a * b)\n"
           "print (op 3 4, List.map2 op [1, 2] [3, 4], List.fold op 1 [2, 3])\n"
           "op <- max\nprint (op 3 4)\n"
           "let setOp f = op <- f\nsetOp (fun a -> fun b -> a - b)\nprint (op 10 4)\n",
           "7\n(12, [3, 8], 6)\n4\n6\n"},
          {"curried first, then two parameters",
           "let mut curried = fun a -> fun b -> a - b\n"
           "curried <- (fun a b -> a * b * 2)\nprint (curried 3 4, List.map (curried 2) [5])\n",
           "(24, [20])\n"},
          {"a local variable and a nested module's",
           "let local u =\n    let mut f = fun a b -> a + b\n"
           "    f <- (fun a -> fun b -> a * b)\n    let g = f 6\n    f 3 4 + g 2\n"
           "print (local ())\n"
           "module M =\n    let mut h = fun a b -> a + b\n"
           "    let swap u = h <- (fun a -> fun b -> a * 100 + b)\n"
           "M.swap ()\nprint (M.h 1 2)\n",
           "24\n102\n"},
      });
}

// Python's operator.call(f) calls f with no argument, yet the source writes such a function with a
// parameter, as in `fun _ -> 1`. The conversion has to happen even where the extern is reached
// through a list function, a name or a record field.
TEST(FunctionValuesRun, ExternsWithThunkParametersAsValues) {
  const std::string ext = "extern pure callIt : (unit -> int) -> int = operator.call\n";
  expect_function_value_runs(
      "thunks",
      {
          {"mapped, bound to a name, partially applied",
           ext + "print (List.map callIt [fun _ -> 1])\nlet v = callIt\nprint (v (fun _ -> 3))\n"
                 "let runAll = List.map callIt\nprint (runAll [fun _ -> 4, fun _ -> 5])\n",
           "[1]\n3\n[4, 5]\n"},
          {"kept in a record, called with a named function, called directly",
           ext + "type Box = { run: (unit -> int) -> int }\nlet bx = Box { run = callIt }\n"
                 "let seven _ = 7\nprint (bx.run seven, callIt seven, callIt (fun _ -> 8))\n",
           "(7, 7, 8)\n"},
      });
}

// An importer passes plain functions to a module's extern that takes thunks.
TEST(FunctionValuesRun, ImportedThunkExterns) {
  // Calls the library directly because this case is a project of two files, so the full suite name
  // is spelled out. `Util.twice (fun _ -> 1)` passes its parameter f on to the extern twice inside
  // the module, giving 1 + 1 = 2.
  testing_support::expect_runs_both_ways(
      "fnvalues_project",
      {{"an importer's calls, values and higher-order uses of a thunk extern",
        {{"main.orvel",
          "import Util\nprint (Util.callIt (fun _ -> 2), List.map Util.callIt [fun _ -> 5])\n"
          "let c = Util.callIt\nprint (c (fun _ -> 9), Util.twice (fun _ -> 1))\n"},
         {"util.orvel",
          "extern pure callIt : (unit -> int) -> int = operator.call\n"
          "let twice f = callIt f + callIt f\n"}},
        "(2, [5])\n(9, 2)\n"}});
}

// A pipe written plainly as the Python call f(x) would evaluate f before x, so the printed markers
// must show the left side first. Python's `in` also evaluates the element before the list, which
// is why the List.contains case expects s before e.
TEST(FunctionValuesRun, PipesEvaluateLeftToRight) {
  // In the last case the left side must be read before bump runs: counter is 0 at that point, so
  // the sum is 0 + 1 = 1 and only afterwards does counter print 10. Reading it late would give 11.
  expect_function_value_runs(
      "pipes",
      {
          {"over-application and a partial application whose argument has an effect",
           kSay + "let g x = x + 1\nlet add a b = a + b\n"
                  "print (say \"x\" 1 |> say \"f\" g)\nprint (say \"a\" 1 |> add (say \"b\" 2))\n"
                  "print (say \"y\" 2 |> say \"z\" add 1)\n",
           "x\nf\n2\na\nb\n3\ny\nz\n3\n"},
          {"a side that needs statements",
           kSay + "let add a b = a + b\n"
                  "let r = (match say \"m\" 3:\n    case 3: 10\n    case _: 0) |> add (say \"n\" 1)\n"
                  "print r\n"
                  "let t = say \"p\" 5 |> (fun v -> match v:\n    case 5: say \"q\" 6\n"
                  "    case _: 0)\nprint t\n",
           "m\nn\n11\np\nq\n6\n"},
          {"library members, inlined membership tests and backward pipes",
           kSay + "let g x = x + 1\nlet add a b = a + b\n"
                  "print (say \"l\" [1, 2] |> List.map (say \"k\" g))\n"
                  "print (if say \"s\" [1, 2] |> List.contains (say \"e\" 2) then 1 else 0)\n"
                  "print (if say \"u\" \"abc\" |> String.startsWith (say \"w\" \"a\") then 1 else 0)\n"
                  "print (add (say \"b1\" 1) <| say \"b2\" 2)\n",
           "l\nk\n[2, 3]\ns\ne\n1\nu\nw\n1\nb1\nb2\n3\n"},
          {"a piped variable that the other side assigns",
           "let mut counter = 0\nlet bump u =\n    counter <- counter + 10\n    1\n"
           "let add a b = a + b\nprint (counter |> add (bump ()))\nprint counter\n",
           "1\n10\n"},
      });
}

}  // namespace
