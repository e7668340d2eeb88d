// The self-tail-call rewrite: the Python text of rewritten bodies, the bodies it
// leaves alone, each refusal with its exact note, the name analyses behind the
// refusals, very deep inputs, and rewritten functions run under Python 3.12 and
// 3.11 (deep recursion completes, small inputs agree with the recursive form).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lowering/optimize/self_tail_call.h"
#include "python_emitter/builders.h"  // the emitter tests' tree builders
#include "python_emitter/free_names.h"
#include "testlib/python.h"

// Named after the file: other files of this test program use the same helper
// names, and the using-directive below stays within this file.
namespace self_tail_call_test {

using namespace pyb;
namespace stc = lowering::self_tail_call;
using testing_support::run_python;

using Body = std::function<std::vector<PyStmt>()>;
using Names = std::vector<std::string>;

PyStmt assign_tuple(Names targets, PyExpr value) {
  return PyStmt::AssignTuple{std::move(targets), std::move(value)};
}
// It takes no condition because the node is `while True`, the same loop form the rewrite is
// expected to produce.
PyStmt while_(std::vector<PyStmt> body) { return PyStmt::WhileTrue{std::move(body)}; }
PyStmt for_(std::string target, PyExpr iter, std::vector<PyStmt> body) {
  return PyStmt::For{PyForTarget(target), std::move(iter), std::move(body)};
}
PyStmt yield_(PyExpr e) { return PyStmt::Yield{std::move(e)}; }
PyStmt yield_from(PyExpr e) { return PyStmt::YieldFrom{std::move(e)}; }
PyStmt nonlocal_(Names names) { return PyStmt::Nonlocal{std::move(names)}; }
PyStmt global_(Names names) { return PyStmt::Global{std::move(names)}; }
// `type` and `name` are separate optionals, so a test can build a handler with neither by passing
// `{}` twice.
PyStmt try_(std::vector<PyStmt> body, std::optional<std::string> type,
            std::optional<std::string> name, std::vector<PyStmt> handler) {
  return PyStmt::Try{std::move(body), std::move(type), std::move(name), std::move(handler)};
}
PyStmt async_with(PyExpr ctx, std::string name, std::vector<PyStmt> body) {
  return PyStmt::AsyncWith{std::move(ctx), std::move(name), std::move(body)};
}
// `rest` is the starred capture: `seq({})` prints as `[]`, while `seq(pats(capture("h")), "t")`
// prints as `[h, *t]`.
PyPattern seq(std::vector<PyPattern> prefix, std::optional<std::string> rest = {}) {
  return PyPattern::Sequence{std::move(prefix), std::move(rest), {}};
}
PyPattern wild() { return PyPattern::Wildcard{}; }
PyExpr call1(std::string f, PyExpr a) { return call(n(std::move(f)), exprs(std::move(a))); }
PyExpr call2(std::string f, PyExpr a, PyExpr b) {
  return call(n(std::move(f)), exprs(std::move(a), std::move(b)));
}
// `return await name(args)`
PyStmt ret_await(std::string f, std::vector<PyExpr> args) {
  return ret(await_(call(n(std::move(f)), std::move(args))));
}
// The body an `async` computation expression lowers to: `async def inner():` with
// `inner_body`, then `return inner()`.
std::vector<PyStmt> async_wrapper(std::vector<PyStmt> inner_body, std::string inner = "_ov_fn1") {
  // The inner function takes no parameters, is marked async by the last argument of `def`, and is
  // called by its own name in the final return. Cases further down break one of these properties
  // at a time and expect the body to be left alone.
  return stmts(def(inner, {}, std::move(inner_body), true), ret(call(n(inner))));
}

// Printing a whole module with one `def` lets a comparison cover the header and the indentation as
// well as the statements. The body is consumed, so a caller that needs the text twice has to build
// the tree twice.
std::string def_text(const std::string& name, const Names& params, std::vector<PyStmt> body) {
  return python_emitter::emit_for(module(stmts(def(name, params, std::move(body)))), false);
}

// Holds the fixed part of the message, so the tables below list only the reason while the
// comparison still covers the full text.
std::string note(const std::string& name, const std::string& reason) {
  return "`" + name + "` calls itself in tail position but keeps its recursive form: " + reason;
}

// A marker, not expected output: it is compared by value and swapped for real text before the
// check. It cannot collide with a printed function, which starts with `def`.
const std::string kUnchanged = "<the input, unchanged>";

// `body` is a factory and not a tree because the rewrite takes ownership of what it is given,
// while an unchanged case needs a second, identical tree to print as the expected text.
struct Case {
  std::string label;
  std::string name;
  Names params;
  Body body;
  std::string want;  // the printed `def`, or kUnchanged
};

void expect_rewrites(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    stc::Rewritten r = stc::rewrite(c.name, c.params, c.body());
    // Calls the factory again, since the first tree was handed to the rewrite on the line above.
    const std::string want = c.want == kUnchanged ? def_text(c.name, c.params, c.body()) : c.want;
    EXPECT_EQ(def_text(c.name, c.params, std::move(r.body)), want) << c.label;
    // The missing note matters for unchanged bodies too: having no self tail call to rewrite is
    // silent, whereas a refusal must explain itself.
    EXPECT_EQ(r.note, std::nullopt) << c.label;
  }
}

