// `orvel repl` end to end, driven through pipes: a table of sessions (input
// lines, then the expected lines of standard output after the banner, and
// standard error), each run with a 3.12 and a 3.11 worker.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "session_table.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

namespace {

using repl_testing::matches;

// One row of the table: a dialogue and what each stream must hold after it. The first four fields
// are given in each row; the last three have defaults, and a row names them only when it departs
// from the plain run. Rows are filled by position, so one that wants `at_start_up` must spell out
// `err_part` and `lines_read` first, as the Ctrl-C row does with `false` and `0`. For the same
// reason a new field belongs at the end: put in the middle, it would shift the values of the rows
// that reach past it.
struct SessionCase {
  // Added to the failure messages, because all rows run inside one test and gtest's own report
  // tells only which version was running, not which row.
  const char* name;
  // Lines without their newlines; join_lines adds one after each, the last included. A line need
  // not reach the loop: in the first row `bob` is read by the program's `input` call, so it gets
  // no prompt of its own, and `who? ` is followed directly by the prompt for `name`.
  std::vector<std::string> input;
  // The pipe echoes no input, so a prompt is followed at once by whatever is written next. An
  // entry that shows nothing leaves its prompt on the line and the next prompt joins it: a silent
  // `extern` and then `print "a"` give `orvel> orvel> a`. A block adds one `......` for each line
  // after `:{`, the closing `:}` counted, so three definitions give four. The last `orvel> ` is
  // the prompt that meets the end of input.
  std::vector<std::string> out;  // after the banner; "..." matches any lines
  // Standard error is captured apart from `out`, so a row cannot say how the two interleave, only
  // the order within each. Messages of several entries stand here joined, newlines included: the
  // row on invalid UTF-8 has one bad entry on a line and one in a block, and expects the message
  // exactly twice, so a block must not report once for each of its lines.
  std::string err;               // exactly, or a part of it when `err_part`
  // For rows where the start of a message is enough and its source excerpt would only add length.
  // The part has to be contiguous, so it can still fix an order: in the row on an entry that fails
  // part-way it runs from the note on `b` and `c` into the later error on `c`. Text before or
  // after the part is not checked.
  bool err_part = false;
  // When set, the input is given again and again without end, and only this
  // many lines of the output are read before its pipe is closed: the loop
  // must end by itself (a guard ends a loop that does not).
  int lines_read = 0;
  // When set, the worker's interpreter runs this first, as its
  // `sitecustomize` module: while it starts up.
  const char* at_start_up = nullptr;
};

// One expected text serves both versions, so what differs between them goes under `...`. Several
// rows fix the rule that a definition keeps the meaning it was entered with: once `fact` is bound
// again with `+`, `fact 4` is 4 + 3 + 2 + 1 = 10, while the older `twice 4` stays 24 * 2 = 48.
// Declaring a type again is different: definitions that depend on it run again or are dropped, and
// plain values stay, so `current` returns to `Circle(1.0)` but `best` keeps 42.0.
const std::vector<SessionCase> kSessions = {
    {"a program reads the user's input",
     {"let name = input \"who? \"", "bob", "name"},
     {"orvel> name : string", "who? orvel> bob", "orvel> "},
     ""},
    {"a subprocess writes to descriptor 1, in order with the results",
     {"extern system : string -> int = os.system", "print \"a\"", "system \"echo hi\"",
      "print \"b\""},
     {"orvel> orvel> a", "orvel> hi", "0", "orvel> b", "orvel> "},
     ""},
    {"an entry that fails part-way keeps only the definitions that ran",
     {":{", "let a = 1", "let b = 10 / 0", "let c = 3", ":}", ":t c", "a", "let c = 3", "c",
      ":t c"},
     {"orvel> ...... ...... ...... ...... a : int", "b : float", "c : int",
      "Traceback (most recent call last):", "...", "ZeroDivisionError: division by zero",
      "orvel> orvel> 1", "orvel> c : int", "orvel> 3", "orvel> c : int", "orvel> "},
     "(the definitions of `b`, `c` did not run to their end: they are not kept)\n"
     "error: unbound name `c`",
     true},
    {"a module one of whose members fails keeps the members that ran, and says what went",
     {":{", "module M =", "    let a = 1", "    let b = 10 / 0", "    let c = 3", "let z = 4",
      ":}", "M.a + 1", ":{", "let d = 10 / 0", "let e = M.a", ":}", "e"},
     {"orvel> ...... ...... ...... ...... ...... ...... z : int",
      "Traceback (most recent call last):", "...", "ZeroDivisionError: division by zero",
      "orvel> 2", "orvel> ...... ...... ...... d : float", "e : int",
      "Traceback (most recent call last):", "...", "ZeroDivisionError: division by zero",
      "orvel> orvel> "},
     "(the definitions of `M.b`, `M.c`, `z` did not run to their end: they are not kept)\n"
     "(the definitions of `d`, `e` did not run to their end: they are not kept)\n"
     "error: unbound name `e`\n --> 1:1\n  |\n1 | e\n  | ^\n"},
    {"an entry that ends the worker is reported once; the next one replays the definitions",
     {"extern exitNow : int -> unit = os._exit", "let a = 1", "exitNow 3", "a", "a"},
     {"orvel> orvel> a : int", "orvel> orvel> 1", "orvel> 1", "orvel> "},
     "python worker error: unexpected end of file\n"
     "(python worker restarted — definitions re-executed to rebuild state)\n"},
    {"values named like what the class header imports keep their values as types follow",
     {"let dataclass = 5", "let total_ordering = 6", "type T = P | Q", "type R = { r: int }",
      "(dataclass, total_ordering, P < Q, (R { r = 2 }).r)"},
     {"orvel> dataclass : int", "orvel> total_ordering : int", "orvel> orvel> orvel> (5, 6, True, 2)",
      "orvel> "},
     ""},
    {"re-entered definitions run again",
     {"let x = 1", "let y = x + 1", "let x = 10", "let y = x + 1", "y", "let v = 1", "let v = 2",
      "let v = 1", "v"},
     {"orvel> x : int", "orvel> y : int", "orvel> x : int", "orvel> y : int", "orvel> 11",
      "orvel> v : int", "orvel> v : int", "orvel> v : int", "orvel> 1", "orvel> "},
     ""},
    {"an unchanged earlier definition runs once",
     {"let p = print \"once\"", "let q = 2", "q", "let p = print \"twice\"", "q"},
     {"orvel> p : unit", "once", "orvel> q : int", "orvel> 2", "orvel> p : unit", "twice",
      "orvel> 2", "orvel> "},
     ""},
    {"values keep comparing across entries",
     {"let o = List.head [1]", "o == Some 1", "Some 0 < Some 2", "o == Some 1", "type C = P | Q",
      "let a = P", "a < Q", "a == P"},
     {"orvel> o : Option int", "orvel> True", "orvel> True", "orvel> True", "orvel> orvel> a : C",
      "orvel> True", "orvel> True", "orvel> "},
     ""},
    {"each name of a wide pattern binding is generic on its own, as `check` has it",
     {"let g a b c d e f h i j k = (a, b, c, d, e, f, h, i, j, k)",
      "let (p, q, r, s, t, u, v, w, z) = (g, g, g, g, g, g, g, g, g)",
      "p 1 \"a\" true 2.0 () 3 \"b\" false 4 \"c\"", "q \"x\" 1 2 3 4 5 6 7 8 9"},
     {"...", "orvel> (1, 'a', True, 2.0, None, 3, 'b', False, 4, 'c')",
      "orvel> ('x', 1, 2, 3, 4, 5, 6, 7, 8, 9)", "orvel> "},
     ""},
    {"a generic set builder from an earlier entry is judged at each use",
     {"let count xs = Set.len (Set.ofList xs)", "count [1, 1]", "count [[1]]", "count [\"a\"]"},
     {"orvel> count : (List 'a) -> int", "orvel> 1", "orvel> orvel> 1", "orvel> "},
     "error: type List int cannot be a `Set` element: it holds List int, which Python cannot "
     "hash\n --> 1:1\n",
     true},
    {"a re-definition leaves the earlier definitions' meaning alone",
     {"let f x = x + 1", "let g x = f x * 2", "let f x = x + 100", "g 1",
      "let f s = String.concat s \"!\"", "g 1", "f \"a\""},
     {"orvel> f : int -> int", "orvel> g : int -> int", "orvel> f : int -> int", "orvel> 4",
      "orvel> f : string -> string", "orvel> 4", "orvel> a!", "orvel> "},
     ""},
    {"values show with their source names; a try entry is shown whole",
     {"None", "[Some None]", "try 1 / 0", "let z = 0", "[z, 1.5]", "print f\"{None}\""},
     {"orvel> None", "orvel> [Some(None)]",
      "orvel> Error(Exception(errorKind='ZeroDivisionError', errorMessage='division by zero'))",
      "orvel> z : int", "orvel> [0.0, 1.5]", "orvel> None", "orvel> "},
     ""},
    {"a block that captures a name and then binds it again",
     {"let v = 6", ":{", "let k u = v", "let v = 7", ":}", "k ()", "v", "let v = v + 1", "k ()",
      "v"},
     {"orvel> v : int", "orvel> ...... ...... ...... k : 'a -> int", "v : int", "orvel> 6",
      "orvel> 7", "orvel> v : int", "orvel> 6", "orvel> 8", "orvel> "},
     ""},
    {"a recursive function bound again calls itself, not the earlier one",
     {"let fact n = if n <= 1 then 1 else n * fact (n - 1)", "let twice n = fact n * 2",
      "let fact n = if n <= 1 then 1 else n + fact (n - 1)", "fact 4", "twice 4"},
     {"orvel> fact : int -> int", "orvel> twice : int -> int", "orvel> fact : int -> int",
      "orvel> 10", "orvel> 48", "orvel> "},
     ""},
    {"a lambda bound again sees the earlier binding in its body",
     {"let h = fun x -> x + 1", "let h = fun x -> h x * 10", "h 1"},
     {"orvel> h : int -> int", "orvel> h : int -> int", "orvel> 20", "orvel> "},
     ""},
    {"a pair of functions that call each other reaches the new binding of a name, as checked",
     {"let g s = String.concat s \"!\"",
      ":{", "let f x = if x == 0 then 0 else g (x - 1)", "let g x = f x", ":}", "f 5", "g \"a\""},
     {"orvel> g : string -> string", "orvel> ...... ...... ...... f : int -> int", "g : int -> int",
      "orvel> 0", "orvel> orvel> "},
     "error:",
     true},
    {"a variable bound again and assigned through brackets",
     {"let mut x = 1", "let mut x = 3", "(x) <- 5", "x"},
     {"orvel> x : int", "orvel> x : int", "orvel> orvel> 5", "orvel> "},
     ""},
    {"a user's print is never used to show a value",
     {"let print x = x + 1", "5", "\"hello\"", "print 2", "[print 1]"},
     {"orvel> print : int -> int", "orvel> 5", "orvel> hello", "orvel> 3", "orvel> [2]",
      "orvel> "},
     ""},
    {"a block that ends in an expression shows its value, in brackets too",
     {":{", "let z = 5", "z * 2", ":}", "z", ":{", "let y = 3", "(y + 1)", ":}", ":{",
      "let y2 = 4", "(", "    (y2 * 2))", ":}", "((y))", ":{", "let y3 = 5", "(  # ( inner",
      "  y3 * 3", ")", ":}"},
     {"orvel> ...... ...... ...... z : int", "10", "orvel> 5",
      "orvel> ...... ...... ...... y : int", "4", "orvel> ...... ...... ...... ...... y2 : int",
      "8", "orvel> 3", "orvel> ...... ...... ...... ...... ...... y3 : int", "15", "orvel> "},
     ""},
    {"definitions that only the block's expression fixes the types of check with it",
     {":{", "let xs = [1, 2]", "let noisy v =", "    print \"shown\"", "    v",
      "let back = Decode.decodeString Decode.auto (Encode.auto xs)",
      "Result.map (fun m -> m == noisy xs) back", ":}", "back", ":{",
      "let c = Decode.decodeString Decode.auto \"[1]\"", "let bad = 1 + \"s\"",
      "Result.map (fun m -> m == [1]) c", ":}"},
     {"orvel> ...... ...... ...... ...... ...... ...... ...... xs : List int",
      "noisy : 'a ->{io} 'a", "back : Result (List int) Exception", "shown", "Ok(True)",
      "orvel> Ok([1, 2])", "orvel> ...... ...... ...... ...... orvel> "},
     "error: `+` is numeric and does not concatenate strings — use `String.concat a b`\n"
     " --> 2:15\n"
     "  |\n"
     "2 | let bad = 1 + \"s\"\n"
     "  |               ^^^\n"
     "error: cannot tell what `Decode.auto` decodes into here",
     true},
    {"diagnostics count the entry's lines only",
     {"let a = 1", "let b = 2", "a + \"s\"", ":{", "let c = 3", "c + \"s\"", ":}", ":t b + \"s\""},
     {"orvel> a : int", "orvel> b : int", "orvel> orvel> ...... ...... ...... c : int",
      "orvel> orvel> "},
     "error: `+` is numeric and does not concatenate strings — use `String.concat a b`\n"
     " --> 1:5\n  |\n1 | a + \"s\"\n  |     ^^^\n"
     "error: `+` is numeric and does not concatenate strings — use `String.concat a b`\n"
     " --> 2:5\n  |\n2 | c + \"s\"\n  |     ^^^\n"
     "error: `+` is numeric and does not concatenate strings — use `String.concat a b`\n"
     " --> 1:5\n  |\n1 | b + \"s\"\n  |     ^^^\n"},
    {"a line that is not valid UTF-8 costs that entry only",
     {"let a = 1", "\"caf\xe9\"", ":{", "let b = 2", "\"caf\xe9\"", ":}", "a"},
     {"orvel> a : int", "orvel> orvel> ...... ...... ...... orvel> 1", "orvel> "},
     "input error: input is not valid UTF-8\ninput error: input is not valid UTF-8\n"},
    {"ints of any number of digits convert to and from text",
     {"let big = List.fold (fun acc _ -> acc * 10) 1 (List.range 0 5000)",
      "String.len (String.fromInt big)", "String.toInt f\"{big}\" == Some big"},
     {"orvel> big : int", "orvel> 5001", "orvel> True", "orvel> "},
     ""},
    {"recursion and values as deep as the data",
     {"let down n = if n == 0 then 0 else 1 + down (n - 1)", "down 100000",
      "type Chain = Link int Chain | End",
      ":{", "let chain n =", "    let go i acc = if i == 0 then acc else go (i - 1) (Link i acc)",
      "    go n End", ":}", "(chain 100000 == chain 100000, String.len f\"{chain 100000}\")"},
     {"orvel> down : int -> int", "orvel> 100000",
      "orvel> orvel> ...... ...... ...... ...... chain : int -> Chain",
      "orvel> (True, 1288898)", "orvel> "},
     ""},
    {"recursion through a library function's callback, and a value nested through maps",
     {"type Tree = Node (List Tree)", ":{",
      "let build n = if n == 0 then Node [] else Node [build (n - 1)]", "let depth d t =",
      "    match t:", "        case Node kids: List.fold max d (List.map (depth (d + 1)) kids)",
      ":}", "depth 0 (build 100000)", "type Dict = Dict (Map string Dict) | Stop", ":{",
      "let dict n =",
      "    let go i acc = if i == 0 then acc else go (i - 1) (Dict (Map.ofList [(\"k\", acc)]))",
      "    go n Stop", ":}",
      "(dict 100000 == dict 100000, dict 100000 == dict 99999, String.len f\"{dict 100000}\", "
      "dict 2)"},
     {"orvel> orvel> ...... ...... ...... ...... ...... build : int -> Tree",
      "depth : int -> Tree -> int", "orvel> 100000",
      "orvel> orvel> ...... ...... ...... ...... dict : int -> Dict",
      "orvel> (True, False, 1300004, Dict({'k': Dict({'k': Stop})}))", "orvel> "},
     ""},
    {"a sequence that hands on its rest 100,000 times",
     {":{", "let count n =", "    if n == 0 then Seq.empty", "    else", "        seq {",
      "            yield n", "            yield! count (n - 1)", "        }", ":}",
      "(Seq.len (count 100000), Seq.toList (Seq.drop 99998 (count 100000)))"},
     {"orvel> ...... ...... ...... ...... ...... ...... ...... ...... count : int -> Seq int",
      "orvel> (100000, [2, 1])", "orvel> "},
     ""},
    {"JSON of values as deep as the data, and deeper input refused",
     {"type Chain = Link int Chain | End", ":{", "let chain n =",
      "    let go i acc = if i == 0 then acc else go (i - 1) (Link i acc)", "    go n End", ":}",
      "let same c = c == chain 10000",
      "Result.map same (Decode.decodeString Decode.auto (Encode.auto (chain 10000)))",
      "Result.map same (Decode.decodeString Decode.auto "
      "(String.concat (String.repeat 100000 \"[\") (String.repeat 100000 \"]\")))"},
     {"orvel> orvel> ...... ...... ...... ...... chain : int -> Chain",
      "orvel> same : Chain -> bool", "orvel> Ok(True)",
      "orvel> Error(Exception(errorKind='ValueError', errorMessage='JSON nested too deeply: more "
      "than 50000 levels'))",
      "orvel> "},
     ""},
    {"a type declared again leaves no value of the old one: its constructors' values",
     {"type Color = | Red | Green", "type Color = | Blue | Red", ":{", "let isRed c =",
      "    match c:", "        case Red: true", "        case _: false", ":}", "isRed Red"},
     {"orvel> orvel> orvel> ...... ...... ...... ...... ...... isRed : Color -> bool",
      "orvel> True", "orvel> "},
     ""},
    {"a type declared again leaves no value of the old one: values built and read before",
     {"type Shape = | Circle float | Square float", "let shapes = [Circle 1.0, Square 2.0]",
      "let firstOf xs = List.head xs", "let first = firstOf shapes", "let n = 7",
      "type Shape = | Tri float | Circle float | Square float", ":{", "let area s =",
      "    match s:", "        case Circle r: 3.0 * r * r", "        case Square a: a * a",
      "        case Tri b: b", ":}", "(List.map area shapes, Option.map area first, n)"},
     {"orvel> orvel> shapes : List Shape", "orvel> firstOf : (List 'a) -> Option 'a",
      "orvel> first : Option Shape", "orvel> n : int",
      "orvel> orvel> ...... ...... ...... ...... ...... ...... area : Shape -> float",
      "orvel> ([3.0, 4.0], Some(3.0), 7)", "orvel> "},
     "(declaring `Shape` again ran the definitions of `shapes`, `first` again)\n"},
    {"a type declared again says what ran again; plain values are kept",
     {"type Shape = | Circle float | Square float", "let mut current = Circle 1.0",
      "current <- Circle 5.0", ":{", "let radius s =", "    match s:", "        case Circle r: r",
      "        case _: 0.0", ":}", "let mut best = radius current", "best <- 42.0",
      "let shown = print (radius current)",
      "type Shape = | Circle float | Square float | Tri float", "(current, best)"},
     {"orvel> orvel> current : Shape",
      "orvel> orvel> ...... ...... ...... ...... ...... radius : Shape -> float",
      "orvel> best : float", "orvel> orvel> shown : unit", "5.0",
      "orvel> orvel> (Circle(1.0), 42.0)", "orvel> "},
     "(declaring `Shape` again ran the definitions of `current`, `radius` again)\n"
     "(declaring `Shape` again set `let mut` values back to their definitions: `current`)\n"},
    {"a type declared again loses only the definitions that fail to run again, and says so",
     {"type C = | Red | Green", "let mut d = 1", "let v = if 10 / d > 0.0 then Red else Green",
      "let w = [v]", "let u = Green", "let later = 99", "d <- 0", ":{",
      "type C = | Red | Green | Blue", "let z = Blue", ":}", "(later, u, z)", "v"},
     {"orvel> orvel> d : int", "orvel> v : C", "orvel> w : List C", "orvel> u : C",
      "orvel> later : int", "orvel> orvel> ...... ...... ...... z : C",
      "Traceback (most recent call last):", "...", "ZeroDivisionError: division by zero",
      "orvel> (99, Green, Blue)", "orvel> orvel> "},
     "(declaring `C` again could not run the definitions of `v` again: they are dropped)\n"
     "note: the earlier definition of `w` no longer checks and is dropped: unbound name `v`\n"
     "(declaring `C` again ran the definitions of `u` again)\n"
     "error: unbound name `v`\n --> 1:1\n  |\n1 | v\n  | ^\n"},
    {"a type declared again drops what used a name's dropped binding, and the binding it hid",
     {"type C = | Red | Green", "let mut d = 1", "let x = 5",
      "let x = if 10 / d > 0.0 then Red else Green", "let y = [x]", "d <- 0",
      "type C = | Green | Red", "1", "[Red]", "x"},
     {"orvel> orvel> d : int", "orvel> x : int", "orvel> x : C", "orvel> y : List C",
      "orvel> orvel> Traceback (most recent call last):", "...",
      "ZeroDivisionError: division by zero", "orvel> 1", "orvel> [Red]", "orvel> orvel> "},
     "(declaring `C` again could not run the definitions of `x` again: they are dropped)\n"
     "note: the earlier definition of `x` is dropped: the later definition of `x` that "
     "replaced it is dropped\n"
     "note: the earlier definition of `y` no longer checks and is dropped: unbound name `x`\n"
     "error: unbound name `x`\n --> 1:1\n  |\n1 | x\n  | ^\n"},
    {"a function bound again that no longer checks does not bring back the one it replaced",
     {"type Shape = | Circle float | Square float", ":{", "let area s =", "    match s:",
      "        case Circle r: r", "        case _: 0.0", ":}", ":{", "let area s =",
      "    match s:", "        case Square a: a * a", "        case _: 0.0", ":}",
      "let total = List.sumBy area [Circle 1.0]", "type Shape = | Circle float | Rect float float",
      "Rect 1.0 2.0", "area (Circle 1.0)"},
     {"orvel> orvel> ...... ...... ...... ...... ...... area : Shape -> float",
      "orvel> ...... ...... ...... ...... ...... area : Shape -> float", "orvel> total : float",
      "orvel> orvel> Rect(1.0, 2.0)", "orvel> orvel> "},
     "note: the earlier definition of `area` no longer checks and is dropped: unknown "
     "constructor `Square`\n"
     "note: the earlier definition of `area` is dropped: the later definition of `area` that "
     "replaced it is dropped\n"
     "note: the earlier definition of `total` no longer checks and is dropped: unbound name "
     "`area`\n"
     "error: unbound name `area`\n --> 1:1\n  |\n1 | area (Circle 1.0)\n  | ^^^^\n"},
    {"a type declared again sets back a `let mut` whose closure may hold its old values",
     {"type C = | Red int | Green", "let same a _ = a == Red 1",
      "let mut check = fun _ -> false", "check <- same (Red 1)", "check ()",
      "type C = | Green | Red int", "check ()"},
     {"orvel> orvel> same : C -> 'a -> bool", "orvel> check : 'a -> bool", "orvel> orvel> True",
      "orvel> orvel> False", "orvel> "},
     "(declaring `C` again ran the definitions of `same`, `check` again)\n"
     "(declaring `C` again set `let mut` values back to their definitions: `check`)\n"},
    {"a type declared again stays when a definition entered with it fails",
     {"type C = | Red | Green", "let v = Red", ":{", "let z = 1 / 0",
      "type C = | Red | Green | Blue", ":}", "(v, Blue)", "z"},
     {"orvel> orvel> v : C", "orvel> ...... ...... ...... z : float",
      "Traceback (most recent call last):", "...", "ZeroDivisionError: division by zero",
      "orvel> (Red, Blue)", "orvel> orvel> "},
     "(declaring `C` again ran the definitions of `v` again)\n"
     "(the definitions of `z` did not run to their end: they are not kept)\n"
     "error: unbound name `z`\n --> 1:1\n  |\n1 | z\n  | ^\n"},
    {"a type declared again keeps a module's plain values, and says what it ran again",
     {"type C = | Red | Green", ":{", "module M =", "    let mut hits = 0",
      "    let mut cur = Green", "    let tag c =", "        hits <- hits + 1",
      "        cur <- c", "        match c:", "            case Red: 1",
      "            case _: 2", "    let first = Red", ":}", "M.tag Red", "M.tag Green",
      "type C = | Red | Green | Blue", "(M.hits, M.cur, M.first, M.tag Blue, M.hits)"},
     {"orvel> orvel> ...... ...... ...... ...... ...... ...... ...... ...... ...... ...... "
      "...... orvel> 1",
      "orvel> 2", "orvel> orvel> (2, Green, Red, 2, 3)", "orvel> "},
     "(declaring `C` again ran the definitions of `M.cur`, `M.tag`, `M.first` again)\n"
     "(declaring `C` again set `let mut` values back to their definitions: `M.cur`)\n"},
    {"a type declared again runs no statement again",
     {"type C = | Red | Green", "let mut n = 0", "let mut m = Green", ":{", "let bump c =",
      "    n <- n + 1", "    match c:", "        case Red: Green", "        case _: Red", ":}",
      ":{", "bump Red", "m <- Red", "print (bump Green)", "let z = 1", ":}", "(n, m)",
      "type C = | Red | Green | Blue", "type C = | Red | Green", "(n, m)"},
     {"orvel> orvel> n : int", "orvel> m : C",
      "orvel> ...... ...... ...... ...... ...... ...... bump : C ->{io} C",
      "orvel> ...... ...... ...... ...... ...... z : int", "Red", "orvel> (2, Red)",
      "orvel> orvel> orvel> (2, Green)", "orvel> "},
     "(declaring `C` again ran the definitions of `m`, `bump` again)\n"
     "(declaring `C` again set `let mut` values back to their definitions: `m`)\n"
     "(declaring `C` again ran the definitions of `m`, `bump` again)\n"
     "(declaring `C` again set `let mut` values back to their definitions: `m`)\n"},
    {"a type declared again as it was keeps its values and runs nothing again",
     {"type T = | A | B", "let a = print \"made\"", "let t = A", "type T = | A | B", "t == A"},
     {"orvel> orvel> a : unit", "made", "orvel> t : T", "orvel> orvel> True", "orvel> "},
     ""},
    {"a type declared back to an earlier form runs its class again",
     {"type C = | A | B", "type C = | B | A", "type C = | A | B", "(A < B, [B, A] |> List.sort)",
      "type R = { a: int, b: int }", "type R = { a: int }", "type R = { a: int, b: int }",
      "(R { a = 1, b = 2 }).b"},
     {"orvel> orvel> orvel> orvel> (True, [A, B])", "orvel> orvel> orvel> orvel> 2", "orvel> "},
     ""},
    {"a module declared again runs what used it against the new one",
     {":{", "module M =", "    let x = 1", ":}", "let u = M.x + 1", "let w = u * 10", ":{",
      "module M =", "    let x = 5", ":}", "(u, w)", ":{", "module M =", "    let y = 2", ":}",
      "M.y", "u"},
     {"orvel> ...... ...... ...... orvel> u : int", "orvel> w : int",
      "orvel> ...... ...... ...... orvel> (6, 60)", "orvel> ...... ...... ...... orvel> 2",
      "orvel> orvel> "},
     "(declaring module `M` again ran the definitions of `u`, `w` again)\n"
     "note: the earlier definition of `u` no longer checks and is dropped: `x` is not a member "
     "of `M` (did you mean `M.y`?)\n"
     "note: the earlier definition of `w` no longer checks and is dropped: unbound name `u`\n"
     "error: unbound name `u`\n --> 1:1\n  |\n1 | u\n  | ^\n"},
    {"a number kind that a later entry would fix is refused, not shown as it ran",
     {"let mk _ = 7", "let h = mk 0", "print (Format.fixed 2 h, String.fromFloat h, Encode.auto h, h)",
      "h", ":{", "let h2 = mk 0", "(Format.fixed 2 h2, String.fromFloat h2, Encode.auto h2, h2)",
      ":}", "h2"},
     {"orvel> mk : 'a -> int", "orvel> h : int", "orvel> orvel> 7",
      "orvel> ...... ...... ...... h2 : float", "('7.00', '7.0', '7.0', 7.0)", "orvel> 7.0",
      "orvel> "},
     "error: `h` was computed with an int when entered",
     true},
    {"a loop whose output is closed ends",
     {"1 + 1"},
     {"orvel> 2", "orvel> 2"},
     "",
     false,
     3},
    {"a program that prints without end stops with the loop when the output is closed",
     {":{", "let spin n =", "    print n", "    spin (n + 1)", ":}", "spin 0"},
     {"orvel> ...... ...... ...... ...... spin : int ->{io} 'a", "orvel> 0"},
     "",
     false,
     3},
    {"an error shows the program's frames only, an interrupt included",
     {"let f x = 10 / x", "f 0", "extern kill : int -> int -> unit = os.kill",
      "extern getpid : unit -> int = os.getpid", "kill (getpid ()) 2", "f 5"},
     {"orvel> f : int<'a> -> float<1/'a>", "orvel> Traceback (most recent call last):",
      "  File \"<string>\", line 1, in <module>", "  File \"<string>\", line 2, in f",
      "ZeroDivisionError: division by zero",
      "orvel> orvel> orvel> Traceback (most recent call last):",
      "  File \"<string>\", line 1, in <module>", "KeyboardInterrupt", "orvel> 2.0", "orvel> "},
     ""},
    {"a definition replayed after a restart fails where it reads, not in the session's code",
     {"extern exitNow : int -> unit = os._exit", "let name = input \"who? \"", "bob",
      "exitNow 3", "name"},
     {"orvel> orvel> name : string",
      "who? orvel> orvel> who? Traceback (most recent call last):",
      "  File \"<string>\", line 1, in <module>", "  File \"<string>\", line 3, in _ov_input",
      "RuntimeError: standard input is not read again when definitions are replayed",
      "orvel> "},
     "python worker error: unexpected end of file\n"
     "(python worker restarted — definitions re-executed to rebuild state)\n"
     "(could not re-execute the definitions of `name` in the new worker: they are dropped)\n"},
    {"a Ctrl-C while the worker starts is held back: the entry runs and is kept",
     {"let x = 5", "x"},
     {"orvel> x : int", "orvel> 5", "orvel> "},
     "",
     false,
     0,
     "import os, signal\n"
     "os.kill(os.getppid(), signal.SIGINT)\n"
     "os.kill(os.getpid(), signal.SIGINT)\n"},
    {"an import is refused at once",
     {"import Utils", "let x = 1", "x"},
     {"orvel> orvel> x : int", "orvel> 1", "orvel> "},
     "error: `import Utils` is not available in a session",
     true},
};

// The parameter is the Python version as text, such as 3.12. The fixture holds no state; each test
// makes its own directory of interpreter links from the parameter, so the tests do not depend on
// the order in which they run.
class ReplSessions : public testing::TestWithParam<const char*> {};

// Runs each TEST_P of this fixture once for each version in the list. No name generator is given,
// so gtest numbers the instances by position, as in `Versions/ReplSessions.Table/0`; the number is
// an index into kVersions, not a version.
INSTANTIATE_TEST_SUITE_P(Versions, ReplSessions, testing::ValuesIn(repl_testing::kVersions));

// Runs the rows one after another, each in a new `orvel repl` process. Most checks are EXPECT, so
// a row that fails does not keep the later ones from running; only a wrong banner ends the test,
// since without it the rest of the output cannot be lined up with the row.
TEST_P(ReplSessions, Table) {
  // One directory of links serves all rows, so it is made before the loop and must stay until the
  // last process has ended. When the version is not installed, the constructor records a failure
  // and returns without stopping the test; that failure is then the first one to read, ahead of
  // those from the rows.
  const repl_testing::PythonOnPath python(GetParam());
  // Rows share nothing but the interpreter links: definitions, worker and any start-up directory
  // belong to a single pass. A row can therefore be added, moved or taken out without a change to
  // the others, and its input must enter all the definitions it uses.
  for (const SessionCase& session : kSessions) {
    // A copy of the row's text and not a view of it, because the endless form below strips its
    // last newline and then empties it.
    std::string input = repl_testing::join_lines(session.input);
    std::vector<std::string> argv = {testing_support::orvel_binary(), "repl"};
    // The endless form, for rows that check what happens when the reader of the output goes away.
    // The banner is counted in `lines_read`: with 3, the row on `1 + 1` sees the banner and two
    // answers, which is why its `out` has two lines. If the last newline were kept, `yes` would
    // send a blank line after each copy, and the second answer would read `orvel> orvel> 2`.
    // Removing it needs a row with at least one input line.
    if (session.lines_read > 0) {
      input.pop_back();  // `yes` ends each copy with a newline
      // After the script, `bash -c` takes its arguments as $0, $1 and $2: here the binary, the
      // input and the line count. Passed this way and quoted, the input's own quotes and newlines
      // reach `yes` unchanged. When `head` has its lines it exits and the loop's output pipe
      // closes. A pipeline normally reports its last command, so the script exits with entry 1 of
      // PIPESTATUS, that of `timeout`: the loop's own status, or 124 when the loop was still
      // running after 120 seconds. PIPESTATUS is an array of bash, so plain `sh` would not do.
      argv = {"/bin/bash", "-c",
              "yes \"$1\" 2>/dev/null | timeout 120 \"$0\" repl | head -n \"$2\"; "
              "exit ${PIPESTATUS[1]}",
              testing_support::orvel_binary(), input, std::to_string(session.lines_read)};
      // The text has been copied into `argv` and reaches the loop through `yes`, so the shell
      // itself is given nothing to read. This has to come after `argv` is built, or `yes` would be
      // handed an empty argument.
      input.clear();
    }
    // The links come first on this PATH, so both `python` and `python3` lead to the version under
    // test and not to the system's own. The system directories behind them are needed as well: the
    // endless form finds `yes`, `timeout` and `head` there.
    std::vector<std::string> env = {python.path_entry()};
    // Declared outside the `if`, so that the directory lasts until the process below has finished;
    // inside it, the object would be gone before the worker starts. As an optional it is made only
    // for rows that need it, and anew for each of them.
    std::optional<testing_support::ScratchDir> site;
    if (session.at_start_up != nullptr) {
      site.emplace("orvel_repl_site");
      // At start-up Python's `site` module imports `sitecustomize` when it can find one, ahead of
      // the code the interpreter was started to run. The Ctrl-C row uses this to hit a moment that
      // no timing from outside could hit reliably: the module sends SIGINT to the parent process
      // and then to its own, while the interpreter is still starting. The row then expects `x` to
      // be defined and to show 5, as if nothing had happened.
      site->write("sitecustomize.py", session.at_start_up);
      // PYTHONPATH directories are searched before the standard library and the installed
      // packages, so this module is found ahead of a `sitecustomize` that the system may have.
      env.push_back("PYTHONPATH=" + site->path().string());
    }
    const testing_support::ProcessResult run = testing_support::run_process(argv, input, env);
    // An entry that fails is not a failure of the loop: rows with type errors, tracebacks, a
    // refused import or a worker that has exited expect 0 too. For the endless form this is the
    // status the script picked out, so the loop must end in the ordinary way: if SIGPIPE killed
    // it, the value would be 128 + 13 = 141, and at the time limit it would be 124.
    EXPECT_EQ(run.status, 0) << session.name;
    // Checked here once for all rows, so that `out` can begin with the first prompt. The endless
    // form prints it too, as the first line that `head` lets through.
    const std::string banner = "Orvel REPL — :help for commands, :quit to exit.\n";
    // With an output shorter than the banner, `substr(0, n)` gives what there is and the
    // comparison fails. It has to be an ASSERT: the next check cuts the text at the banner's
    // length, and `substr` throws when that position lies beyond the end.
    ASSERT_EQ(run.out.substr(0, banner.size()), banner) << session.name << "\n" << run.out;
    // The output is compared line by line, and a missing newline at the very end makes no
    // difference, because split_lines gives the same lines either way. Spaces do count: the
    // closing prompt is `orvel> ` with its trailing space. Where a row has `...` between a
    // traceback's heading and its last line, the frames in between may be of any number, also
    // none.
    EXPECT_TRUE(matches(run.out.substr(banner.size()), session.out)) << session.name;
    if (session.err_part) {
      // The whole of standard error is added to the message, because a failed search, unlike the
      // comparison below, would not show what was written instead.
      EXPECT_NE(run.err.find(session.err), std::string::npos) << session.name << "\n" << run.err;
    } else {
      // Nothing beyond the expected text may appear, so a stray warning from the worker or a note
      // given twice fails the row as surely as a missing one.
      EXPECT_EQ(run.err, session.err) << session.name;
    }
  }
}

// Modules in the directory where the loop starts that are named like the
// standard ones the worker and the compiled code import are never imported;
// the user's own helpers there are, as `run` imports those beside a program.
TEST_P(ReplSessions, ModulesOfTheStartingDirectoryHideNothing) {
  const repl_testing::PythonOnPath python(GetParam());
  // The version is part of the directory's name, which keeps the directories of the two instances
  // apart by name.
  const testing_support::ScratchDir dir("orvel_repl_cwd_" + std::string(GetParam()));
  // Importing any of these files raises an error, so a lookup that reached the starting directory
  // first could not pass unnoticed: the entries below would fail or the worker would not come up.
  // A standard module that the worker or the compiled code comes to import belongs in this list
  // too.
  for (const char* name : {"signal.py", "json.py", "dataclasses.py", "io.py", "traceback.py"}) {
    dir.write(name, "raise SystemExit('the user\'s " + std::string(name) + " was imported')\n");
  }
  // The counterpart to the files above: this name is not a standard module's, so it must be found
  // in the starting directory. Without it the test would also pass if that directory were left out
  // of the search altogether.
  dir.write("helper.py", "value = 42\n");
  // `Encode.auto` produces JSON text and the record type becomes a class, so the first three
  // entries exercise the compiled code's own imports. The two `extern import` entries then ask by
  // name for one module of each kind: `helper` has to be the user's, while `json` has to be the
  // standard one even though a `json.py` lies beside it.
  const std::vector<std::string> input = {
      "Encode.auto [1, 2]", "type R = { r: int }", "(R { r = 2 }).r", "let x = 3", "x",
      "extern import helper", "extern hv : int = helper.value", "extern import json",
      "extern dumps : int -> string = json.dumps", "(hv, dumps 5)"};
  // The shell changes to the directory and then replaces itself with the loop, so the status is
  // the loop's own; if `cd` fails, the loop is not started and the status is not 0. The directory
  // arrives as $0 and the binary as $1, quoted so that spaces in a path do no harm. The binary is
  // started after the change of directory, so its path has to be valid from there as well.
  const testing_support::ProcessResult run = testing_support::run_process(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" repl", dir.path().string(),
       testing_support::orvel_binary()},
      repl_testing::join_lines(input), {python.path_entry()});
  EXPECT_EQ(run.status, 0);
  // No `...` or partial match here: a traceback from an import of the wrong file would be written
  // to one of the two streams, and both are compared in full.
  EXPECT_EQ(run.err, "");
  // The whole output is matched, so the banner stands as the first line instead of being cut off
  // as in the table. The type declaration shows nothing, which gives two prompts before the 2. The
  // four `extern` entries are silent as well, so five prompts precede the tuple. In it 42 is the
  // helper's int, and '5' is in quotes because `json.dumps` returns a string.
  EXPECT_TRUE(matches(run.out, {"Orvel REPL — :help for commands, :quit to exit.",
                                "orvel> [1, 2]", "orvel> orvel> 2", "orvel> x : int",
                                "orvel> 3", "orvel> orvel> orvel> orvel> orvel> (42, '5')",
                                "orvel> "}));
}

}  // namespace
