// Recursion 100,000 levels deep through the library's functions that call
// the user's function, and values nested 100,000 levels through maps, run
// the two ways a user runs a program under Python 3.12, 3.11 and 3.13 (where
// a call made from C counts against a C recursion limit of its own).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/runs_both_ways.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

// Checks that very deep recursion and very deeply nested values work on several Python versions,
// by running a small table of programs and comparing their whole output. The first program
// recurses through library callbacks, and most of its routes return the depth they reached, so a
// call lost on the way changes a number. The second builds nested maps, then compares, prints,
// encodes and decodes them. A test per Python version calls one shared runner, which finds the
// interpreter, writes and compiles each program in its own scratch directory, and then checks both
// ways of running it.
struct DepthCase {
  // Serves both as the label in failure messages and as the directory name under the scratch
  // directory, so it has to be usable as a single path component.
  const char* name;
  // Complete program text, written to main.orvel as it stands. The raw string keeps quotes,
  // backslashes and indentation unchanged, and indentation carries meaning in these programs.
  const char* source;
  // Exact standard output, final newline included, the same for every Python version. The large
  // lengths can be worked out by hand: a printed Dict level adds 13 characters, `Dict({'k': ` and
  // `})`, so 100,000 levels around the 4 of `Stop` give 1300004. Encoded as JSON, a level adds 37
  // characters and the innermost Stop takes 16, which gives 3700016. Changing a program's depth or
  // the print format means working these out again.
  const char* out;
};

