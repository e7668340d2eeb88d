// Computation expressions: the generator, coroutine and short-circuit
// functions of the built-in builders, user-defined builders, binder renames,
// loop targets, and the items a builder cannot lower.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fold_helpers.h"
#include "lowering/lowerer.h"

namespace {

using namespace parser::ast;
using lowering_tests::expect_run;
using lowering_tests::find_let;
using lowering_tests::parse_module;
using lowering_tests::RunCase;

TEST(CeSeq, Generators) {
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

TEST(CeShortCircuit, ResultAndOption) {
  const std::string parse =
      "let parse s = if s == \"\" then Error \"empty\" else Ok (String.len s)\n";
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
       "Some(2)\nNone_\n"},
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
       "Some(3)\nNone_\n"},
  };
  for (const RunCase& c : cases) expect_run(c);
}

TEST(CeAsync, Coroutines) {
  const std::string prelude =
      "extern import asyncio\n"
      "extern runInt: Async int -> int = asyncio.run\n"
      "let fetch u = async { return u * 2 }\n";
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

TEST(CeCustom, UserBuilders) {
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
    auto module = parse_module("let probe = " + row.expr + "\n");
    const LetBinding* probe = find_let(*module, "probe");
    ASSERT_NE(probe, nullptr);
    const auto& ce = std::get<ExprKind::Ce>(probe->body.kind);
    lowering::Lowerer lowerer(*module);
    auto lowered = lowerer.lower_ce(ce.builder, ce.items, probe->body.span, {});
    ASSERT_FALSE(lowered);
    EXPECT_EQ(lowered.error().message, row.message);
    // The frame and the scope pushed for the block are gone again.
    EXPECT_TRUE(lowerer.frames.empty());
    EXPECT_TRUE(lowerer.scopes.empty());
  }
}

}  // namespace
