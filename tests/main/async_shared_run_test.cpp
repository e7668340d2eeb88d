// An `async` value awaited more than once: every await gives the result (or
// raises the exception) of its one run, whether it is awaited in turn, by two
// tasks at once, by the library's members or by Python code that takes a
// coroutine. Each program runs by `orvel run` and by `orvel compile` and then
// the interpreter, under Python 3.12 and 3.11, and prints exactly what its
// source says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/runs_both_ways.h"

namespace {

using Program = testing_support::SourceCase;

// Each program is written as a title, its source and the whole text it should print. Most expected
// outputs hold two kinds of evidence: a line printed from inside an async body, which shows how
// often that body ran, and a value computed from several awaits, which shows that each of them got
// the result. Both matter, because a difference such as `a - b` is 0 even if the body ran twice
// with equal results; there it is the single printed line that tells one run from two.
void expect_async_shared_runs(const std::string& suite, const std::vector<Program>& programs) {
  // The prefix goes before the short word each test passes, so "in_turn" is handed on as
  // "async_shared_in_turn". Every test here uses a different word, and a new test should too, to
  // keep its name distinct from the others.
  testing_support::expect_sources_run_both_ways("async_shared_" + suite, programs);
}

// Shared opening of the programs, directly or through kStored. `runAny` is `asyncio.run`, so each
// call of it starts an event loop of its own, and a value awaited under two calls has to keep its
// result after the first loop is gone. `fetch u` prints its argument when its body runs and
// returns twice that argument: `fetch 3` prints "fetch 3" and gives 6. The final line feed is
// needed because each program's text is appended directly. Changing what `fetch` prints or returns
// changes expected outputs throughout these tests.
const std::string kRun =
    "extern import asyncio\nextern runAny: Async a -> a = asyncio.run\n"
    "let fetch u = async {\n    print f\"fetch {u}\"\n    return u * 2\n}\n";

// The awaits here follow one another, so from the second one on the value has already finished. In
// the first program `main` adds 42 + 42 to give 84. The last line then runs `cfg` and `main` again
// through `asyncio.run` and prints (42, 84) with no second "cfg runs", so a top-level block keeps
// its result between event loops. In the second program `local 3` gives 6 * 6 = 36 and `inner 5`
// gives 10 - 10 = 0, the latter with a sleep between its two awaits.
TEST(AsyncSharedRun, AwaitedInTurnRunsOnceAndReusesTheResult) {
  // The loop program awaits its parameter once per item and again in `return!`: `fetch 5` gives
  // 10, so it prints 10, 20, 30 and then 10. In `rounds` the value changes once: at n == 2, v is
  // 2, so `fetch 2` is passed on and 4 comes back at n == 0. `sum` adds 2 in each round from 3000
  // down to 1, then once more at 0, which makes 6002 from one "fetch 1". The 3000 rounds exceed
  // Python's default recursion limit of 1000, so a self tail call that nested a Python call per
  // round would not finish.
  expect_async_shared_runs(
      "in_turn",
      {
          {"a top-level block awaited twice, then run twice by asyncio.run",
           kRun +
               "let cfg = async {\n    print \"cfg runs\"\n    return 42\n}\n"
               "let main = async {\n    let! a = cfg\n    let! b = cfg\n    return a + b\n}\n"
               "print (runAny main)\nprint (runAny cfg, runAny main)\n",
           "cfg runs\n84\n(42, 84)\n"},
          {"bound by a block's let, a computation's let, and an if of calls",
           kRun +
               "let local u =\n    let c = fetch u\n"
               "    async {\n        let! a = c\n        let! b = c\n        return a * b\n    }\n"
               "let inner u = async {\n    let c = if u > 0 then fetch u else fetch 0\n"
               "    let! a = c\n    do! Async.sleep 0.0\n    let! b = c\n    return a - b\n}\n"
               "print (runAny (local 3), runAny (inner 5))\n",
           "fetch 3\nfetch 5\n(36, 0)\n"},
          {"a parameter awaited twice, given a call and a block",
           kRun +
               "let twice c = async {\n    let! a = c\n    let! b = c\n    return a + b\n}\n"
               "print (runAny (twice (fetch 4)))\n"
               "print (runAny (twice (async { return 21 })))\n"
               "let inLoop c = async {\n    for i in [1, 2, 3]:\n        let! v = c\n"
               "        print (i * v)\n    return! c\n}\n"
               "print (runAny (inLoop (fetch 5)))\n",
           "fetch 4\n16\n42\nfetch 5\n10\n20\n30\n10\n"},
          {"a self tail call that passes the value on, or a new one, for thousands of rounds",
           kRun +
               "let rounds n c = async {\n    let! v = c\n"
               "    return! if n == 0 then c else rounds (n - 1) (if n == 2 then fetch v else c)\n}\n"
               "print (runAny (rounds 3000 (fetch 1)))\n"
               "let sum n c acc = async {\n    let! v = c\n"
               "    return! if n == 0 then async { return acc + v } else sum (n - 1) c (acc + v)\n}\n"
               "print (runAny (sum 3000 (fetch 1) 0))\n",
           "fetch 1\nfetch 2\n4\nfetch 1\n6002\n"},
      });
}

// Unlike awaits in turn, these can meet a value that has started but not finished. The sleep
// inside `slow` keeps it running while the second task of the first `Async.parallel` reaches it;
// both then get 7 and return 8 and 9. The later race, parallel and timeout find it finished and
// read 7 without another "slow starts". In the task scope `note` is started twice and awaited
// once, yet "noted" is printed once.
TEST(AsyncSharedRun, AwaitedAtOnceByTasksAndLibraryMembers) {
  // In the second program a task inside the scope runs `job` and sees 12, and the await after the
  // scope reads the same 12 to return 13. In `spread`, three closures share one parameter: 6 plus
  // 1, 2 and 3 gives [7, 8, 9] after one "fetch 3". In the last race the inline block wins with 2,
  // but `slow` is not cancelled: it still prints "slow ends", and awaiting it afterwards gives 1.
  // The delays of 0.01 and 0.05 decide the winner, so their order has to be kept.
  expect_async_shared_runs(
      "at_once",
      {
          {"two tasks await one value at once; race, parallel, timeout and task scopes share it",
           kRun +
               "let slow = async {\n    print \"slow starts\"\n    do! Async.sleep 0.01\n"
               "    return 7\n}\n"
               "let note = async {\n    print \"noted\"\n    return ()\n}\n"
               "let all = async {\n"
               "    let! xs = Async.parallel [async { let! v = slow\n"
               "                                      return v + 1 }, async { let! v = slow\n"
               "                                                              return v + 2 }]\n"
               "    let! r = Async.race [slow, slow]\n"
               "    let! ys = Async.parallel [slow, slow]\n"
               "    let! t = Async.timeout 1.0 slow\n"
               "    let! n = Task.scope (fun s -> async {\n"
               "        Task.start s note\n        Task.start s note\n        do! note\n"
               "        return 1\n    })\n"
               "    return (xs, r, ys, t, n)\n}\n"
               "print (runAny all)\n",
           "slow starts\nnoted\n([8, 9], 7, [7, 7], Some(7), 1)\n"},
          {"a value run to its end by a task scope is awaited again afterwards",
           kRun +
               "let job = fetch 6\n"
               "let main = async {\n"
               "    let! u = Task.scope (fun s -> async {\n        Task.start s (async {\n"
               "            let! v = job\n            print f\"task saw {v}\"\n            return ()\n"
               "        })\n"
               "        return ()\n    })\n"
               "    let! w = job\n    return w + 1\n}\n"
               "print (runAny main)\n",
           "fetch 6\ntask saw 12\n13\n"},
          {"a parameter awaited by the closures of a lambda; a value that loses a race runs on",
           kRun +
               "let spread c xs = Async.parallel (List.map (fun x -> async {\n"
               "    let! v = c\n    return v + x\n}) xs)\n"
               "print (runAny (spread (fetch 3) [1, 2, 3]))\n"
               "let race = async {\n    let slow = async {\n        do! Async.sleep 0.05\n"
               "        print \"slow ends\"\n        return 1\n    }\n"
               "    let! first = Async.race [slow, async { do! Async.sleep 0.01\n"
               "                                           return 2 }]\n"
               "    let! again = slow\n    return (first, again)\n}\n"
               "print (runAny race)\n",
           "fetch 3\n[7, 8, 9]\nslow ends\n(2, 1)\n"},
      });
}

// Values the syntax does not show to be async: the checker's types tell the
// lowering which stored, destructured, reassigned or aliased values to share.
const std::string kStored =
    kRun +
    "extern sleepWith: float -> a -> Async a = asyncio.sleep\n"
    "let pairOf x y = (x, y)\n"
    "let someOf x = Some x\n"
    "let firstOf xs = match List.head xs:\n"
    "    case Some j: j\n    case None: async { return 0 }\n"
    "let twice c = async {\n    let! a = c\n    let! b = c\n    return a + b\n}\n";

// Each value is put somewhere and read back by separate expressions, so sharing has to belong to
// the stored value and not to one local name. In the first program the record update gives `later`
// its own job, `fetch 5`, while `r` keeps `fetch 4`: the sums are 20 and 16. The payload of `held`
// is awaited three times, once directly for 12 and twice through `twice` for 24, which makes 36.
// `Async.parallel jobs` comes after `fetch 1` has finished, so it adds just "fetch 2" to the
// output.
TEST(AsyncSharedRun, KeptInStructuresAndVariablesRunsOnce) {
  // The variable program fixes two rules. Assignment replaces the value without touching earlier
  // uses: `first` was built from `fetch 20` and still gives 40 + 40 = 80 after `j` becomes `fetch
  // 21`, which gives 42 + 42 = 84. And a value starts at its first await, not where it is made:
  // "fetch 21" is printed before "fetch 20" because the block awaits `j` before `first`. In the
  // last program `t` and `u` name one `asyncio.sleep` value, whose second argument is its result,
  // so the sum is 5 + 5 = 10.
  expect_async_shared_runs(
      "kept",
      {
          {"a list element, a tuple element, a record field, an update and a payload",
           kStored +
               "type Job = { name: string, job: Async int }\n"
               "type Held = Held (Async int) | Empty\n"
               "let jobs = [fetch 1, fetch 2]\n"
               "let pair = (fetch 3, 0)\n"
               "let r = Job { name = \"r\", job = fetch 4 }\n"
               "let later = { r with job = fetch 5 }\n"
               "let held = Held (fetch 6)\n"
               "let main = async {\n"
               "    let! a = firstOf jobs\n    let! b = firstOf jobs\n"
               "    let! all = Async.parallel jobs\n"
               "    let (p, _) = pair\n    let! c = p\n    let (q, _) = pair\n    let! d = q\n"
               "    let! e = r.job\n    let! f = r.job\n"
               "    let! g = later.job\n    let! h = later.job\n"
               "    let! i = match held:\n        case Held j: j\n        case Empty: async { return 0 }\n"
               "    let! k = match held:\n        case Held j: twice j\n        case Empty: async { return 0 }\n"
               "    return ([a + b, c + d, e + f, g + h, i + k], all)\n}\n"
               "print (runAny main)\n",
           "fetch 1\nfetch 2\nfetch 3\nfetch 4\nfetch 5\nfetch 6\n([4, 12, 16, 20, 36], [2, 4])\n"},
          {"bound by destructuring, by a match arm and by a parameter's pattern",
           kStored +
               "let (g, h) = pairOf (fetch 7) 1\n"
               "let viaLet = async {\n    let! a = g\n    let! b = g\n    return a + b\n}\n"
               "let viaArm = match someOf (fetch 8):\n"
               "    case Some j: async {\n        let! a = j\n        let! b = j\n"
               "        return a + b\n    }\n"
               "    case None: async { return 0 }\n"
               "let firstTwice (c, _) = async {\n    let! a = c\n    let! b = c\n    return a + b\n}\n"
               "print (runAny viaLet, h, runAny viaArm)\n"
               "print (runAny (firstTwice (pairOf (fetch 9) 0)))\n",
           "fetch 7\nfetch 8\n(28, 1, 32)\nfetch 9\n36\n"},
          {"a let mut variable and each value assigned to it",
           kStored +
               "let mut job = fetch 10\n"
               "let both _ = async {\n    let! a = job\n    let! b = job\n    return a + b\n}\n"
               "print (runAny (both ()))\n"
               "job <- fetch 11\n"
               "print (runAny (both ()), runAny (both ()))\n"
               "let local u =\n    let mut j = fetch u\n    let first = twice j\n"
               "    j <- fetch (u + 1)\n"
               "    async {\n        let! a = j\n        let! b = j\n        let! c = first\n"
               "        return [a + b, c]\n    }\n"
               "print (runAny (local 20))\n",
           "fetch 10\n40\nfetch 11\n(44, 44)\nfetch 21\nfetch 20\n[84, 80]\n"},
          {"a payload piped into a constructor, two payloads and a map's values",
           kStored +
               "type Two = Two (Async int) (Async int)\n"
               "let h = fetch 1 |> Some\n"
               "let t = Two (fetch 2) (fetch 3)\n"
               "let m = Map.ofList [(\"a\", fetch 4)]\n"
               "let valueOf o = match o:\n    case Some j: j\n    case None: async { return 0 }\n"
               "let main = async {\n    let! a = valueOf h\n    let! b = valueOf h\n"
               "    let! c = match t:\n        case Two x y: async {\n"
               "            let! p = x\n            let! q = y\n            return p + q\n"
               "        }\n"
               "    let! d = match t:\n        case Two _ y: twice y\n"
               "    let! e = valueOf (Map.tryFind \"a\" m)\n"
               "    let! f = valueOf (Map.tryFind \"a\" m)\n"
               "    return (a + b, c + d, e + f)\n}\n"
               "print (runAny main)\n",
           "fetch 1\nfetch 2\nfetch 3\nfetch 4\n(4, 22, 16)\n"},
          {"an alias of a parameter, an extern's value and a value made by a function passed in",
           kStored +
               "let alias c =\n    let d = c\n"
               "    async {\n        let! a = d\n        let! b = d\n        return a * b\n    }\n"
               "let viaFn mk = async {\n    let t = mk ()\n"
               "    let! a = t\n    let! b = t\n    return a - b\n}\n"
               "let ext = async {\n    let t = sleepWith 0.0 5\n    let u = t\n"
               "    let! a = t\n    let! b = u\n    return a + b\n}\n"
               "print (runAny (alias (fetch 3)), runAny (viaFn (fun _ -> fetch 4)), runAny ext)\n",
           "fetch 3\nfetch 4\n(36, 0, 10)\n"},
      });
}

// A generic function (the program's own or the library's) keeps what it is
// given: an `Async` argument, or the results of a function giving one, run
// once however often they are read back and awaited.
TEST(AsyncSharedRun, PassedToGenericFunctionsRunsOnce) {
  // The order of the printed lines shows that building a structure runs nothing. `List.map fetch
  // [1, 2]` makes both values early, but "fetch 2" comes last, when `Async.parallel` first awaits
  // it. Likewise `List.init` makes `fetch 5` and `fetch 6`, and as just the head is awaited,
  // "fetch 6" is never printed. The race program guards the other side: the 0.05 nap loses and
  // must be cancelled, though it came from a mapped list. The 0.1 sleep afterwards outlasts it, so
  // a loser left running would have time to print "woke 0.05" and fail the comparison.
  expect_async_shared_runs(
      "generic",
      {
          {"a pair, a map, an option and a list built from a function's results",
           kStored +
               "let p = pairOf (async {\n    print \"p runs\"\n    return 1\n}) 2\n"
               "let first (x, _) = x\nlet second (_, y) = y\n"
               "let jobs = List.map fetch [1, 2]\n"
               "let m = Map.add \"k\" (fetch 5) Map.empty\n"
               "let o = Option.map fetch (Some 7)\n"
               "let valueOf o = match o:\n    case Some j: j\n    case None: async { return 0 }\n"
               "let main = async {\n"
               "    let! a = first p\n    let! b = first p\n"
               "    let! i = first p\n    let! k = first p\n"
               "    let! c = valueOf (List.head jobs)\n    let! d = valueOf (List.head jobs)\n"
               "    let! e = valueOf (Map.tryFind \"k\" m)\n    let! f = valueOf (Map.tryFind \"k\" m)\n"
               "    let! g = valueOf o\n    let! h = valueOf o\n"
               "    let! all = Async.parallel jobs\n"
               "    return (a + b, i + k, c + d, e + f, g + h, all)\n}\n"
               "print (runAny main)\n",
           "p runs\nfetch 1\nfetch 5\nfetch 7\nfetch 2\n(2, 2, 4, 20, 28, [2, 4])\n"},
          {"the last argument of a call, piped forward or backward, or given to a partial call",
           kStored +
               "let second (_, y) = y\n"
               "let last = pairOf 0 (fetch 1)\n"
               "let piped = fetch 2 |> pairOf 0\n"
               "let back = pairOf 0 <| fetch 3\n"
               "let partly = pairOf 0\nlet later = partly (fetch 4)\n"
               "let ys = List.init 2 (fun i -> fetch (i + 5))\n"
               "let valueOf o = match o:\n    case Some j: j\n    case None: async { return 0 }\n"
               "let main = async {\n"
               "    let! a = second last\n    let! b = second last\n"
               "    let! c = second piped\n    let! d = second piped\n"
               "    let! e = second back\n    let! f = second back\n"
               "    let! g = second later\n    let! h = second later\n"
               "    let! i = valueOf (List.head ys)\n    let! k = valueOf (List.head ys)\n"
               "    return [a + b, c + d, e + f, g + h, i + k]\n}\n"
               "print (runAny main)\n",
           "fetch 1\nfetch 2\nfetch 3\nfetch 4\nfetch 5\n[4, 8, 12, 16, 20]\n"},
          {"a race over a mapped list still cancels its losers",
           kRun +
               "let nap d = async {\n    do! Async.sleep d\n    print f\"woke {d}\"\n    return d\n}\n"
               "let main = async {\n    let! w = Async.race (List.map nap [0.0, 0.05])\n"
               "    do! Async.sleep 0.1\n    return w\n}\n"
               "print (runAny main)\n",
           "woke 0.0\n0.0\n"},
      });
}

// Lowerings of their own: a match folded into a loop, a match under
// `return!`, and an opaque type's constructor, which the value stands for.
TEST(AsyncSharedRun, BoundByFoldedMatchesAndOpaqueConstructorsRunsOnce) {
  // In the fold, `j` is bound anew for each item and passed to `runAny` twice, so its result has
  // to last from one event loop to the next: item 1 gives 2 + 2 = 4 and item 2 gives 4 + 4 = 8.
  // Under `return!` the arm awaits `fetch 3` twice for 12. `Box` is applied once directly and once
  // through a pipe, and each payload is taken out twice by `open`, giving 8 + 8 = 16 and 10 + 10 =
  // 20.
  expect_async_shared_runs(
      "folded",
      {
          {"an arm's binding in a fold's loop and under return!",
           kStored +
               "let sums xs = List.fold (fun acc x -> match fetch x:\n"
               "    case j: List.concat acc [runAny j + runAny j]) [] xs\n"
               "print (sums [1, 2])\n"
               "let main = async {\n    return! match fetch 3:\n"
               "        case j: async {\n            let! a = j\n            let! b = j\n"
               "            return a + b\n        }\n}\n"
               "print (runAny main)\n",
           "fetch 1\nfetch 2\n[4, 8]\nfetch 3\n12\n"},
          {"an opaque type's payload, given directly and piped",
           kStored +
               "opaque type Box = Async int\n"
               "let b = Box (fetch 4)\nlet c = fetch 5 |> Box\n"
               "let open bx = match bx:\n    case Box j: j\n"
               "let main = async {\n    let! x = open b\n    let! y = open b\n"
               "    let! z = open c\n    let! w = open c\n    return (x + y, z + w)\n}\n"
               "print (runAny main)\n",
           "fetch 4\nfetch 5\n(16, 20)\n"},
      });
}

// A constructor called through a value (a name bound to it, a partial
// call, a record's field) keeps its `Async` payloads as a direct call does.
TEST(AsyncSharedRun, KeptByAConstructorUsedAsAValueRunsOnce) {
  // The payloads are awaited from several places: `heldOf h` once directly and twice inside
  // `twice` gives 6 + 12 = 18 from one "fetch 3", and the box and the record's maker follow the
  // same pattern for 24 and 30. `mk` already holds `fetch 1` before the second payload arrives, so
  // both payloads of `t` have to be shared although they were given in separate calls: 2 + 4 = 6,
  // summed twice, is 12.
  expect_async_shared_runs(
      "ctor_values",
      {
          {"a constructor bound to a name, partly applied, held in a record, and an opaque one",
           kStored +
               "type Held = Held (Async int)\n"
               "type Two = Two (Async int) (Async int)\n"
               "type Maker = { make: Async int -> Held }\n"
               "opaque type Box = Async int\n"
               "let hold = Held\nlet h = hold (fetch 3)\n"
               "let mk = Two (fetch 1)\nlet t = mk (fetch 2)\n"
               "let box = Box\nlet b = box (fetch 4)\n"
               "let maker = Maker { make = Held }\nlet m = maker.make (fetch 5)\n"
               "let heldOf x = match x:\n    case Held j: j\n"
               "let open bx = match bx:\n    case Box j: j\n"
               "let sum t = match t:\n    case Two x y: async {\n"
               "        let! p = x\n        let! q = y\n        return p + q\n    }\n"
               "let main = async {\n"
               "    let! a = heldOf h\n    let! c = twice (heldOf h)\n"
               "    let! d = sum t\n    let! e = sum t\n"
               "    let! f = open b\n    let! g = twice (open b)\n"
               "    let! i = heldOf m\n    let! k = twice (heldOf m)\n"
               "    return (a + c, d + e, f + g, i + k)\n}\n"
               "print (runAny main)\n",
           "fetch 3\nfetch 1\nfetch 2\nfetch 4\nfetch 5\n(18, 12, 24, 30)\n"},
      });
}

// A failure is kept like a result. `bad` prints its line, then `int("x")` raises, and
// `Async.catch` turns the exception into an `Error` value that can be compared. The first two
// catches go through the parameter `c` in one event loop; the third names `bad` directly under a
// new `asyncio.run` and still finds a ValueError, with no second "bad runs".
TEST(AsyncSharedRun, AFailedValueRaisesTheSameErrorAtEveryAwait) {
  // The expected text contains Python's own message for a failed `int` call, so it depends on the
  // interpreter's wording as well as on how the error record is printed. `a == b` compares the two
  // caught errors, `print b` shows the kind and message in full, and the final match prints the
  // kind alone.
  expect_async_shared_runs(
      "failures",
      {
          {"caught twice, once run",
           kRun + "extern pure toInt : string -> int = int\n"
                  "let bad = async {\n    print \"bad runs\"\n    return toInt \"x\"\n}\n"
                  "let both c = async {\n    let! a = Async.catch c\n"
                  "    let! b = Async.catch c\n    return (a, b)\n}\n"
                  "let (a, b) = runAny (both bad)\nprint (a == b)\nprint b\n"
                  "match runAny (Async.catch bad):\n"
                  "    case Ok v: print v\n    case Error e: print e.errorKind\n",
           "bad runs\nTrue\n"
           "Error(Exception(errorKind='ValueError', errorMessage=\"invalid literal for int() with base 10: 'x'\"))\n"
           "ValueError\n"},
      });
}

}  // namespace
