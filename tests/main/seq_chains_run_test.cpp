// Sequences that hand on their rest with a final `yield!`, 100,000 levels
// deep, run the two ways a user runs a program (`orvel run`, and `orvel
// compile` then the interpreter) under Python 3.12, 3.11 and, where it is
// installed, 3.13. One program holds every route, one line each: self and
// mutual recursion, an endless sequence taken lazily, a sequence consumed in
// part and then again, rests of other kinds, levels that only hand on,
// `yield!` of a branch, loops and an earlier `yield!` in the levels, a
// failure at the bottom, the order of effects, and the depth at which the
// innermost level of a chain runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/runs_both_ways.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

constexpr const char* kRoutes = R"orvel(extern frameAt : int -> unit = sys._getframe

let count n =
    if n == 0 then Seq.empty
    else
        seq {
            yield n
            yield! count (n - 1)
        }

let ping n =
    if n == 0 then Seq.empty
    else
        seq {
            yield n
            yield! pong (n - 1)
        }

let pong n =
    if n == 0 then Seq.empty
    else
        seq {
            yield -n
            yield! ping (n - 1)
        }

let from n =
    seq {
        yield n
        yield! from (n + 1)
    }

let onto n rest =
    if n == 0 then rest
    else
        seq {
            yield n
            yield! onto (n - 1) rest
        }

let evens n =
    if n == 0 then Seq.empty
    else if n % 2 == 0 then
        seq {
            yield n
            yield! evens (n - 1)
        }
    else seq { yield! evens (n - 1) }

let branches n =
    seq {
        yield n
        yield! (if n == 0 then Seq.empty else branches (n - 1))
    }

let cases n =
    seq {
        yield n
        yield! (match n:
                    case 0: Seq.ofList [-1, -2]
                    case _: cases (n - 1))
    }

let chunks n =
    if n == 0 then Seq.empty
    else
        seq {
            for i in [1, 2]:
                yield n * 10 + i
            yield! Seq.ofList [n]
            let m = n - 1
            yield! chunks m
        }

let boom n =
    if n == 0 then seq { yield 1 / n }
    else
        seq {
            yield 1 / n
            yield! boom (n - 1)
        }

let noisy n =
    if n == 0 then Seq.empty
    else
        seq {
            print f"make {n}"
            yield n
            yield! noisy (n - 1)
        }

let nesting n =
    if n == 0 then
        seq {
            yield (match try frameAt 1000:
                       case Ok _: "nested"
                       case Error _: "flat")
        }
    else seq { yield! nesting (n - 1) }

print ("self", Seq.len (count 100000), Seq.last (count 100000))
print ("mutual", Seq.len (ping 100000), Seq.toList (Seq.take 3 (ping 100000)))
print ("endless", Seq.toList (Seq.take 3 (Seq.drop 100000 (from 0))))
let s = count 100000
print ("partly, then again", Seq.toList (Seq.take 2 s), Seq.len s, Seq.len s)
print ("rests of other kinds", Seq.len (onto 100000 (Seq.range 0 5)),
       Seq.last (onto 100000 (Seq.ofList [7, 8])),
       Seq.len (onto 100000 (Seq.map (fun (a, b) -> a * b) (Seq.zip (Seq.range 0 3) (Seq.range 1 4)))))
print ("levels that only hand on", Seq.len (evens 100000), Seq.head (evens 100001))
print ("a branch", Seq.len (branches 100000), Seq.len (cases 100000), Seq.last (cases 100000))
print ("loops and an earlier yield!", Seq.len (chunks 100000), Seq.toList (Seq.take 4 (chunks 100000)))
print ("in a loop body", Seq.len (seq { for x in count 100000: yield! count 1 }))
print ("before more items", Seq.len (seq { yield! count 100000
                                           yield 0 }))
print ("failure", try Seq.len (boom 100000))
Seq.iter (fun x -> print f"effects {x}") (noisy 2)
print ("innermost level", Seq.toList (nesting 100000))
)orvel";

constexpr const char* kOutput =
    "('self', 100000, Some(1))\n"
    "('mutual', 100000, [100000, -99999, 99998])\n"
    "('endless', [100000, 100001, 100002])\n"
    "('partly, then again', [100000, 99999], 99998, 0)\n"
    "('rests of other kinds', 100005, Some(8), 100003)\n"
    "('levels that only hand on', 50000, Some(100000))\n"
    "('a branch', 100001, 100003, Some(-2))\n"
    "('loops and an earlier yield!', 300000, [1000001, 1000002, 100000, 999991])\n"
    "('in a loop body', 100000)\n"
    "('before more items', 100001)\n"
    "('failure', Error(Exception(errorKind='ZeroDivisionError', errorMessage='division by "
    "zero')))\n"
    "make 2\neffects 2\nmake 1\neffects 1\n"
    "('innermost level', ['flat'])\n";

class SeqChainsRun : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Versions, SeqChainsRun, testing::Values("3.12", "3.11", "3.13"));

TEST_P(SeqChainsRun, EveryRouteBothWays) {
  const std::string version = GetParam();
  const auto python = testing_support::python_for(version);
  // 3.12 and 3.11 are required; 3.13 is checked where it is installed.
  if (!python && version == "3.13") GTEST_SKIP() << testing_support::python_missing_message(version);
  ASSERT_TRUE(python) << testing_support::python_missing_message(version);
  testing_support::ScratchDir scratch{"orvel_seq_chains_" + version};
  const std::vector<std::string> env{
      "PATH=" + testing_support::python_only_bin(scratch.path(), *python, version).string()};
  const std::string entry = (scratch.path() / "main.orvel").string();
  scratch.write(entry, kRoutes);
  const fs::path compiled = scratch.path() / "main.py";
  auto compile = run_process({orvel_binary(), "compile", entry, "--target",
                              version == "3.11" ? "3.11" : "3.12", "-o", compiled.string()});
  ASSERT_EQ(compile.status, 0) << compile.err;
  for (const auto& [way, run] :
       {std::pair{"run", run_process({orvel_binary(), "run", entry}, "", env)},
        std::pair{"compile", run_process({*python, compiled.string()})}}) {
    EXPECT_EQ(run.status, 0) << way << ", " << version << ": " << run.err;
    EXPECT_EQ(run.out, kOutput) << way << ", " << version;
  }
}

}  // namespace
