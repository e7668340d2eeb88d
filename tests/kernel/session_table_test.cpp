// `orvel kernel-engine` end to end: a table of sessions (cells, then the
// transcript of a front end that executes every reply's Python in one
// namespace), each run with a 3.12 and a 3.11 front end; and SIGINT to an idle
// engine.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../repl/session_table.h"
#include "frames.h"
#include "testlib/process.h"
#include "testlib/python.h"

namespace {

using kernel_testing::frame;
using repl_testing::matches;

// One session: a fresh front end and engine play its cells in order. A row's cells therefore
// depend on the cells before them in the same row, and on nothing in other rows.
struct KernelCase {
  // Printed with a failed check. All the rows run inside one test, so this is what tells which
  // session broke.
  const char* name;
  std::vector<std::string> cells;
  // The output of the whole session, one string per line, where "..." stands for any lines. Each
  // row spells out its own closing "exit 0". A reply text without a final newline runs into the
  // next status, which is why entries such as "a : int[error]" are single lines.
  std::vector<std::string> transcript;
};

// The large numbers can be worked out. `chain 100000` prints as nested `Link(i, ...)`: 8
// characters a level besides the digits make 800000, the digits of 1 to 100000 make 488895, and
// `End` makes 3, in all 1288898. `dict 100000` takes 13 characters a level plus 4 for `Stop`, so
// 1300004. In the first row the second `let y = x + 1` has the same text as the first but must be
// handed out again, because `x` is 10 by then and `y` has to show 11.
const std::vector<KernelCase> kSessions = {
    {"re-entered definitions are handed out again",
     {"let x = 1", "let y = x + 1", "let x = 10", "let y = x + 1", "y", "let v = 1", "let v = 2",
      "let v = 1", "v"},
     {"[ok]", "x : int", "[ok]", "y : int", "[ok]", "x : int", "[ok]", "y : int", "[ok]", "11",
      "[ok]", "v : int", "[ok]", "v : int", "[ok]", "v : int", "[ok]", "1", "exit 0"}},
    {"an unchanged earlier definition is handed out once",
     {"let p = print \"once\"", "let q = 2", "q", "let p = print \"twice\"\nq"},
     {"[ok]", "p : unit", "once", "[ok]", "q : int", "[ok]", "2", "[ok]", "p : unit", "twice", "2",
      "exit 0"}},
    {"values keep comparing across cells",
     {"let o = List.head [1]", "o == Some 1", "Some 0 < Some 2", "o == Some 1", "type C = P | Q",
      "let a = P", "a < Q"},
     {"[ok]", "o : Option int", "[ok]", "True", "[ok]", "True", "[ok]", "True", "[ok]", "[ok]",
      "a : C", "[ok]", "True", "exit 0"}},
    {"each name of a wide pattern binding is generic on its own, as a type query has it",
     {"let g a b c d e f h i j k = (a, b, c, d, e, f, h, i, j, k)",
      "let (p, q, r, s, t, u, v, w, z) = (g, g, g, g, g, g, g, g, g)",
      "p 1 \"a\" true 2.0 () 3 \"b\" false 4 \"c\""},
     {"[ok]", "...", "[ok]", "(1, 'a', True, 2.0, None, 3, 'b', False, 4, 'c')", "exit 0"}},
    {"a re-definition leaves the earlier definitions' meaning alone",
     {"let f x = x + 1", "let g x = f x * 2", "let f x = x + 100", "g 1",
      "let f s = String.concat s \"!\"\ng 1", "let v = 6", "let k u = v\nlet v = 7\nk ()"},
     {"[ok]", "f : int -> int", "[ok]", "g : int -> int", "[ok]", "f : int -> int", "[ok]", "4",
      "[ok]", "f : string -> string", "4", "[ok]", "v : int", "[ok]", "k : 'a -> int",
      "v : int", "6", "exit 0"}},
    {"a user's print is never used to show a value",
     {"let print x = x + 1", "5", "\"hello\"", "print 2"},
     {"[ok]", "print : int -> int", "[ok]", "5", "[ok]", "hello", "[ok]", "3", "exit 0"}},
    {"diagnostics count the cell's lines only",
     {"let a = 1", "let b = 2", "a + \"s\"", "let c = 3\nc + \"s\""},
     {"[ok]", "a : int", "[ok]", "b : int", "[error]",
      "error: `+` is numeric and does not concatenate strings — use `String.concat a b`",
      " --> 1:5", "  |", "1 | a + \"s\"", "  |     ^^^", "[error]",
      "error: `+` is numeric and does not concatenate strings — use `String.concat a b`",
      " --> 2:5", "  |", "2 | c + \"s\"", "  |     ^^^", "exit 0"}},
    {"Python that both versions accept",
     {"let q = f\"{\"q\"}\"", "f\"<{q}>\""},
     {"[ok]", "q : string", "[ok]", "<q>", "exit 0"}},
    {"ints of any number of digits convert to and from text",
     {"let big = List.fold (fun acc _ -> acc * 10) 1 (List.range 0 5000)",
      "(String.len (String.fromInt big), String.toInt f\"{big}\" == Some big)"},
     {"[ok]", "big : int", "[ok]", "(5001, True)", "exit 0"}},
    {"recursion and values as deep as the data",
     {"let down n = if n == 0 then 0 else 1 + down (n - 1)\ndown 100000",
      "type Chain = Link int Chain | End\n"
      "let chain n =\n    let go i acc = if i == 0 then acc else go (i - 1) (Link i acc)\n    go n End\n"
      "(chain 100000 == chain 100000, String.len f\"{chain 100000}\")"},
     {"[ok]", "down : int -> int", "100000", "[ok]", "chain : int -> Chain",
      "(True, 1288898)", "exit 0"}},
    {"recursion through a library function's callback, and a value nested through maps",
     {"type Tree = Node (List Tree)\n"
      "let build n = if n == 0 then Node [] else Node [build (n - 1)]\n"
      "let depth d t =\n    match t:\n"
      "        case Node kids: List.fold max d (List.map (depth (d + 1)) kids)\n"
      "depth 0 (build 100000)",
      "type Dict = Dict (Map string Dict) | Stop\n"
      "let dict n =\n"
      "    let go i acc = if i == 0 then acc else go (i - 1) (Dict (Map.ofList [(\"k\", acc)]))\n"
      "    go n Stop\n"
      "(dict 100000 == dict 100000, dict 100000 == dict 99999, String.len f\"{dict 100000}\", "
      "dict 2)"},
     {"[ok]", "build : int -> Tree", "depth : int -> Tree -> int", "100000", "[ok]",
      "dict : int -> Dict", "(True, False, 1300004, Dict({'k': Dict({'k': Stop})}))", "exit 0"}},
    {"a sequence that hands on its rest 100,000 times",
     {"let count n =\n    if n == 0 then Seq.empty\n    else\n        seq {\n"
      "            yield n\n            yield! count (n - 1)\n        }",
      "(Seq.len (count 100000), Seq.toList (Seq.drop 99998 (count 100000)))"},
     {"[ok]", "count : int -> Seq int", "[ok]", "(100000, [2, 1])", "exit 0"}},
    {"JSON of values as deep as the data, and deeper input refused",
     {"type Chain = Link int Chain | End\n"
      "let chain n =\n    let go i acc = if i == 0 then acc else go (i - 1) (Link i acc)\n    go n End\n"
      "let same c = c == chain 10000",
      "Result.map same (Decode.decodeString Decode.auto (Encode.auto (chain 10000)))",
      "Result.map same (Decode.decodeString Decode.auto "
      "(String.concat (String.repeat 100000 \"[\") (String.repeat 100000 \"]\")))"},
     {"[ok]", "chain : int -> Chain", "same : Chain -> bool", "[ok]", "Ok(True)", "[ok]",
      "Error(Exception(errorKind='ValueError', errorMessage='JSON nested too deeply: more than "
      "50000 levels'))",
      "exit 0"}},
    {"a type cell run again with a new case leaves no value of the old type",
     {"type Shape = | Circle float | Square float",
      "let area s =\n    match s:\n        case Circle r: 3.0 * r * r\n        case Square a: a * a",
      "let shapes = [Circle 1.0, Square 2.0]\nlet biggest = List.head shapes\nlet n = 7",
      "type Shape = | Tri float | Circle float | Square float",
      "let area s =\n    match s:\n        case Circle r: 3.0 * r * r\n        case Square a: a * a\n"
      "        case Tri b: b",
      "(List.map area shapes, Option.map area biggest, n)"},
     {"[ok]", "[ok]", "area : Shape -> float", "[ok]", "shapes : List Shape",
      "biggest : Option Shape", "n : int", "[ok]", "...", "[ok]", "area : Shape -> float",
      "[ok]", "([3.0, 4.0], Some(3.0), 7)", "exit 0"}},
    {"a type declared again says what runs again; plain values are kept",
     {"type Shape = | Circle float | Square float\nlet mut current = Circle 1.0",
      "current <- Circle 5.0",
      "let radius s =\n    match s:\n        case Circle r: r\n        case _: 0.0\n"
      "let mut best = radius current\nlet shown = print (radius current)",
      "best <- 42.0", "type Shape = | Circle float | Square float | Tri float",
      "(current, best)"},
     {"[ok]", "current : Shape", "[ok]", "[ok]", "radius : Shape -> float", "best : float",
      "shown : unit", "5.0", "[ok]", "[ok]",
      "(declaring `Shape` again ran the definitions of `current`, `radius` again)",
      "(declaring `Shape` again set `let mut` values back to their definitions: `current`)",
      "[ok]", "(Circle(1.0), 42.0)", "exit 0"}},
    {"a type declared again loses only the definitions that fail to run again, and says so",
     {"type C = | Red | Green", "let mut d = 1",
      "let v = if 10 / d > 0.0 then Red else Green\nlet w = [v]\nlet u = Green\nlet later = 99",
      "d <- 0", "type C = | Red | Green | Blue\nlet z = Blue\n(later, z)", "(later, u, z)", "v"},
     {"[ok]", "[ok]", "d : int", "[ok]", "v : C", "w : List C", "u : C", "later : int", "[ok]",
      "[ok]", "z : C", "(declaring `C` again ran the definitions of `v`, `w`, `u` again)",
      "ZeroDivisionError",
      "(declaring `C` again could not run the definitions of `v` again: they are dropped)",
      "note: the earlier definition of `w` no longer checks and is dropped: unbound name `v`",
      "(99, Blue)", "[ok]", "(99, Green, Blue)", "[error]", "error: unbound name `v`",
      " --> 1:1", "  |", "1 | v", "  | ^", "exit 0"}},
    {"a type declared again drops what used a name's dropped binding, and the binding it hid",
     {"type C = | Red | Green", "let mut d = 1", "let x = 5",
      "let x = if 10 / d > 0.0 then Red else Green", "let y = [x]", "d <- 0",
      "type C = | Green | Red", "[Red]", "x"},
     {"[ok]", "[ok]", "d : int", "[ok]", "x : int", "[ok]", "x : C", "[ok]", "y : List C",
      "[ok]", "[ok]", "(declaring `C` again ran the definitions of `x`, `y` again)",
      "ZeroDivisionError",
      "(declaring `C` again could not run the definitions of `x` again: they are dropped)",
      "note: the earlier definition of `x` is dropped: the later definition of `x` that "
      "replaced it is dropped",
      "note: the earlier definition of `y` no longer checks and is dropped: unbound name `x`",
      "[ok]", "[Red]", "[error]", "error: unbound name `x`", " --> 1:1", "  |", "1 | x",
      "  | ^", "exit 0"}},
    {"a function bound again that no longer checks does not bring back the one it replaced",
     {"type Shape = | Circle float | Square float",
      "let area s =\n    match s:\n        case Circle r: r\n        case _: 0.0",
      "let area s =\n    match s:\n        case Square a: a * a\n        case _: 0.0",
      "let total = List.sumBy area [Circle 1.0]",
      "type Shape = | Circle float | Rect float float", "Rect 1.0 2.0", "area (Circle 1.0)"},
     {"[ok]", "[ok]", "area : Shape -> float", "[ok]", "area : Shape -> float", "[ok]",
      "total : float", "[ok]",
      "note: the earlier definition of `area` no longer checks and is dropped: unknown "
      "constructor `Square`",
      "note: the earlier definition of `area` is dropped: the later definition of `area` that "
      "replaced it is dropped",
      "note: the earlier definition of `total` no longer checks and is dropped: unbound name "
      "`area`",
      "[ok]", "Rect(1.0, 2.0)", "[error]", "error: unbound name `area`", " --> 1:1", "  |",
      "1 | area (Circle 1.0)", "  | ^^^^", "exit 0"}},
    {"a type declared again sets back a `let mut` whose closure may hold its old values",
     {"type C = | Red int | Green", "let same a _ = a == Red 1",
      "let mut check = fun _ -> false", "check <- same (Red 1)", "check ()",
      "type C = | Green | Red int", "check ()"},
     {"[ok]", "[ok]", "same : C -> 'a -> bool", "[ok]", "check : 'a -> bool", "[ok]", "[ok]",
      "True", "[ok]", "(declaring `C` again ran the definitions of `same`, `check` again)",
      "(declaring `C` again set `let mut` values back to their definitions: `check`)", "[ok]",
      "False", "exit 0"}},
    {"a type declared again runs no statement again, and keeps a module's plain values",
     {"type C = | Red | Green",
      "let mut n = 0\nlet mut m = Green\nlet bump c =\n    n <- n + 1\n    match c:\n"
      "        case Red: Green\n        case _: Red",
      "bump Red\nm <- Red\nprint (bump Green)\nlet z = 1", "(n, m)",
      "type C = | Red | Green | Blue", "(n, m)",
      "module M =\n    let mut hits = 0\n    let mut cur = Green\n    let tag c =\n"
      "        hits <- hits + 1\n        cur <- c\n        match c:\n"
      "            case Red: 1\n            case _: 2\n    let first = Red\nM.tag Red",
      "type C = | Red | Green", "(M.hits, M.cur, M.first)"},
     {"[ok]", "[ok]", "n : int", "m : C", "bump : C ->{io} C", "[ok]", "z : int", "Red", "[ok]",
      "(2, Red)", "[ok]", "(declaring `C` again ran the definitions of `m`, `bump` again)",
      "(declaring `C` again set `let mut` values back to their definitions: `m`)", "[ok]",
      "(2, Green)", "[ok]", "1", "[ok]",
      "(declaring `C` again ran the definitions of `m`, `bump`, `M.cur`, `M.tag`, `M.first` "
      "again)",
      "(declaring `C` again set `let mut` values back to their definitions: `m`, `M.cur`)",
      "[ok]", "(1, Green, Red)", "exit 0"}},
    {"a constructor's value is made again with its type",
     {"type Color = | Red | Green", "type Color = | Blue | Red",
      "let isRed c =\n    match c:\n        case Red: true\n        case _: false\nisRed Red"},
     {"[ok]", "[ok]", "[ok]", "isRed : Color -> bool", "True", "exit 0"}},
    {"a cell whose last expression is in brackets, comments among them",
     {"(1)", "let a = 2", "(a)", "(print \"hi\")", "((a + 1))", "let b = 3\n(\n    b + a)",
      "(\n  # note\n  2 * 3\n)", "let k = 2\n(  # ( inner\n  k * 3\n)",
      "let j = 4 # (\n# (\n(  # )\n  (j # )\n  ) * 3  # (\n)"},
     {"[ok]", "1", "[ok]", "a : int", "[ok]", "2", "[ok]", "hi", "[ok]", "3", "[ok]", "b : int",
      "5", "[ok]", "6", "[ok]", "k : int", "6", "[ok]", "j : int", "12", "exit 0"}},
    {"definitions that only the cell's expression fixes the types of check with it",
     {"let xs = [1, 2]\nlet noisy v =\n    print \"shown\"\n    v\n"
      "let back = Decode.decodeString Decode.auto (Encode.auto xs)\n"
      "Result.map (fun m -> m == noisy xs) back",
      "back", "print \"ran\"\nlet b = Decode.decodeString Decode.auto \"[1\"\nb",
      "let c = Decode.decodeString Decode.auto \"[1]\"\nlet bad = 1 + \"s\"\n"
      "Result.map (fun m -> m == [1]) c"},
     {"[ok]", "xs : List int", "noisy : 'a ->{io} 'a", "back : Result (List int) Exception",
      "shown", "Ok(True)", "[ok]", "Ok([1, 2])", "[error]",
      "error: cannot tell what `Decode.auto` decodes into here: its type is still open "
      "(`Decoder 'a`); use it where the decoded value's type is fixed, such as a `match` over "
      "the decoded record, a field access, or an argument to a function whose parameter type "
      "names it",
      " --> 2:29", "...", "[error]",
      "error: `+` is numeric and does not concatenate strings — use `String.concat a b`",
      " --> 2:15", "...", "exit 0"}},
    {"a failure report speaks of the last reply that handed out Python, by a line of it",
     {"let b = 2", "let h = 8", "h + \"s\"", "!failed 1", "!failed 1", "let c = 3",
      "!failed 0", "let d = 4", "!failed -1", "let e = 5", "!failed x1", "let f = 6",
      "!failed 2", "(b, c, d, e, f)", "let g = 7", "!failed", "g", "h"},
     {"[ok]", "b : int", "[ok]", "h : int", "[error]", "...", "[ok]",
      "(the definitions of `h` did not run to their end: they are not kept)", "[error]",
      "`failed` reports on the Python of the last reply that handed out Python, and that "
      "Python was reported on already[ok]",
      "c : int", "[error]",
      "`failed` takes the line (from 1 to 1) of the last reply's Python that raised, or nothing "
      "for the whole reply[ok]",
      "d : int", "[error]",
      "`failed` takes the line (from 1 to 1) of the last reply's Python that raised, or nothing "
      "for the whole reply[ok]",
      "e : int", "[error]",
      "`failed` takes the line (from 1 to 1) of the last reply's Python that raised, or nothing "
      "for the whole reply[ok]",
      "f : int", "[error]",
      "`failed` takes the line (from 1 to 1) of the last reply's Python that raised, or nothing "
      "for the whole reply[ok]",
      "(2, 3, 4, 5, 6)", "[ok]", "g : int", "[ok]",
      "(the definitions of `g` did not run to their end: they are not kept)", "[error]",
      "error: unbound name `g`", "...", "[error]", "error: unbound name `h`", "...", "exit 0"}},
    {"a type query or a refused cell between a reply and its failure report changes nothing",
     {"let a = 1", "let c = 2\nlet d = 3", "!type a", "1 + \"s\"", "!failed", "!failed", "a"},
     {"[ok]", "a : int", "[ok]", "c : int", "d : int", "[ok]", "a : int[error]", "...", "[ok]",
      "(the definitions of `c`, `d` did not run to their end: they are not kept)", "[error]",
      "`failed` reports on the Python of the last reply that handed out Python, and that "
      "Python was reported on already[ok]",
      "1", "exit 0"}},
    {"a type declared back to an earlier form runs its class again",
     {"type C = | A | B", "type C = | B | A", "type C = | A | B", "(A < B, [B, A] |> List.sort)",
      "type R = { a: int, b: int }", "type R = { a: int }",
      "type R = { a: int, b: int }\n(R { a = 1, b = 2 }).b"},
     {"[ok]", "[ok]", "[ok]", "[ok]", "(True, [A, B])", "[ok]", "[ok]", "[ok]", "2", "exit 0"}},
    {"a module declared again runs what used it against the new one",
     {"module M =\n    let x = 1", "let u = M.x + 1\nlet w = u * 10", "module M =\n    let x = 5",
      "(u, w)", "module M =\n    let y = 2\nM.y", "u"},
     {"[ok]", "[ok]", "u : int", "w : int", "[ok]",
      "(declaring module `M` again ran the definitions of `u`, `w` again)", "[ok]", "(6, 60)",
      "[ok]",
      "note: the earlier definition of `u` no longer checks and is dropped: `x` is not a member "
      "of `M` (did you mean `M.y`?)",
      "note: the earlier definition of `w` no longer checks and is dropped: unbound name `u`",
      "2", "[error]", "error: unbound name `u`", "...", "exit 0"}},
    {"a number kind that a later cell would fix is refused, not shown as it ran",
     {"let mk _ = 7\nlet h = mk 0",
      "print (Format.fixed 2 h, String.fromFloat h, Encode.auto h, h)", "h",
      "let h2 = mk 0\n(Format.fixed 2 h2, String.fromFloat h2, Encode.auto h2, h2)", "h2"},
     {"[ok]", "...", "h : int", "[error]", "...", "[ok]", "7", "[ok]", "h2 : float", "('7.00', '7.0', '7.0', 7.0)", "[ok]", "7.0",
      "exit 0"}},
    {"a module one of whose members fails keeps the members that ran, and says what went",
     {"module M =\n    let a = 1\n    let b = 10 / 0\n    let c = 3\nlet z = 4", "M.a + 1",
      "let d = 10 / 0\nlet e = M.a", "e"},
     {"[ok]", "z : int", "ZeroDivisionError",
      "(the definitions of `M.b`, `M.c`, `z` did not run to their end: they are not kept)",
      "[ok]", "2", "[ok]", "d : float", "e : int", "ZeroDivisionError",
      "(the definitions of `d`, `e` did not run to their end: they are not kept)", "[error]",
      "error: unbound name `e`", "...", "exit 0"}},
    {"an import is refused at once",
     {"import Utils", "1 + 1"},
     {"[error]",
      "error: `import Utils` is not available in a session — it has no module directory; enter "
      "the module's definitions, or run the project with `orvel run`",
      " --> 1:1", "  |", "1 | import Utils", "  | ^^^^^^^^^^^^[ok]", "2", "exit 0"}},
};

// The parameter is the Python version to look up. The fixture holds no state of its own, so each
// test finds its interpreter itself.
class KernelSessions : public testing::TestWithParam<const char*> {};

// A parameterized test runs only for the values it is instantiated with, so this line gives both
// tests below one run per entry of `kVersions`.
INSTANTIATE_TEST_SUITE_P(Versions, KernelSessions, testing::ValuesIn(repl_testing::kVersions));

// Runs the whole table under one Python version. The checks inside the loop are EXPECTs, so a row
// that fails does not keep the later rows from running; only a missing interpreter ends the test
// early.
TEST_P(KernelSessions, Table) {
  // This is empty when no such interpreter is found, so the assertion has to come before the
  // optional is dereferenced.
  const std::optional<std::string> python = testing_support::python_for(GetParam());
  ASSERT_TRUE(python.has_value()) << testing_support::python_missing_message(GetParam());
  // Built from the source directory, so the script is found whatever directory the tests are
  // started in.
  const std::string front_end = testing_support::source_dir() + "/tests/kernel/front_end.py";
  for (const KernelCase& session : kSessions) {
    // The order is fixed: interpreter, script, the engine binary for the script to start, then the
    // cells. The vector is made anew for each session, so no cell of the previous row is left in
    // it.
    std::vector<std::string> argv = {*python, front_end, testing_support::orvel_binary()};
    // One argument per cell keeps a cell of several lines whole without any separator between
    // cells.
    argv.insert(argv.end(), session.cells.begin(), session.cells.end());
    const testing_support::ProcessResult run = testing_support::run_process(argv);
    EXPECT_EQ(run.status, 0) << session.name << "\n" << run.err;
    // Stderr must stay empty even for rows whose Python raises: the front end puts the exception's
    // name, such as ZeroDivisionError, in the transcript on standard output.
    EXPECT_EQ(run.err, "") << session.name;
    EXPECT_TRUE(matches(run.out, session.transcript)) << session.name;
  }
}

// A front end started in a directory imports the Python helpers there, as
// `run` imports those beside a program, but never in place of a standard
// module.
TEST_P(KernelSessions, HelpersOfTheEnginesDirectoryAreImported) {
  const std::optional<std::string> python = testing_support::python_for(GetParam());
  ASSERT_TRUE(python.has_value()) << testing_support::python_missing_message(GetParam());
  // The version is part of the name, so the runs for two versions do not share a directory: "3.12"
  // gives `orvel_kernel_cwd_3.12`. The object has to live until the front end has finished, since
  // the files in it are imported during the run.
  const testing_support::ScratchDir dir("orvel_kernel_cwd_" + std::string(GetParam()));
  // The 42 comes back as the first half of the expected tuple, which shows that the import was
  // resolved in this directory.
  dir.write("helper.py", "value = 42\n");
  // A decoy that raises as soon as it is imported. If it were chosen over the standard `json`,
  // `dumps 5` could not give its result.
  dir.write("json.py", "raise SystemExit('the user\\'s json.py was imported')\n");
  const std::string front_end = testing_support::source_dir() + "/tests/kernel/front_end.py";
  // The arguments after the shell script become its `$0` to `$5`: the directory, the interpreter,
  // the front end, the engine and two cells, so a third cell would also need a `"$6"` in the
  // script. The quotes keep paths and multi-line cells whole. The `cd` sets the directory that the
  // processes inherit, and `exec` replaces the shell with Python. `-P` stops Python from putting
  // the script's own directory on the module path.
  const testing_support::ProcessResult run = testing_support::run_process(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -P \"$2\" \"$3\" \"$4\" \"$5\"",
       dir.path().string(), *python, front_end, testing_support::orvel_binary(),
       "extern import helper\nextern import json\nextern hv : int = helper.value",
       "extern dumps : int -> string = json.dumps\n(hv, dumps 5)"});
  // Because of the `exec`, this is the front end's own exit status, not that of a shell around it.
  EXPECT_EQ(run.status, 0) << run.err;
  // The first cell holds only imports and an `extern`, which add no type lines, so it shows a bare
  // "[ok]". `dumps 5` returns a string, hence the quotes around 5 inside the tuple.
  EXPECT_TRUE(matches(run.out, {"[ok]", "[ok]", "(42, '5')", "exit 0"}));
}

