// Async values that may be awaited more than once: where the lowering shares
// them (and where it leaves the Python as it was), and what the shared value
// does at run time under Python 3.12 and 3.11.

#include "runtime/async_share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fold_helpers.h"
#include "runtime/print_helpers.h"
#include "testlib/python.h"

namespace {

using lowering_tests::expect_run;
using lowering_tests::RunCase;

// Two tests lower programs and compare both the Python text and the output, to pin down where
// `_ov_async_share` is inserted; the last one runs the helper itself under a handwritten Python
// driver. Sharing matters because a Python coroutine can be awaited only once, while a name in the
// source may be awaited many times. The programs start with this prelude, whose `fetch` doubles
// its argument, so the expected numbers are easy to follow: `fetch 3` yields 6.
const std::string kPrelude =
    "extern import asyncio\n"
    "extern runInt: Async int -> int = asyncio.run\n"
    "let fetch u = async { return u * 2 }\n";

// A value awaited on the spot is used up there and needs no wrapper. Once a name holds it, a
// second await becomes possible, and the wrapper goes in where the name is bound.
TEST(AsyncShare, OnlyValuesHeldByANameAreShared) {
  // The last list in a case, where given, holds text that must be absent from the Python. In the
  // third program `d` is 6 and awaited twice, giving 12; `inside` adds 2 + 4 + 2 = 8; and `c` is 4
  // even though `inside` has awaited it already. In the fourth, `rounds` awaits `c` in each of its
  // 5001 rounds and hands the same value on. The wrapper line sits inside the loop, and since
  // sharing a shared value returns it unchanged, the rounds do not pile up wrappers.
  const std::vector<RunCase> cases = {
      {"awaited where it is made: no sharing",
       kPrelude +
           "let main u = async { let! r = fetch u\n"
           "                     do! Async.sleep 0.0\n"
           "                     return! fetch r }\n"
           "print (runInt (main 20))\n"
           "let n = String.len \"abc\"\nprint n\n",
       {"        r = await fetch(u)\n"},
       "80\n3\n",
       {"_ov_async_share", "_ov_AsyncShared"}},
      {"a parameter awaited once through another name is not a parameter awaited",
       kPrelude +
           "let wrap c = async { let! v = Async.catch c\n"
           "                     return 1 }\n"
           "print (runInt (wrap (fetch 1)))\n",
       {"def wrap(c):\n    async def"},
       "1\n",
       {"_ov_async_share"}},
      {"a top-level value, a block's value and a computation's value",
       kPrelude +
           "let c = fetch 2\n"
           "let viaBlock u =\n    let d = fetch u\n    async { let! a = d\n            let! b = d\n"
           "            return a + b }\n"
           "let inside = async { let e = if true then fetch 1 else c\n"
           "                     let! a = e\n                     let! b = c\n"
           "                     let! x = e\n                     return a + b + x }\n"
           "print (runInt (viaBlock 3), runInt inside, runInt c)\n",
       {"\nc = _ov_async_share(fetch(2))\n", "    d = _ov_async_share(fetch(u))\n",
        "e = _ov_async_share(fetch(1) if True else c)\n"},
       "(12, 8, 4)\n"},
      {"a parameter awaited by name, shared again on every round of a self tail call",
       kPrelude +
           "let twice c = async { let! a = c\n                      let! b = c\n"
           "                      return a + b }\n"
           "let rounds n c = async { let! v = c\n"
           "                         return! if n == 0 then c else rounds (n - 1) c }\n"
           "print (runInt (twice (fetch 5)), runInt (rounds 5000 (fetch 1)))\n",
       {"def twice(c):\n    c = _ov_async_share(c)\n",
        "        while True:\n            c = _ov_async_share(c)\n"},
       "(20, 2)\n"},
  };
  for (const RunCase& c : cases) expect_run(c);
}

// Where the syntax does not show a value async, the checker's types do: an
// `Async` value stored in a structure, bound by a pattern, held by a `let mut`
// or an alias is shared; values of other types, and a list an `Async` member
// awaits at once (a race cancels the values that lose), stay as they were.
TEST(AsyncShare, ValuesTypedAsyncAreSharedWhereTheyAreKept) {
  // `pairOf` says nothing about Async in its own text, so only the inferred types show that its
  // result can carry an Async value. `sleepWith` relies on asyncio.sleep returning its second
  // argument once the delay is over, and `runAny` accepts a computation of any result type where
  // `runInt` is limited to int.
  const std::string head =
      kPrelude +
      "extern runAny: Async a -> a = asyncio.run\n"
      "extern sleepWith: float -> a -> Async a = asyncio.sleep\n"
      "let pairOf x y = (x, y)\n";
  // In the first program `m` is wrapped again on reassignment, because the new value is a fresh
  // coroutine: it yields 14 from `fetch 7`, and `alias t` awaits 8 twice for 16. In the second,
  // `sums` passes one `j` to two asyncio.run calls, so the shared value has to work across event
  // loops, 2 + 2 = 4. In the third, the race must cancel its loser: the sleep of 0.1 outlasts the
  // loser's 0.05, so a surviving loser would print "lost" and spoil the output.
  const std::vector<RunCase> cases = {
      {"stored, destructured, matched, reassigned and aliased",
       head +
           "type Held = Held (Async int) | Empty\n"
           "let jobs = [fetch 1, fetch 2]\n"
           "let held = fetch 3 |> Held\n"
           "let (g, h) = pairOf (fetch 4) 5\n"
           "let mut m = fetch 6\n"
           "m <- fetch 7\n"
           "let alias c =\n    let d = c\n"
           "    async { let! x = d\n            let! y = d\n            return x + y }\n"
           "let t = sleepWith 0.0 8\n"
           "let total = async {\n    let! xs = Async.parallel jobs\n"
           "    let! b = match held:\n        case Held j: j\n        case Empty: g\n"
           "    let! c = g\n    let! d = m\n    let! e = alias t\n"
           "    return (xs, b, c, h, d, e)\n}\n"
           "print (runAny total)\n",
       {"jobs = [_ov_async_share(fetch(1)), _ov_async_share(fetch(2))]\n",
        "held = Held(_ov_async_share(fetch(3)))\n", "g = _ov_async_share(g)\n",
        "m = _ov_async_share(fetch(6))\n", "m = _ov_async_share(fetch(7))\n",
        "    d = _ov_async_share(c)\n", "t = _ov_async_share(asyncio.sleep(0.0, 8))\n",
        "            j = _ov_async_share(j)\n"},
       "([2, 4], 6, 8, 5, 14, 16)\n"},
      {"a call's last argument, given directly or piped, an opaque payload and a folded arm",
       head +
           "opaque type Box = Async int\n"
           "let p = fetch 1 |> pairOf 0\n"
           "let q = pairOf 0 (fetch 2)\n"
           "let b = fetch 3 |> Box\n"
           "let sums xs = List.fold (fun acc x -> match fetch x:\n"
           "    case j: List.concat acc [runInt j + runInt j]) [] xs\n"
           "let main = async {\n    let (_, a) = p\n    let (_, c) = q\n"
           "    let! z = match b:\n        case Box j: j\n"
           "    let! x = a\n    let! y = c\n    return x + y + z\n}\n"
           "print (sums [1], runAny main)\n",
       {"p = pairOf(0, _ov_async_share(fetch(1)))\n", "q = pairOf(0, _ov_async_share(fetch(2)))\n",
        "b = _ov_async_share(fetch(3))\n",
        "        match fetch(x):\n            case j:\n                j = _ov_async_share(j)\n"},
       "([4], 12)\n"},
      {"values of other types in the same places, and the lists an Async member is given",
       head +
           "type Box = { n: int, label: string }\n"
           "let xs = [1, 2]\nlet (a, b) = pairOf 3 4\nlet mut k = 5\nk <- k + 1\n"
           "let box = Box { n = a, label = \"b\" }\n"
           "let n = match List.head xs:\n    case Some v: v\n    case None: 0\n"
           "let raced _ = async {\n"
           "    let! w = Async.race [async { do! Async.sleep 0.05\n"
           "                                 print \"lost\"\n"
           "                                 return 0 }, fetch 9]\n"
           "    do! Async.sleep 0.1\n"
           "    let! all = [fetch 1, fetch 2] |> Async.parallel\n"
           "    return (w, all)\n}\n"
           "print (a, b, k, box.n, n, runAny (raced ()))\n",
       {"[fetch(1), fetch(2)]"},
       "(3, 4, 6, 3, 1, (18, [2, 4]))\n",
       {"_ov_async_share(", "_ov_AsyncShared"}},
      {"a composition ending in a function that gives an Async value is a function",
       kPrelude + "let inc x = x + 1\nlet go = inc >> fetch\nlet og = fetch << inc\n"
                  "print (runInt (go 1), runInt (og 20))\n",
       {"go = lambda", "og = lambda"},
       "(4, 42)\n",
       {"_ov_async_share(", "_ov_AsyncShared"}},
      {"a constructor as a value shares its Async payloads; called directly it stays plain",
       head +
           "type Held = Held (Async int) | Empty\n"
           "type Two = Two (Async int) int\n"
           "type Plain = Plain int\n"
           "opaque type Box = Async int\n"
           "let hold = Held\nlet mk = Two (fetch 1)\nlet box = Box\n"
           "let direct = Held (fetch 2)\n"
           "let plains = List.map Plain [1, 2]\n"
           "let main = async {\n    let! x = match hold (fetch 3):\n"
           "        case Held j: j\n        case Empty: async { return 0 }\n"
           "    let! y = match mk 4:\n        case Two j n: async { let! v = j\n"
           "                                       return v + n }\n"
           "    let! z = match box (fetch 5):\n        case Box j: j\n"
           "    return (x, y, z, List.len plains)\n}\n"
           "print (runAny main)\n",
       {"hold = lambda _ov_p0: Held(_ov_async_share(_ov_p0))\n",
        "mk = _ov_partial1_1(lambda _ov_p0, _ov_p1: Two(_ov_async_share(_ov_p0), _ov_p1), "
        "_ov_async_share(fetch(1)))\n",
        "box = _ov_async_share\n", "direct = Held(_ov_async_share(fetch(2)))\n",
        "plains = _ov_map(Plain, [1, 2])\n"},
       "(6, 6, 10, 2)\n"},
  };
  // In the constructor cases, `hold`, `mk` and `box` are used as functions, so the wrapping has to
  // happen inside the function value. `mk 4` awaits 2 and adds 4 for 6, while `Plain` has no Async
  // payload and is passed to the map as it is.
  for (const RunCase& c : cases) expect_run(c);
}

// The runtime shared value, driven directly: one run, one result or the very
// same exception for every await, at once or in turn, in one event loop or
// another, by tasks that await it or run it themselves; an awaiter that gives
// up (a timeout, a cancelled task) leaves the run to the others.
const char* const kShareDriver = R"(
runs = []
async def job(x, fail=False):
    runs.append(x)
    await asyncio.sleep(0.01)
    if fail:
        raise KeyError(x)
    return x
async def main():
    v = _ov_async_share(job("a"))
    print(_ov_async_share(v) is v, _ov_async_share(3), asyncio.iscoroutine(v))
    print(await v, await v, list(await asyncio.gather(v, job("b"), v)))
    w = _ov_async_share(job("w"))
    async def user(k):
        return k + await w
    t1 = asyncio.ensure_future(w)
    t2 = asyncio.get_running_loop().create_task(w)
    print(await asyncio.gather(user("1"), user("2"), t1, t2))
    bad = _ov_async_share(job("x", True))
    errors = []
    for _ in range(2):
        try:
            await bad
        except KeyError as e:
            errors.append(e)
    print(errors[0] is errors[1], repr(errors[0]))
    slow = _ov_async_share(asyncio.sleep(0.05, "late"))
    try:
        await asyncio.wait_for(slow, 0.01)
    except TimeoutError:
        print("timed out")
    pending = asyncio.ensure_future(slow)
    done, rest = await asyncio.wait([pending, asyncio.ensure_future(job("q"))],
                                    return_when=asyncio.FIRST_COMPLETED)
    pending.cancel()
    print(await slow, await slow)
    never = _ov_async_share(job("never"))
    never.close()
first = _ov_async_share(job("r"))
print(asyncio.run(first), asyncio.run(first))
asyncio.run(main())
print(runs)
)";

