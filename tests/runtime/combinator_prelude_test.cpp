// The combinator and asyncio runtime families: the exact text of every
// definition, the order and selection of the generated definitions, that the
// text compiles under Python 3.12 and 3.11, and what the functions do when run.

#include "runtime/combinator_prelude.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "python_emitter/emit.h"
#include "runtime/async_prelude.h"
#include "runtime/runtime_classes.h"
#include "testlib/python.h"
#include "print_helpers.h"

namespace {

using python_emitter::PyStmt;
using testing_support::py_compiles;
using testing_support::run_python;

using lowering_tests::print;
using lowering_tests::print_one;
using lowering_tests::TextCase;

// Copies the views into owned strings, so the result can take further names through insert and be
// passed to generate; std::set also sorts the names and drops duplicates.
std::set<std::string> all_of(const std::vector<std::string_view>& names) {
  return std::set<std::string>(names.begin(), names.end());
}

// Pins the printed text character by character, so a change to a builder needs a matching edit
// here even when the Python would behave the same.
TEST(CombinatorPrelude, EveryDefinitionPrintsExactly) {
  // In _ov_apply, n is how many arguments f takes at once. The co_flags test is non-zero for a
  // function with *args or **kwargs; like one without __code__, it relies on the caller's count t.
  // A bound method's co_argcount includes self, hence the subtraction. With too few arguments a
  // lambda gathers the rest; with too many, f gets the first n and the loop applies the result to
  // what remains, lowering t by n but not below 0.
  const std::vector<TextCase> cases = {
      {"_ov_apply",
       "def _ov_apply(f, t, *args):\n    while True:\n"
       "        code = getattr(f, \"__code__\", None)\n"
       "        if code is None or code.co_flags // 4 % 4 != 0:\n            n = t\n"
       "        else:\n"
       "            n = code.co_argcount - hasattr(f, \"__self__\")\n"
       "            if n - len(f.__defaults__ or []) <= len(args) <= n:\n"
       "                return f(*args)\n"
       "        if n == 0 or n == len(args):\n            return f(*args)\n"
       "        if n > len(args):\n"
       "            return lambda *rest: _ov_apply(f, t, *args, *rest)\n"
       "        f = f(*args[0:n])\n        args = args[n:len(args)]\n"
       "        t = t - n if t > n else 0\n"},
      {"_ov_const", "def _ov_const(x, y):\n    return x\n"},
      {"_ov_flip", "def _ov_flip(f, x, y):\n    return f(y, x)\n"},
      {"_ov_fst", "def _ov_fst(p):\n    return p[0]\n"},
      {"_ov_id", "def _ov_id(x):\n    return x\n"},
      {"_ov_ignore", "def _ov_ignore(x):\n    return None\n"},
      {"_ov_input",
       "def _ov_input(prompt):\n    try:\n        return input(prompt)\n    except EOFError:\n"
       "        return \"\"\n"},
      {"_ov_sign", "def _ov_sign(x):\n    return (x > 0) - (x < 0)\n"},
      {"_ov_snd", "def _ov_snd(p):\n    return p[1]\n"},
      {"_ov_stage",
       "def _ov_stage(f, t, more, *args):\n"
       "    if type(f) is tuple:\n        f, t, args = (f[0], f[1], f[2] + args)\n"
       "    if not more:\n        return _ov_apply(f, t, *args)\n"
       "    while True:\n"
       "        code = getattr(f, \"__code__\", None)\n"
       "        if code is None or code.co_flags // 4 % 4 != 0:\n            n = t\n"
       "        else:\n"
       "            n = code.co_argcount - hasattr(f, \"__self__\")\n"
       "            if n - len(f.__defaults__ or []) <= len(args) <= n:\n"
       "                return f(*args)\n"
       "        if n == 0 or n == len(args):\n            return f(*args)\n"
       "        if n > len(args):\n            return (f, t, args)\n"
       "        f = f(*args[0:n])\n        args = args[n:len(args)]\n"
       "        t = t - n if t > n else 0\n"},
  };
  // A helper added to the family fails here until its expected text joins the table.
  ASSERT_EQ(runtime::combinator_prelude::names().size(), cases.size());
  for (const TextCase& c : cases) {
    // is_name and build have to agree, because build ends the process on a name it does not know.
    EXPECT_TRUE(runtime::combinator_prelude::is_name(c.name)) << c.name;
    EXPECT_EQ(print_one(runtime::combinator_prelude::build(c.name)), c.want) << c.name;
  }
}

TEST(CombinatorPrelude, PartialApplicationsPrintExactly) {
  namespace cp = runtime::combinator_prelude;
  // The first number counts the positional arguments bound when the partial is made, the second
  // those left open for the returned lambda. With the flag true, a kw dictionary follows f and is
  // spread into the final call. So (2, 3, false) binds a0 and a1 and leaves x0 to x2 open, while
  // (0, 2, true) binds keywords alone. The (12, 1) case takes both the name and the parameter
  // numbers past one digit.
  const std::vector<TextCase> cases = {
      {cp::partial_name(1, 1, false), "def _ov_partial1_1(f, a0):\n    return lambda x0: f(a0, x0)\n"},
      {cp::partial_name(2, 3, false),
       "def _ov_partial2_3(f, a0, a1):\n    return lambda x0, x1, x2: f(a0, a1, x0, x1, x2)\n"},
      {cp::partial_name(1, 1, true),
       "def _ov_partial1_1_kw(f, kw, a0):\n    return lambda x0: f(a0, x0, **kw)\n"},
      {cp::partial_name(0, 2, true),
       "def _ov_partial0_2_kw(f, kw):\n    return lambda x0, x1: f(x0, x1, **kw)\n"},
      {cp::partial_name(12, 1, false),
       "def _ov_partial12_1(f, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11):\n"
       "    return lambda x0: f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, x0)\n"},
  };
  for (const TextCase& c : cases) {
    EXPECT_TRUE(cp::is_name(c.name)) << c.name;
    EXPECT_TRUE(cp::is_partial_name(c.name)) << c.name;
    EXPECT_EQ(print_one(cp::build(c.name)), c.want) << c.name;
  }
  // Only the shapes the lowering makes are names of the family.
  for (const char* other : {"_ov_partial", "_ov_partial1", "_ov_partial1_", "_ov_partial1_0",
                            "_ov_partial0_1", "_ov_partial01_1", "_ov_partial1_1_k",
                            "_ov_partial1_1kw", "_ov_partialx_1", "_ov_partial1_1_kw_"}) {
    // Refused are a shape with nothing left open (1_0), one that binds neither arguments nor
    // keywords (0_1), a leading zero (01_1), a missing or non-numeric count, and any ending other
    // than exactly _kw. Zero bound arguments are fine with keywords, as 0_2_kw above shows.
    EXPECT_FALSE(cp::is_name(other)) << other;
  }
}

TEST(CombinatorPrelude, GeneratesOneDefinitionPerUsedNameInByteOrder) {
  EXPECT_TRUE(runtime::combinator_prelude::generate({}).empty());
  // Written in reverse byte order, so the sorted result below cannot simply echo the request.
  std::vector<PyStmt> defs =
      runtime::combinator_prelude::generate({"_ov_snd", "_ov_id", "_ov_flip"});
  ASSERT_EQ(defs.size(), 3u);
  std::vector<std::string> names;
  for (const PyStmt& s : defs) {
    // ASSERT, because std::get below throws when the node holds another alternative.
    ASSERT_TRUE(s.is<PyStmt::FunctionDef>());
    const auto& def = std::get<PyStmt::FunctionDef>(s.node);
    EXPECT_FALSE(def.is_async);
    names.push_back(def.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"_ov_flip", "_ov_id", "_ov_snd"}));
  // The lookup must compare whole names: _ov_map merely shares the family's prefix, and _ov_i is
  // itself a prefix of _ov_id.
  EXPECT_FALSE(runtime::combinator_prelude::is_name("_ov_map"));
  EXPECT_FALSE(runtime::combinator_prelude::is_name("_ov_i"));
}