TEST(SelfTailCall, RewritesSelfTailCallsIntoALoop) {
  expect_rewrites({
      {"countdown", "countdown", {"n"},
       [] {
         // With one parameter the call becomes a plain assignment and no tuple is built. Starting
         // from n = 2 the loop binds 1, then 0, and returns 0.
         return stmts(if_(eq(n("n"), i(0)), stmts(ret(i(0)))),
                      ret(call1("countdown", sub(n("n"), i(1)))));
       },
       "def countdown(n):\n"
       "    while True:\n"
       "        if n == 0:\n"
       "            return 0\n"
       "        n = n - 1\n"
       "        continue\n"},
      {"gcd: the call in an else branch, several parameters", "gcd", {"a", "b"},
       [] {
         // The new values must be computed before either name is bound, hence the tuple
         // assignment. From (1071, 462) the rounds give (462, 147), (147, 21), (21, 0), so the
         // answer is 21. Binding `a` first and `b` afterwards would compute 462 % 462 = 0 and
         // return 462.
         return stmts(if_(eq(n("b"), i(0)), stmts(ret(n("a"))),
                          stmts(ret(call2("gcd", n("b"), bin(PyBinOp::Mod, n("a"), n("b")))))));
       },
       "def gcd(a, b):\n"
       "    while True:\n"
       "        if b == 0:\n"
       "            return a\n"
       "        else:\n"
       "            a, b = (b, a % b)\n"
       "            continue\n"},
      {"total: the call in a match case", "total", {"xs", "acc"},
       [] {
         // The captures `h` and `t` are bound again in each round that reaches this case, which is
         // harmless here because no closure holds on to them. For ([4, 5], 0) the rounds give
         // ([5], 4), then ([], 9), and 9 is returned.
         return stmts(match(n("xs"), case_(seq({}), stmts(ret(n("acc")))),
                            case_(seq(pats(capture("h")), "t"),
                                  stmts(ret(call2("total", n("t"), add(n("acc"), n("h"))))))));
       },
       "def total(xs, acc):\n"
       "    while True:\n"
       "        match xs:\n"
       "            case []:\n"
       "                return acc\n"
       "            case [h, *t]:\n"
       "                xs, acc = (t, acc + h)\n"
       "                continue\n"},
      {"the calls at the end of an elif ladder, and an argument that is the parameter itself",
       "f", {"a", "b"},
       [] {
         // Passing `a` for `a` keeps its place in the tuple instead of being dropped. Once `a` is
         // 1 this function would loop for ever, just as the call would recurse for ever; that is
         // no problem because the test compares text and does not run it.
         return stmts(if_(eq(n("a"), i(0)), stmts(ret(n("b"))),
                          stmts(if_(eq(n("a"), i(1)), stmts(ret(call2("f", n("a"), i(0)))),
                                    stmts(ret(call2("f", sub(n("a"), i(2)), n("b"))))))));
       },
       "def f(a, b):\n"
       "    while True:\n"
       "        if a == 0:\n"
       "            return b\n"
       "        elif a == 1:\n"
       "            a, b = (a, 0)\n"
       "            continue\n"
       "        else:\n"
       "            a, b = (a - 2, b)\n"
       "            continue\n"},
      {"leading declarations stay in front of the loop, a later one moves into it", "tick",
       {"n"},
       [] {
         // Python requires a `global` or `nonlocal` statement to stand before the first use of its
         // name in the scope. That is a matter of text order, so the leading ones may stay outside
         // the loop, and the one after an ordinary statement keeps its relative place inside it.
         // Repeating a declaration each round has no effect at run time.
         return stmts(global_({"counter"}), nonlocal_({"seen"}),
                      assign("counter", add(n("counter"), i(1))), global_({"late"}),
                      ret(call1("tick", sub(n("n"), i(1)))));
       },
       "def tick(n):\n"
       "    global counter\n"
       "    nonlocal seen\n"
       "    while True:\n"
       "        counter = counter + 1\n"
       "        global late\n"
       "        n = n - 1\n"
       "        continue\n"},
      {"a self call inside a for loop stays an ordinary call beside a rewritten one", "walk",
       {"n"},
       [] {
         // A `continue` placed inside the `for` would advance that loop and not the outer `while`,
         // so this call cannot be turned into a jump. The last call is at the level of the outer
         // loop and can.
         return stmts(for_("x", call1("range", n("n")), stmts(ret(call1("walk", n("x"))))),
                      ret(call1("walk", sub(n("n"), i(1)))));
       },
       "def walk(n):\n"
       "    while True:\n"
       "        for x in range(n):\n"
       "            return walk(x)\n"
       "        n = n - 1\n"
       "        continue\n"},
      {"closures that use only their own parameters, globals, exception and nested-def names",
       "go", {"i"},
       [] {
         // None of these closures reads a variable that the loop rebinds as a parameter or an
         // ordinary local: `x` belongs to the lambda, `offset` is global, `aux` is a nested
         // function and `e` is the handler's name. The case guards against a capture check that
         // refuses too much.
         return stmts(assign("k", lambda({"x"}, add(n("x"), n("offset")))),
                      def("aux", {}, stmts(ret(i(1)))),
                      assign("m", lambda({}, call(n("aux")))),
                      try_(stmts(assign("v", call1("int", n("i")))), "ValueError", "e",
                           stmts(expr_stmt(call(lambda({}, n("e")))))),
                      ret(call1("go", add(n("i"), call1("k", i(1))))));
       },
       "def go(i):\n"
       "    while True:\n"
       "        k = lambda x: x + offset\n"
       "        def aux():\n"
       "            return 1\n"
       "        m = lambda: aux()\n"
       "        try:\n"
       "            v = int(i)\n"
       "        except ValueError as e:\n"
       "            (lambda: e)()\n"
       "        i = i + k(1)\n"
       "        continue\n"},
      {"a nested def that yields or assigns the function's name is its own scope", "f", {"n"},
       [] {
         // The yield makes `gen` a generator but not `f`, and the assignment in `helper` creates a
         // local there. Neither may trigger the refusals for generators and rebinding.
         return stmts(def("gen", {"y"}, stmts(yield_(n("y")))),
                      def("helper", {}, stmts(assign("f", i(1)), ret(n("f")))),
                      ret(call1("f", sub(n("n"), i(1)))));
       },
       "def f(n):\n"
       "    while True:\n"
       "        def gen(y):\n"
       "            yield y\n"
       "        def helper():\n"
       "            f = 1\n"
       "            return f\n"
       "        n = n - 1\n"
       "        continue\n"},
  });
}

