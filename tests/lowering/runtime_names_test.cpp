// Programs a new user writes that meet the runtime's own spellings and number
// kinds: a record and a constructor of one name, values printed with their
// source names, float powers of a negative base, an open-kind `let` used at
// `float`, and maps built one key at a time. Each runs under Python 3.12 and
// 3.11.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_helpers.h"
#include "program_runs.h"
#include "run_both.h"

namespace {

using lowering_tests::expect_runs;

// The form after the name decides which `Circle` is meant. `Circle { radius = 2.0 }` builds the
// record and prints as Circle(radius=2.0), while `Circle 1.0` builds the constructor's value and
// prints as Circle(1.0); patterns and JSON keep the same split. `c` still shows 2.0 beside `grow
// c`, so `with` has to build a new record and leave the old one alone.
TEST(RuntimeNames, RecordAndConstructorOfOneName) {
  expect_runs({
      {"record and constructor side by side",
       "type Circle = { radius: float }\n"
       "type Shape = Circle float | Square float\n"
       "let c = Circle { radius = 2.0 }\n"
       "let area s =\n    match s:\n        case Circle r: r * r\n        case Square w: w * w\n"
       "let grow k = { k with radius = k.radius + 1.0 }\n"
       "print ((Circle { radius = 2.0 }).radius, Circle 1.0, area (Circle 3.0), c, grow c)\n"
       "match c:\n    case Circle { radius = r }: print r\n"
       "print (Encode.auto c, Encode.auto (Circle 1.5))\n",
       "(2.0, Circle(1.0), 9.0, Circle(radius=2.0), Circle(radius=3.0))\n2.0\n"
       "('{\"radius\": 2.0}', '{\"type\": \"Circle\", \"fields\": [1.5]}')\n"},
      {"payload-less constructor named like a record",
       "type Point = { x: int }\ntype Mark = Point | Cross\n"
       "print (Point, Point { x = 1 }, [Point, Cross])\n",
       "(Point, Point(x=1), [Point, Cross])\n"},
  });
}

// Printing has to show the name written in the source, whatever name the Python code needs for it:
// `from` and `pass` are Python keywords, and `Exception` is a builtin. f-string holes are covered
// beside `print` because they turn a value into text by another route. `try 1 / 0` gives an Error
// holding a record of the error's kind and message.
TEST(RuntimeNames, ValuesPrintWithSourceNames) {
  expect_runs({
      {"constructors named like Python names",
       "type T = Exception string | True\n"
       "print (Exception \"boom\", True)\n"
       "let e = Exception \"x\"\nprint f\"{e} and {True}\"\n",
       "(Exception('boom'), True)\nException('x') and True\n"},
      {"records and fields named like Python names",
       "type Error = { from: int, pass: string }\n"
       "print (Error { from = 1, pass = \"p\" })\n"
       "let r = Error { from = 2, pass = \"q\" }\nprint f\"{r}\"\n",
       "Error(from=1, pass='p')\nError(from=2, pass='q')\n"},
      {"the empty option and the exception record",
       "print (Option.map (fun x -> x + 1) None, Some 1, [None, Some 2])\n"
       "print (try 1 / 0)\n",
       "(None, Some(1), [None, Some(2)])\n"
       "Error(Exception(errorKind='ZeroDivisionError', errorMessage='division by zero'))\n"},
  });
}

// Python's own `**` turns a negative float under a fractional exponent into a complex number,
// which is no float and which Format.fixed could not print; the expected value is nan. Whole
// exponents must stay exact, so b ** 3.0 with b = -2.0 is -8.0.
TEST(RuntimeNames, FloatPowersAreReal) {
  // The last program also fixes the grouping. Read from the right, 2.0 ** (2.0 ** 0.5) is about
  // 2.67 and the comparison is True; read from the left it would be 4.0 ** 0.5 = 2.0, which is not
  // greater than 2.0.
  expect_runs({
      {"negative base under a fractional exponent",
       "print ((-4.0) ** 0.5, (-8.0) ** (1.0 / 3.0), Format.fixed 2 ((-4.0) ** 0.5))\n",
       "(nan, nan, 'nan')\n"},
      {"through a function and with whole exponents",
       "let p x y = x ** y\n"
       "let b = -2.0\n"
       "print (p b 0.5, p 2.0 0.5, 2.0 ** 3.0, b ** 2, b ** 3.0, 4.0 ** -0.5)\n",
       "(nan, 1.4142135623730951, 8.0, 4.0, -8.0, 0.5)\n"},
      {"nested and in f-string holes",
       "let x = -9.0\nprint f\"{x ** 0.5} {2.0 ** 2.0 ** 0.5 > 2.0}\"\n", "nan True\n"},
  });
}

// A binding such as `let zero = 0` may serve as an int in one place and a float in another, so the
// conversion belongs to the use and not to the binding. Without it `[zero, 2.5]` would print [0,
// 2.5]; with it the list shows 0.0, while `zero + 1` still prints 1.
TEST(RuntimeNames, OpenNumbersUsedAtFloat) {
  // In the last program `p` still waits for two arguments, so there is no number to convert until
  // `p 2 3` gives 1+2+3-1-2-3 = 0, shown as 0.0. In `outer "a" 0.5`, `go 2 x` counts up from 0.5
  // to 2.5, while `go 1 0` in the same body starts from a literal and must come out as 1.0 beside
  // 0.5.
  expect_runs({
      {"a generalised zero in a float list and as a float",
       "let zero = 0\nprint ([zero, 2.5], String.fromFloat zero)\nprint (zero + 1)\n",
       "([0.0, 2.5], '0.0')\n1\n"},
      {"calls whose result kind stays open",
       "let k _ = 0\nlet count xs = List.fold (fun acc _ -> acc + 1) 0 xs\nlet twice x = x + x\n"
       "print (k () + 2.5, [k (), 0.5], String.fromFloat (k ()), k () + 1)\n"
       "print ([count [\"a\"], 0.5], count [1], twice 1.5, twice 2, () |> k |> String.fromFloat)\n",
       "(2.5, [0.0, 0.5], '0.0', 1)\n([1.0, 0.5], 1, 3.0, 4, '0.0')\n"},
      {"derived open values and local ones",
       "let one = 1\nlet two = one + one\n"
       "let f x = x + two\n"
       "let g _ =\n    let base = 10\n    let next = base + 1\n    (next, [next, 0.5])\n"
       "print (f 0.5, [two, 1.5], f 1, g ())\n",
       "(2.5, [2.0, 1.5], 3, (11, [11.0, 0.5]))\n"},
      {"values and functions bound by a pattern, at top level and locally",
       "let (a, _) = (0, 0)\nlet (f, g) = ((fun x -> x + 1), (fun y -> 0))\n"
       "let h _ =\n    let (p, q) = (0, 1)\n    (String.fromFloat p, q, [q, 0.5])\n"
       "print (String.fromFloat a, a, [g (), 0.5], g (), f 1, f 1.5, h ())\n",
       "('0.0', 0, [0.0, 0.5], 0, 2, 2.5, ('0.0', 1, [1.0, 0.5]))\n"},
      {"local functions in a function used at float, and a local function reading its names",
       "let outer s x =\n    let twice y = y + y + 0\n"
       "    let go n acc = if n == 0 then acc else go (n - 1) (acc + 1)\n"
       "    let near z = if s == \"\" then z else z + 1\n    let _ = twice 1.5\n"
       "    (twice x, go 2 x, [go 1 0, 0.5], near 0.5, near x)\n"
       "print (outer \"\" 1, outer \"a\" 0.5)\n",
       "((2, 3, [1.0, 0.5], 0.5, 1), (1.0, 2.5, [1.0, 0.5], 1.5, 1.5))\n"},
      {"a partial application is converted once it is complete",
       "let add3 a b c = a + b + c - a - b - c\nlet p = add3 1\n"
       "print ([p 2 3, 0.5], List.map (add3 1 2) [3])\n",
       "([0.0, 0.5], [0])\n"},
  });
}

// The result may be a literal of the body instead of the argument: `clamp (-1.5)` returns the 0
// written in `clamp` and must print 0.0, whereas `clamp 2.5` hands back a float that needs
// nothing. `clamp (-2)` stays 0, so the body cannot simply be written with 0.0.
TEST(RuntimeNames, OpenNumbersFromBodiesAndInsideValues) {
  // `c0` is a partial application used at float, so even `c0 (-3)` prints 0.0, unlike `clamp
  // (-2)`. Inside containers the conversion has to reach the numbers themselves: `asF p` shows 0.0
  // and 1.0 while `p` still prints (0, 1). `callf` puts its function's result beside 0.5, so
  // passing `k` there gives 0.0, though mapping `k` elsewhere gives plain zeros.
  expect_runs({
      {"a result a literal of the body may make, beside ones made from the arguments",
       "let clamp x = if x < 0 then 0 else x\nlet inc x = x + 1\nlet add a b = a + b\n"
       "let pick o = Option.withDefault 0 o\nlet lo x = max x 0\n"
       "let capped = fun x -> [0, x]\n"
       "let down x =\n    let step y = y - 1\n    if x > 10 then down (step x) else x\n"
       "print (clamp (-1.5), clamp 2.5, clamp 3, clamp (-2), [lo (-1.0), 0.5])\n"
       "print (inc 1.5, add 1.5 2.0, [pick None, 2.5], pick (Some 3), capped 0.5, down 20.5)\n",
       "(0.0, 2.5, 3, 0, [0.0, 0.5])\n(2.5, 3.5, [0.0, 2.5], 3, [0.0, 0.5], 9.5)\n"},
      {"local functions inside a function, a recursive one and a hidden parameter",
       "let inner x =\n    let lim y = if y < 0 then 0 else y\n    lim x\n"
       "let again x =\n    let go y = if y > 10 then go (y - 1) else y\n    go x\n"
       "let hidden x =\n    let x = 0\n    [x, 0.5]\n"
       "print (inner (-1.5), inner (-1), again 20.5, hidden 2.5)\n",
       "(0.0, 0, 9.5, [0.0, 0.5])\n"},
      {"another name for such a function, and a partial application of one",
       "let clamp x = if x < 0 then 0 else x\nlet lower lo x = if x < lo then lo else x\n"
       "let c2 = clamp\nlet c0 = lower 0\n"
       "print (c2 (-1.5), c0 (-1.5), c0 2.5, c0 (-3))\n",
       "(0.0, 0.0, 2.5, 0.0)\n"},
      {"lists, options and tuples of open numbers used at float",
       "let zs = [0, 1]\nlet p = (0, 1)\nlet o = Some 0\nlet mk _ = [0, 2]\n"
       "let asF (a, b) = [a, b, 0.5]\nlet nested = [(0, Some 1)]\n"
       "print (List.map (fun z -> z / 2.0) zs, List.map (fun z -> z + 1) zs)\n"
       "print (asF p, p, asF (2, 3), Option.map (fun v -> v / 4.0) o, Option.map (fun v -> v + 1) o)\n"
       "print (List.map (fun z -> z / 2.0) (mk ()), mk ())\n"
       "print (List.map (fun (a, b) -> (a / 2.0, Option.withDefault 0.5 b)) nested)\n",
       "([0.0, 0.5], [1, 2])\n([0.0, 1.0, 0.5], (0, 1), [2.0, 3.0, 0.5], Some(0.0), Some(1))\n"
       "([0.0, 1.0], [0, 2])\n[(0.0, 1.0)]\n"},
      {"function values whose result kind stays open",
       "let k _ = 0\nlet k2 a b = 0\nlet callf g = [g 1, 0.5]\nlet zero = 0\n"
       "print (callf k, List.map k [1, 2] |> List.map (fun v -> v / 2.0), List.map k [1, 2])\n"
       "print (List.map2 k2 [1] [2] |> List.map (fun v -> v / 2.0), f\"{zero} {k ()}\")\n",
       "([0.0, 0.5], [0.0, 0.0], [0, 0])\n([0.0], '0 0')\n"},
  });
}

// With i running from 0 to 11, key 0 receives 0, 5 and then 10, and key 2 receives 2 and then 7; a
// replaced value keeps the key's first position. `m` must still hold 10 after `m2` is made with
// 99, so any in-place update used for the loop must not reach a map that other code still holds.
TEST(RuntimeNames, MapsBuiltKeyByKey) {
  expect_runs({
      {"tail-recursive Map.add keeps order and replaces values",
       "let build i n m =\n    if i == n then m else build (i + 1) n (Map.add (i % 5) i m)\n"
       "let m = build 0 12 Map.empty\n"
       "print (Map.toList m, Map.len m)\n"
       "let m2 = Map.add 0 99 m\nprint (Map.findOr 0 (-1) m, Map.findOr 0 (-1) m2)\n",
       "([(0, 10), (1, 11), (2, 7), (3, 8), (4, 9)], 5)\n(10, 99)\n"},
  });
}

}  // namespace