TEST(CombinatorPrelude, RunsUnderBothPythons) {
  std::set<std::string> all = all_of(runtime::combinator_prelude::names());
  // Partial names are made from counts, so three shapes are added by hand: positional arguments
  // bound, keywords bound, and both.
  all.insert({"_ov_partial1_2", "_ov_partial0_1_kw", "_ov_partial1_1_kw"});
  // _ov_stage unpacks the tuple an earlier stage returned, puts the stored arguments first and
  // calls f once there are enough; the last stage passes more as False and goes through _ov_apply.
  // In the logged line, stage one stores 1, stage two calls two(1, 2) before arg(3) is evaluated,
  // and the last stage returns 1 + 2 + 3 = 6, so the log reads 1, 2, 'two', 3. The built-in max
  // has no __code__, so the stored count 2 keeps 4 waiting until 9 arrives.
  std::string driver =
      "print(_ov_sign(-2.5), _ov_sign(0), _ov_sign(7), _ov_sign(0.0), "
      "type(_ov_sign(-2.5)).__name__)\n"
      "print(_ov_flip(lambda a, b: a - b, 10, 3))\n"
      "print(_ov_const(1, 2), _ov_id('x'), _ov_ignore(5), _ov_fst((1, 2)), _ov_snd((1, 2)))\n"
      // A partial application takes its arguments' values when it is made, and
      // `_ov_apply` counts its remaining parameters.
      "xs = [1]\n"
      "g = _ov_partial1_2(lambda a, b, c: (a, b, c), xs)\n"
      "xs = [2]\n"
      "print(g(3, 4), g.__code__.co_argcount, _ov_apply(g, 0, 5)(6), _ov_apply(g, 0, 7, 8))\n"
      "j = _ov_partial0_1_kw(lambda v, sep: sep.join(v), {'sep': '-'})\n"
      "print(j(['a', 'b']), _ov_partial1_1_kw(lambda a, b, k: a + b + k, {'k': 1}, 10)(100))\n"
      // Fewer arguments than the arity: a function that takes the rest, in
      // any grouping, and gives the curried result of a call with more.
      "add3 = lambda a, b, c: a + b + c\n"
      "h = _ov_apply(add3, 0, 1)\n"
      "print(h(2, 3), _ov_apply(h, 0, 2)(3), _ov_apply(h, 2, 2, 3))\n"
      "curried = lambda a: lambda b: a * b\n"
      "print(_ov_apply(_ov_apply(lambda a, b: curried(a + b), 0, 1), 0, 2, 5))\n"
      // In stages: each call runs once its arguments are there; a waiting
      // application, a function of no code and the last stage's partial.
      "log = []\n"
      "def two(a, b):\n    log.append('two')\n    return lambda c: a + b + c\n"
      "def arg(v):\n    log.append(v)\n    return v\n"
      "print(_ov_stage(_ov_stage(_ov_stage(two, 3, True, arg(1)), 2, True, arg(2)), 1, False, "
      "arg(3)), log)\n"
      "print(_ov_stage(_ov_stage(max, 2, True, 4), 1, False, 9), "
      "_ov_stage(_ov_stage(add3, 3, True, 1), 2, False, 2)(3))\n";

  // -7 is _ov_flip computing 3 - 10. _ov_sign subtracts two bools, so it yields an int even for a
  // float. 15 comes from giving 1, 2 and 5 to a function of two parameters: the first two make
  // curried(3), which is then applied to 5.
  const std::string want =
      "-1 0 1 0 int\n-7\n1 x None 1 2\n([1], 3, 4) 2 ([1], 5, 6) ([1], 7, 8)\na-b 111\n"
      "6 6 6\n15\n6 [1, 2, 'two', 3]\n9 6\n";
  for (bool py311 : {false, true}) {
    std::string version = py311 ? "3.11" : "3.12";
    std::string text = print(runtime::combinator_prelude::generate(all), py311);
    EXPECT_TRUE(py_compiles(version, text));
    auto run = run_python(version, text + driver);
    // ASSERT, since the checks below read the result through run.
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status, 0) << run->err;
    EXPECT_EQ(run->out, want) << version;
  }
}

