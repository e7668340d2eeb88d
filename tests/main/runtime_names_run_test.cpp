// Programs that meet the runtime's own spellings and number kinds, run the
// way a user runs them: a record and a constructor of one name, values
// printed with their source names, float powers of a negative base, values
// and call results of an open number kind used at `float` (in one module,
// from an imported module and from a nested one; inside records and sum
// types, also of a module the using module does not import, maps, sets,
// sequences and results; inside types met again in themselves at other
// arguments, and in values nested deeper than Python's recursion limit; from
// partial applications, function values of unknown arity and functions kept
// in values whose arguments share the number's kind) and maps and
// sets built one key at a time. Each program runs by `orvel run` and by
// `orvel compile` and then the interpreter, under Python 3.12 and 3.11, and
// prints exactly what its source says.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testlib/runs_both_ways.h"

namespace {

// Hands a table of programs to the shared runner, which makes the checks. Each entry holds a
// title, the program's files as pairs of name and source text, and the full text it must print.
// Every entry in the table below lists main.orvel first and then the modules it reaches, so that
// `import Nums` goes with a nums.orvel in the same entry. The expected text is written by hand and
// includes the newline that ends each print, so adding or reordering a print in a source means
// changing the expected text in the same place.
void expect_runtime_name_runs(const std::string& suite,
                              const std::vector<testing_support::RunCase>& programs) {
  // The prefix keeps this file's suite names apart from unprefixed ones: "all" reaches the runner
  // as "rtnames_all". A second test in this file would need a suite name of its own to stay
  // distinct from that one.
  testing_support::expect_runs_both_ways("rtnames_" + suite, programs);
}

// Most cases use a whole-number literal twice, beside a float and alone. `[b, Box { v = 0.5, w =
// "y" }]` prints b as Box(v=0.0, w='x'), while b alone still prints v=0, so converting for the
// list must not alter b. Only positions sharing the float's type change: in `[r, e, Ok 0.5]`, Ok 0
// becomes Ok(0.0) but Error(0) stays. The deep case sums 5000 links of 1 from 0.5 to 5000.5, and
// 3000 pairs of 1 and 2 to 9000.5. In the map case, key i % 5 keeps its last i, so key 0 holds 10,
// and adding 99 to m2 leaves m at 10.
TEST(RuntimeNamesRun, OneModuleAndAProject) {
  expect_runtime_name_runs(
      "all",
      {
          {"names, powers, open numbers and maps in one module",
           {{"main.orvel",
             "type Circle = { radius: float }\n"
             "type Shape = Circle float | Square float\n"
             "let c = Circle { radius = 2.0 }\n"
             "let area s =\n    match s:\n        case Circle r: r * r\n        case Square w: w * w\n"
             "print (\"same name\", Circle 1.0, c, area (Circle 3.0), Encode.auto c)\n"
             "type T = Exception string | True\n"
             "let e = Exception \"x\"\n"
             "print (\"names\", Exception \"boom\", True, None, [None, Some 2], Ok None)\n"
             "print (\"try\", try 1 / 0)\n"
             "let r = try 1 // 0\n"
             "print f\"holes {e} {True} {r}\"\n"
             "print (\"powers\", (-4.0) ** 0.5, (-8.0) ** (1.0 / 3.0), 2.0 ** 3.0)\n"
             "let zero = 0\nlet k _ = 0\nlet count xs = List.fold (fun acc _ -> acc + 1) 0 xs\n"
             "let a = 0\nlet b = a + 1\n"
             "let local _ =\n    let c0 = 0\n    let d = c0 + 1\n    ([d, 0.5], d + 1)\n"
             "print (\"floats\", [zero, 2.5], String.fromFloat zero, String.fromFloat (k ()))\n"
             "print (\"floats\", [k (), 0.5], [count [\"a\"], 0.5], [b, 0.5], local ())\n"
             "print (\"ints\", zero + 1, k () + 1, count [3], b + 1)\n"
             "let build i n m =\n"
             "    if i == n then m else build (i + 1) n (Map.add (i % 5) i m)\n"
             "let m = build 0 12 Map.empty\nlet m2 = Map.add 0 99 m\n"
             "print (\"maps\", Map.toList m, Map.findOr 0 (-1) m, Map.findOr 0 (-1) m2)\n"}},
           "('same name', Circle(1.0), Circle(radius=2.0), 9.0, '{\"radius\": 2.0}')\n"
           "('names', Exception('boom'), True, None, [None, Some(2)], Ok(None))\n"
           "('try', Error(Exception(errorKind='ZeroDivisionError', "
           "errorMessage='division by zero')))\n"
           "holes Exception('x') True Error(Exception(errorKind='ZeroDivisionError', "
           "errorMessage='integer division or modulo by zero'))\n"
           "('powers', nan, nan, 8.0)\n"
           "('floats', [0.0, 2.5], '0.0', '0.0')\n"
           "('floats', [0.0, 0.5], [1.0, 0.5], [1.0, 0.5], ([1.0, 0.5], 2))\n"
           "('ints', 1, 1, 1, 2)\n"
           "('maps', [(0, 10), (1, 11), (2, 7), (3, 8), (4, 9)], 10, 99)\n"},
          {"open numbers from an imported module and a nested one",
           {{"main.orvel",
             "import Nums\n"
             "module Inner =\n    let one = 1\n    let none _ = 0\n    let inside _ = [one, 0.5]\n"
             "print ([Nums.zero, 2.5], String.fromFloat Nums.zero, Nums.zero + 1)\n"
             "print ([Nums.k (), 0.5], Nums.k () + 1, String.fromFloat (Nums.count [1, 2]))\n"
             "print ([Inner.one, 0.5], [Inner.none (), 0.25], Inner.one + 1, Inner.inside ())\n"
             "print (Nums.pick None, Nums.pick (Some 2.5))\n"},
            {"nums.orvel",
             "let zero = 0\nlet k _ = 0\nlet count xs = List.fold (fun acc _ -> acc + 1) 0 xs\n"
             "let pick o = Option.withDefault zero o\n"}},
           "([0.0, 2.5], '0.0', 1)\n"
           "([0.0, 0.5], 1, '2.0')\n"
           "([1.0, 0.5], [0.0, 0.25], 2, [1.0, 0.5])\n"
           "(0, 2.5)\n"},
          {"the same in one module",
           {{"main.orvel",
             "let clamp x = if x < 0 then 0 else x\nlet zs = [0, 1]\nlet k _ = 0\n"
             "let zero = 0\nlet p = (0, 1)\nlet asF (a, b) = [a, b, 0.5]\n"
             "print (clamp (-1.5), clamp 2.5, clamp 3)\n"
             "print (List.map (fun z -> z / 2.0) zs, asF p, [zero, 2.5], String.fromFloat zero)\n"
             "print (List.map k [1, 2] |> List.map (fun v -> v / 2.0), List.map k [1], zero + 1)\n"}},
           "(0.0, 2.5, 3)\n([0.0, 0.5], [0.0, 1.0, 0.5], [0.0, 2.5], '0.0')\n([0.0, 0.0], [0], 1)\n"},
          {"results a literal may make, open numbers inside values and function values",
           {{"main.orvel",
             "import Nums\n"
             "let capped = fun x -> [0, x]\nlet clamp2 x = Nums.clamp x\n"
             "print (Nums.clamp (-1.5), Nums.clamp 3, clamp2 (-0.5), capped 0.5)\n"
             "print (List.map (fun z -> z / 2.0) Nums.zs, Nums.zs, Nums.asF Nums.p, Nums.p)\n"
             "print (Nums.callf Nums.k, [Nums.pick None, 0.5], List.map Nums.k [1])\n"},
            {"nums.orvel",
             "let clamp x = if x < 0 then 0 else x\nlet zs = [0, 1]\nlet p = (0, 1)\n"
             "let k _ = 0\nlet callf g = [g 1, 0.5]\nlet pick o = Option.withDefault 0 o\n"
             "let asF (a, b) = [a, b, 0.5]\n"}},
           "(0.0, 3, 0.0, [0.0, 0.5])\n"
           "([0.0, 0.5], [0, 1], [0.0, 1.0, 0.5], (0, 1))\n"
           "([0.0, 0.5], [0.0, 0.5], [0])\n"},
          {"open numbers in records, sum types, maps, sets, sequences and results",
           {{"main.orvel",
             "import Nums\n"
             "type Box a = { v: a, w: string }\n"
             "type Pair a = P a a | Q a | N\n"
             "type Circle = { radius: float }\n"
             "type Shape a = Circle a | Square a\n"
             "let b = Box { v = 0, w = \"x\" }\n"
             "let p = P 0 1\n"
             "let q = Q 2\n"
             "let c = Circle 0\n"
             "let m = Map.ofList [(\"a\", 0)]\n"
             "let s = Set.ofList [0, 1]\n"
             "let r = Ok 0\n"
             "let e = Error 0\n"
             "let sq = Seq.ofList [0, 1]\n"
             "print ([b, Box { v = 0.5, w = \"y\" }], [p, q, N, Q 0.5], [c, Square 0.5])\n"
             "print ([Some b, Some (Box { v = 0.5, w = \"z\" })], [m, Map.ofList [(\"b\", 0.5)]], [s, Set.ofList [0.5]])\n"
             "print ([r, e, Ok 0.5], Seq.toList (Seq.concat sq (Seq.ofList [0.5])))\n"
             "print (b, p, c, Map.toList m, r, e, b.v + 1)\n"
             "print ([Nums.b, Nums.Bx { u = 0.5 }], [Nums.p, Nums.E 0.5], [Nums.r, Ok 0.5])\n"
             "print (Nums.b, Nums.p)\n"},
            {"nums.orvel",
             "type Bx a = { u: a }\n"
             "type Duo a = D a a | E a\n"
             "let b = Bx { u = 0 }\n"
             "let p = D 0 1\n"
             "let r = Ok 0\n"}},
           "([Box(v=0.0, w='x'), Box(v=0.5, w='y')], [P(0.0, 1.0), Q(2.0), N, Q(0.5)], [Circle(0.0), Square(0.5)])\n"
           "([Some(Box(v=0.0, w='x')), Some(Box(v=0.5, w='z'))], [{'a': 0.0}, {'b': 0.5}], [{0.0, 1.0}, {0.5}])\n"
           "([Ok(0.0), Error(0), Ok(0.5)], [0.0, 1.0, 0.5])\n"
           "(Box(v=0, w='x'), P(0, 1), Circle(0), [('a', 0.0)], Ok(0), Error(0), 1)\n"
           "([Bx(u=0.0), Bx(u=0.5)], [D(0.0, 1.0), E(0.5)], [Ok(0.0), Ok(0.5)])\n"
           "(Bx(u=0), D(0, 1))\n"},
          {"open numbers in recursive, mutually recursive and recursive record types",
           {{"main.orvel",
             "type Tree a = Leaf | Node (Tree a) a\n"
             "type Ev a = EZ | ES a (Od a)\n"
             "type Od a = OS a (Ev a)\n"
             "type Cell a = { v: a, next: Option (Cell a) }\n"
             "type Bare = BL | BN Bare Bare\n"
             "let t = Node (Node Leaf 0) 1\n"
             "let e = ES 0 (OS 1 (ES 2 (OS 3 EZ)))\n"
             "let c = Cell { v = 0, next = Some (Cell { v = 1, next = None }) }\n"
             "print ([t, Node Leaf 0.5], [e, EZ, ES 0.5 (OS 0.5 EZ)])\n"
             "print ([c, Cell { v = 0.5, next = None }], [BN BL BL])\n"
             "print (t, e, c)\n"}},
           "([Node(Node(Leaf, 0.0), 1.0), Node(Leaf, 0.5)], "
           "[ES(0.0, OS(1.0, ES(2.0, OS(3.0, EZ)))), EZ, ES(0.5, OS(0.5, EZ))])\n"
           "([Cell(v=0.0, next=Some(Cell(v=1.0, next=None))), Cell(v=0.5, next=None)], [BN(BL, BL)])\n"
           "(Node(Node(Leaf, 0), 1), ES(0, OS(1, ES(2, OS(3, EZ)))), "
           "Cell(v=0, next=Some(Cell(v=1, next=None))))\n"},
          {"open numbers in types met again inside themselves at other arguments",
           {{"main.orvel",
             "type Nest a = Flat a | Deep (Nest (List a))\n"
             "type Ev a = EZ | ES a (Od (List a))\n"
             "type Od a = OS a (Ev a)\n"
             "type Sw a b = SL a | SR b | SS (Sw b a)\n"
             "type Rose a = Bud a | Stem (List (Rose a)) (Rose (Option a))\n"
             "type Wide a = { here: a, more: Option (Wide (a, a)) }\n"
             "let n = Deep (Deep (Flat [[0]]))\n"
             "let e = ES 0 (OS [1] (ES [2] (OS [[3]] EZ)))\n"
             "let w = SS (SS (SL 1))\n"
             "let v = SS (SR 2)\n"
             "let r = Stem [Bud 1, Stem [] (Bud (Some 2))] (Stem [Bud (Some 3)] (Bud (Some (Some 4))))\n"
             "let d = Wide { here = 1, more = Some (Wide { here = (2, 3), more = Some (Wide { here = ((4, 5), (6, 7)), more = None }) }) }\n"
             "print ([n, Flat 0.5], [e, EZ, ES 0.5 (OS [] EZ)])\n"
             "print ([w, SL 0.5], [v, SR 0.5], [r, Bud 0.5])\n"
             "print ([d, Wide { here = 0.5, more = None }])\n"
             "print (n, e, w, v, r, d.here + 1)\n"
             "type Stream a = SNil | SCons a (unit -> Stream a)\n"
             "let from n = SCons n (fun _ -> from (n + 1))\n"
             "let s = from 0\n"
             "let take k st acc =\n"
             "    match st:\n"
             "        case SNil: acc\n"
             "        case SCons x rest: if k == 0 then acc else take (k - 1) (rest ()) (List.concat acc [x])\n"
             "print (take 3 s [0.5], take 2 s [1])\n"}},
           "([Deep(Deep(Flat([[0.0]]))), Flat(0.5)], [ES(0.0, OS([1.0], ES([2.0], OS([[3.0]], EZ)))), EZ, ES(0.5, OS([], EZ))])\n"
           "([SS(SS(SL(1.0))), SL(0.5)], [SS(SR(2)), SR(0.5)], [Stem([Bud(1.0), Stem([], Bud(Some(2.0)))], Stem([Bud(Some(3.0))], Bud(Some(Some(4.0))))), Bud(0.5)])\n"
           "[Wide(here=1.0, more=Some(Wide(here=(2.0, 3.0), more=Some(Wide(here=((4.0, 5.0), (6.0, 7.0)), more=None))))), Wide(here=0.5, more=None)]\n"
           "(Deep(Deep(Flat([[0]]))), ES(0, OS([1], ES([2], OS([[3]], EZ)))), SS(SS(SL(1))), SS(SR(2)), Stem([Bud(1), Stem([], Bud(Some(2)))], Stem([Bud(Some(3))], Bud(Some(Some(4))))), 2)\n"
           "([0.5, 0.0, 1.0, 2.0], [1.0, 0.0, 1.0])\n"},
          {"open numbers in types read with open parameters inside one another",
           {{"main.orvel",
             "type P a = P0 a | P1 (Q (List a))\n"
             "type Q a = Q0 a | Q1 (P (Option a)) | Q2 (Q (a, a))\n"
             "type Box a = { item: a, nest: P a, tag: string }\n"
             "type Tree a = Leaf | Node (Tree a) (P a) (Tree a)\n"
             "let p = P1 (Q2 (Q1 (P0 (Some ([1], [2])))))\n"
             "let q = Q2 (Q2 (Q0 ((1, 2), (3, 4))))\n"
             "let b = Box { item = 0, nest = P1 (Q0 [1, 2]), tag = \"t\" }\n"
             "let t = Node (Node Leaf (P0 1) Leaf) (P1 (Q1 (P0 (Some [2])))) Leaf\n"
             "print ([p, P0 0.5], [q, Q0 0.5])\n"
             "print ([b, Box { item = 0.5, nest = P0 0.5, tag = \"u\" }])\n"
             "print ([t, Leaf, Node Leaf (P0 0.5) Leaf])\n"
             "print (p, q, b, t)\n"}},
           "([P1(Q2(Q1(P0(Some(([1.0], [2.0])))))), P0(0.5)], [Q2(Q2(Q0(((1.0, 2.0), (3.0, 4.0))))), Q0(0.5)])\n"
           "[Box(item=0.0, nest=P1(Q0([1.0, 2.0])), tag='t'), Box(item=0.5, nest=P0(0.5), tag='u')]\n"
           "[Node(Node(Leaf, P0(1.0), Leaf), P1(Q1(P0(Some([2.0])))), Leaf), Leaf, Node(Leaf, P0(0.5), Leaf)]\n"
           "(P1(Q2(Q1(P0(Some(([1], [2])))))), Q2(Q2(Q0(((1, 2), (3, 4))))), Box(item=0, nest=P1(Q0([1, 2])), tag='t'), Node(Node(Leaf, P0(1), Leaf), P1(Q1(P0(Some([2])))), Leaf))\n"},
          {"open numbers in values nested deeper than Python's recursion limit",
           {{"main.orvel",
             "type Chain a = End | Link a (Chain a)\n"
             "type Cell a = { v: a, next: Option (Cell a) }\n"
             "type Ev a = EZ | ES a (Od a)\n"
             "type Od a = OS a (Ev a)\n"
             "let chain i acc = if i == 0 then acc else chain (i - 1) (Link 1 acc)\n"
             "let cells i acc = if i == 0 then acc else cells (i - 1) (Some (Cell { v = 1, next = acc }))\n"
             "let evens i acc = if i == 0 then acc else evens (i - 1) (ES 1 (OS 2 acc))\n"
             "let c = chain 5000 End\n"
             "let d = cells 5000 None\n"
             "let e = evens 3000 EZ\n"
             "let total c acc =\n"
             "    match c:\n"
             "        case End: acc\n"
             "        case Link x rest: total rest (acc + x)\n"
             "let sumCells o acc =\n"
             "    match o:\n"
             "        case None: acc\n"
             "        case Some cell: sumCells cell.next (acc + cell.v)\n"
             "let sumEv ev acc =\n"
             "    match ev:\n"
             "        case EZ: acc\n"
             "        case ES x (OS y rest): sumEv rest (acc + x + y)\n"
             "print (total c 0.5, sumCells d 0.5, sumEv e 0.5)\n"
             "print (total c 0, sumCells d 0, sumEv e 0)\n"}},
           "(5000.5, 5000.5, 9000.5)\n"
           "(5000.0, 5000.0, 9000.0)\n"},
          {"records of a module the using module does not import",
           {{"main.orvel",
             "import Nums\n"
             "print ([Nums.b, Nums.mk (), Nums.fb], Nums.b, [Some Nums.b, None])\n"
             "print (List.map (fun x -> [x, Nums.fb]) Nums.bs)\n"},
            {"nums.orvel",
             "import Shapes\n"
             "let b = Shapes.Box { v = 0, w = \"b\" }\n"
             "let mk _ = Shapes.Box { v = 1, w = \"k\" }\n"
             "let fb = Shapes.Box { v = 0.5, w = \"f\" }\n"
             "let bs = [Shapes.Box { v = 2, w = \"s\" }]\n"},
            {"shapes.orvel", "type Box a = { v: a, w: string }\n"}},
           "([Box(v=0.0, w='b'), Box(v=1.0, w='k'), Box(v=0.5, w='f')], Box(v=0, w='b'), "
           "[Some(Box(v=0, w='b')), None])\n"
           "[[Box(v=2.0, w='s'), Box(v=0.5, w='f')]]\n"},
          {"sum types of a module the using module does not import",
           {{"main.orvel",
             "import Mid\nimport Top\nimport Both\n"
             "print ([Mid.boxed, Mid.mk (), Mid.fb], Mid.boxed, [Some Mid.boxed, None])\n"
             "print ([Mid.t, Mid.t2], Mid.t, [Mid.e, Mid.fe])\n"
             "print ([Mid.w, Mid.W Mid.fb], [Mid.r, Mid.Rec { h = Mid.fb, n = \"f\" }])\n"
             "print ([Mid.cr, Mid.fcr], [Mid.ws, [Some Mid.fb]], [Mid.tt, (Mid.fb, Mid.fb, Mid.fb)])\n"
             "print ([Top.v, Top.tree (), Top.fl], Top.v, Mid.tt, Both.both)\n"},
            {"mid.orvel",
             "import Shapes\n"
             "type Wrap a = W (Shapes.Holder a)\n"
             "type Rec a = { h: Shapes.Holder a, n: string }\n"
             "let boxed = Shapes.Box 0\n"
             "let mk _ = Shapes.Box 1\n"
             "let fb = Shapes.Box 0.25\n"
             "let t = Shapes.Node Shapes.Leaf 0\n"
             "let t2 = Shapes.Node (Shapes.Node Shapes.Leaf 0.5) 1.5\n"
             "let e = Shapes.ES 0 (Shapes.OS 1 Shapes.EZ)\n"
             "let fe = Shapes.ES 0.5 (Shapes.OS 0.5 Shapes.EZ)\n"
             "let w = W (Shapes.Box 0)\n"
             "let r = Rec { h = Shapes.True 3, n = \"r\" }\n"
             "let cr = Shapes.Cr { hold = Shapes.Box 4, k = 5 }\n"
             "let fcr = Shapes.Cr { hold = Shapes.Box 0.5, k = 5 }\n"
             "let ws = [Some (Shapes.Box 6), None]\n"
             "let tt = (Shapes.True 7, Shapes.Box 8, Shapes.Empty)\n"},
            {"top.orvel", "import Mid\nlet v = Mid.t\nlet tree _ = Mid.t\nlet fl = Mid.t2\n"},
            {"both.orvel",
             "import Mid\nimport Shapes\n"
             "let both = ([Mid.boxed, Shapes.Box 0.5], Mid.boxed, [Mid.t, Shapes.Leaf])\n"},
            {"shapes.orvel",
             "type Tree a = Leaf | Node (Tree a) a\n"
             "type Ev a = EZ | ES a (Od a)\n"
             "type Od a = OS a (Ev a)\n"
             "type Holder a = Box a | Empty | True a\n"
             "type Cr a = { hold: Holder a, k: int }\n"}},
           "([Box(0.0), Box(1.0), Box(0.25)], Box(0), [Some(Box(0)), None])\n"
           "([Node(Leaf, 0.0), Node(Node(Leaf, 0.5), 1.5)], Node(Leaf, 0), "
           "[ES(0.0, OS(1.0, EZ)), ES(0.5, OS(0.5, EZ))])\n"
           "([W(Box(0.0)), W(Box(0.25))], [Rec(h=True(3.0), n='r'), Rec(h=Box(0.25), n='f')])\n"
           "([Cr(hold=Box(4.0), k=5), Cr(hold=Box(0.5), k=5)], [[Some(Box(6.0)), None], "
           "[Some(Box(0.25))]], [(True(7.0), Box(8.0), Empty), (Box(0.25), Box(0.25), Box(0.25))])\n"
           "([Node(Leaf, 0.0), Node(Leaf, 0.0), Node(Node(Leaf, 0.5), 1.5)], Node(Leaf, 0), "
           "(True(7), Box(8), Empty), ([Box(0.0), Box(0.5)], Box(0), [Node(Leaf, 0), Leaf]))\n"},
          {"partial applications and function values of unknown arity",
           {{"main.orvel",
             "let f a b c = if a then 0 else b + c\n"
             "let g = f true\n"
             "let h k = [k 1.5 2.0, 0.25]\n"
             "let two a b = 0\n"
             "let one a b = 1\n"
             "let curried a = fun b -> 2\n"
             "let c = true\n"
             "let pick = if c then two else one\n"
             "let fs = [two, one, curried]\n"
             "let get = match fs:\n"
             "    case [x, *rest]: x\n"
             "    case []: one\n"
             "print (h g, h (f false), h (f true), h pick, h get, h curried)\n"
             "print (List.map h fs, List.map (fun k -> k 0.5 0.5) fs)\n"
             "print (f true 1 2 + 1, pick 1 2 + 1, List.map (fun k -> k 1 1) fs)\n"
             "let three a b = fun c -> 0\n"
             "let id x = x\n"
             "print (h (three (id 1)), List.map (fun k -> [k 0.5 0.5, 0.5]) fs)\n"}},
           "([0.0, 0.25], [3.5, 0.25], [0.0, 0.25], [0.0, 0.25], [0.0, 0.25], [2.0, 0.25])\n"
           "([[0.0, 0.25], [1.0, 0.25], [2.0, 0.25]], [0, 1, 2])\n"
           "(1, 1.0, [0, 1, 2])\n"
           "([0.0, 0.25], [[0.0, 0.5], [1.0, 0.5], [2.0, 0.5]])\n"},
          {"kept functions whose arguments share the open number's kind",
           {{"main.orvel",
             "type H a = { f: a -> a, v: a }\n"
             "let zero = 0\n"
             "let h = H { f = fun x -> zero, v = zero }\n"
             "let same x = if x > 0 then zero else x\n"
             "let add a b = a + b + zero\n"
             "let fs = [same]\n"
             "let tup = (same, add)\n"
             "print (h.f 2.5, h.v + 0.5, List.map (fun f -> f 2.5) fs, (fst tup) 2.5)\n"
             "print (Option.map (fun f -> f 2.5) (Some same), (snd tup) 0.5 0.25)\n"
             "print (h.f 2, List.map (fun f -> f 2) fs, (snd tup) 1 2)\n"}},
           "(0.0, 0.5, [0.0], 0.0)\n"
           "(Some(0.0), 0.75)\n"
           "(0, [0], 3)\n"},
      });
}

}  // namespace