// `go(i, st)` whose record `st` of class `St` (fields `items`, `total`) the
// loop may keep in slots: `prefix`, then `if i == 0: return base`, then
// `return go(i - 1, passed)`.
std::vector<PyStmt> record_body(std::vector<PyStmt> prefix, PyExpr base, PyExpr passed) {
  // The prefix comes before the base test, so its statements belong to each round and not to a
  // one-time setup.
  prefix.push_back(if_(eq(n("i"), i(0)), stmts(ret(std::move(base)))));
  prefix.push_back(ret(call2("go", sub(n("i"), i(1)), std::move(passed))));
  return prefix;
}
// The arguments are positional and must follow the field order given to `RecordParam` in the test:
// `items`, then `total`.
PyExpr st_of(PyExpr items, PyExpr total) {
  return call(n("St"), exprs(std::move(items), std::move(total)));
}

TEST(SelfTailCall, RecordAccumulatorKeptInSlotsOnlyWhereItsUsesAllow) {
  struct RecordCase {
    std::string label;
    Body body;
    std::string want;  // the printed `def`, or kUnchanged: as rewritten without the record
  };
  const std::vector<RecordCase> cases = {
      {"field reads, also through an update's temporary, and the record returned",
       [] {
         // `_ov_t0` is just another name for the record, so reads through it become slot reads and
         // its assignment disappears. With i = 2 and a total of 5 the slot goes 5, 7, 8, and a new
         // `St` is built only at the return.
         return record_body(stmts(assign("_ov_t0", n("st"))), n("st"),
                            st_of(attr(n("_ov_t0"), "items"), add(attr(n("st"), "total"), n("i"))));
       },
       "def go(i, st):\n"
       "    _ov_t90 = st.items\n"
       "    _ov_t91 = st.total\n"
       "    while True:\n"
       "        if i == 0:\n"
       "            return St(_ov_t90, _ov_t91)\n"
       "        i, _ov_t90, _ov_t91 = (i - 1, _ov_t90, _ov_t91 + i)\n"
       "        continue\n"},
      {"the record passed on as it is",
       [] { return record_body({}, attr(n("st"), "total"), n("st")); },
       "def go(i, st):\n"
       "    _ov_t90 = st.items\n"
       "    _ov_t91 = st.total\n"
       "    while True:\n"
       "        if i == 0:\n"
       "            return _ov_t91\n"
       "        i, _ov_t90, _ov_t91 = (i - 1, _ov_t90, _ov_t91)\n"
       "        continue\n"},
      {"passed to another function",
       [] {
         // `size` needs the whole object in each round, so the record has to exist there and the
         // slots would save nothing. The same holds for the later case that reads the temporary
         // whole.
         return record_body({}, n("st"), st_of(attr(n("st"), "items"), call1("size", n("st"))));
       },
       kUnchanged},
      {"returned inside a tuple",
       [] { return record_body({}, tuple(exprs(n("st"), n("i"))), st_of(i(1), i(2))); },
       kUnchanged},
      {"its temporary read whole",
       [] {
         return record_body(stmts(assign("_ov_t0", n("st"))), n("st"),
                            st_of(attr(n("_ov_t0"), "items"), call1("size", n("_ov_t0"))));
       },
       kUnchanged},
      {"bound again", [] { return record_body(stmts(assign("st", n("i"))), n("st"), n("st")); },
       kUnchanged},
      {"a parameter of a nested function shares its name",
       [] {
         // The `st` inside `h` is a different variable from the outer parameter. Replacing its
         // field reads with the outer slots would change what `h` returns.
         return record_body(stmts(def("h", {"st"}, stmts(ret(attr(n("st"), "items"))))), n("st"),
                            st_of(call1("h", n("i")), i(0)));
       },
       kUnchanged},
      {"written out as text",
       [] { return record_body(stmts(PyStmt::Lines{"print(st)"}), n("st"), n("st")); }, kUnchanged},
      {"a record of another class passed",
       [] { return record_body({}, n("st"), call(n("Other"), exprs(i(1), i(2)))); }, kUnchanged},
      {"rebuilt by keyword", [] {
         // The new record comes from a library call that takes the old one whole, not from a
         // constructor call with one argument per field that could be assigned to the slots.
         return record_body({}, n("st"), call_kw(attr(n("dataclasses"), "replace"), exprs(n("st")),
                                                 kw("total", i(0))));
       },
       kUnchanged},
      {"a field that is not the record's",
       [] { return record_body({}, attr(n("st"), "size"), n("st")); }, kUnchanged},
  };
  // The 1 is the position of `st` in the parameter list {"i", "st"}, counted from zero.
  const stc::RecordParam record{1, "St", {"items", "total"}, {false, false, false}};
  for (const RecordCase& c : cases) {
    // Starting at 90 keeps generated names apart from the `_ov_t0` already in the inputs, and a
    // new counter for each case makes `_ov_t90` and `_ov_t91` predictable in the expected text.
    int counter = 90;
    // Both generators draw from the same counter and hold it by reference, so resetting the
    // variable below also resets them. They must not outlive this loop iteration.
    const stc::FreshNames fresh{[&] { return "_ov_t" + std::to_string(counter++); },
                                [&] { return "_ov_fn" + std::to_string(counter++); }};
    stc::Rewritten r = stc::rewrite("go", {"i", "st"}, c.body(), &fresh, {}, &record);
    std::string want = c.want;
    if (want == kUnchanged) {
      // Here "unchanged" means the loop without slots, not the raw input, so the expected text
      // comes from a second rewrite with no record. The counter is put back so that this run
      // numbers any fresh names from 90 again.
      counter = 90;
      want = def_text("go", {"i", "st"}, stc::rewrite("go", {"i", "st"}, c.body(), &fresh).body);
    }
    EXPECT_EQ(def_text("go", {"i", "st"}, std::move(r.body)), want) << c.label;
    EXPECT_EQ(r.note, std::nullopt) << c.label;
  }
}

