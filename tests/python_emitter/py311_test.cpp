// The Python 3.11 rewrite: f-strings whose holes print with a double quote or a
// backslash become "template".format(...) calls; everything else is untouched.

#include <gtest/gtest.h>

#include <limits>

#include "builders.h"
#include "testlib/python.h"

namespace {

using namespace pyb;
using testing_support::py_compiles;
using testing_support::run_python;

// Builds the tree the rewrite should leave behind: a call of the `format` attribute of a string
// literal. The caller passes `templ` with braces already doubled but with quotes and newlines raw,
// because escaping those is left to the printer.
PyExpr format_call(std::string templ, std::vector<PyExpr> args) {
  return call(attr(s(std::move(templ)), "format"), std::move(args));
}

// Rows run through one loop that rewrites `before` in place, then compares it as a tree and as
// printed text. The text pins the quoting, which is what decides whether an f-string must change.
TEST(Py311Rewrite, RewritesOnlyTheFStringsThatNeedIt) {
  struct Row {
    std::string what;
    PyExpr before;
    PyExpr after;
    std::string printed;
  };
  std::vector<Row> rows;
  auto row = [&](std::string what, PyExpr before, PyExpr after, std::string printed) {
    rows.push_back(Row{std::move(what), std::move(before), std::move(after), std::move(printed)});
  };
  row("plain hole stays", fstr(lit("x = "), hole(n("x"))), fstr(lit("x = "), hole(n("x"))),
      "f\"x = {x}\"");
  // `len("a")` prints a double quote, which in 3.11 would end the surrounding f"..." early, so the
  // call moves out to the arguments and leaves `{}` in its place.
  row("string in a hole", fstr(lit("n: "), hole(call(n("len"), exprs(s("a"))))),
      format_call("n: {}", exprs(call(n("len"), exprs(s("a"))))),
      "\"n: {}\".format(len(\"a\"))");
  // `format` reads single braces as fields, so `{a}` becomes `{{a}}`, the hole becomes `{}` and
  // the last `}` becomes `}}`. Joined they give `{{a}}{}}}`, which formats to `{a}q}`.
  row("literal braces doubled", fstr(lit("{a}"), hole(s("q")), lit("}")),
      format_call("{{a}}{}}}", exprs(s("q"))), "\"{{a}}{}}}\".format(\"q\")");
  // The template node holds the raw quote and newline. Escaping them during the rewrite as well
  // would make the printer escape them twice.
  row("literal escapes kept for the string printer", fstr(lit("a\"\n"), hole(s("b"))),
      format_call("a\"\n{}", exprs(s("b"))), "\"a\\\"\\n{}\".format(\"b\")");
  // The inner hole `x` needs no change, but the inner f-string prints its own delimiting quotes,
  // and that is enough to trigger the outer one.
  row("inner f-string unchanged, outer rewritten",
      fstr(lit("o"), hole(fstr(lit("i"), hole(n("x"))))),
      format_call("o{}", exprs(fstr(lit("i"), hole(n("x"))))), "\"o{}\".format(f\"i{x}\")");
  // Both levels change here: the inner hole prints "s", and the call that replaces the inner
  // f-string still has quotes when the outer one is judged.
  row("inner rewritten first", fstr(lit("o"), hole(fstr(hole(s("s"))))),
      format_call("o{}", exprs(format_call("{}", exprs(s("s"))))),
      "\"o{}\".format(\"{}\".format(\"s\"))");
  // Quotes and backslashes outside the holes can be escaped in a 3.11 f-string, so this one keeps
  // its form.
  row("escapes in literal parts never trigger", fstr(lit("a\"b\\"), hole(n("x"))),
      fstr(lit("a\"b\\"), hole(n("x"))), "f\"a\\\"b\\\\{x}\"");
  row("no holes", fstr(lit("say \"hi\"")), fstr(lit("say \"hi\"")), "f\"say \\\"hi\\\"\"");
  // One quoted hole converts the whole string, so the plain hole `a` becomes an argument too.
  // Arguments keep the order of the holes, which the unnumbered `{}` fields rely on.
  row("several holes in order",
      fstr(hole(n("a")), lit(" "), hole(subscript(n("d"), s("k"))), lit("!")),
      format_call("{} {}!", exprs(n("a"), subscript(n("d"), s("k")))),
      "\"{} {}!\".format(a, d[\"k\"])");
  // The tree holds a float and no string node. The quotes appear just when NaN is printed as
  // `float("nan")`, so a search for string nodes would miss this case.
  row("nan hole prints a call with quotes",
      fstr(hole(f(std::numeric_limits<double>::quiet_NaN()))),
      format_call("{}", exprs(f(std::numeric_limits<double>::quiet_NaN()))),
      "\"{}\".format(float(\"nan\"))");
  row("found inside other expressions",
      list(exprs(lambda({"x"}, fstr(hole(s("l")))),
                 dict1(fstr(hole(s("k"))), and_(n("c"), fstr(hole(s("v"))))))),
      list(exprs(lambda({"x"}, format_call("{}", exprs(s("l")))),
                 dict1(format_call("{}", exprs(s("k"))),
                       and_(n("c"), format_call("{}", exprs(s("v"))))))),
      "[lambda x: \"{}\".format(\"l\"), {\"{}\".format(\"k\"): c and \"{}\".format(\"v\")}]");

  for (Row& r : rows) {
    py311::rewrite_expr(r.before);
    // NaN is unequal to itself, so that row is checked by its text alone.
    if (r.what.rfind("nan", 0) != 0) {
      EXPECT_TRUE(r.before == r.after) << r.what;
    }
    EXPECT_EQ(expr(r.before), r.printed) << r.what;
  }
}

// Each position gets an f-string tagged with its own name, so a position the walk misses shows up
// in the text as an unconverted f-string with that tag.
TEST(Py311Rewrite, ReachesEveryStatementPositionButNotPatterns) {
  auto q = [](std::string text) { return fstr(lit("<"), hole(s(std::move(text)))); };
  PyStmt::Match m{q("subject"), {}};
  m.cases.push_back(case_(value(i(1)), stmts(ret(q("case"))), eq(n("x"), q("guard"))));
  // An `if_` that is the sole statement of an else branch prints as `elif`, and an empty body
  // prints as `pass`. That is why the expected text has `elif`, `pass`, `else`, `continue` for the
  // nested `if_`.
  PyModule mod = module(stmts(
      assign("a", q("assign")), PyStmt::AssignTuple{{"b", "c"}, tuple(exprs(q("t1"), q("t2")))},
      PyStmt::SubscriptAssign{n("d"), q("index"), q("value")},
      def("f", {"x"},
          stmts(PyStmt::WhileTrue{stmts(if_(q("cond"), stmts(expr_stmt(q("then"))),
                                            stmts(if_(q("elif"), {}, stmts(PyStmt::Continue{})))))},
                std::move(m),
                PyStmt::For{PyForTarget("y"), list(exprs(q("iter"))),
                            stmts(PyStmt::Yield{q("yield")})},
                PyStmt::Try{stmts(PyStmt::YieldFrom{list(exprs(q("from")))}),
                            std::string("Exception"), std::nullopt,
                            stmts(PyStmt::Raise{call(n("ValueError"), exprs(q("raise")))})})),
      def("g", {}, stmts(PyStmt::AsyncWith{call(n("ctx"), exprs(q("ctx"))), "c", {}}), true)));
  // Taken before `emit_for` runs, so that the later comparison can show whether that call changed
  // `mod`.
  const std::string for_312 = emit(mod);
  const std::string for_311 =
      "a = \"<{}\".format(\"assign\")\n"
      "b, c = (\"<{}\".format(\"t1\"), \"<{}\".format(\"t2\"))\n"
      "d[\"<{}\".format(\"index\")] = \"<{}\".format(\"value\")\n"
      "def f(x):\n"
      "    while True:\n"
      "        if \"<{}\".format(\"cond\"):\n"
      "            \"<{}\".format(\"then\")\n"
      "        elif \"<{}\".format(\"elif\"):\n"
      "            pass\n"
      "        else:\n"
      "            continue\n"
      "    match \"<{}\".format(\"subject\"):\n"
      "        case 1 if x == \"<{}\".format(\"guard\"):\n"
      "            return \"<{}\".format(\"case\")\n"
      "    for y in [\"<{}\".format(\"iter\")]:\n"
      "        yield \"<{}\".format(\"yield\")\n"
      "    try:\n"
      "        yield from [\"<{}\".format(\"from\")]\n"
      "    except Exception:\n"
      "        raise ValueError(\"<{}\".format(\"raise\"))\n"
      "async def g():\n"
      "    async with ctx(\"<{}\".format(\"ctx\")) as c:\n"
      "        pass\n";
  EXPECT_EQ(emit_for(mod, true), for_311);
  // The caller's module is left as it was: it still prints f-strings.
  EXPECT_EQ(emit(mod), for_312);
  EXPECT_EQ(emit_for(mod, false), for_312);
  // Makes sure the 3.12 text really holds an f-string with reused quotes; otherwise the
  // comparisons above could pass with nothing to rewrite.
  EXPECT_NE(for_312.find("a = f\"<{\"assign\"}\"\n"), std::string::npos);

  EXPECT_TRUE(py_compiles("3.12", for_312));
  EXPECT_TRUE(py_compiles("3.11", for_311));
  // Without the rewrite, 3.11 refuses the module.
  EXPECT_FALSE(py_compiles("3.11", for_312));

  // A pattern is never visited, even when it holds an f-string.
  PyStmt with_pattern = match(n("v"), case_(value(q("pat")), {}, q("g")));
  // Works in place on the single statement, so the reference taken next sees the rewritten case:
  // its pattern keeps the f-string while the guard beside it is converted.
  py311::rewrite_stmt(with_pattern);
  const auto& c = std::get<PyStmt::Match>(with_pattern.node).cases[0];
  EXPECT_EQ(pattern(c.pattern), "f\"<{\"pat\"}\"");
  EXPECT_EQ(expr(*c.guard), "\"<{}\".format(\"g\")");
}

// The rewritten text computes the same strings as the f-strings it replaces.
TEST(Py311Rewrite, RewrittenModuleBehavesTheSame) {
  // The inputs mix what could go wrong in a template: literal braces, a quote and a tab in literal
  // text, a newline inside a hole, a nested f-string and a dict whose own braces reach the output.
  PyModule m = module(stmts(
      assign("d", dict1(s("k"), s("v{}"))),
      expr_stmt(call(n("print"),
                     exprs(fstr(lit("{lit} "), hole(subscript(n("d"), s("k"))), lit(" and "),
                                hole(call(n("len"), exprs(s("ab\n")))), lit(" \"q\"\t}"))))),
      expr_stmt(call(n("print"), exprs(fstr(lit("n="), hole(fstr(hole(s("in")), lit("{}"))))))),
      expr_stmt(call(n("print"), exprs(fstr(hole(dict1(s("a"), i(1)))))))));
  // `format` does not scan inserted values again, so the value `v{}` comes out as it is.
  // `len("ab\n")` is 3, and the dict shows Python's own single quotes, whatever quotes the source
  // used.
  const std::string want = "{lit} v{} and 3 \"q\"\t}\nn=in{}\n{'a': 1}\n";
  for (const char* version : {"3.12", "3.11"}) {
    // The flag follows the interpreter: 3.12 runs the f-strings and 3.11 the `format` calls, and
    // both must print the same `want`.
    auto run = run_python(version, emit_for(m, std::string(version) == "3.11"));
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status, 0) << version << "\n" << run->err;
    EXPECT_EQ(run->out, want) << version;
  }
}

}  // namespace