TEST(CombinatorPreludeDeathTest, UnknownNameIsAnInternalError) {
  // GoogleTest runs the call in a child process, which must die and write text matching this
  // pattern to stderr.
  EXPECT_DEATH(runtime::combinator_prelude::build("_ov_nope"),
               "internal error: unknown combinator helper _ov_nope");
}

// The form for a module without the shared empty option: running out of time makes a new None_().
// wait_for cancels c at the deadline, and in Python 3.11 and 3.12 what it raises is the built-in
// TimeoutError.
const char* const kTimeoutPlain =
    "async def _ov_async_timeout(secs, c):\n"
    "    try:\n"
    "        return Some(await asyncio.wait_for(c, secs))\n"
    "    except TimeoutError:\n"
    "        return None_()\n";

TEST(AsyncPrelude, EveryDefinitionPrintsExactly) {
  // A task group wraps a child's failure in an ExceptionGroup, so _ov_async_catch follows the
  // first member down to a plain exception before recording its class name and message.
  // _ov_async_race cancels the losers and calls result() on a finished task, which returns its
  // value or raises its exception. _ov_task_scope awaits body inside the group, so leaving the
  // scope waits for tasks begun through _ov_task_start.
  const std::vector<TextCase> cases = {
      {"_ov_async_catch",
       "async def _ov_async_catch(c):\n"
       "    try:\n"
       "        return Ok(await c)\n"
       "    except Exception as e:\n"
       "        while True:\n"
       "            if not isinstance(e, ExceptionGroup):\n"
       "                return Error(_Exception(type(e).__name__, str(e)))\n"
       "            e = e.exceptions[0]\n"},
      {"_ov_async_parallel",
       "async def _ov_async_parallel(xs):\n"
       "    return list(await asyncio.gather(*xs))\n"},
      {"_ov_async_race",
       "async def _ov_async_race(xs):\n"
       "    if not xs:\n"
       "        raise ValueError(\"Async.race needs at least one value\")\n"
       "    tasks = list(map(asyncio.ensure_future, xs))\n"
       "    done, pending = await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)\n"
       "    for t in pending:\n"
       "        t.cancel()\n"
       "    return next(iter(done)).result()\n"},
      {"_ov_async_timeout", kTimeoutPlain},
      {"_ov_async_to_thread",
       "def _ov_async_to_thread(f):\n"
       "    return asyncio.to_thread(f, None)\n"},
      {"_ov_task_scope",
       "async def _ov_task_scope(body):\n"
       "    async with asyncio.TaskGroup() as tg:\n"
       "        return await body(tg)\n"},
      {"_ov_task_start",
       "def _ov_task_start(tg, c):\n"
       "    tg.create_task(c)\n"
       "    return None\n"},
  };
  ASSERT_EQ(runtime::async_prelude::names().size(), cases.size());
  for (const TextCase& c : cases) {
    EXPECT_TRUE(runtime::async_prelude::is_name(c.name)) << c.name;
    EXPECT_EQ(print_one(runtime::async_prelude::build(c.name, false)), c.want) << c.name;
    // The timeout is left out because its text changes with the flag; the next test checks that
    // form.
    if (c.name != "_ov_async_timeout") {
      EXPECT_EQ(print_one(runtime::async_prelude::build(c.name, true)), c.want) << c.name;
    }
  }
}