TEST(SelfTailCall, LeavesBodiesWithoutASelfTailCallAlone) {
  expect_rewrites({
      {"no parameters", "f", {}, [] { return stmts(ret(call(n("f")))); }, kUnchanged},
      {"only inside a for loop", "f", {"xs"},
       [] {
         return stmts(for_("x", n("xs"), stmts(ret(call1("f", n("x"))))), ret(i(0)));
       },
       kUnchanged},
      {"only inside while, try and a nested def", "f", {"n"},
       [] {
         // None of these is a tail call of `f` that a jump could replace. `continue` in the inner
         // `while` would stay in that loop, a call under `try` must still raise into its handler,
         // and the return in `inner` leaves `inner` and not `f`.
         return stmts(while_(stmts(ret(call1("f", n("n"))))),
                      try_(stmts(ret(call1("f", n("n")))), {}, {}, stmts(ret(i(0)))),
                      def("inner", {}, stmts(ret(call1("f", sub(n("n"), i(1)))))),
                      ret(call(n("inner"))));
       },
       kUnchanged},
      {"only in a guard", "f", {"n"},
       [] {
         // The result of a guard decides whether the case is taken. It is not returned, so work
         // remains after the call.
         return stmts(match(n("n"), case_(wild(), stmts(ret(i(0))), call1("f", n("n")))));
       },
       kUnchanged},
      {"keyword arguments, an attribute callee, another name", "f", {"n"},
       [] {
         // Only a positional call through the bare name counts. `self.f` may be an unrelated
         // function, and the keyword form would need its arguments matched to the parameters by
         // name.
         return stmts(if_(n("a"), stmts(ret(call_kw(n("f"), {}, kw("n", i(1)))))),
                      if_(n("b"), stmts(ret(call(attr(n("self"), "f"), exprs(i(1)))))),
                      ret(call1("g", i(1))));
       },
       kUnchanged},
      {"one argument too few, one too many", "step", {"a", "b"},
       [] {
         // Python raises a TypeError for these calls. Keeping them as calls preserves that error,
         // where an assignment to `a, b` could not.
         return stmts(if_(n("a"), stmts(ret(call1("step", n("a"))))),
                      ret(call(n("step"), exprs(n("a"), n("b"), n("a")))));
       },
       kUnchanged},
      {"an awaited self call outside an inner async def", "f", {"n"},
       [] { return stmts(ret_await("f", exprs(n("n")))); }, kUnchanged},
  });
}