// One program per table, each route one line, so that one process per Python
// checks them all.
const std::vector<DepthCase> kPrograms = {
    {"callbacks", R"orvel(## Each route recurses 100,000 levels through one library function that calls
## the user's function; each prints the depth it reached.
let listMap k = if k == 0 then 0 else 1 + List.sum (List.map listMap [k - 1])
let listSumBy k = if k == 0 then 0 else 1 + List.sumBy listSumBy [k - 1]
let listFold k = if k == 0 then 0 else List.fold (fun acc j -> acc + listFold j) 1 [k - 1]
let listExists k = k == 0 or List.exists listExists [k - 1]
let listForall k = k == 0 or List.forall listForall [k - 1]
let listFilter k = if k == 0 then 0 else 1 + List.sum (List.filter (fun j -> listFilter j == j) [k - 1])
let listSortBy k = if k == 0 then 0 else 1 + List.sum (List.sortBy listSortBy [k - 1])
let listFind k =
    if k == 0 then 0 else match List.find (fun j -> listFind j == j) [k - 1]:
        case Some j: j + 1
        case None: 0
let listMaxBy k =
    if k == 0 then 0 else match List.maxBy listMaxBy [k - 1]:
        case Some j: j + 1
        case None: 0
let listTakeWhile k = if k == 0 then 0 else 1 + List.sum (List.takeWhile (fun j -> listTakeWhile j == j) [k - 1])
let seqMap k = if k == 0 then 0 else 1 + List.sum (Seq.toList (Seq.map seqMap (Seq.ofList [k - 1])))
let seqSum k = if k == 0 then 0 else 1 + Seq.sum (Seq.map seqSum (Seq.ofList [k - 1]))
let seqFold k = if k == 0 then 0 else Seq.fold (fun acc j -> acc + seqFold j) 1 (Seq.ofList [k - 1])
let seqFilter k = if k == 0 then 0 else 1 + List.sum (Seq.toList (Seq.filter (fun j -> seqFilter j == j) (Seq.ofList [k - 1])))
let seqExists k = k == 0 or Seq.exists seqExists (Seq.ofList [k - 1])
let seqSumBy k = if k == 0 then 0 else 1 + Seq.sumBy seqSumBy (Seq.ofList [k - 1])
let seqHead k =
    if k == 0 then 0 else match Seq.head (Seq.map seqHead (Seq.ofList [k - 1])):
        case Some j: j + 1
        case None: 0
let seqZip k = if k == 0 then 0 else 1 + List.sum (List.map (fun p -> match p: case (a, _): a) (Seq.toList (Seq.zip (Seq.map seqZip (Seq.ofList [k - 1])) (Seq.ofList [0]))))
let setMap k = if k == 0 then 0 else 1 + List.sum (Set.toList (Set.map setMap (Set.ofList [k - 1])))
type Tree = Node (List Tree)
let build k = if k == 0 then Node [] else Node [build (k - 1)]
let depth d t =
    match t:
        case Node kids: List.fold max d (List.map (depth (d + 1)) kids)
let step f x = f x
let down k j = if j == 0 then k else step (down (k + 1)) (j - 1)
## `h k` applies a function of unknown arity: the partial application is made
## when the call finds out.
let viaHead k =
    match List.head [downAt]:
        case Some h: h k
        case None: fun j -> j
let downAt k j = if j == 0 then k else step (viaHead (k + 1)) (j - 1)
type Nest = Nest (List Nest)
let nest u = Decode.map Nest (Decode.list (Decode.andThen (fun _ -> nest ()) (Decode.succeed ())))
let nestDepth t =
    let go acc t =
        match t:
            case Nest [inner]: go (acc + 1) inner
            case Nest _: acc + 1
    go 0 t
let decodedDepth k =
    match Decode.decodeString (nest ()) (String.concat (String.repeat k "[") (String.repeat k "]")):
        case Ok t: nestDepth t
        case Error e: 0 - 1
let n = 100000
## Seq.head and Seq.zip leave a generator open at every level; CPython closes
## each at a cost that grows with the generators still running above it, so
## these two go 10,000 deep, still far past the C recursion limit.
let m = 10000
print ("List.map", listMap n)
print ("List.sumBy", listSumBy n)
print ("List.fold", listFold n)
print ("List.exists", listExists n)
print ("List.forall", listForall n)
print ("List.filter", listFilter n)
print ("List.sortBy", listSortBy n)
print ("List.find", listFind n)
print ("List.maxBy", listMaxBy n)
print ("List.takeWhile", listTakeWhile n)
print ("Seq.map", seqMap n)
print ("Seq.sum", seqSum n)
print ("Seq.fold", seqFold n)
print ("Seq.filter", seqFilter n)
print ("Seq.exists", seqExists n)
print ("Seq.sumBy", seqSumBy n)
print ("Seq.head", seqHead m)
print ("Seq.zip", seqZip m)
print ("Set.map", setMap n)
print ("List.map of a partial application", depth 0 (build n))
print ("a partial application passed on", down 0 n)
print ("a partial application made at run time", downAt 0 n)
## A decoder's input nests no deeper than the JSON reader's 50,000 levels.
print ("Decode.list", decodedDepth 40000)
)orvel",
     R"out(('List.map', 100000)
('List.sumBy', 100000)
('List.fold', 100000)
('List.exists', True)
('List.forall', True)
('List.filter', 100000)
('List.sortBy', 100000)
('List.find', 100000)
('List.maxBy', 100000)
('List.takeWhile', 100000)
('Seq.map', 100000)
('Seq.sum', 100000)
('Seq.fold', 100000)
('Seq.filter', 100000)
('Seq.exists', True)
('Seq.sumBy', 100000)
('Seq.head', 10000)
('Seq.zip', 10000)
('Set.map', 100000)
('List.map of a partial application', 100000)
('a partial application passed on', 100000)
('a partial application made at run time', 100000)
('Decode.list', 40000)
)out"},
    {"maps", R"orvel(type Dict = Dict (Map string Dict) | Stop
type Tagged = Tagged (Set int) (Map int Tagged) | Bottom

let dict n =
    let go i acc = if i == 0 then acc else go (i - 1) (Dict (Map.ofList [("k", acc)]))
    go n Stop

let tagged n =
    let go i acc = if i == 0 then acc else go (i - 1) (Tagged (Set.ofList [i, 0]) (Map.ofList [(i, acc)]))
    go n Bottom

let back want s =
    match Decode.decodeString Decode.auto s:
        case Ok d: if d == want then "as encoded" else "not as encoded"
        case Error e: f"{e.errorKind}: {e.errorMessage}"

let backT want s =
    match Decode.decodeString Decode.auto s:
        case Ok d: if d == want then "as encoded" else "not as encoded"
        case Error e: f"{e.errorKind}: {e.errorMessage}"

let n = 100000
let a = dict n
let b = dict n
let c = Dict (Map.ofList [("k", dict (n - 1)), ("j", Stop)])
let d = dict (n - 1)
print (a == b, a == c, a != c, a == d)
print (String.len f"{a}", String.len (String.concat f"{c}" ""))
print (dict 2, tagged 2)
print (Map.ofList [(1, dict 1)], [dict 1])
let p = tagged n
let q = tagged n
print (p == q, p == tagged (n - 1), String.len f"{p}")
print (Encode.auto (dict 2))
print (Encode.auto (tagged 2))
print (String.len (Encode.auto a))
print (back (dict 10000) (Encode.auto (dict 10000)))
print (backT (tagged 10000) (Encode.auto (tagged 10000)))
)orvel",
     R"out((True, False, True, False)