TEST(AsyncShare, SharedValuesRunOnceUnderBothPythons) {
  // The last line is the real proof of a single run, since `job` records its name whenever its
  // body starts. "a" is awaited four times but listed once, and so are "w", which has four users,
  // and "r", which is run by two asyncio.run calls. "never" is missing because it was closed
  // before it started, and `slow` wraps a bare sleep, which records nothing. "late late" shows
  // that neither the timeout nor the cancelled task stopped the run.
  const std::string want =
      "r r\n"
      "True 3 True\n"
      "a a ['a', 'b', 'a']\n"
      "['1w', '2w', 'w', 'w']\n"
      "True KeyError('x')\n"
      "timed out\n"
      "late late\n"
      "['r', 'a', 'b', 'w', 'x', 'q']\n";
  for (bool py311 : {false, true}) {
    const std::string version = py311 ? "3.11" : "3.12";
    // The helper is printed anew for each version, with the flag choosing the 3.11 form. The
    // import comes first and also serves the driver, which has none of its own.
    const std::string text =
        "import asyncio\n" + lowering_tests::print(runtime::async_share::prelude(), py311);
    auto run = testing_support::run_python(version, text + kShareDriver);
    // The result may be read only once a run exists, hence the assertion. The checks after it do
    // not stop the test, so a failing script still reports its exit status, output and error text
    // together.
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status, 0) << run->err;
    EXPECT_EQ(run->out, want) << version;
    // The value closed before its first await drops its coroutine quietly.
    EXPECT_EQ(run->err, "") << version;
  }
}

}  // namespace