TEST(SelfTailCall, RewritesInsideTheInnerAsyncFunction) {
  expect_rewrites({
      {"poll", "poll", {"n"},
       [] {
         // The loop goes into the inner function, so the outer one runs once and returns one
         // coroutine. Without the added `nonlocal n`, the assignment would make `n` local to the
         // inner function and the test `n == 0` would fail with UnboundLocalError.
         return async_wrapper(stmts(if_(eq(n("n"), i(0)), stmts(ret(i(0)))),
                                    ret_await("poll", exprs(sub(n("n"), i(1))))));
       },
       "def poll(n):\n"
       "    async def _ov_fn1():\n"
       "        nonlocal n\n"
       "        while True:\n"
       "            if n == 0:\n"
       "                return 0\n"
       "            n = n - 1\n"
       "            continue\n"
       "    return _ov_fn1()\n"},
      {"parameters already declared are not declared again; outer head stays", "f", {"a", "b", "c"},
       [] {
         // Of the parameters a, b and c only `b` is declared already, so the added line names `a,
         // c`. It joins the end of the leading declarations, in front of the loop.
         auto body = async_wrapper(stmts(nonlocal_({"b"}), global_({"g"}),
                                         ret_await("f", exprs(n("c"), n("a"), n("b")))));
         body.insert(body.begin(), global_({"g"}));
         return body;
       },
       "def f(a, b, c):\n"
       "    global g\n"
       "    async def _ov_fn1():\n"
       "        nonlocal b\n"
       "        global g\n"
       "        nonlocal a, c\n"
       "        while True:\n"
       "            a, b, c = (c, a, b)\n"
       "            continue\n"
       "    return _ov_fn1()\n"},
      {"every parameter declared: no nonlocal added", "f", {"a"},
       [] {
         return async_wrapper(stmts(nonlocal_({"a"}), ret_await("f", exprs(n("a")))));
       },
       "def f(a):\n"
       "    async def _ov_fn1():\n"
       "        nonlocal a\n"
       "        while True:\n"
       "            a = a\n"
       "            continue\n"
       "    return _ov_fn1()\n"},
      {"the inner function has parameters", "f", {"n"},
       [] {
         return stmts(def("g", {"x"}, stmts(ret_await("f", exprs(n("n")))), true),
                      ret(call(n("g"))));
       },
       kUnchanged},
      {"the inner function is not async", "f", {"n"},
       [] {
         return stmts(def("g", {}, stmts(ret_await("f", exprs(n("n")))), false),
                      ret(call(n("g"))));
       },
       kUnchanged},
      {"another function is returned", "f", {"n"},
       [] {
         // The awaited call sits in `g`, but `f` returns the result of `h`, so the call is not the
         // last step of `f`.
         return stmts(def("g", {}, stmts(ret_await("f", exprs(n("n")))), true),
                      ret(call(n("h"))));
       },
       kUnchanged},
      {"the inner function is used before its definition", "f", {"n"},
       [] {
         // The extra statement mentions the inner function ahead of its `def`, so the body no
         // longer has the plain shape of declarations, inner function and return.
         auto body = async_wrapper(stmts(ret_await("f", exprs(n("n")))));
         body.insert(body.begin(), expr_stmt(n("_ov_fn1")));
         return body;
       },
       kUnchanged},
      // The unpacking would run once, so later rounds would read stale parts.
      {"destructured parameters unpacked before the inner function", "f", {"_ov_arg0"},
       [] {
         auto body = async_wrapper(stmts(if_(eq(n("a"), i(0)), stmts(ret(n("b")))),
                                         ret_await("f", exprs(tuple(exprs(
                                                             sub(n("a"), i(1)), n("b")))))));
         // Suppose `_ov_arg0` is (2, b). A loop in the inner function would set it to (1, b), yet
         // `a` would still be 2 because this line is outside the loop. The test `a == 0` would
         // never hold and the function would not end.
         body.insert(body.begin(), assign_tuple({"a", "b"}, n("_ov_arg0")));
         return body;
       },
       kUnchanged},
      {"no awaited self call in the inner function", "f", {"n"},
       [] { return async_wrapper(stmts(ret(call1("f", n("n"))))); }, kUnchanged},
  });
}

// There is no name field because the cases are all rewritten as `f`, and `reason` is just the end
// of the message that `note` completes.
struct Refusal {
  std::string label;
  Names params;
  Body body;
  std::string reason;
};

// When several reasons apply, one is reported, and the cases pin the order: rebinding before
// yielding, yielding before capturing, and among captured names the first parameter, even if the
// closure reads another one earlier.
TEST(SelfTailCall, RefusesWithANoteAndKeepsTheBody) {
  // Builds a new statement on each call, since the statement is moved into the tree. The table's
  // lambdas hold it by reference, which is valid because they run before this test returns.
  auto tail = [] { return ret(call1("f", sub(n("n"), i(1)))); };
  const std::vector<Refusal> cases = {
      {"an assignment", {"n"}, [&] { return stmts(assign("f", i(3)), tail()); },
       "the body rebinds `f`"},
      {"a tuple assignment deep in a branch", {"n"},
       [&] {
         // In Python one assignment anywhere makes a name local to the whole function, so a branch
         // that may never run counts as much as a direct assignment.
         return stmts(if_(n("c"), {}, stmts(assign_tuple({"x", "f"}, n("p")))), tail());
       },
       "the body rebinds `f`"},
      {"a for target", {"n"},
       [&] { return stmts(for_("f", n("xs"), stmts(expr_stmt(n("f")))), tail()); },
       "the body rebinds `f`"},
      {"a nested def", {"n"}, [&] { return stmts(def("f", {}, stmts(ret(i(0)))), tail()); },
       "the body rebinds `f`"},
      {"a class", {"n"},
       [&] { return stmts(class_def("f", {}, {}, std::nullopt, false), tail()); },
       "the body rebinds `f`"},
      {"a match capture", {"n"},
       [&] {
         return stmts(match(n("n"), case_(as_pat(value(i(0)), "f"), stmts(ret(i(0))))),
                      tail());
       },
       "the body rebinds `f`"},
      {"rebinding is tested before yielding", {"n"},
       [&] { return stmts(yield_(n("n")), assign("f", i(0)), tail()); },
       "the body rebinds `f`"},
      {"a yield", {"n"}, [&] { return stmts(yield_(n("n")), tail()); }, "it is a generator"},
      {"a yield from in a loop in a case", {"n"},
       [&] {
         return stmts(match(n("n"), case_(wild(), stmts(while_(stmts(yield_from(n("xs"))))))),
                      tail());
       },
       "it is a generator"},
      {"yielding is tested before capturing", {"n"},
       [&] { return stmts(assign("k", lambda({}, n("n"))), yield_(n("k")), tail()); },
       "it is a generator"},
      {"a lambda captures a parameter", {"i", "acc"},
       [] {
         // The loop would give `i` a new value while `k` from an earlier round is still alive, and
         // `k` would then read the new one. `x` is the lambda's own parameter, so the note names
         // `i` alone.
         return stmts(assign("k", lambda({"x"}, add(n("x"), n("i")))),
                      ret(call2("f", add(n("i"), i(1)), n("k"))));
       },
       "a closure in it captures `i`"},
      {"a lambda in the call captures a local of the body", {"n"},
       [] {
         // The closure is the argument itself and so surely outlives the round that made it, while
         // `t` is assigned again in the next round.
         return stmts(assign("t", mul(n("n"), i(2))),
                      ret(call1("f", lambda({}, n("t")))));
       },
       "a closure in it captures `t`"},
      {"a nested def reads a for target", {"n"},
       [&] {
         return stmts(for_("x", n("xs"), stmts(def("g", {}, stmts(ret(n("x")))))), tail());
       },
       "a closure in it captures `x`"},
      {"a nested def only assigns a nonlocal frame name", {"n"},
       [&] {
         // Writing counts as capturing even without a read: `bump` shares `total` with the frame.
         // In the recursive form each call has its own `total`; in a loop the rounds would share
         // one.
         return stmts(assign("total", i(0)),
                      def("bump", {}, stmts(nonlocal_({"total"}), assign("total", i(1)))),
                      tail());
       },
       "a closure in it captures `total`"},
      // Two levels down the nonlocal still reaches this frame's variable.
      {"a def inside a nested def assigns a nonlocal frame name", {"n"},
       [&] {
         return stmts(assign("total", i(0)),
                      def("outer", {},
                          stmts(def("bump", {}, stmts(nonlocal_({"total"}),
                                                      assign("total", i(1)))),
                                ret(call(n("bump"))))),
                      tail());
       },
       "a closure in it captures `total`"},
      // Each round rebinds the capture; a closure kept from an earlier round
      // would see the later value.
      {"a lambda captures a match binder", {"xs", "acc"},
       [] {
         return stmts(match(n("xs"), case_(seq({}), stmts(ret(n("acc")))),
                            case_(seq(pats(capture("h")), "t"),
                                  stmts(ret(call2("f", n("t"),
                                                  add(list(exprs(lambda({}, n("h")))),
                                                      n("acc"))))))));
       },
       "a closure in it captures `h`"},
      {"several captured: the first parameter is named", {"a", "b"},
       [] { return stmts(ret(call2("f", lambda({}, add(n("b"), n("a"))), n("a")))); },
       "a closure in it captures `a`"},
  };
  for (const Refusal& c : cases) {
    stc::Rewritten r = stc::rewrite("f", c.params, c.body());
    // Compares against a newly built body, which checks that a refusal hands back the statements
    // with nothing half rewritten.
    EXPECT_EQ(def_text("f", c.params, std::move(r.body)), def_text("f", c.params, c.body()))
        << c.label;
    EXPECT_EQ(r.note, note("f", c.reason)) << c.label;
  }
}

