// Numbers of open kind used at `float` and at `int`, run the way a user runs
// them: a binding whose number kind reaches a literal is built as floats
// where some use needs it, so a callback is handed a float, a literal behind
// a call is a float, an empty sum at float is 0.0, a float sum adds left to
// right, records of any depth and width hold floats, and a long list read at
// float in a loop is read as it stands. Each program runs by `orvel run` and
// by `orvel compile` and then the interpreter, under Python 3.12 and 3.11, and
// prints exactly what its types say: floats where they are `float`, ints
// where they are `int`.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/runs_both_ways.h"

namespace {

// A record type of `n` fields `f1` … `fn` of the parameter's type, and a
// value of it with every field the literal 0.
std::string wide_record(int n) {
  std::string type = "type Wide a = {";
  std::string value = "let w = Wide {";
  for (int i = 1; i <= n; ++i) {
    const std::string f = "f" + std::to_string(i);
    type += (i > 1 ? ", " : "") + f + ": a";
    value += (i > 1 ? ", " : "") + f + " = 0";
  }
  return type + "}\n" + value + "}\n";
}

TEST(OpenNumbersRun, FloatsWhereTheTypeSaysFloat) {
  testing_support::expect_runs_both_ways(
      "open_numbers",
      {
          {"an argument handed to a callback",
           {{"main.orvel",
             "let withZero f = f 0\n"
             "print (withZero String.fromFloat, withZero (fun n -> n + 1))\n"
             "print (withZero (fun n -> n / 2.0), withZero (fun n -> [n]))\n"}},
           "('0.0', 1)\n(0.0, [0])\n"},
          {"a literal behind a call, and a recursive call",
           {{"main.orvel",
             "let zeroOf _ = 0\n"
             "let clampLow x = if x < 0 then zeroOf x else x\n"
             "let down n = if n <= 0 then 0 else down (n - 1)\n"
             "print (String.fromFloat (clampLow (-1.5)), clampLow (-3), clampLow 2.5, clampLow 4)\n"
             "print (down 2.5 + 0.5, down 3, [zeroOf (), 1.5], zeroOf () + 1)\n"}},
           "('0.0', 0, 2.5, 4)\n(0.5, 0, [0.0, 1.5], 1)\n"},
          {"empty sums",
           {{"main.orvel",
             "let total xs = List.sumBy (fun x -> x) xs\n"
             "print (List.sumBy (fun x -> x * 1.5) [], Seq.sumBy (fun x -> x * 1.5) (Seq.ofList []))\n"
             "print (List.sumBy (fun x -> x * 2) [], Seq.sumBy (fun x -> x + 1) (Seq.ofList []))\n"
             "print (total [] + 0.5, total [] + 1, total [1.5, 2.0])\n"}},
           "(0.0, 0.0)\n(0, 0)\n(0.5, 1, 3.5)\n"},
          // One result under every Python: left to right, as a fold adds, where
          // 3.12's `sum` compensates (1.0, and 1.0 for the tenths).
          {"float sums add left to right",
           {{"main.orvel",
             "let xs = [1e100, 1.0, 0.0 - 1e100]\n"
             "let tenths = List.replicate 10 0.1\n"
             "print (List.sumBy id xs, Seq.sumBy id (Seq.ofList xs), List.average xs)\n"
             "print (List.sumBy id tenths, List.fold (fun a b -> a + b) 0.0 tenths)\n"}},
           "(0.0, 0.0, Some(0.0))\n(0.9999999999999999, 0.9999999999999999)\n"},
          {"records five levels deep and 140 fields wide",
           {{"main.orvel",
             "type Q1 a = {a: a, b: a, c: a, d: a}\n"
             "type Q2 a = {a: Q1 a, b: Q1 a, c: Q1 a, d: Q1 a}\n"
             "type Q3 a = {a: Q2 a, b: Q2 a, c: Q2 a, d: Q2 a}\n"
             "type Q4 a = {a: Q3 a, b: Q3 a, c: Q3 a, d: Q3 a}\n"
             "type Q5 a = {a: Q4 a, b: Q4 a, c: Q4 a, d: Q4 a}\n"
             "let q1 x = Q1 {a = x, b = x, c = x, d = x}\n"
             "let q2 x = Q2 {a = q1 x, b = q1 x, c = q1 x, d = q1 x}\n"
             "let q3 x = Q3 {a = q2 x, b = q2 x, c = q2 x, d = q2 x}\n"
             "let q4 x = Q4 {a = q3 x, b = q3 x, c = q3 x, d = q3 x}\n"
             "let q5 x = Q5 {a = q4 x, b = q4 x, c = q4 x, d = q4 x}\n"
             "let z = q5 0\n" +
                 wide_record(140) +
                 "print (String.fromFloat z.d.c.b.a.d, z.a.a.a.a.a + 1)\n"
                 "print (String.fromFloat w.f140, w.f70 / 2.0, w.f1 + 1)\n"}},
           "('0.0', 1.0)\n('0.0', 0.0, 1)\n"},
          {"a long list read at float in a loop",
           {{"main.orvel",
             "let zs = List.init 20000 (fun i -> 0)\n"
             "let headOr xs =\n    match xs:\n        case [x, *rest]: x\n        case []: 0.5\n"
             "let step i acc = if i == 0 then acc else step (i - 1) (acc + headOr zs)\n"
             "print (headOr zs, step 2000 0.5, List.len zs)\n"}},
           "(0.0, 0.5, 20000)\n"},
          {"names of the source spelled like versions",
           {{"main.orvel",
             "let zero = 0\nlet zero_f = \"mine\"\nlet pair _ = (0, 1)\nlet pair_f10 = \"also\"\n"
             "print ([zero, 1.5], zero_f, fst (pair ()) + 0.5, pair_f10)\n"}},
           "([0.0, 1.5], 'mine', 0.5, 'also')\n"},
          {"tuples of several kinds, local bindings and values of a project",
           {{"main.orvel",
             "import Nums\n"
             "let pair _ = (0, 1)\n"
             "let g x =\n    let z = 0\n    z + x\n"
             "print (fst (pair ()) + 0.5, snd (pair ()) + 1, g 1.5, g 1)\n"
             "print (Nums.zero + 0.5, Nums.zero + 1, Nums.box, [Nums.box, Nums.Box 0.5])\n"},
            {"nums.orvel",
             "type Box a = Box a\n"
             "let zero = 0\n"
             "let box = Box zero\n"}},
           "(0.5, 2, 1.5, 1)\n(0.5, 1, Box(0), [Box(0.0), Box(0.5)])\n"},
          {"versions of any number of kinds, through helpers and recursive groups",
           {{"main.orvel",
             "import Util\n"
             "import Nums\n"
             "let evenZero f n = if n == 0 then f 0 else oddZero f (n - 1)\n"
             "let oddZero f n = if n == 0 then f 1 else evenZero f (n - 1)\n"
             "print (Util.stats 1.5, evenZero String.fromFloat 3)\n"
             "print (Nums.g 2.5, Nums.g 2)\n"},
            {"util.orvel", "let stats x = (x * 2, 0, 0, 0, 0, 0, 0)\n"},
            {"nums.orvel",
             "let f a b c d e g h = (a + 0, b + 0, c + 0, d + 0, e + 0, g + 0, h + 0)\n"
             "let g x = f x 1 2 3 4 5 6\n"}},
           "((3.0, 0, 0, 0, 0, 0, 0), '1.0')\n"
           "((2.5, 1, 2, 3, 4, 5, 6), (2, 1, 2, 3, 4, 5, 6))\n"},
      });
}

}  // namespace
