// The driver of sequences that hand on their rest (`_ov_SeqChain`): run
// under Python 3.12 and 3.11 on generators written as the lowering writes
// them, each case checking what a consumer sees.

#include "runtime/seq_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_helpers.h"
#include "testlib/python.h"

namespace {

struct DriverCase {
  const char* name;
  const char* program;  // run after the definitions
  // The whole standard output expected, final newline included, since it is compared as one
  // string.
  const char* out;
};

// `chain(k, rest)` yields k and then hands on `rest()`, as a block
// `seq { yield k; yield! rest }` does.
constexpr const char* kChainOf =
    "def chain(k, rest):\n"
    "    def gen():\n"
    "        yield k\n"
    "        return rest()\n"
    "    return _ov_SeqChain(gen())\n";

// Each row calls `chain` at the top level of a fresh script. In the shared case `inner` holds 2,
// 3, 4 and `outer` puts 1 before it: `next(outer)` gives 1, the second gives 2 out of `inner`,
// `next(inner)` takes 3 directly, so `list(outer)` finds only 4 and `list(inner)` nothing. In the
// long chain each level yields the stack depth at which it was made; the first is made by the
// script itself and the others during iteration, so `seen[1:]` must hold one distinct depth.
const std::vector<DriverCase> kCases = {
    {"a rest of any iterable kind is iterated from its start",
     "print(list(chain(1, lambda: range(2, 4))), list(chain(1, lambda: iter([5]))),\n"
     "      list(chain(1, lambda: {7: 'a'})), list(chain(1, lambda: chain(2, lambda: ()))))\n",
     "[1, 2, 3] [1, 5] [1, 7] [1, 2]\n"},
    {"what another generator returns is not a rest",
     "def other():\n    yield 2\n    return [9, 9]\n"
     "print(list(chain(1, other)))\n",
     "[1, 2]\n"},
    {"a chain taken over still shares what remains with its taker",
     "inner = chain(2, lambda: chain(3, lambda: chain(4, lambda: ())))\n"
     "outer = chain(1, lambda: inner)\n"
     "print(next(outer), next(outer), next(inner), list(outer), list(inner))\n",
     "1 2 3 [4] []\n"},
    {"a chain partly consumed before it is taken over goes on from there",
     "inner = chain(2, lambda: chain(3, lambda: ()))\n"
     "print(next(inner), list(chain(1, lambda: inner)))\n",
     "2 [1, 3]\n"},
    {"the rest is made only when the elements before it are consumed",
     "def rest():\n    print('made')\n    return [2]\n"
     "s = chain(1, rest)\nprint('built')\nprint(next(s))\nprint(next(s))\n"
     "later = _ov_SeqChain(_ov_seq_later(lambda: print('later') or [3]))\n"
     "print('built')\nprint(list(later), list(later))\n",
     "built\n1\nmade\n2\nbuilt\nlater\n[3] []\n"},
    {"a failure ends the chain after the elements before it",
     "def fail():\n    raise ZeroDivisionError('at the end')\n"
     "s = chain(1, lambda: chain(2, fail))\nseen = []\n"
     "try:\n    for x in s:\n        seen.append(x)\n"
     "except ZeroDivisionError as e:\n    print(seen, e)\nprint(list(s))\n",
     "[1, 2] at the end\n[]\n"},
    {"a chain handed itself fails as a generator that delegates to itself",
     "box = []\ns = chain(1, lambda: box[0])\nbox.append(s)\n"
     "try:\n    print(list(s))\nexcept ValueError as e:\n    print(e)\n",
     "generator already executing\n"},
    {"a long chain never nests: every level after the first runs at one depth",
     "import sys\n"
     "def depth():\n    f, n = sys._getframe(), 0\n"
     "    while f:\n        f, n = f.f_back, n + 1\n    return n\n"
     "def down(n):\n    return chain(depth(), lambda: down(n - 1)) if n else iter(())\n"
     "seen = list(down(100000))\nprint(len(seen), len(set(seen[1:])))\n",
     "100000 1\n"},
};

TEST(SeqChain, DriverRunsAsASingleLevel) {
  // The definitions must precede the case's program, whose top-level statements run at once and
  // call `chain`. `kChainOf` ends in a newline, so the program starts at the margin as Python
  // requires.
  const std::string definitions =
      lowering_tests::print(runtime::seq_chain::prelude()) + std::string(kChainOf);
  // Every case runs in its own interpreter process, so names such as `box` or `seen` cannot leak
  // from one case into the next.
  for (const char* version : {"3.12", "3.11"}) {
    for (const DriverCase& c : kCases) {
      auto run = testing_support::run_python(version, definitions + c.program);
      // An error here means that the script could not be run at all, for instance because no such
      // interpreter was found. The assertion ends the test, because the checks below dereference
      // `run`.
      ASSERT_TRUE(run) << run.error();
      // A script that raises still yields a result, with a nonzero status; printing its standard
      // error puts the Python traceback into the test's failure.
      EXPECT_EQ(run->status, 0) << c.name << " (" << version << "): " << run->err;
      EXPECT_EQ(run->out, c.out) << c.name << " (" << version << ")";
    }
  }
}

}  // namespace