TEST(SelfTailCall, AsyncRefusalsNameTheOuterFunction) {
  const std::vector<std::pair<Body, std::string>> cases = {
      {[] {
         // `n` belongs to the outer function, but the inner loop would rebind it through
         // `nonlocal`, so a closure in the inner body is exposed to the change just the same.
         return async_wrapper(stmts(assign("k", lambda({}, n("n"))),
                                    ret_await("poll", exprs(sub(n("n"), i(1))))));
       },
       "a closure in it captures `n`"},
      {[] {
         // The `nonlocal` makes this an assignment to a name outside the inner function, and it
         // still counts as rebinding `poll`.
         return async_wrapper(stmts(nonlocal_({"poll"}), assign("poll", i(0)),
                                    ret_await("poll", exprs(n("n")))));
       },
       "the body rebinds `poll`"},
      {[] {
         // The name bound by `async with` belongs to the frame like any local, so a closure that
         // reads it is refused.
         return async_wrapper(stmts(async_with(call(n("lock")), "held",
                                               stmts(assign("k", lambda({}, n("held"))))),
                                    ret_await("poll", exprs(n("n")))));
       },
       "a closure in it captures `held`"},
  };
  for (const auto& [body, reason] : cases) {
    stc::Rewritten r = stc::rewrite("poll", {"n"}, body());
    EXPECT_EQ(def_text("poll", {"n"}, std::move(r.body)), def_text("poll", {"n"}, body()));
    EXPECT_EQ(r.note, note("poll", reason));
  }
}

// Sorting makes the comparison independent of the order in which the tree is walked. The expected
// lists must therefore be written in alphabetical order.
Names sorted(const python_emitter::NameSet& set) {
  Names out = set.in_order();
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SelfTailCall, FreeNamesFollowPythonScopes) {
  // `bound` holds the names treated as bound before the walk starts, and `want` the names that
  // should be reported free.
  struct Row {
    std::string label;
    Body body;
    Names bound;
    Names want;
  };
  const std::vector<Row> rows = {
      {"lambda parameters are bound in its body only",
       [] {
         // `x` is still expected because the second argument reads it outside the lambda.
         return stmts(
             expr_stmt(call(n("f"), exprs(lambda({"x"}, add(n("x"), n("y"))), n("x")))));
       },
       {}, {"f", "x", "y"}},
      {"a case pattern binds in its guard and body, not in other cases",
       [] {
         return stmts(match(n("s"), case_(capture("a"), stmts(ret(n("a"))), n("a")),
                            case_(wild(), stmts(ret(n("a"))))));
       },
       {}, {"a", "s"}},
      {"an exception name is bound in its handler only",
       [] {
         // The free `e` comes from the read in the `try` body; the read in the handler is covered
         // by the exception name.
         return stmts(try_(stmts(expr_stmt(n("e"))), "E", "e", stmts(expr_stmt(n("e")))));
       },
       {}, {"e"}},
      {"a nested def binds its parameters and assignments, not its declared names",
       [] {
         // `c` is only assigned, yet it is free because `nonlocal` ties it to an outer variable.
         // `p` and `l` are local to `g`, and `q` is bound nowhere. The capture refusal for
         // assigned nonlocals depends on this.
         return stmts(def("g", {"p"},
                          stmts(nonlocal_({"c"}), assign("c", n("p")), assign("l", i(0)),
                                ret(add(n("l"), n("q"))))));
       },
       {}, {"c", "q"}},
      {"a for target binds nothing; attributes and literals are not names; f-string holes are",
       [] {
         // `xs` is missing from the result because the row passes it in as already bound. `x` is
         // reported although the loop sets it, so a caller that wants it excluded has to put it in
         // the bound set.
         return stmts(for_("x", n("xs"), stmts(expr_stmt(attr(n("x"), "size")))),
                      expr_stmt(fstr(lit("a"), hole(n("h")))));
       },
       {"xs"}, {"h", "x"}},
  };
  for (const Row& r : rows) {
    python_emitter::NameSet out;
    python_emitter::free_stmts(r.body(), python_emitter::NameSet(r.bound), out);
    EXPECT_EQ(sorted(out), r.want) << r.label;
  }
}