// Reads one reply (three frames) from `fd`; empty at the end of output.
std::string read_reply(int fd) {
  // Collects the raw bytes, headers included, so that the result can be compared directly with
  // `frame` calls joined together. If the output ends early, the frames completed so far are
  // returned.
  std::string bytes;
  // The three frames are, in order, the status, the text and the Python of a reply.
  for (int field = 0; field < 3; ++field) {
    // The header is read byte by byte until it has eight characters, so it does not matter how the
    // pipe splits the data. The read blocks until the engine writes or its end of the pipe closes.
    std::string header;
    char c = 0;
    while (header.size() < 8 && ::read(fd, &c, 1) == 1) header.push_back(c);
    // Fewer than eight characters means that the output ended or a read failed; the partial header
    // is dropped.
    if (header.size() < 8) return bytes;
    // `stoul` reads base 10 by default, so the leading zeros do not make the number octal:
    // "00000010" is ten bytes.
    size_t size = std::stoul(header);
    // Sized in advance because `read` writes straight into it. For a length of zero the loop below
    // does not run and the payload stays empty.
    std::string payload(size, '\0');
    size_t got = 0;
    // One `read` on a pipe may return less than was asked for, so this goes on from offset `got`
    // until the whole payload is there.
    while (got < size) {
      const ssize_t n = ::read(fd, payload.data() + got, size - got);
      // Zero is the end of output and a negative value an error. Both must be caught before the
      // cast below, which would turn -1 into a huge count.
      if (n <= 0) return bytes;
      got += static_cast<size_t>(n);
    }
    bytes += header + payload;
  }
  return bytes;
}