(1300004, 1300015)
(Dict({'k': Dict({'k': Stop})}), Tagged({0, 1}, {1: Tagged({0, 2}, {2: Bottom})}))
({1: Dict({'k': Stop})}, [Dict({'k': Stop})])
(True, False, 2877796)
{"type": "Dict", "fields": [{"k": {"type": "Dict", "fields": [{"k": {"type": "Stop"}}]}}]}
{"type": "Tagged", "fields": [[0, 1], [[1, {"type": "Tagged", "fields": [[0, 2], [[2, {"type": "Bottom"}]]]}]]]}
3700016
as encoded
as encoded
)out"},
};

// Runs the whole table under one Python version. It must return void, because the ASSERT and SKIP
// macros leave a function with a plain return. They leave only this function, not its caller,
// which is enough here since each test body is just this one call.
void expect_runs(const char* version, bool optional) {
  auto python = testing_support::python_for(version);
  // Only an optional version may be skipped when its interpreter is not found; for a required one
  // the next line turns the same absence into a failure. Both checks have to come before `*python`
  // is used below.
  if (!python && optional) GTEST_SKIP() << testing_support::python_missing_message(version);
  ASSERT_TRUE(python) << testing_support::python_missing_message(version);
  testing_support::ScratchDir scratch{"orvel_library_depth"};
  // `orvel run` is not told on its command line which interpreter to use, so the PATH handed to it
  // ties that way to the version under test. The compiled program needs no such help, as it is
  // started with `*python` directly.
  const std::vector<std::string> env{
      "PATH=" + testing_support::python_only_bin(scratch.path(), *python, version).string()};
  for (const DepthCase& c : kPrograms) {
    // A directory per program keeps the main.orvel and main.py of one table entry apart from those
    // of the next.
    const fs::path dir = scratch.path() / c.name;
    fs::create_directories(dir);
    const std::string entry = (dir / "main.orvel").string();
    scratch.write(entry, c.source);
    const fs::path compiled = dir / "main.py";
    // Only two targets are asked for: 3.11 gets its own, and both 3.12 and 3.13 run code compiled
    // for 3.12. The std::string conversion matters, since comparing two `const char*` values would
    // compare addresses instead of text.
    const std::string target = std::string(version) == "3.11" ? "3.11" : "3.12";
    auto compile =
        run_process({orvel_binary(), "compile", entry, "--target", target, "-o", compiled.string()});
    // Fatal, because without main.py the compiled way has nothing to run. It also ends the loop,
    // so programs later in the table are not tried for this version.
    ASSERT_EQ(compile.status, 0) << c.name << ": " << compile.err;
    // Both processes have finished before the loop body first runs: the braced list is built in
    // full, left to right, so `orvel run` goes first and the compiled program second. The list
    // holds the results for as long as the loop lasts, which keeps the references to them valid.
    for (const auto& [way, run] :
         {std::pair{"run", run_process({orvel_binary(), "run", entry}, "", env)},
          std::pair{"compile", run_process({*python, compiled.string()})}}) {
      // Names the program, the way and the version, for example `callbacks (run, 3.12)`, since one
      // test covers several combinations.
      const std::string where = std::string(c.name) + " (" + way + ", " + version + ")";
      // The checks are non-fatal, so a failure in one way still lets the other way and the
      // remaining programs report. The error text is attached because a RecursionError traceback
      // would appear there and not in the output.
      EXPECT_EQ(run.status, 0) << where << ": " << run.err;
      EXPECT_EQ(run.out, c.out) << where;
    }
  }
}

// A test per version lets one interpreter fail or be missing without hiding the results of the
// others.
TEST(LibraryDepthRun, Python312) { expect_runs("3.12", false); }
TEST(LibraryDepthRun, Python311) { expect_runs("3.11", false); }
// The only version passed as optional: a machine without 3.13 reports a skip, not a failure.
TEST(LibraryDepthRun, Python313) { expect_runs("3.13", true); }

}  // namespace