TEST(SelfTailCall, FrameNamesAreWhatEachRoundBinds) {
  // Each binding form uses its own letter or word, so a name missing from or added to the results
  // shows at once which form was mishandled.
  auto body = stmts(
      assign("a", i(0)), assign_tuple({"b", "c"}, n("p")),
      while_(stmts(if_(n("t"), stmts(for_("d", n("xs"), {}))),
                   try_(stmts(assign("e", i(0))), "E", "exc", stmts(assign("f", i(0)))))),
      match(n("s"), case_(as_pat(cls("Some", pats(capture("g"))), "h"), stmts(assign("i", i(0))))),
      async_with(n("ctx"), "j", stmts(assign("k", i(0)))),
      def("nested", {"q"}, stmts(assign("r", i(0)))));
  python_emitter::NameSet bound;
  python_emitter::collect_bound(body, bound);
  // `collect_bound` is the narrower set: it leaves out the pattern captures `g` and `h`, the
  // `async with` name `j`, the exception name and everything to do with the nested function.
  EXPECT_EQ(bound.in_order(), (Names{"a", "b", "c", "d", "e", "f", "i", "k"}));
  // `frame_names` adds the captures, the `async with` name and the given parameter. `exc` and
  // `nested` stay out, which is why closures over an exception name or a nested function are
  // accepted above.
  EXPECT_EQ(sorted(stc::frame_names(body, {"p0"})),
            (Names{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "p0"}));
}

TEST(SelfTailCall, DeepBodiesDoNotExhaustTheStack) {
  // Deep enough that one native call per level would be likely to overflow the stack. This applies
  // to the walks, to the rewrite and also to destroying the trees when the test ends.
  constexpr int kDepth = 100000;
  // An elif ladder with the self call at its far end.
  std::vector<PyStmt> ladder = stmts(ret(call1("f", sub(n("n"), i(1)))));
  // Built from the inside out: the outermost test is n == 99999, the innermost is n == 0, and the
  // self call lies in the else branch below that.
  for (int k = 0; k < kDepth; ++k)
    ladder = stmts(if_(eq(n("n"), i(k)), stmts(ret(i(k))), std::move(ladder)));
  stc::Rewritten r = stc::rewrite("f", {"n"}, std::move(ladder));
  EXPECT_EQ(r.note, std::nullopt);
  ASSERT_EQ(r.body.size(), 1u);
  const auto* loop = std::get_if<PyStmt::WhileTrue>(&r.body[0].node);
  ASSERT_NE(loop, nullptr);
  const std::vector<PyStmt>* level = &loop->body;
  // Goes down level by level in a loop, because a recursive check would meet the same depth
  // problem. It stops at the first level that is not a lone `if`, which should be the assignment
  // and `continue` that replaced the call.
  while (level->size() == 1 && level->front().is<PyStmt::If>())
    level = &std::get<PyStmt::If>(level->front().node).else_body;
  ASSERT_EQ(level->size(), 2u);
  EXPECT_TRUE((*level)[0].is<PyStmt::Assign>());
  EXPECT_TRUE((*level)[1].is<PyStmt::Continue>());

  // A lambda whose body is a long operator chain around a parameter.
  PyExpr chain = n("n");
  // Each step wraps the previous expression as the left operand, so `n` ends up 100000 levels down
  // and the capture is found only by a walk that reaches the bottom.
  for (int k = 0; k < kDepth; ++k) chain = add(std::move(chain), i(1));
  stc::Rewritten captured =
      stc::rewrite("f", {"n"}, stmts(assign("k", lambda({}, std::move(chain))),
                                     ret(call1("f", sub(n("n"), i(1))))));
  EXPECT_EQ(captured.note, note("f", "a closure in it captures `n`"));
}

