// Whole modules printed as Python source: layout, statements, elif chains, match
// blocks, except clauses, dataclasses and the module header. Every printed module
// must compile, the 3.12 text under Python 3.12 and the 3.11 text under 3.11.

#include <gtest/gtest.h>

#include <functional>

#include "builders.h"
#include "testlib/python.h"

namespace {

using namespace pyb;
using testing_support::py_compiles;
using testing_support::run_python;

// Holds a move-only tree, so the tests append cases one at a time instead of listing them in
// braces.
struct ModuleCase {
  std::string name;
  PyModule module;
  std::string want;
};

// Prints each module for both targets, compares with the expected text (the
// same for both: these modules hold no f-string that 3.11 cannot read) and
// compiles each text with its interpreter.
void expect_modules(const std::vector<ModuleCase>& cases) {
  // The texts are gathered first and handed over together, so each interpreter is asked once for
  // the whole list.
  std::vector<std::string> for_312, for_311;
  for (const ModuleCase& c : cases) {
    EXPECT_EQ(emit_for(c.module, false), c.want) << c.name;
    EXPECT_EQ(emit_for(c.module, true), c.want) << c.name << " (3.11)";
    // The call without a target has to give the same text as well.
    EXPECT_EQ(emit(c.module), c.want) << c.name;
    for_312.push_back(emit_for(c.module, false));
    for_311.push_back(emit_for(c.module, true));
  }
  EXPECT_TRUE(py_compiles("3.12", for_312));
  EXPECT_TRUE(py_compiles("3.11", for_311));
}

// Takes the expression by value and moves it along, as trees cannot be copied.
PyStmt print_stmt(PyExpr e) { return expr_stmt(call(n("print"), exprs(std::move(e)))); }

TEST(EmitModule, EmptyModulesAndBodiesPrintPass) {
  std::vector<ModuleCase> cases;
  cases.push_back({"empty module", module({}), "pass\n"});
  cases.push_back({"empty function", module(stmts(def("f", {}, {}))), "def f():\n    pass\n"});
  // Python refuses a block without a statement, so the empty loop body, the empty try body and the
  // empty handler each need their own `pass`, one level deeper than the line that opens them.
  cases.push_back({"empty nested bodies",
                   module(stmts(PyStmt::WhileTrue{stmts(
                       PyStmt::For{PyForTarget("x"), n("xs"), {}},
                       PyStmt::Try{{}, std::string("E"), std::nullopt, {}})})),
                   "while True:\n"
                   "    for x in xs:\n"
                   "        pass\n"
                   "    try:\n"
                   "        pass\n"
                   "    except E:\n"
                   "        pass\n"});
  expect_modules(cases);
}

TEST(EmitModule, SimpleAndCompoundStatements) {
  std::vector<ModuleCase> cases;
  // The parentheses in `(d or {})[0]` matter: without them Python would apply the index to `{}`
  // alone. Import names and assignment targets are plain strings, which is how `itertools as it`
  // and `obj.attr` get through as written.
  cases.push_back(
      {"imports and assignments",
       module(stmts(PyStmt::Import{"json"}, PyStmt::Import{"itertools as it"},
                    PyStmt::ImportFrom{"functools", {"reduce", "partial"}},
                    assign("counter", i(0)), assign("obj.attr", add(n("counter"), i(1))),
                    PyStmt::AssignTuple{{"a", "b"}, tuple(exprs(i(1), i(2)))},
                    PyStmt::SubscriptAssign{n("d"), s("k"), n("a")},
                    PyStmt::SubscriptAssign{or_(n("d"), PyExpr::Dict{}), i(0), n("b")},
                    PyStmt::SubscriptAssign{attr(n("self"), "cells"), sub(n("i"), i(1)),
                                            list({})},
                    PyStmt::SubscriptAssign{call(n("f")), n("k"), none()},
                    print_stmt(s("done")))),
       "import json\n"
       "import itertools as it\n"
       "from functools import reduce, partial\n"
       "counter = 0\n"
       "obj.attr = counter + 1\n"
       "a, b = (1, 2)\n"
       "d[\"k\"] = a\n"
       "(d or {})[0] = b\n"
       "self.cells[i - 1] = []\n"
       "f()[k] = None\n"
       "print(\"done\")\n"});
  // Covers the statements that make sense only inside a function, such as global, nonlocal, yield,
  // return and async with, and checks that the indentation returns to the right level after each
  // nested body. The text of the RuntimeError holds real quotes and a real newline, which have to
  // come out as escapes to stay within one string literal.
  cases.push_back(
      {"functions, scopes and generators",
       module(stmts(
           def("bump", {"n"},
               stmts(PyStmt::Global{{"counter"}}, assign("counter", add(n("counter"), n("n"))),
                     ret(n("counter")))),
           def("outer", {},
               stmts(assign("total", i(0)),
                     def("inner", {"x", "y"},
                         stmts(PyStmt::Nonlocal{{"total", "other"}},
                               assign("total", add(n("total"), n("x"))), ret(n("total")))),
                     ret(n("inner")))),
           def("gen", {"xs"},
               stmts(PyStmt::For{PyForTarget::Tuple{{PyForTarget("k"), PyForTarget("v")}},
                                 call(attr(n("xs"), "items")),
                                 stmts(PyStmt::Yield{n("k")})},
                     PyStmt::YieldFrom{n("xs")},
                     PyStmt::WhileTrue{stmts(if_(n("done"), stmts(ret(none()))),
                                             PyStmt::Continue{})})),
           def("main", {"ctx"},
               stmts(PyStmt::AsyncWith{call(n("ctx")), "c",
                                       stmts(expr_stmt(await_(call(attr(n("c"), "run")))))}),
               true),
           def("fail", {}, stmts(PyStmt::RaiseRuntimeError{"bad \"value\"\n"})),
           def("fail2", {}, stmts(PyStmt::Raise{call(n("ValueError"), exprs(s("m")))})))),
       "def bump(n):\n"
       "    global counter\n"
       "    counter = counter + n\n"
       "    return counter\n"
       "def outer():\n"
       "    total = 0\n"
       "    def inner(x, y):\n"
       "        nonlocal total, other\n"
       "        total = total + x\n"
       "        return total\n"
       "    return inner\n"
       "def gen(xs):\n"
       "    for (k, v) in xs.items():\n"
       "        yield k\n"
       "    yield from xs\n"
       "    while True:\n"
       "        if done:\n"
       "            return None\n"
       "        continue\n"
       "async def main(ctx):\n"
       "    async with ctx() as c:\n"
       "        await c.run()\n"
       "def fail():\n"
       "    raise RuntimeError(\"bad \\\"value\\\"\\n\")\n"
       "def fail2():\n"
       "    raise ValueError(\"m\")\n"});
  // `other` is never bound in outer, which Python refuses for a nonlocal; bind it.
  std::get<PyStmt::FunctionDef>(cases.back().module.body[1].node)
      .body.insert(std::get<PyStmt::FunctionDef>(cases.back().module.body[1].node).body.begin(),
                   assign("other", i(0)));
  // A replacement of length 0 is an insertion, so `other = 0` lands just before the first `total =
  // 0`, the one in outer. This keeps the expected text in step with the statement added to the
  // tree above.
  cases.back().want.replace(cases.back().want.find("    total = 0\n"), 0, "    other = 0\n");
  expect_modules(cases);
}

TEST(EmitModule, IfChainsBecomeElif) {
  std::vector<ModuleCase> cases;
  // The chain is built from the inside out. The last test, `x == 0` with its else, comes first,
  // and each later line wraps the chain so far as the only statement of a new else body. The
  // printed order is therefore the reverse: `x > 0`, `x < 0`, `x == 0`.
  PyStmt chain = if_(eq(n("x"), i(0)), stmts(ret(i(0))), stmts(ret(n("x"))));
  chain = if_(lt(n("x"), i(0)), stmts(ret(i(-1))), stmts(std::move(chain)));
  chain = if_(bin(PyBinOp::Gt, n("x"), i(0)), stmts(ret(i(1))), stmts(std::move(chain)));
  cases.push_back(
      {"if elif elif else", module(stmts(def("sign", {"x"}, stmts(std::move(chain))))),
       "def sign(x):\n"
       "    if x > 0:\n"
       "        return 1\n"
       "    elif x < 0:\n"
       "        return -1\n"
       "    elif x == 0:\n"
       "        return 0\n"
       "    else:\n"
       "        return x\n"});
  // The empty first branch still needs `pass`. The else body is a single statement but not an if,
  // so it has to stay an else.
  cases.push_back({"else with one expression",
                   module(stmts(if_(n("x"), {}, stmts(print_stmt(n("x")))))),
                   "if x:\n"
                   "    pass\n"
                   "else:\n"
                   "    print(x)\n"});
  // The second if cannot become an elif here, because `y = 2` has to run before `y` is tested.
  cases.push_back({"else with two statements stays else",
                   module(stmts(if_(n("x"), stmts(print_stmt(i(1))),
                                    stmts(assign("y", i(2)),
                                          if_(n("y"), stmts(print_stmt(n("y")))))))),
                   "if x:\n"
                   "    print(1)\n"
                   "else:\n"
                   "    y = 2\n"
                   "    if y:\n"
                   "        print(y)\n"});
  // The inner if has an empty else body, so the text ends after the elif branch, with no else
  // line.
  cases.push_back({"elif chain ending without else",
                   module(stmts(if_(n("a"), stmts(print_stmt(i(1))),
                                    stmts(if_(n("b"), stmts(print_stmt(i(2)))))))),
                   "if a:\n"
                   "    print(1)\n"
                   "elif b:\n"
                   "    print(2)\n"});
  expect_modules(cases);
}

TEST(EmitModule, MatchCasesAndExceptClauses) {
  std::vector<ModuleCase> cases;
  // The wildcard stands last in both matches, as Python rejects a case that follows one matching
  // everything. Its empty body in the first match prints `pass`. The second match sits in a
  // function, which shows that the cases are indented from the match line and not from the margin.
  cases.push_back(
      {"match at level 0 and nested",
       module(stmts(
           match(n("v"), case_(value(i(0)), stmts(assign("r", s("zero")))),
                 case_(cls("Some", pats(capture("x"))), stmts(assign("r", n("x"))),
                       bin(PyBinOp::Gt, n("x"), i(0))),
                 case_(PyPattern::Sequence{pats(capture("a")), "rest", {}},
                       stmts(assign("r", n("a")))),
                 case_(PyPattern::Wildcard{}, {})),
           def("f", {"v"},
               stmts(match(n("v"),
                           case_(PyPattern::Tuple{pats(capture("a"), capture("b"))},
                                 stmts(ret(n("a"))), eq(n("a"), n("b"))),
                           case_(PyPattern::Wildcard{}, stmts(ret(none())))))))),
       "match v:\n"
       "    case 0:\n"
       "        r = \"zero\"\n"
       "    case Some(x) if x > 0:\n"
       "        r = x\n"
       "    case [a, *rest]:\n"
       "        r = a\n"
       "    case _:\n"
       "        pass\n"
       "def f(v):\n"
       "    match v:\n"
       "        case (a, b) if a == b:\n"
       "            return a\n"
       "        case _:\n"
       "            return None\n"});
  // The fields of a try are its body, the exception type, the bound name and the handler. The
  // first one has a name but no type: Python has no syntax for that, so a bare `except:` is
  // expected and the name is dropped.
  cases.push_back(
      {"three except forms",
       module(stmts(def(
           "t", {},
           stmts(PyStmt::Try{stmts(expr_stmt(call(n("risky")))), std::nullopt, std::string("e"),
                             {}},
                 PyStmt::Try{stmts(expr_stmt(call(n("risky")))), std::string("KeyError"),
                             std::nullopt, stmts(ret(i(1)))},
                 PyStmt::Try{{}, std::string("Exception"), std::string("e"),
                             stmts(PyStmt::Raise{n("e")})})))),
       "def t():\n"
       "    try:\n"
       "        risky()\n"
       "    except:\n"
       "        pass\n"
       "    try:\n"
       "        risky()\n"
       "    except KeyError:\n"
       "        return 1\n"
       "    try:\n"
       "        pass\n"
       "    except Exception as e:\n"
       "        raise e\n"});
  expect_modules(cases);
}

// Point and Person have no order, the others do; Person and Version are records, the others are
// not. That covers the four combinations of the two settings. None_ adds a class without fields,
// and Partial one with fewer types than fields. The tree is built anew on each call because it
// cannot be copied.
PyModule class_module() {
  return module(stmts(
      class_def("Point", {"x", "y"}, {"int", "int"}, std::nullopt, false),
      class_def("None_", {}, {}, 0, false),
      class_def("Some", {"value"}, {"object"}, 1, false),
      class_def("Person", {"name", "age"}, {"str", "int"}, std::nullopt, true),
      class_def("Version", {"major", "minor"}, {"int", "int"}, 0, true),
      class_def("Partial", {"a", "b"}, {"int"}, 7, false)));
}

// An ordered class that is not a record compares by a key tuple led by its order number, so None_
// with `(0,)` sorts before any Some with `(1, value)`. It defines only `__lt__`, and
// total_ordering derives the other comparisons. Records keep the dataclass repr and use
// `order=True`, so their number does not appear in the text. In Partial only `a` has a type and
// gets a field line, while the repr and the key name both fields.
const char* const kClassText =
    "from dataclasses import dataclass\n"
    "from functools import total_ordering\n"
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class Point:\n"
    "    x: int\n"
    "    y: int\n"
    "    def __repr__(self):\n"
    "        return f\"Point({self.x!r}, {self.y!r})\"\n"
    "@total_ordering\n"
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class None_:\n"
    "    def __repr__(self):\n"
    "        return \"None_\"\n"
    "    def __lt__(self, other):\n"
    "        return self._ov_order_key() < other._ov_order_key()\n"
    "    def _ov_order_key(self):\n"
    "        return (0,)\n"
    "@total_ordering\n"
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class Some:\n"
    "    value: object\n"
    "    def __repr__(self):\n"
    "        return f\"Some({self.value!r})\"\n"
    "    def __lt__(self, other):\n"
    "        return self._ov_order_key() < other._ov_order_key()\n"
    "    def _ov_order_key(self):\n"
    "        return (1, self.value)\n"
    "@dataclass(frozen=True, slots=True)\n"
    "class Person:\n"
    "    name: str\n"
    "    age: int\n"
    "@dataclass(frozen=True, slots=True, order=True)\n"
    "class Version:\n"
    "    major: int\n"
    "    minor: int\n"
    "@total_ordering\n"
    "@dataclass(frozen=True, slots=True, repr=False)\n"
    "class Partial:\n"
    "    a: int\n"
    "    def __repr__(self):\n"
    "        return f\"Partial({self.a!r}, {self.b!r})\"\n"
    "    def __lt__(self, other):\n"
    "        return self._ov_order_key() < other._ov_order_key()\n"
    "    def _ov_order_key(self):\n"
    "        return (7, self.a, self.b)\n";

TEST(EmitModule, DataclassesAndTheirHeader) {
  std::vector<ModuleCase> cases;
  cases.push_back({"every flag combination", class_module(), kClassText});
  // The dataclass import goes above the module's own `import json`. The order number 3 leaves no
  // trace but `order=True`, so total_ordering is neither used nor imported.
  cases.push_back({"ordered record needs no total_ordering",
                   module(stmts(PyStmt::Import{"json"},
                                class_def("R", {"a"}, {"int"}, 3, true))),
                   "from dataclasses import dataclass\n"
                   "import json\n"
                   "@dataclass(frozen=True, slots=True, order=True)\n"
                   "class R:\n"
                   "    a: int\n"});
  // Only classes at the top level of the module bring in the header imports. The text still
  // compiles, because Python looks up the decorator names when f runs, not when it is compiled.
  cases.push_back({"class nested in a function gets no import",
                   module(stmts(def("f", {}, stmts(class_def("C", {}, {}, 2, false))))),
                   "def f():\n"
                   "    @total_ordering\n"
                   "    @dataclass(frozen=True, slots=True, repr=False)\n"
                   "    class C:\n"
                   "        def __repr__(self):\n"
                   "            return \"C\"\n"
                   "        def __lt__(self, other):\n"
                   "            return self._ov_order_key() < other._ov_order_key()\n"
                   "        def _ov_order_key(self):\n"
                   "            return (2,)\n"});
  // A record without fields still needs a line in its class body.
  cases.push_back({"record without fields",
                   module(stmts(class_def("Empty", {}, {}, std::nullopt, true),
                                class_def("EmptyOrd", {}, {}, 0, true))),
                   "from dataclasses import dataclass\n"
                   "@dataclass(frozen=True, slots=True)\n"
                   "class Empty:\n"
                   "    pass\n"
                   "@dataclass(frozen=True, slots=True, order=True)\n"
                   "class EmptyOrd:\n"
                   "    pass\n"});
  expect_modules(cases);
}

// The generated classes behave: positional repr, ordering by case index and then
// fields, the dataclass's own repr and ordering for records.
TEST(EmitModule, DataclassesRunUnderBothVersions) {
  // The calls below are appended after the class definitions, so the classes exist by the time the
  // prints run.
  PyModule m = class_module();
  // Appends one print statement to the module. The order of these calls is the order of the lines
  // in the expected output.
  auto show = [&](PyExpr e) { m.body.push_back(print_stmt(std::move(e))); };
  // Python does not enforce the annotations, so a string is accepted for the int field `y`. The
  // `!r` in the generated repr is what puts quotes around 'a'.
  show(call(n("repr"), exprs(call(n("Point"), exprs(i(1), s("a"))))));
  // The keys are (1, 2), (0,) and (1, 1), which sort to None_, Some(1), Some(2). Printing a list
  // uses the repr of its items.
  show(call(n("sorted"), exprs(list(exprs(call(n("Some"), exprs(i(2))), call(n("None_")),
                                          call(n("Some"), exprs(i(1))))))));
  // The class defines only `__lt__`, so `>` has to come from total_ordering. The keys (1, 0) and
  // (0,) differ in their first item, which settles the result before the field value counts.
  show(bin(PyBinOp::Gt, call(n("Some"), exprs(i(0))), call(n("None_"))));
  // Fields compare as numbers: (1, 2) is below (1, 10), whereas as text "10" would come before
  // "2".
  show(lt(call(n("Version"), exprs(i(1), i(2))), call(n("Version"), exprs(i(1), i(10)))));
  show(call(n("Person"), exprs(s("ann"), i(31))));
  // print falls back to `__repr__`, as the class has no `__str__` of its own.
  show(call(n("Point"), exprs(i(1), i(2))));
  const std::string want =
      "Point(1, 'a')\n"
      "[None_, Some(1), Some(2)]\n"
      "True\n"
      "True\n"
      "Person(name='ann', age=31)\n"
      "Point(1, 2)\n";
  // Both versions have to print the same lines, although each runs the text made for it.
  for (const char* version : {"3.12", "3.11"}) {
    auto run = run_python(version, emit_for(m, std::string(version) == "3.11"));
    ASSERT_TRUE(run.ok()) << run.error();
    // The error output goes into the message, so a Python traceback shows up in the test report.
    EXPECT_EQ(run->status, 0) << version << "\n" << run->err;
    EXPECT_EQ(run->out, want) << version;
  }
}

// A module written in pieces reads exactly as the whole module printed at once:
// the class imports reflect classes in any piece (the head included), the 3.11
// rewrite reaches every piece, and a module with no statement at all is `pass`.
TEST(EmitModule, ModuleWriterMatchesTheWholeModule) {
  // The head, then the pieces of the body; made afresh for every use, since
  // the trees are move-only.
  using Pieces = std::vector<std::vector<PyStmt>>;
  // Holds a function instead of the pieces themselves, because each check uses up two sets of
  // them.
  struct Case {
    std::string name;
    std::function<Pieces()> make;
  };
  // Index 0 is the head and the rest is body, so `Pieces(3)` is an empty head with two empty body
  // pieces. The ordered class in the last piece needs import lines at the very top of the text,
  // above the head's `import json`. The f-strings have string literals inside their holes, which
  // Python 3.11 cannot read when the quotes are the same as the outer ones; they stand in the head
  // and in a body piece, so both paths need the rewrite.
  const std::vector<Case> cases = {
      {"nothing at all", [] { return Pieces(3); }},
      {"empty pieces around one statement",
       [] {
         Pieces p(4);
         p[2].push_back(assign("x", i(1)));
         return p;
       }},
      {"ordered class in a late piece",
       [] {
         Pieces p(3);
         p[0].push_back(PyStmt::Import{"json"});
         p[1].push_back(assign("x", i(1)));
         p[2].push_back(class_def("Some", {"_0"}, {"object"}, 1, false));
         return p;
       }},
      {"record class in the head only",
       [] {
         Pieces p(2);
         p[0].push_back(class_def("Point", {"x"}, {"int"}, 0, true));
         p[1].push_back(print_stmt(n("x")));
         return p;
       }},
      {"f-strings to rewrite in head and body",
       [] {
         Pieces p(3);
         p[0].push_back(assign("h", fstr(lit("h"), hole(s("q")))));
         p[1].push_back(def("f", {"x"}, stmts(ret(fstr(hole(call(n("len"), exprs(s("a")))))))));
         p[2].push_back(print_stmt(fstr(lit("p"), hole(n("h")))));
         return p;
       }},
  };
  for (const Case& c : cases) {
    for (bool py311 : {false, true}) {
      Pieces whole_pieces = c.make();
      PyModule whole;
      // Joins the pieces in order, head first, to form the module that the writer's result is
      // compared with.
      for (std::vector<PyStmt>& piece : whole_pieces)
        for (PyStmt& stmt : piece) whole.body.push_back(std::move(stmt));
      // Printed for the same target as the writer below, so the two texts can differ only through
      // the splitting.
      const std::string want = emit_for(whole, py311);

      // A second set is needed, as the statements of the first were moved into the whole module.
      Pieces pieces = c.make();
      ModuleWriter writer(py311);
      // Starts at 1 because piece 0, the head, is held back for finish. The body pieces go in by
      // their order in the module.
      for (std::size_t k = 1; k < pieces.size(); ++k) writer.add(std::move(pieces[k]));
      // The head is handed over last though its text comes first: by then the writer has seen all
      // the body pieces and can tell which class imports the top of the module needs.
      EXPECT_EQ(writer.finish(std::move(pieces[0])), want) << c.name << (py311 ? " (3.11)" : "");
    }
  }
}

}  // namespace