// `orvel kernel-engine` started with pipes on its standard input and output;
// `in[1]` writes to it and `out[0]` reads from it.
pid_t start_engine(int in[2], int out[2]) {
  // With O_CLOEXEC the four original descriptors close at exec, while the copies that `dup2` makes
  // on 0 and 1 stay open. Otherwise the engine would inherit `in[1]`, the write end of its own
  // input, and would never see that input end when the test closes its copy.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
  // Worked out before the fork, so that the child has nothing to do but redirect, exec and, if the
  // exec fails, leave through `_exit`, which skips the test program's own exit handlers and
  // buffers.
  const std::string binary = testing_support::orvel_binary();
  // Returns 0 in the child and the child's id in the parent. A failure gives -1, which is passed
  // on to the caller like a failed pipe.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(binary.c_str(), binary.c_str(), "kernel-engine", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // With the parent's copy of `out[1]` closed, the engine holds the last write end, so a read of
  // `out[0]` ends when the engine does instead of blocking. The caller now owns the process, which
  // it must wait for, and also `in[1]` and `out[0]`, which it must close.
  return pid;
}

// Sends the same request before and after the signal. The second reply shows that the engine went
// on serving, and closing its input then has to end it normally.
TEST(KernelSignals, SigintToAnIdleEngineDoesNotEndIt) {
  int in[2];
  int out[2];
  const pid_t pid = start_engine(in, out);
  // This must stop the test on -1, because `kill` with that id signals every process the user may
  // signal.
  ASSERT_GT(pid, 0);
  // On the wire this is `00000004eval` followed by `000000051 + 1`, 25 bytes in all.
  const std::string request = frame("eval") + frame("1 + 1");
  // The session's first reply also raises the recursion limit, lifts the
  // limit on an int's digits and puts the engine's directory on the module
  // path, once.
  const std::string reply = frame("ok") + frame("") + frame("print(1 + 1)\n");
  // Such a short request fits in the pipe's buffer, so a single write is expected to take all of
  // it.
  ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // Returns once the whole reply has arrived, so no request is being served when the signal is
  // sent.
  const std::string first = read_reply(out[0]);
  // Skips to the payload of the third frame: 10 bytes for the "ok" frame, 8 for the empty text and
  // 8 for the third header, 26 in all. `substr` throws if it starts past the end, so the offset is
  // capped at the length; a short reply then gives an empty string and the checks below fail with
  // the reply printed.
  const std::string python =
      first.substr(std::min(first.size(), frame("ok").size() + frame("").size() + 8));
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The settings have to come before the cell's code to apply to it, and the `hasattr` guard
  // lets the line run on a Python without that function.
  EXPECT_EQ(python.rfind("_ov_sys = __import__(\"sys\"); _ov_sys.setrecursionlimit(1000000); "
                         "hasattr(_ov_sys, \"set_int_max_str_digits\") and "
                         "_ov_sys.set_int_max_str_digits(0)\n",
                         0),
            0u)
      << first;
  // The engine is started without a change of directory, so its directory is the test's own
  // current path.
  EXPECT_NE(python.find("fsdecode(b\"" + std::filesystem::current_path().string() + "\")"),
            std::string::npos)
      << first;
  // The newline in front makes sure that the cell's code is a line of its own after the setup.
  EXPECT_TRUE(python.ends_with("\nprint(1 + 1)\n")) << first;
  // Idle, waiting for the next request.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // If the signal had ended the engine, the pipe would have no reader left and this exchange could
  // not succeed.
  ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // An exact comparison this time: the setup lines must not be sent again, and the text is empty
  // because the cell defines nothing.
  EXPECT_EQ(read_reply(out[0]), reply);
  ::close(in[1]);
  // The close above removed the last write end of the engine's input. That end of input is what
  // lets the engine finish; without it the wait below would block.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Tells a normal exit from death by a signal; the exit status below has a meaning only in the
  // first case.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(out[0]);
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  // A snapshot of direct children only: a grandchild has another parent id and is not listed.
  std::vector<pid_t> children;
  // On Linux, `/proc` has one directory per process, named by its id.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Skips entries that are not processes, such as `self` or `meminfo`.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this open; the line then cannot be read and the
    // entry is passed over.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The line reads: id, name in parentheses, state, parent id. The name may itself hold spaces
    // and parentheses, so only the last `)` surely ends it: in `42 (a) b) S 7` the rest is ` S 7`,
    // which gives state S and parent 7.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    // `>>` skips the blanks, and the one-letter state has to be read first to reach the parent id.
    if (rest >> state >> parent && parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

// The engine never runs Python, so a SIGKILL to it, with cells served, leaves
// no process of its own behind.
TEST(KernelSignals, SigkilledEngineLeavesNoProcess) {
  int in[2];
  int out[2];
  const pid_t pid = start_engine(in, out);
  ASSERT_GT(pid, 0);
  // The second cell uses `x` from the first, so the engine has kept state, and an import as well
  // as an expression to deal with, before its children are counted.
  for (const char* cell : {"let x = 1", "extern import json\nx + 1"}) {
    const std::string request = frame("eval") + frame(cell);
    ASSERT_EQ(::write(in[1], request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    // Any reply will do here. Waiting for it makes sure that the cell has been served before the
    // next step.
    EXPECT_NE(read_reply(out[0]), "");
  }
  // This has to come before the kill: once the engine is dead, a process it had started would get
  // a new parent and no longer be found under `pid`.
  EXPECT_EQ(children_of(pid), std::vector<pid_t>{});
  // `in[1]` is still open at this point, so the engine has not been told to finish and it is the
  // signal that ends it.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Confirms that the signal ended the engine, and that it had not already exited by itself.
  EXPECT_TRUE(WIFSIGNALED(status));
  ::close(in[1]);
  ::close(out[0]);
}

}  // namespace