TEST(AsyncPrelude, OnlyTheTimeoutDependsOnTheSharedEmptyOption) {
  // This form returns a module-level _None_, so the module has to define that name as well.
  std::string shared = print_one(runtime::async_prelude::build("_ov_async_timeout", true));
  EXPECT_EQ(shared,
            "async def _ov_async_timeout(secs, c):\n"
            "    try:\n"
            "        return Some(await asyncio.wait_for(c, secs))\n"
            "    except TimeoutError:\n"
            "        return _None_\n");
  std::vector<PyStmt> defs =
      runtime::async_prelude::generate({"_ov_task_start", "_ov_async_race"}, false);
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(std::get<PyStmt::FunctionDef>(defs[0].node).name, "_ov_async_race");
  EXPECT_EQ(std::get<PyStmt::FunctionDef>(defs[1].node).name, "_ov_task_start");
  EXPECT_TRUE(runtime::async_prelude::generate({}, true).empty());
}

// The runtime classes the asyncio bodies name, as a module has them, followed
// by the family's definitions.
std::string async_module(bool singleton, bool py311) {
  std::vector<PyStmt> stmts = runtime::result_prelude(false);
  // option_prelude and generate must get the same singleton value: with it set, the timeout
  // returns _None_, which the option classes have to provide.
  for (PyStmt& s : runtime::option_prelude(false, singleton)) stmts.push_back(std::move(s));
  for (PyStmt& s : runtime::exception_prelude()) stmts.push_back(std::move(s));
  std::vector<std::string_view> names = runtime::async_prelude::names();
  for (PyStmt& s : runtime::async_prelude::generate({names.begin(), names.end()}, singleton))
    stmts.push_back(std::move(s));
  // The definitions use asyncio as a global and do not import it themselves, so the import is put
  // in front as text.
  return "import asyncio\n" + print(std::move(stmts), py311);
}