// Builders for the functions of the run test; each is built twice, under a
// recursive name kept as is and under the name that is rewritten.
std::vector<PyStmt> sum_to(const std::string& self) {
  return stmts(if_(eq(n("n"), i(0)), stmts(ret(n("acc")))),
               ret(call2(self, sub(n("n"), i(1)), add(n("acc"), n("n")))));
}
std::vector<PyStmt> gcd(const std::string& self) {
  return stmts(if_(eq(n("b"), i(0)), stmts(ret(n("a"))),
                   stmts(ret(call2(self, n("b"), bin(PyBinOp::Mod, n("a"), n("b")))))));
}
std::vector<PyStmt> total(const std::string& self) {
  // Steps through the list by index. Matching `[h, *t]` would copy the remainder in each round,
  // which is quadratic and far too slow for the 100000 elements used below.
  return stmts(match(
      eq(n("i"), call1("len", n("xs"))), case_(value(b(true)), stmts(ret(n("acc")))),
      case_(wild(), stmts(ret(call(n(self), exprs(n("xs"), add(n("i"), i(1)),
                                                  add(n("acc"), subscript(n("xs"), n("i"))))))))));
}
std::vector<PyStmt> poll(const std::string& self) {
  // Adds 2 per round, so the result shows how many rounds ran: poll(7, 1) is 1 + 7 * 2 = 15.
  return async_wrapper(stmts(if_(eq(n("n"), i(0)), stmts(ret(n("acc")))),
                             ret_await(self, exprs(sub(n("n"), i(1)), add(n("acc"), i(2))))));
}
std::vector<PyStmt> thunks(const std::string& self) {
  // Each round puts its closure in front of the earlier ones, so calling them in list order for
  // [1, 2, 3] gives 3, 2, 1 as long as each keeps its own `h`.
  return stmts(match(n("xs"), case_(seq({}), stmts(ret(n("acc")))),
                     case_(seq(pats(capture("h")), "t"),
                           stmts(ret(call2(self, n("t"),
                                           add(list(exprs(lambda({}, n("h")))), n("acc"))))))));
}

TEST(SelfTailCall, RewrittenFunctionsRunDeepAndAgreeWithTheRecursiveForm) {
  struct Fn {
    std::string name;
    Names params;
    std::vector<PyStmt> (*body)(const std::string&);
  };
  const std::vector<Fn> fns = {{"sum_to", {"n", "acc"}, sum_to},
                               {"gcd", {"a", "b"}, gcd},
                               {"total", {"xs", "i", "acc"}, total},
                               {"poll", {"n", "acc"}, poll},
                               {"thunks", {"xs", "acc"}, thunks}};
  std::vector<PyStmt> program = stmts(PyStmt::Import{"asyncio"});
  for (const Fn& f : fns) {
    // The same new name is used for the function and for the call inside it, so the twin recurses
    // into itself and never into the rewritten version.
    program.push_back(def(f.name + "_rec", f.params, f.body(f.name + "_rec")));
    stc::Rewritten r = stc::rewrite(f.name, f.params, f.body(f.name));
    // `thunks` is the one function expected to be refused. Its body comes back recursive and still
    // goes into the program, so its output is checked like the others.
    EXPECT_EQ(r.note.has_value(), f.name == "thunks") << f.name;
    program.push_back(def(f.name, f.params, std::move(r.body)));
  }
  // What the loop would do to `thunks` if it were not refused: the closures of
  // every round share one `h`.
  {
    std::vector<PyStmt> loop = thunks("thunks_loop");
    bool changed = false;
    // Calls the statement rewrite directly, which goes past the capture check. It replaces the
    // tail call with an assignment and `continue` but adds no loop, so the `while` has to be
    // supplied below.
    stc::rewrite_stmts(loop, "thunks_loop", {"xs", "acc"}, changed);
    EXPECT_TRUE(changed);
    program.push_back(def("thunks_loop", {"xs", "acc"}, stmts(while_(std::move(loop)))));
  }
  // 100000 rounds are far beyond Python's default recursion limit of 1000, so the deep calls
  // succeed only as loops. The `_rec` twins are given small inputs for the same reason.
  const std::string driver =
      "print(sum_to(100000, 0))\n"
      "print(list(map(lambda k: sum_to(k, 0), range(6))))\n"
      "print(list(map(lambda k: sum_to(k, 0) == sum_to_rec(k, 0), range(6))))\n"
      "print(gcd(1071, 462), gcd_rec(1071, 462), gcd(17, 5), gcd_rec(17, 5))\n"
      "print(total(list(range(100000)), 0, 0))\n"
      "print(total([4, 5, 6], 0, 1), total_rec([4, 5, 6], 0, 1))\n"
      "print(asyncio.run(poll(100000, 0)))\n"
      "print(asyncio.run(poll(7, 1)), asyncio.run(poll_rec(7, 1)))\n"
      "print(list(map(lambda t: t(), thunks([1, 2, 3], []))))\n"
      "print(list(map(lambda t: t(), thunks_rec([1, 2, 3], []))))\n"
      "print(list(map(lambda t: t(), thunks_loop([1, 2, 3], []))))\n";
  // The large sums are 100000 * 100001 / 2 = 5000050000 and, for 0 to 99999, 4999950000. The last
  // line shows the shared variable: the final round matches `[]` and leaves `h` at 3, so all three
  // closures return 3.
  const std::string want =
      "5000050000\n"
      "[0, 1, 3, 6, 10, 15]\n"
      "[True, True, True, True, True, True]\n"
      "21 21 1 1\n"
      "4999950000\n"
      "16 16\n"
      "200000\n"
      "15 15\n"
      "[3, 2, 1]\n"
      "[3, 2, 1]\n"
      "[3, 3, 3]\n";
  const std::string text = python_emitter::emit_for(module(std::move(program)), false);
  for (const char* version : {"3.12", "3.11"}) {
    auto run = run_python(version, text + driver);
    // Stops here if Python could not be run at all, since the lines below read the result. A
    // script that ran but failed is caught by the status check, which prints its error output and
    // the generated program.
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status, 0) << version << "\n" << run->err << "\n" << text;
    EXPECT_EQ(run->out, want) << version;
  }
}

}  // namespace self_tail_call_test
