/*
 * Checks the source printer by parsing small programs, printing them and comparing the result with
 * an exact canonical text. The table tests go through expect_canonical, which also asks
 * round_trip::check whether the printed text reads back as the same tree, so a change of layout
 * has to satisfy both. The last tests call single print functions on values built by hand, for
 * trees and numbers that need no source text. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "printer/printer.h"
#include "printer/round_trip.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace {

namespace syntax = parser::ast;
using lexer::token::Span;

// Parses the source, failing the test with the error when it does not parse.
syntax::Module parse_or_fail(const std::string& source) {
  // Filled in by round_trip::parse and shown only when there is no module.
  std::string error;
  auto module = round_trip::parse(source, error);
  // ADD_FAILURE records the failure without leaving the function, so an empty module is returned
  // and the other cases still run. That module prints as empty text, so the same case usually
  // reports a text mismatch too.
  if (!module) {
    ADD_FAILURE() << error << "\n" << source;
    return {};
  }
  return std::move(*module);
}

// The canonical text is compared byte for byte. It ends with a line feed unless the module has no
// items, when it is empty.
struct Case {
  std::string source;
  std::string canonical;
};

// Each source prints as its canonical text, which reads back as the same tree.
void expect_canonical(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const syntax::Module module = parse_or_fail(c.source);
    EXPECT_EQ(printer::print_module(module), c.canonical) << "source:\n" << c.source;
    // An empty string means the trip succeeded; any other text appears in the failure. This check
    // works on the tree, so it catches a canonical text that was written down wrongly in the table
    // but matches the printer.
    EXPECT_EQ(round_trip::check(module), "") << "source:\n" << c.source;
  }
}

// Comments, blank lines and trailing commas are not in the tree and so disappear, and a sum type
// returns to one line however it was written. Units print without spaces around the slash, with a
// `1` before it when nothing stands above.
TEST(Printer, Declarations) {
  expect_canonical({
      {"", ""},
      {"# only a comment\n\n", ""},
      {"measure m\n\nmeasure N = kg m / s^2\n", "measure m\nmeasure N = kg m/s^2\n"},
      {"measure hz = 1/s", "measure hz = 1/s\n"},
      {"measure k = 1", "measure k = 1\n"},
      {"type Shape = Circle float | Rect float float",
       "type Shape = Circle float | Rect float float\n"},
      {"type Shape =\n    | Circle float\n    | Rect float float\n",
       "type Shape = Circle float | Rect float float\n"},
      {"type Tree a = Leaf | Node (Tree a) a (Tree a)",
       "type Tree a = Leaf | Node (Tree a) a (Tree a)\n"},
      {"type Point = { x: float, y: float, }", "type Point = { x: float, y: float }\n"},
      {"opaque type UserId = int", "opaque type UserId = int\n"},
      {"extern type Handle", "extern type Handle\n"},
      {"extern type Box a b", "extern type Box a b\n"},
      {"import Geometry", "import Geometry\n"},
      {"extern import numpy.linalg as la", "extern import numpy.linalg as la\n"},
      {"extern import json", "extern import json\n"},
      {"module M =\n    let a = 1\n    let f x = x\n", "module M =\n    let a = 1\n    let f x = x\n"},
  });
}

// A target equal to the extern's own name is left out, since the parser fills it in again. The
// literal 1e400 is beyond the range of a double and reads as infinity; it prints as 1e309, which
// overflows to infinity in the same way and so keeps the tree equal.
TEST(Printer, Externs) {
  expect_canonical({
      {"extern sqrt : float -> float", "extern sqrt: float -> float\n"},
      {"extern sqrt : float -> float = sqrt", "extern sqrt: float -> float\n"},
      {"extern sqrt : float -> float = math.sqrt", "extern sqrt: float -> float = math.sqrt\n"},
      {"extern pure upper : string -> string = .upper()",
       "extern pure upper: string -> string = .upper()\n"},
      {"extern real : Complex -> float = .real", "extern real: Complex -> float = .real\n"},
      {"extern dumps : Json -> string = json.dumps(indent = 2, sort_keys = true)",
       "extern dumps: Json -> string = json.dumps(indent=2, sort_keys=true)\n"},
      {"extern f : int -> int = f(a = -3, b = -0.5, c = \"x\\ty\", d = 1e400)",
       "extern f: int -> int = f(a=-3, b=-0.5, c=\"x\\ty\", d=1e309)\n"},
      {"extern split : string -> string -> List string = .split(sep = ...)",
       "extern split: string -> string -> List string = .split(sep=...)\n"},
  });
}

// Parentheses stay only where the grouping needs them: around an arrow on the left of another
// arrow, and around an arrow or application used as an argument. Arrows group to the right, so
// `int -> (string -> unit)` loses its pair.
TEST(Printer, TypeExpressions) {
  expect_canonical({
      {"extern f : (a -> b) -> List (Option a)", "extern f: (a -> b) -> List (Option a)\n"},
      {"extern g : a ->{io, async} b", "extern g: a ->{io, async} b\n"},
      {"extern h : List (a, b)", "extern h: List (a, b)\n"},
      {"extern i : ((int, string))", "extern i: (int, string)\n"},
      {"extern j : int -> (string -> unit)", "extern j: int -> string -> unit\n"},
      {"extern k : Map.T (a -> b) int", "extern k: Map.T (a -> b) int\n"},
      {"type Fn = Fn (int ->{io} unit) (List (Option int))",
       "type Fn = Fn (int ->{io} unit) (List (Option int))\n"},
  });
}

// An empty doc line prints as `## ` with a trailing space, which the expected text must keep. Docs
// vanish where the parser does not attach them, as before a measure.
TEST(Printer, DocCommentsAndComments) {
  expect_canonical({
      {"## first\n## second\nlet x = 1 # trailing\n", "## first\n## second\nlet x = 1\n"},
      {"##\nlet x = 1", "## \nlet x = 1\n"},
      {"## area\ntype S = A | B", "## area\ntype S = A | B\n"},
      {"## root\nextern sqrt : float -> float", "## root\nextern sqrt: float -> float\n"},
      {"## parity\nlet (|Even|Odd|) n = if n % 2 == 0 then Even else Odd",
       "## parity\nlet (|Even|Odd|) n = (if ((n % 2) == 0) then Even else Odd)\n"},
      {"## dropped\nmeasure m", "measure m\n"},
  });
}

// Operators and applications get parentheses even as a whole body, while plain names and tuples
// get none beyond their own. A record pattern needs a pair as a parameter, `(P { x })`, but not as
// the target of a `let`.
TEST(Printer, Bindings) {
  expect_canonical({
      {"let f x = x + 1", "let f x = (x + 1)\n"},
      {"let mut pure mut n = 0", "let mut pure n = 0\n"},
      {"let _ = print 1", "let _ = (print 1)\n"},
      {"let (a, _) = p", "let (a, _) = p\n"},
      {"let P { x, y = (b, c) } = p", "let P { x, y = (b, c) } = p\n"},
      {"let f (a, b) _ (P { x }) = a", "let f (a, b) _ (P { x }) = a\n"},
      {"let (|Pos|_|) lo n = if n > lo then Some n else None",
       "let (|Pos|_|) lo n = (if (n > lo) then (Some n) else None)\n"},
      {"let a = 1 let b = 2", "let a = 1\nlet b = 2\n"},
  });
}

// The added parentheses make the parser's grouping visible. Application is one argument at a time,
// so `f x y` prints as `((f x) y)`; `**` groups to the right and binds tighter than a minus before
// it, so `-2 ** 2` is `(- (2 ** 2))`. A chain of comparisons stays one group, because `(a < b) <=
// c` would be another tree. A match that is the whole body moves to its own lines, but as an
// argument it stays inline.
TEST(Printer, OneLineExpressions) {
  expect_canonical({
      {"let a = -x", "let a = (- x)\n"},
      {"let a = not b", "let a = (not b)\n"},
      {"let a = a < b <= c", "let a = (a < b <= c)\n"},
      {"let a = a < b", "let a = (a < b)\n"},
      {"let a = x |> f", "let a = (x |> f)\n"},
      {"let a = f <| x", "let a = (f <| x)\n"},
      {"let a = f >> g << h", "let a = ((f >> g) << h)\n"},
      {"let a = 1 + 2 * 3 - 4", "let a = ((1 + (2 * 3)) - 4)\n"},
      {"let a = 2 ** 3 ** 2", "let a = (2 ** (3 ** 2))\n"},
      {"let a = -2 ** 2", "let a = (- (2 ** 2))\n"},
      {"let a = x // 2 % 3 / 4", "let a = (((x // 2) % 3) / 4)\n"},
      {"let a = p and q or not r", "let a = ((p and q) or (not r))\n"},
      {"let a = a == b != c", "let a = (a == b != c)\n"},
      {"let a = f x y", "let a = ((f x) y)\n"},
      {"let a = f x.y", "let a = (f x.y)\n"},
      {"let a = (f x).y.z", "let a = (f x).y.z\n"},
      {"let a = List.map f xs", "let a = ((List.map f) xs)\n"},
      {"let a = try f x", "let a = (try (f x))\n"},
      {"let a = (+)", "let a = (+)\n"},
      {"let a = (//)", "let a = (//)\n"},
      {"let a = ()", "let a = ()\n"},
      {"let a = ((x))", "let a = x\n"},
      {"let a = (1, \"b\", true)", "let a = (1, \"b\", true)\n"},
      {"let a = [1, 2,]", "let a = [1, 2]\n"},
      {"let a = []", "let a = []\n"},
      {"let a = Point { x = 1, y = 2 }", "let a = Point { x = 1, y = 2 }\n"},
      {"let a = Geo.Point { x = 1 }", "let a = Geo.Point { x = 1 }\n"},
      {"let a = { p with x = 1, pos.y = 2 }", "let a = { p with x = 1, pos.y = 2 }\n"},
      {"let a = fun x y -> x + y", "let a = (fun x y -> (x + y))\n"},
      {"let a = f (fun (x, _) -> x)", "let a = (f (fun (x, _) -> x))\n"},
      {"let a = if c then 1 else 2", "let a = (if c then 1 else 2)\n"},
      {"let a = if c then 1 elif d then 2 else 3", "let a = (if c then 1 elif d then 2 else 3)\n"},
      {"let a = (match x: case 1: a case _: b)", "let a =\n    match x:\n        case 1: a\n        case _: b\n"},
      {"let a = f (match x: case 1: a case _: b)",
       "let a = (f (match x: case 1: a case _: b))\n"},
      {"let a = ?", "let a = ?\n"},
      {"let a = ?goal", "let a = ?goal\n"},
      {"let a = f ?h", "let a = (f ?h)\n"},
  });
}

// A lambda, if or match applied directly to its arguments, where a whole
// expression stands, goes without the parentheses around the application:
// they would cost the parser a level the source did not. Elsewhere the
// application keeps them.
TEST(Printer, AppliedLambdasIfsAndMatches) {
  // A list element, a branch of an `if` and a lambda's body count as places for a whole
  // expression; a tuple element, an operand and an argument do not. So `[(fun x -> x) 1, 2]` stays
  // as it is, while the tuple gains a pair around its first element. With a plain name as head, as
  // in `f 1 2`, the outer pair remains.
  expect_canonical({
      {"let a = (fun x -> x) 1", "let a = (fun x -> x) 1\n"},
      {"let a = (fun x y -> x) 1 2", "let a = (fun x y -> x) 1 2\n"},
      {"let a = (if c then f else g) 1", "let a = (if c then f else g) 1\n"},
      {"let a = (match x: case _: f) 1", "let a = (match x: case _: f) 1\n"},
      {"let a = fun y -> (fun x -> x) y", "let a = (fun y -> (fun x -> x) y)\n"},
      {"let a = [(fun x -> x) 1, 2]", "let a = [(fun x -> x) 1, 2]\n"},
      {"let a = if (fun x -> x) c then (fun x -> x) 1 else 2",
       "let a = (if (fun x -> x) c then (fun x -> x) 1 else 2)\n"},
      {"let a = (fun r -> r) { p with x = 1 }", "let a = (fun r -> r) ({ p with x = 1 })\n"},
      {"let a = f ((fun x -> x) 1)", "let a = (f ((fun x -> x) 1))\n"},
      {"let a = 1 + (fun x -> x) 1", "let a = (1 + ((fun x -> x) 1))\n"},
      {"let a = ((fun x -> x) 1, 2)", "let a = (((fun x -> x) 1), 2)\n"},
      {"let a = f 1 2", "let a = ((f 1) 2)\n"},
      {"let f u =\n    (fun x -> x) 1\n    2", "let f u =\n    (fun x -> x) 1\n    2\n"},
  });
}

// Only the value survives, so radix, digit separators, raw strings and triple quotes are lost.
// Floats switch to an exponent from 1e16 upwards and below 0.0001. In an f-string, `{x=}` becomes
// the text `x=` and a plain hole, and a hole that starts with a record keeps a space after its
// brace, since `{{` would read as an escaped brace. Repeated unit factors are not merged: `s s`
// does not turn into `s^2`.
TEST(Printer, Literals) {
  expect_canonical({
      {"let a = 0x1F", "let a = 31\n"},
      {"let a = 1_000_000", "let a = 1000000\n"},
      {"let a = 9223372036854775807", "let a = 9223372036854775807\n"},
      {"let a = 1e16", "let a = 1e16\n"},
      {"let a = 12345678.9e8", "let a = 1234567890000000.0\n"},
      {"let a = 0.0001", "let a = 0.0001\n"},
      {"let a = 0.00001", "let a = 1e-5\n"},
      {"let a = 3.0", "let a = 3.0\n"},
      {"let a = 0.0", "let a = 0.0\n"},
      {"let a = 123.25", "let a = 123.25\n"},
      {"let a = 2.5e-7", "let a = 2.5e-7\n"},
      {"let a = 1.5e300", "let a = 1.5e300\n"},
      {"let a = 0.1", "let a = 0.1\n"},
      {"let a = 1e400", "let a = 1e309\n"},
      {"let a = \"say \\\"hi\\\"\\tnow\"", "let a = \"say \\\"hi\\\"\\tnow\"\n"},
      // A carriage return is escaped: written as itself it would read back as
      // a line feed, as every line break inside a literal does.
      {"let a = \"back\\\\slash\\nline\\r\"", "let a = \"back\\\\slash\\nline\\r\"\n"},
      {"let a = f\"{x}\\r\"", "let a = f\"{x}\\r\"\n"},
      {"let a = \"\"\"two\r\nlines\"\"\"", "let a = \"two\\nlines\"\n"},
      {"let a = r\"C:\\dir\"", "let a = \"C:\\\\dir\"\n"},
      {"let a = \"\"\"two\nlines\"\"\"", "let a = \"two\\nlines\"\n"},
      {"let a = \"\\u{1F600}\"", "let a = \"\xF0\x9F\x98\x80\"\n"},
      {"let a = f\"{{x}} is {x + 1}!\"", "let a = f\"{{x}} is {(x + 1)}!\"\n"},
      {"let a = f\"{x=}\"", "let a = f\"x={x}\"\n"},
      {"let a = f\"\\\"{g \"s\"}\\n\"", "let a = f\"\\\"{(g \"s\")}\\n\"\n"},
      {"let a = f\"\"", "let a = f\"\"\n"},
      {"let a = f\"{ { r with x = 1 } }{{\"", "let a = f\"{ { r with x = 1 }}{{\"\n"},
      {"let a = f\"{{{ { r with x = 1 }.x }\"", "let a = f\"{{{ { r with x = 1 }.x}\"\n"},
      {"let a = 9.81<m/s^2>", "let a = 9.81<m/s^2>\n"},
      {"let a = 3<1>", "let a = 3<1>\n"},
      {"let a = 2<kg m / s s>", "let a = 2<kg m/s s>\n"},
      {"let a = 1</s>", "let a = 1<1/s>\n"},
      // Factors with exponent 0 stay, on the side of the slash where they stood.
      {"let a = 1<m^0 s^3>", "let a = 1<m^0 s^3>\n"},
      {"let a = 1<kg/m s^0>", "let a = 1<kg/m s^0>\n"},
      {"let a = 1<kg/s^0 m>", "let a = 1<kg s^0/m>\n"},
      {"let a = 1<m^0>", "let a = 1<m^0>\n"},
  });
}

// A level is four spaces. Whether a match, `if` or lambda spreads over lines depends on where it
// stands and on whether it holds a block, not on how the source was laid out. An `else` whose
// branch is another `if` prints as `elif`.
TEST(Printer, Layout) {
  expect_canonical({
      // A match body goes to the next line; arms at level 2, a block arm at level 3.
      {"let f x =\n"
       "    match x:\n"
       "        case 0:\n"
       "            let y = 1\n"
       "            y\n"
       "        case n if n > 0: n\n"
       "        case _: 0 - x\n",
       "let f x =\n"
       "    match x:\n"
       "        case 0:\n"
       "            let y = 1\n"
       "            y\n"
       "        case n if (n > 0): n\n"
       "        case _: (0 - x)\n"},
      // An if with a block branch uses elif/else lines at its own pad.
      {"let f c d =\n"
       "    if c then\n"
       "        let y = 1\n"
       "        y\n"
       "    else if d then 2\n"
       "    else 3\n",
       "let f c d =\n"
       "    if c then\n"
       "        let y = 1\n"
       "        y\n"
       "    elif d then 2\n"
       "    else 3\n"},
      // The last statement of a block, a match with plain arms, stays on one line.
      {"let f y =\n"
       "    let a = 1\n"
       "    match y:\n"
       "        case 0: a\n"
       "        case _: b\n",
       "let f y =\n"
       "    let a = 1\n"
       "    (match y: case 0: a case _: b)\n"},
      // A lambda with a block body is laid out; a nested function keeps its level.
      {"let f =\n"
       "    fun x ->\n"
       "        let y = x\n"
       "        y\n",
       "let f =\n"
       "    fun x ->\n"
       "        let y = x\n"
       "        y\n"},
      {"let outer x =\n"
       "    let inner y =\n"
       "        let z = y\n"
       "        z\n"
       "    inner x\n",
       "let outer x =\n"
       "    let inner y =\n"
       "        let z = y\n"
       "        z\n"
       "    (inner x)\n"},
      // A bare top-level expression is laid out at level 0.
      {"match x:\n    case 1: print 1\n    case _: ()\n",
       "match x:\n    case 1: (print 1)\n    case _: ()\n"},
      {"print (f 1)", "(print (f 1))\n"},
      // Module bindings are laid out one level in.
      {"module M =\n"
       "    let f x =\n"
       "        match x:\n"
       "            case _: 1\n",
       "module M =\n"
       "    let f x =\n"
       "        match x:\n"
       "            case _: 1\n"},
  });
}

// A statement that holds a block is written over several lines without outer parentheses; one that
// does not goes on a single line inside them. That is why `t <- match x:` with a block arm differs
// from `(t <- (if c then 1 else 2))`. An indented branch with a single statement is no block, so
// `else` takes `(print 0)` on its own line.
TEST(Printer, StatementsHoldingBlocksAreLaidOut) {
  expect_canonical({
      {"let f c =\n"
       "    let mut n = 0\n"
       "    if c then\n"
       "        n <- 1\n"
       "        print n\n"
       "    else\n"
       "        print 0\n"
       "    n\n",
       "let f c =\n"
       "    let mut n = 0\n"
       "    if c then\n"
       "        (n <- 1)\n"
       "        (print n)\n"
       "    else (print 0)\n"
       "    n\n"},
      {"let f x =\n"
       "    print 0\n"
       "    match x:\n"
       "        case 1:\n"
       "            print 1\n"
       "            2\n"
       "        case _: 3\n",
       "let f x =\n"
       "    (print 0)\n"
       "    match x:\n"
       "        case 1:\n"
       "            (print 1)\n"
       "            2\n"
       "        case _: 3\n"},
      {"let f x =\n"
       "    let mut t = 0\n"
       "    t <- match x:\n"
       "        case 1:\n"
       "            print 1\n"
       "            2\n"
       "        case _: 3\n"
       "    t\n",
       "let f x =\n"
       "    let mut t = 0\n"
       "    t <- match x:\n"
       "        case 1:\n"
       "            (print 1)\n"
       "            2\n"
       "        case _: 3\n"
       "    t\n"},
      {"let mut t = 0\nt <- if c then 1 else 2\n", "let mut t = 0\n(t <- (if c then 1 else 2))\n"},
  });
}

// Joins the copies with nothing in between, so a piece must bring its own trailing space or
// leading line break.
std::string repeated(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Seven levels down the printer opens no further level that the source does
// not need: what has no block inside goes on one line, a lambda, if or match
// around a block goes on with its line, and a `for` whose body is one `for`
// shares its line; only blocks and the arms of a match whose earlier arm is a
// block still indent. A statement of a deep nest loses the parentheses of its
// head, which the parser would count as one more level.
TEST(Printer, DeepNestsStayOnTheirLines) {
  // Starts with a line break so that it can follow a colon, `then` or `->` directly, and ends
  // without one so that `else` lines can be appended.
  const std::string block = "\n    let y = 1\n    y";
  // In the first case each match takes two levels, one for itself and one for its arms. Three
  // matches reach level 6, so the fourth would open level 7 and goes inline with the fifth.
  // Lambdas take one level each, so the seventh of nine shares its line with the last two. In the
  // `for` source, the 150 spaces put the yields to the right of the ninth `for`, which starts at
  // column 121.
  expect_canonical({
      {"let f x = " + repeated("match x: case 0: 1 case _: ", 5) + "x",
       "let f x =\n"
       "    match x:\n"
       "        case 0: 1\n"
       "        case _:\n"
       "            match x:\n"
       "                case 0: 1\n"
       "                case _:\n"
       "                    match x:\n"
       "                        case 0: 1\n"
       "                        case _: (match x: case 0: 1 case _: (match x: case 0: 1 case _: x))\n"},
      {"let f = " + repeated("fun x -> ", 9) + "match x: case 0: 1 case _:" + block,
       "let f =\n"
       "    fun x ->\n"
       "        fun x ->\n"
       "            fun x ->\n"
       "                fun x ->\n"
       "                    fun x ->\n"
       "                        fun x ->\n"
       "                            fun x -> fun x -> fun x -> match x: case 0: 1 case _:\n"
       "                                let y = 1\n"
       "                                y\n"},
      {"let f = " + repeated("fun x -> ", 8) +
           "match x:\n case 0:\n  let y = 1\n  y\n case _: fun z -> match z: case _:\n"
           "  let w = 2\n  w",
       "let f =\n"
       "    fun x ->\n"
       "        fun x ->\n"
       "            fun x ->\n"
       "                fun x ->\n"
       "                    fun x ->\n"
       "                        fun x ->\n"
       "                            fun x -> fun x -> match x:\n"
       "                                case 0:\n"
       "                                    let y = 1\n"
       "                                    y\n"
       "                                case _: fun z -> match z: case _:\n"
       "                                    let w = 2\n"
       "                                    w\n"},
      {"let f c = " + repeated("if c then ", 9) + block + repeated("\nelse 2", 9),
       "let f c =\n"
       "    if c then\n"
       "        if c then\n"
       "            if c then\n"
       "                if c then\n"
       "                    if c then\n"
       "                        if c then\n"
       "                            if c then if c then if c then\n"
       "                                let y = 1\n"
       "                                y\n"
       "                            else 2\n"
       "                            else 2\n"
       "                            else 2\n"
       "                        else 2\n"
       "                    else 2\n"
       "                else 2\n"
       "            else 2\n"
       "        else 2\n"
       "    else 2\n"},
      {"let f xs = seq { " + repeated("for a in xs: ", 9) + "\n" + std::string(150, ' ') +
           "yield 1\n" + std::string(150, ' ') + "yield 2 }",
       "let f xs = seq {\n"
       "    for a in xs:\n"
       "        for a in xs:\n"
       "            for a in xs:\n"
       "                for a in xs:\n"
       "                    for a in xs:\n"
       "                        for a in xs:\n"
       "                            for a in xs: for a in xs: for a in xs:\n"
       "                                                          yield 1\n"
       "                                                          yield 2\n"
       "}\n"},
      // A statement of seven nested ifs, lambdas or matches drops the
      // parentheses of its head; one of six keeps them.
      {"let f x =\n    print 1\n    " + repeated("if x then ", 6) + "1" + repeated(" else 2", 6),
       "let f x =\n    (print 1)\n    (if x then (if x then (if x then (if x then (if x then "
       "(if x then 1 else 2) else 2) else 2) else 2) else 2) else 2)\n"},
      {"let f x =\n    print 1\n    " + repeated("if x then ", 7) + "1" + repeated(" else 2", 7),
       "let f x =\n    (print 1)\n    if x then (if x then (if x then (if x then (if x then "
       "(if x then (if x then 1 else 2) else 2) else 2) else 2) else 2) else 2) else 2\n"},
      {"let f x =\n    print 1\n    t <- " + repeated("fun y -> ", 7) + "y\n    t",
       "let f x =\n    (print 1)\n    t <- fun y -> (fun y -> (fun y -> (fun y -> (fun y -> "
       "(fun y -> (fun y -> y))))))\n    t\n"},
  });
}

// A bare expression before the end of the body prints as `let _ = ...`, as `g 1` does. The body
// stays on one line unless a `for` holds several statements. Once laid out it starts from the
// margin, even inside a function: in the last case the `for` is at column 4 and the brace at
// column 0, and the text still reads back. An empty body leaves two spaces between its braces.
TEST(Printer, ComputationExpressions) {
  expect_canonical({
      {"let m = async { let! x = f () return x }", "let m = async { let! x = (f ()) return x }\n"},
      {"let m = async {\n    do! f ()\n    g 1\n    return! h\n}\n",
       "let m = async { do! (f ()) let _ = (g 1) return! h }\n"},
      {"let s = seq { for x in xs: yield x yield! ys }",
       "let s = seq { for x in xs: yield x yield! ys }\n"},
      {"let s = seq {\n    for x in xs:\n        yield x\n        yield 0\n}\n",
       "let s = seq {\n    for x in xs:\n        yield x\n        yield 0\n}\n"},
      {"let s = seq {\n"
       "    for x in xs:\n"
       "        for y in ys:\n"
       "            yield (x, y)\n"
       "            yield (y, x)\n"
       "    yield (0, 0)\n"
       "}\n",
       "let s = seq {\n"
       "    for x in xs:\n"
       "        for y in ys:\n"
       "            yield (x, y)\n"
       "            yield (y, x)\n"
       "    yield (0, 0)\n"
       "}\n"},
      {"let r = result { let (a, b) = p return a }", "let r = result { let (a, b) = p return a }\n"},
      {"let o = option { }", "let o = option {  }\n"},
      {"let l = Logger { let! x = get 1 return x }",
       "let l = Logger { let! x = (get 1) return x }\n"},
      {"let f x =\n    let s = seq {\n        for a in x:\n            yield a\n            yield a\n    }\n    s\n",
       "let f x =\n    let s = seq {\n    for a in x:\n        yield a\n        yield a\n}\n    s\n"},
  });
}

// Constructors with arguments, alternatives and `as` patterns carry parentheses even directly
// after `case`. Records, lists, tuples, literals and bare names do not, and a negative number
// prints without a pair.
TEST(Printer, PatternsInArms) {
  expect_canonical({
      {"let f v =\n"
       "    match v:\n"
       "        case Some (x, [a, *r, b]) as whole: 1\n"
       "        case Ok 1 | Ok 2: 2\n"
       "        case P { x, y = -3 }: 3\n"
       "        case [*_]: 4\n"
       "        case \"s\" | true | None: 5\n"
       "        case M.Box [] : 6\n",
       "let f v =\n"
       "    match v:\n"
       "        case ((Some (x, [a, *r, b])) as whole): 1\n"
       "        case ((Ok 1) | (Ok 2)): 2\n"
       "        case P { x, y = -3 }: 3\n"
       "        case [*_]: 4\n"
       "        case (\"s\" | true | None): 5\n"
       "        case (M.Box []): 6\n"},
  });
}

// Pieces that the parser never builds but the printer must still print.
TEST(Printer, HandBuiltTrees) {
  using P = syntax::Pattern;
  // The double parentheses come from two places: the pattern puts a pair around a constructor with
  // arguments, and the parameter adds its own around anything that is not a simple name, wildcard
  // or tuple.
  std::vector<P> args;
  args.push_back(P::Var{"x", {}});
  syntax::Param ctor_param{P::Ctor{"Some", {}, std::move(args)}, {}};
  EXPECT_EQ(printer::print_param(ctor_param), "((Some x))");
  EXPECT_EQ(printer::print_pattern(P::Int{-7}), "-7");

  // Negative exponents are gathered after a single slash and printed without their sign, so A with
  // -2 becomes `A^2` there. An exponent of 1 is not written.
  syntax::UnitExpr unit{{{"m", 1}, {"kg", 2}, {"s", -1}, {"A", -2}}};
  EXPECT_EQ(printer::print_unit(unit), "m kg^2/s A^2");
  EXPECT_EQ(printer::print_unit(syntax::UnitExpr{{{"s", -1}}}), "1/s");
  // The smallest int32_t has no positive counterpart in its own type, whose maximum is 2147483647,
  // so the sign must be removed in a wider or unsigned type.
  EXPECT_EQ(printer::print_unit(syntax::UnitExpr{{{"s", std::numeric_limits<int32_t>::min()}}}),
            "1/s^2147483648");

  // The `.0` keeps the argument a float; a plain `3` would read back as an integer.
  EXPECT_EQ(printer::print_extern_arg(syntax::ExternArg::Float{3}), "3.0");
  EXPECT_EQ(printer::print_extern_arg(syntax::ExternArg::Bool{false}), "false");

  // Negative zero compares equal to 0.0, so a test such as `value < 0` would lose its sign.
  syntax::Expr neg_zero(syntax::ExprKind::Float{-0.0}, Span{});
  EXPECT_EQ(printer::print_expr(neg_zero), "-0.0");

  // The blank middle line still gets its marker, so the number of lines is kept.
  EXPECT_EQ(printer::print_doc("a\n\nb"), "## a\n## \n## b\n");
}

TEST(Printer, FloatForms) {
  // The rows sit on the edges of the two forms: 9999999999999998.0 is still written out while 1e16
  // takes an exponent, and 0.0001 is written out while 0.00001 becomes 1e-5. The largest finite
  // double and the smallest positive one, 5e-324, mark the ends of the range. Whole values written
  // out need `.0` to remain floats.
  const std::vector<std::pair<double, std::string>> cases = {
      {1e16, "1e16"},         {0.0001, "0.0001"},          {0.00001, "1e-5"},
      {3, "3.0"},             {0.5, "0.5"},                {123.25, "123.25"},
      {9999999999999998.0, "9999999999999998.0"},          {1e15, "1000000000000000.0"},
      {2.5e-7, "2.5e-7"},     {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},     {0.30000000000000004, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},                     {0.000123, "0.000123"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(printer::print_float(value), text);
    // Exact equality is intended: the digits must identify the very same double, so
    // 0.30000000000000004 may not be shortened to 0.3. A NaN row could not pass, since NaN never
    // equals itself.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

}  // namespace