// The first parallel value finishes last yet is printed first, since gather keeps input order.
// cancel() only requests cancellation, so the sleep(0) gives the slow task a turn to end before
// cancelled() is read. The nested scope wraps the KeyError in two exception groups, and the catch
// still has to reach it.
const char* const kAsyncDriver = R"(
async def value(x, secs=0):
    await asyncio.sleep(secs)
    return x
async def boom():
    raise KeyError("k")
async def main():
    print(await _ov_async_parallel([value(1, 0.02), value(2), value(3)]))
    try:
        await _ov_async_race([])
    except ValueError as e:
        print("race:", e)
    slow = asyncio.ensure_future(value("slow", 5))
    print(await _ov_async_race([slow, value("fast", 0.01)]))
    await asyncio.sleep(0)
    print("slow cancelled:", slow.cancelled())
    try:
        await _ov_async_race([boom()])
    except KeyError as e:
        print("race raised:", repr(e))
    r = await _ov_async_timeout(0.01, value(1, 5))
    print(r, r is globals().get("_None_"))
    print(await _ov_async_timeout(1, value(2)))
    print(await _ov_async_catch(boom()))
    print(await _ov_async_catch(value(4)))
    print(await _ov_async_to_thread(lambda u: ("thread", u)))
    seen = []
    async def note(x):
        seen.append(x)
    async def body(tg):
        print(_ov_task_start(tg, note("a")), _ov_task_start(tg, note("b")))
        return "scope done"
    print(await _ov_task_scope(body), sorted(seen))
    async def failing(tg):
        _ov_task_start(tg, boom())
        await asyncio.sleep(1)
        return "not reached"
    async def nested(tg):
        return await _ov_task_scope(failing)
    print(await _ov_async_catch(_ov_task_scope(failing)))
    print(await _ov_async_catch(_ov_task_scope(nested)))
asyncio.run(main())
)";

TEST(AsyncPrelude, RunsUnderBothPythons) {
  const std::string want =
      "[1, 2, 3]\n"
      "race: Async.race needs at least one value\n"
      "fast\n"
      "slow cancelled: True\n"
      "race raised: KeyError('k')\n"
      "None SHARED\n"
      "Some(2)\n"
      "Error(Exception(errorKind='KeyError', errorMessage=\"'k'\"))\n"
      "Ok(4)\n"
      "('thread', None)\n"
      "None None\n"
      "scope done ['a', 'b']\n"
      "Error(Exception(errorKind='KeyError', errorMessage=\"'k'\"))\n"
      "Error(Exception(errorKind='KeyError', errorMessage=\"'k'\"))\n";
  for (bool singleton : {false, true}) {
    // Only with the shared instance does the timeout hand it out.
    std::string expected = want;
    // Replaces the six-character marker. Without a shared instance the answer is False, because
    // the result is a None_ object that merely prints as None.
    expected.replace(expected.find("SHARED"), 6, singleton ? "True" : "False");
    for (bool py311 : {false, true}) {
      std::string version = py311 ? "3.11" : "3.12";
      std::string text = async_module(singleton, py311);
      EXPECT_TRUE(py_compiles(version, text));
      auto run = run_python(version, text + kAsyncDriver);
      ASSERT_TRUE(run.ok()) << run.error();
      EXPECT_EQ(run->status, 0) << run->err;
      EXPECT_EQ(run->out, expected) << version << (singleton ? " shared" : " fresh");
    }
  }
}

TEST(AsyncPreludeDeathTest, UnknownNameIsAnInternalError) {
  // The name has the family's prefix but no definition, and the failure must quote it.
  EXPECT_DEATH(runtime::async_prelude::build("_ov_async_sleep", false),
               "internal error: unknown asyncio helper _ov_async_sleep");
}

}  // namespace
