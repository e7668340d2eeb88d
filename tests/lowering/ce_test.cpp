// Computation expressions: the generator, coroutine and short-circuit
// functions of the built-in builders, user-defined builders, binder renames,
// loop targets, and the items a builder cannot lower.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fold_helpers.h"
#include "lowering/lowerer.h"

// Named after the file, so that the using-directive below stays within this file.
namespace ce_test {

using namespace parser::ast;
using lowering_tests::expect_run;
using lowering_tests::find_let;
using lowering_tests::parse_module_ptr;
using lowering_tests::RunCase;

// A `seq` block becomes a local function holding the `yield`s, and the block's value is the call
// `_ov_fn0()`. Python makes a function a generator only if it contains `yield`; without one the
// call would return None, so a block that never yields ends in `return iter(tuple())`. A Python
// `for` target has no record patterns, so the element goes into a temporary and its fields are
// read from there.
TEST(CeSeq, Generators) {
  // Each row gives a name, the source, text to find in the Python, the printed output and, where a
  // last list follows, text that must be absent. In the last row the inner `print` runs while
  // `Seq.toList` drains the generator, so 1 and 3 appear before [3, 7].
  const std::vector<RunCase> cases = {
      {"for and yield",
       "let doubled xs = seq { for x in xs: yield x * 2 }\n"
       "print (Seq.toList (doubled [1, 2, 3]))\n",
       {"    def _ov_fn0():\n        for x in xs:\n            yield x * 2\n    return _ov_fn0()\n"},
       "[2, 4, 6]\n",
       {"iter(tuple())"}},
      {"no yield still gives an iterator",
       "let quiet xs = seq { for x in xs: let y = x }\n"
       "print (Seq.toList (quiet [1, 2]))\n",
       {"            y = x\n        return iter(tuple())\n"},
       "[]\n"},
      {"yield!",
       "let again xs = seq { yield! xs\n"
       "                     yield 0 }\n"
       "print (Seq.toList (again (Seq.ofList [1, 2])))\n",
       {"        yield from xs\n        yield 0\n"},
       "[1, 2, 0]\n"},
      {"nested builders number inner first",
       "let pairs xs = seq { for x in xs: yield! seq { for y in xs: yield (x, y) } }\n"
       "print (Seq.toList (pairs [1, 2]))\n",
       {"    def _ov_fn1():\n        for x in xs:\n            def _ov_fn0():\n"
        "                for y in xs:\n                    yield (x, y)\n"
        "            yield from _ov_fn0()\n"},
       "[(1, 1), (1, 2), (2, 1), (2, 2)]\n"},
      {"record pattern as loop target",
       "type P = { x: int, y: int }\n"
       "let xsOf ps = seq { for P { x = a, y = _ } in ps: yield a }\n"
       "print (Seq.toList (xsOf [P { x = 1, y = 2 }, P { x = 3, y = 4 }]))\n",
       {"        for _ov_t0 in ps:\n            a = _ov_t0.x\n            yield a\n"},
       "[1, 3]\n"},
      {"tuple loop target and a bare item",
       "let sums ps = seq { for (a, b) in ps:\n"
       "                        print a\n"
       "                        yield a + b }\n"
       "print (Seq.toList (sums [(1, 2), (3, 4)]))\n",
       {"        for (a, b) in ps:\n            _ = print(a)\n            yield a + b\n"},
       "1\n3\n[3, 7]\n"},
  };
  for (const RunCase& c : cases) expect_run(c);
}

// A final `yield!` hands the rest of the sequence to the runtime's chain:
// the generator returns it instead of delegating to it, so a chain of such
// blocks never nests. An earlier `yield!`, or one in a loop body, still
// delegates.
TEST(CeSeq, FinalYieldBangHandsOnTheRest) {
  // `count 3` yields 3 and returns `count(2)`, and so on down to the empty sequence, giving [3, 2,
  // 1]. An earlier `yield` makes `_ov_fn0` a generator, so calling it runs nothing yet. Where the
  // final `yield!` is the only item that yields, `_ov_fn0` is an ordinary function whose body
  // would run at the call; it is therefore passed uncalled to `_ov_seq_later`.
  const std::vector<RunCase> cases = {
      {"after a yield",
       "let count n = if n == 0 then Seq.empty else seq { yield n\n"
       "                                                  yield! count (n - 1) }\n"
       "print (Seq.toList (count 3))\n",
       {"        def _ov_fn0():\n            yield n\n            return count(n - 1)\n"
        "        return _ov_SeqChain(_ov_fn0())\n",
        "class _ov_SeqChain:\n"},
       "[3, 2, 1]\n",
       {"yield from", "_ov_SeqChain(_ov_seq_later"}},
      {"the only item that yields: a plain function, started when the chain is",
       "let again xs = seq { let ys = Seq.drop 1 xs\n"
       "                     yield! ys }\n"
       "print (Seq.toList (again (Seq.ofList [1, 2, 3])))\n",
       {"    def _ov_fn0():\n        ys = _ov_seq_drop(1, xs)\n        return ys\n"
        "    return _ov_SeqChain(_ov_seq_later(_ov_fn0))\n",
        "def _ov_seq_later(f):\n"},
       "[2, 3]\n",
       {"yield from"}},
      {"after a loop that yields, with an earlier yield! that still delegates",
       "let both xs = seq { for x in [1, 2]: yield x\n"
       "                    yield! xs\n"
       "                    yield! Seq.ofList [0] }\n"
       "print (Seq.toList (both (Seq.ofList [3])))\n",
       {"        for x in [1, 2]:\n            yield x\n        yield from xs\n"
        "        return iter([0])\n    return _ov_SeqChain(_ov_fn0())\n"},
       "[1, 2, 3, 0]\n",
       {"_ov_SeqChain(_ov_seq_later"}},
      {"in a loop body it delegates",
       "let twice xs = seq { for x in xs: yield! Seq.ofList [x, x] }\n"
       "print (Seq.toList (twice [1, 2]))\n",
       {"        for x in xs:\n            yield from iter([x, x])\n"},
       "[1, 1, 2, 2]\n",
       {"_ov_SeqChain"}},
  };
  for (const RunCase& c : cases) expect_run(c);
}

// A `let!` tests the value against the success class, reads the payload from `_0` and puts the
// rest of the block in the true branch; the other branch returns the failing value itself. The
// rest of the block takes its temporaries first, so the later bind has `_ov_t0` and the first has
// `_ov_t1`. A plain variable such as `m` is tested by name and needs no temporary.
TEST(CeShortCircuit, ResultAndOption) {
  // Shared by the three `result` rows: `parse "ab"` is `Ok 2` and `parse "c"` is `Ok 1`.
  const std::string parse =
      "let parse s = if s == \"\" then Error \"empty\" else Ok (String.len s)\n";
  // `both "ab" "c"` adds 2 and 1 to give Ok(3). The `return` for a failed bind sits inside the
  // Python `for` and so leaves the whole local function: the failing `allOk` run prints 2, stops
  // at its second element and reaches neither the third nor `return 0`. In the last row `firstTwo
  // [1]` is None because there is no index 1, and `sum` passes that None on.
  const std::vector<RunCase> cases = {
      {"two binds",
       parse +
           "let both x y =\n"
           "    result {\n"
           "        let! a = parse x\n"
           "        let! b = parse y\n"
           "        return a + b\n"
           "    }\n"
           "print (both \"ab\" \"c\")\n"
           "print (both \"ab\" \"\")\n"
           "print (both \"\" \"c\")\n",
       {"    def _ov_fn0():\n"
        "        _ov_t1 = parse(x)\n"
        "        if isinstance(_ov_t1, Ok):\n"
        "            a = _ov_t1._0\n"
        "            _ov_t0 = parse(y)\n"
        "            if isinstance(_ov_t0, Ok):\n"
        "                b = _ov_t0._0\n"
        "                return Ok(a + b)\n"
        "            else:\n"
        "                return _ov_t0\n"
        "        else:\n"
        "            return _ov_t1\n"
        "    return _ov_fn0()\n"},
       "Ok(3)\nError('empty')\nError('empty')\n"},
      {"option over a variable",
       "let inc m = option { let! v = m\n"
       "                     return v + 1 }\n"
       "print (inc (Some 1))\nprint (inc None)\n",
       {"        if isinstance(m, Some):\n            v = m._0\n            return Some(v + 1)\n"
        "        else:\n            return m\n"},
       "Some(2)\nNone\n"},
      {"do! and let! of a wildcard",
       parse +
           "let check n = if n > 0 then Ok () else Error \"not positive\"\n"
           "let f n s = result { do! check n\n"
           "                     let! _ = parse s\n"
           "                     let k = n * 2\n"
           "                     return k }\n"
           "print (f 1 \"x\")\nprint (f 0 \"x\")\nprint (f 1 \"\")\n",
       {"_ov_t1 = check(n)\n        if isinstance(_ov_t1, Ok):\n",
        "            if isinstance(_ov_t0, Ok):\n                _ = _ov_t0._0\n                k = n * 2\n"
        "                return Ok(k)\n"},
       "Ok(2)\nError('not positive')\nError('empty')\n"},
      {"for loop whose bind fails leaves the function",
       parse +
           "let allOk xs = result { for x in xs:\n"
           "                            let! k = parse x\n"
           "                            print k\n"
           "                        return 0 }\n"
           "print (allOk [\"ab\", \"c\"])\nprint (allOk [\"ab\", \"\", \"c\"])\n",
       {"        for x in xs:\n            _ov_t0 = parse(x)\n            if isinstance(_ov_t0, Ok):\n"},
       "2\n1\nOk(0)\n2\nError('empty')\n"},
      {"destructuring bind",
       "let firstTwo xs = option { let! a = List.head xs\n"
       "                           let! b = List.get 1 xs\n"
       "                           return (a, b) }\n"
       "let sum xs = option { let! (a, b) = firstTwo xs\n"
       "                      return a + b }\n"
       "print (sum [1, 2, 3])\nprint (sum [1])\n",
       {"a, b = _ov_t"},
       "Some(3)\nNone\n"},
  };
  for (const RunCase& c : cases) expect_run(c);
}

// An `async` block becomes an `async def`, and its value is the coroutine from calling it, so the
// body does not run until `asyncio.run` or an `await` drives it. For `return!` of an `if` or a
// `match` the `return await` is written inside the branches, so only the chosen call is made.
TEST(CeAsync, Coroutines) {
  // `fetch` doubles its argument. Its own block takes the first function number, which is why
  // `main` in the first row gets `_ov_fn1`.
  const std::string prelude =
      "extern import asyncio\n"
      "extern runInt: Async int -> int = asyncio.run\n"
      "let fetch u = async { return u * 2 }\n";
  // By the doubling, `main 20` is 40 + 1 = 41, `main 5` is 10, `pick false` fetches 2 and gives 4,
  // and `Some 4` gives 8.
  const std::vector<RunCase> cases = {
      {"let! and return",
       prelude +
           "let main u = async { let! r = fetch u\n"
           "                     return r + 1 }\n"
           "print (runInt (main 20))\n",
       {"    async def _ov_fn1():\n        r = await fetch(u)\n        return r + 1\n"
        "    return _ov_fn1()\n"},
       "41\n"},
      {"do! and return!",
       prelude +
           "let main u = async { do! Async.sleep 0.0\n"
           "                     return! fetch u }\n"
           "print (runInt (main 5))\n",
       {"        await ", "        return await fetch(u)\n"},
       "10\n"},
      {"return! of an if",
       prelude +
           "let pick c = async { return! if c then fetch 1 else fetch 2 }\n"
           "print (runInt (pick false))\n",
       {"        if c:\n            return await fetch(1)\n        else:\n"
        "            return await fetch(2)\n"},
       "4\n"},
      {"return! of a match",
       prelude +
           "let pick o = async { return! match o:\n"
           "                         case Some v: fetch v\n"
           "                         case None: fetch 0 }\n"
           "print (runInt (pick (Some 4)))\n",
       {"        match o:\n            case Some(v):\n                return await fetch(v)\n"},
       "8\n"},
  };
  for (const RunCase& c : cases) expect_run(c);
}

// A user's builder is a record value or a module that offers `bind` for `let!` and `return_` for
// `return`. The lists of Python text are empty, so these rows fix the results and leave the form
// of the generated calls free.
TEST(CeCustom, UserBuilders) {
  // `return_` starts with an empty log, and `bindLogged` puts the log of `m` before that of the
  // following step, so the messages come out in source order, with value 1 + 2 = 3. Swapping the
  // arguments of `List.concat` would reverse them. `Trace` hands 3 straight to the rest of the
  // block and wraps 4 in a list.
  const std::vector<RunCase> cases = {
      {"record builder",
       "type Logged = { value: int, log: List string }\n"
       "type LogBuilder = { bind: Logged -> (int -> Logged) -> Logged, return_: int -> Logged }\n"
       "let bindLogged m f =\n"
       "    let next = f m.value\n"
       "    Logged { value = next.value, log = List.concat m.log next.log }\n"
       "let Log = LogBuilder { bind = bindLogged, return_ = fun v -> Logged { value = v, log = [] } }\n"
       "let note msg v = Logged { value = v, log = [msg] }\n"
       "let computation =\n"
       "    Log {\n"
       "        let! a = note \"got a\" 1\n"
       "        let! b = note \"got b\" 2\n"
       "        return a + b\n"
       "    }\n"
       "print computation.value\nprint computation.log\n",
       {},
       "3\n['got a', 'got b']\n"},
      {"module builder",
       "module Trace =\n    let bind m f = f m\n    let return_ x = [x]\n"
       "let traced = Trace { let! n = 3\n                     return n + 1 }\n"
       "print traced\n",
       {},
       "[4]\n"},
  };
  for (const RunCase& c : cases) expect_run(c);
}

// A binder whose name the block also uses for an outer binding gets a fresh
// Python name, and every later use in the block (lambdas included) uses it.
TEST(CeBinders, CaptureRenames) {
  // Python treats a name assigned anywhere in a function as local to all of it. If the inner `let
  // x` kept its name, the first `yield x` would raise UnboundLocalError instead of reading the
  // outer 10. With `_x` the run gives 10, then 1 * 2 and 2 * 2 through the lambda.
  expect_run({"renamed binder",
              "let x = 10\n"
              "let f xs = seq { yield x\n"
              "                 for y in xs:\n"
              "                     let x = y * 2\n"
              "                     yield (fun _ -> x) 0 }\n"
              "print (Seq.toList (f [1, 2]))\n"
              "print x\n",
              {"_x = y * 2", "_x"},
              "[10, 2, 4]\n10\n"});
}

// Items a builder cannot lower (the checker rejects them first): the error
// names the builder.
TEST(CeErrors, UnexpectedItems) {
  struct Row {
    std::string expr;
    std::string message;
  };
  // The last row has a user builder, where a `return` followed by another item is the error. The
  // spaces before its second `return` allow for the `let probe = ` put in front, so that both
  // items start in the same column.
  const std::vector<Row> rows = {
      {"seq { let! x = y }", "unexpected item in a `seq` computation expression"},
      {"seq { return 1 }", "unexpected item in a `seq` computation expression"},
      {"async { yield 1 }", "unexpected item in a `async` computation expression"},
      {"result { yield! xs }", "unexpected item in a `result` computation expression"},
      {"option { yield 1 }", "unexpected item in a `option` computation expression"},
      {"Maybe { return 1\n                    return 2 }", "`return` must be the final item"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expr);
    // `probe` and what is read from it below point into this module, so it has to stay alive for
    // the whole pass.
    auto module = parse_module_ptr("let probe = " + row.expr + "\n");
    const LetBinding* probe = find_let(*module, "probe");
    ASSERT_NE(probe, nullptr);
    const auto& ce = std::get<ExprKind::Ce>(probe->body.kind);
    // A new lowerer for each row keeps a failed call from leaving frames or scopes behind for the
    // next one.
    lowering::Lowerer lowerer(*module);
    auto lowered = lowerer.lower_ce(ce.parts->builder, ce.parts->items, probe->body, {});
    // A row that lowers has no error to read below, so the test ends here and later rows are not
    // tried.
    ASSERT_FALSE(lowered);
    EXPECT_EQ(lowered.error().message, row.message);
    // The frame and the scope pushed for the block are gone again.
    EXPECT_TRUE(lowerer.frames.empty());
    EXPECT_TRUE(lowerer.scopes.empty());
  }
}

// A closure made in a loop body keeps the binding of its own pass: the body
// becomes a function called once per element.
TEST(CeLoops, ClosuresSeeTheirOwnElement) {
  // A Python closure reads its variable when called, not when made. `Seq.toList` drains the loop
  // before the closures run, so a plain loop would print [2, 2, 2] in the first row and [[2], [2]]
  // for the lazy inner sequences. Parameters and locals of the body function are new for each
  // call. A tuple target passes on the names it binds; a record target passes the whole element,
  // which is taken apart inside.
  const std::vector<RunCase> cases = {
      {"seq over a variable target",
       "let fs = seq { for i in Seq.range 0 3: yield (fun u -> i) }\n"
       "print (List.map (fun f -> f 0) (Seq.toList fs))\n",
       {"    def _ov_fn0(i):\n        yield lambda u: i\n    for i in range(0, 3):\n"
        "        yield from _ov_fn0(i)\n"},
       "[0, 1, 2]\n"},
      {"tuple target and a let in the body",
       "let fs ps = seq { for (a, _) in ps:\n"
       "                      let d = a * 2\n"
       "                      yield (fun u -> d) }\n"
       "print (List.map (fun f -> f 0) (Seq.toList (fs [(1, 0), (2, 0)])))\n",
       {"def _ov_fn0(a):\n", "for (a, _) in ps:\n            yield from _ov_fn0(a)\n"},
       "[2, 4]\n"},
      {"record target",
       "type P = { x: int, y: int }\n"
       "let fs ps = seq { for P { x = a, y = _ } in ps: yield (fun u -> a) }\n"
       "print (List.map (fun f -> f 0) (Seq.toList (fs [P { x = 1, y = 2 }, P { x = 3, y = 4 }])))\n",
       {"def _ov_fn0(_ov_t0):\n            a = _ov_t0.x\n"},
       "[1, 3]\n"},
      {"a lazy inner seq",
       "let gs = seq { for i in [1, 2]: yield seq { yield i } }\n"
       "print (List.map Seq.toList (Seq.toList gs))\n",
       {"yield from _ov_fn"},
       "[[1], [2]]\n"},
      {"a match arm in the body",
       "let fs xs = seq { for o in xs: yield (match o:\n"
       "                                        case Some v: fun u -> v\n"
       "                                        case None: fun u -> 0) }\n"
       "print (List.map (fun f -> f 0) (Seq.toList (fs [Some 1, None, Some 3])))\n",
       {"yield from _ov_fn"},
       "[1, 0, 3]\n"},
      {"result with let! in the body",
       "let collect xs =\n"
       "    let mut acc = []\n"
       "    let r = result { for x in xs:\n"
       "                         let! v = (if x > 0 then Ok x else Error x)\n"
       "                         acc <- List.concat acc [fun u -> v]\n"
       "                     return 0 }\n"
       "    (r, List.map (fun f -> f 0) acc)\n"
       "print (collect [1, 2])\nprint (collect [1, -2, 3])\n",
       {"            nonlocal acc\n", "if isinstance(_ov_t1, Error):\n                return _ov_t1\n"},
       "(Ok(0), [1, 2])\n(Error(-2), [1])\n"},
      {"option with let! in the body",
       "let collect xs =\n"
       "    let mut acc = []\n"
       "    let r = option { for x in xs:\n"
       "                         let! v = x\n"
       "                         acc <- List.concat acc [fun u -> v]\n"
       "                     return 0 }\n"
       "    (r, List.map (fun f -> f 0) acc)\n"
       "print (collect [Some 1, Some 2])\nprint (collect [Some 1, None])\n",
       {"if isinstance(_ov_t0, None_):\n"},
       "(Some(0), [1, 2])\n(None, [1])\n"},
      {"async",
       "extern import asyncio\n"
       "extern runInt: Async int -> int = asyncio.run\n"
       "let run xs =\n"
       "    let mut acc = []\n"
       "    let job = async { for x in xs:\n"
       "                          let! v = async { return x * 10 }\n"
       "                          acc <- List.concat acc [fun u -> v]\n"
       "                      return 0 }\n"
       "    let _ = runInt job\n"
       "    List.map (fun f -> f 0) acc\n"
       "print (run [1, 2])\n",
       {"await _ov_fn"},
       "[10, 20]\n"},
  };
  // In the body function a `return` ends just one pass, so the loop tests what the call gave back
  // and returns it if it is an `Error` or `None_`. For [1, -2, 3] the first pass adds to `acc`,
  // the second hands back Error(-2), and 3 is never looked at. The body also needs `nonlocal acc`;
  // without it the assignment would make `acc` a local of the inner function.
  for (const RunCase& c : cases) expect_run(c);
}

// Loops whose closures only run within the pass keep the plain loop.
TEST(CeLoops, NoFunctionWhenNoClosureOutlivesThePass) {
  // `fun u -> k` reads a name from outside the loop; `fun i -> i + 1` has its own `i`; a `yield!`
  // drains the inner generator before the loop moves on; a `result` block runs to its end where it
  // stands. Forbidding `yield from` shows that there is no body function; the `pairs` row cannot
  // forbid it, as its own `yield!` is written that way.
  const std::vector<RunCase> cases = {
      {"a closure that reads no binder of the body",
       "let fs k xs = seq { for i in xs: yield (i, fun u -> k) }\n"
       "print (List.map (fun (i, f) -> i + f 0) (Seq.toList (fs 5 [1, 2])))\n",
       {"        for i in xs:\n            yield (i, lambda u: k)\n"},
       "[6, 7]\n",
       {"yield from"}},
      {"a lambda binding its own copy of the name",
       "let fs xs = seq { for i in xs: yield (List.map (fun i -> i + 1) [i]) }\n"
       "print (Seq.toList (fs [1, 2]))\n",
       {"        for i in xs:\n"},
       "[[2], [3]]\n",
       {"yield from"}},
      {"yield! of an inner seq runs within the pass",
       "let pairs xs = seq { for x in xs: yield! seq { for y in xs: yield (x, y) } }\n"
       "print (Seq.toList (pairs [1, 2]))\n",
       {"        for x in xs:\n            def _ov_fn0():\n"},
       "[(1, 1), (1, 2), (2, 1), (2, 2)]\n"},
      {"a result block inside the body",
       "let fs xs = seq { for i in xs: yield (result { let! v = Ok i\n"
       "                                                return v + 1 }) }\n"
       "print (Seq.toList (fs [1, 2]))\n",
       {"        for i in xs:\n"},
       "[Ok(2), Ok(3)]\n",
       {"yield from"}},
      // The pass's temporaries are taken as the function is made.
      {"short extern calls in the body",
       "extern pure upperOf : string -> unit -> string = str.upper\n"
       "let fs xs = seq { for x in xs: yield upperOf x }\n"
       "let checked xs =\n"
       "    let mut acc = []\n"
       "    let r = result { for x in xs:\n"
       "                         let! v = (if x != \"\" then Ok x else Error x)\n"
       "                         acc <- List.concat acc [upperOf v]\n"
       "                     return 0 }\n"
       "    List.map (fun f -> f ()) acc\n"
       "print (List.map (fun f -> f ()) (Seq.toList (fs [\"a\", \"b\"])), checked [\"c\", \"d\"])\n",
       {"        for x in xs:\n            _ov_t0 = x\n"
        "            yield (lambda _ov_t0: lambda _ov_k0: str.upper(_ov_t0))(_ov_t0)\n"},
       "(['A', 'B'], ['C', 'D'])\n",
       {"yield from"}},
  };
  // In the extern row the outer lambda is called at once with `_ov_t0`, which holds the value as a
  // parameter of that call. If the inner lambda read the loop's variable instead, both functions
  // would see the last element and give ['B', 'B'].
  for (const RunCase& c : cases) expect_run(c);
}

// Loop targets take part in the capture renames and end with their loop.
TEST(CeLoops, TargetsAreScopedBinders) {
  // The block's bindings share one Python function, so a reused name would overwrite the earlier
  // value. In the first row `first` must still see 100; with one name for both, `first 0` would
  // give 1 and then 2. In the third row the body's `y` becomes `_y`, or the last `yield y` would
  // give 4 from the final pass in place of the parameter's 100.
  const std::vector<RunCase> cases = {
      {"a closure over an earlier binding of the target's name",
       "let run xs = seq { let i = 100\n"
       "                   let first = fun u -> i\n"
       "                   for i in xs: yield (first 0, i) }\n"
       "print (Seq.toList (run [1, 2]))\n",
       {"        _i = 100\n", "        for _i2 in xs:\n            yield (first(0), _i2)\n"},
       "[(100, 1), (100, 2)]\n"},
      {"a tuple target",
       "let run ps = seq { let a = 100\n"
       "                   let first = fun u -> a\n"
       "                   for (a, b) in ps: yield (first 0, a, b) }\n"
       "print (Seq.toList (run [(1, 2)]))\n",
       {"for (_a2, b) in ps:\n"},
       "[(100, 1, 2)]\n"},
      {"a body binder is not seen after the loop",
       "let run y xs = seq { for i in xs:\n"
       "                         let y = i * 2\n"
       "                         yield y\n"
       "                     yield y }\n"
       "print (Seq.toList (run 100 [1, 2]))\n",
       {"            _y = i * 2\n", "        yield y\n"},
       "[2, 4, 100]\n"},
      {"a target hides a local function of its name",
       "let run xs =\n"
       "    let f a b = a + b\n"
       "    seq { for f in xs: yield f }\n"
       "print (Seq.toList (run [1, 2]))\n",
       {},
       "[1, 2]\n"},
  };
  for (const RunCase& c : cases) expect_run(c);
}

// A long `result` block writes its tests flat and stays within Python's
// indentation limit.
TEST(CeShortCircuit, LongBlocksStayFlat) {
  // Nested like the short blocks, 150 binds would need 150 levels of `if`, while CPython accepts
  // about 100 levels of indentation. The flat form tests for failure, returns at once and goes on
  // at the same depth.
  std::string source = "let many x =\n    result {\n";
  for (int i = 0; i < 150; ++i) {
    // Bind number i succeeds while `x` is greater than i and otherwise fails with its own index,
    // as in `let! a75 = (if x > 75 then Ok 75 else Error 75)`, so the printed error tells which
    // bind stopped the block.
    source += "        let! a" + std::to_string(i) + " = (if x > " + std::to_string(i) +
              " then Ok " + std::to_string(i) + " else Error " + std::to_string(i) + ")\n";
  }
  // `many 200` passes every test and returns 0 + 149. `many 75` stops at bind 75, since 75 > 75 is
  // false, and `many 0` stops at the first.
  source += "        return a0 + a149\n    }\nprint (many 200)\nprint (many 75)\nprint (many 0)\n";
  // Temporaries are numbered from the end of the block, so the first bind has `_ov_t149`.
  expect_run({"150 let!",
              source,
              {"        if not isinstance(_ov_t149, Ok):\n            return _ov_t149\n"
               "        a0 = _ov_t149._0\n"},
              "Ok(149)\nError(75)\nError(0)\n"});
}

}  // namespace ce_test
