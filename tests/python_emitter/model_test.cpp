// The model's own operations: structural equality, deep copies, for-target names,
// and trees far deeper than the call stack could walk recursively.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "builders.h"

namespace {

using namespace pyb;

// One row of the equality table: two trees and whether == should hold between them. Each row owns
// both of its trees, and `what` is streamed into the failure message because nothing else there
// tells which row failed.
struct EqCase {
  std::string what;
  PyExpr a;
  PyExpr b;
  bool equal;
};

TEST(PyExprEquality, ComparesStructurally) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<EqCase> cases;
  auto row = [&](std::string what, PyExpr a, PyExpr b, bool equal) {
    cases.push_back(EqCase{std::move(what), std::move(a), std::move(b), equal});
  };
  // Floats compare by value with the usual floating-point ==. A NaN therefore makes two
  // identically built trees unequal, while 0.0 and -0.0 make them equal although they print as
  // different texts.
  row("nan vs nan", f(nan), f(nan), false);
  row("0.0 vs -0.0", f(0.0), f(-0.0), true);
  // The kind of node counts before its value: 1 == 1.0 holds in Python, but an int node never
  // equals a float node here.
  row("int 1 vs float 1.0", i(1), f(1.0), false);
  row("str a vs name a", s("a"), n("a"), false);
  row("names by bytes", n("ab"), n("ab"), true);
  row("names case-sensitive", n("x"), n("X"), false);
  row("none", none(), none(), true);
  row("bools", b(true), b(false), false);
  row("fstr lit vs hole", fstr(lit("x")), fstr(hole(n("x"))), false);
  // F-string parts are compared one by one, not by their joined text. Both sides would evaluate to
  // "ab", yet one part against two is a difference.
  row("fstr split differs", fstr(lit("ab")), fstr(lit("a"), lit("b")), false);
  row("fstr equal", fstr(lit("a"), hole(n("x"))), fstr(lit("a"), hole(n("x"))), true);
  row("fstr hole differs", fstr(hole(n("x"))), fstr(hole(n("y"))), false);
  // The second tree has one operator for two comparators, so the operator lists match and only the
  // comparator count differs. Stopping at the shorter list would call the two equal.
  row("compare one more comparator", compare(n("a"), {PyBinOp::Lt}, exprs(n("b"))),
      compare(n("a"), {PyBinOp::Lt}, exprs(n("b"), n("c"))), false);
  row("compare operator differs", compare(n("a"), {PyBinOp::Lt}, exprs(n("b"))),
      compare(n("a"), {PyBinOp::LtE}, exprs(n("b"))), false);
  row("binop operator differs", add(n("a"), n("b")), sub(n("a"), n("b")), false);
  row("binop right differs", add(n("a"), n("b")), add(n("a"), n("c")), false);
  row("call argument count", call(n("f"), exprs(n("x"))), call(n("f"), exprs(n("x"), n("y"))),
      false);
  // A keyword call without keywords prints just like a plain call, but it is another node kind, so
  // equal text does not imply equal trees.
  row("call vs callkw", call(n("f")), call_kw(n("f"), {}, {}), false);
  row("callkw keyword differs", call_kw(n("f"), {}, kw("a", i(1))),
      call_kw(n("f"), {}, kw("b", i(1))), false);
  row("callkw value differs", call_kw(n("f"), {}, kw("a", i(1))),
      call_kw(n("f"), {}, kw("a", i(2))), false);
  row("callkw equal", call_kw(n("f"), exprs(n("x")), kw("a", i(1))),
      call_kw(n("f"), exprs(n("x")), kw("a", i(1))), true);
  row("lambda params differ", lambda({"x"}, n("x")), lambda({"y"}, n("x")), false);
  row("attribute name differs", attr(n("o"), "a"), attr(n("o"), "b"), false);
  row("slice bound differs", slice(n("s"), i(0), i(1)), slice(n("s"), i(0), i(2)), false);
  row("dict value differs", dict1(s("k"), i(1)), dict1(s("k"), i(2)), false);
  row("list vs tuple", list(exprs(n("a"))), tuple(exprs(n("a"))), false);
  // Both sides are built separately and share no node, so equality has to come from walking the
  // contents rather than from comparing addresses.
  row("nested equal",
      if_exp(await_(call(attr(n("m"), "f"), exprs(star(n("xs"))))), not_(n("c")),
             neg(subscript(n("a"), i(-3)))),
      if_exp(await_(call(attr(n("m"), "f"), exprs(star(n("xs"))))), not_(n("c")),
             neg(subscript(n("a"), i(-3)))),
      true);
  // The only difference is xs against ys, reached through the conditional, the await, the call and
  // the star. A comparison that stops early would miss it.
  row("nested differs deep down",
      if_exp(await_(call(attr(n("m"), "f"), exprs(star(n("xs"))))), n("c"), n("d")),
      if_exp(await_(call(attr(n("m"), "f"), exprs(star(n("ys"))))), n("c"), n("d")), false);
  // Each pair is tried in both orders, which catches a comparison that looks at only one side's
  // kind or length.
  for (const EqCase& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal) << c.what << " (swapped)";
  }
}

TEST(PyExprCopy, IsDeepAndIndependent) {
  PyExpr::Dict d;
  d.entries.emplace_back(s("k"), list(exprs(i(1), list(exprs(n("x"), f(2.5))))));
  d.entries.emplace_back(n("key"), fstr(lit("a{"), hole(call(n("g"), exprs(s("q"))))));
  PyExpr source = std::move(d);
  // The text is taken before the copy exists. If copy and source shared a node, a change would
  // alter both and they could still compare equal, but the source would no longer match this text.
  const std::string before = expr(source);

  PyExpr copy = deep_copy(source);
  EXPECT_TRUE(copy == source);
  EXPECT_EQ(expr(copy), before);

  // Change the copy deep inside: the source must not see it.
  auto& entries = std::get<PyExpr::Dict>(copy.node).entries;
  // The first entry's value is [1, [x, 2.5]], so elements[1] is the inner list and its elements[0]
  // is x. std::get throws if a node along this path is of another kind.
  auto& inner = std::get<PyExpr::List>(std::get<PyExpr::List>(entries[0].second.node).elements[1].node);
  inner.elements[0] = n("changed");
  // Removing the last entry leaves `inner` valid, since it lives in the first one. What remains is
  // {"k": [1, [changed, 2.5]]}.
  entries.pop_back();
  EXPECT_FALSE(copy == source);
  EXPECT_EQ(expr(source), before);
  EXPECT_EQ(expr(copy), "{\"k\": [1, [changed, 2.5]]}");

  // A NaN makes a tree unequal to its own copy.
  PyExpr with_nan = add(n("a"), f(std::nan("")));
  EXPECT_FALSE(deep_copy(with_nan) == with_nan);
}

TEST(PyExprCopy, ReplacingANodeByItsOwnChildIsSafe) {
  PyExpr e = neg(add(n("a"), n("b")));
  // The operand is owned by the very node that is about to be overwritten. The assignment must
  // take the operand's content out before it destroys the old tree, or it would read freed memory.
  PyExpr& operand = *std::get<PyExpr::Neg>(e.node).operand;
  e = std::move(operand);
  EXPECT_EQ(expr(e), "a + b");
}

TEST(PyForTarget, NamesAndBinds) {
  PyForTarget nested = PyForTarget::Tuple{
      {PyForTarget("a"), PyForTarget::Tuple{{PyForTarget("b"), PyForTarget("c")}},
       PyForTarget("a")}};
  // Names come out depth first, left to right, and duplicates stay: the second "a" is listed
  // again.
  EXPECT_EQ(nested.names(), (std::vector<std::string>{"a", "b", "c", "a"}));
  EXPECT_EQ(for_target(nested), "(a, (b, c), a)");

  struct Row {
    PyForTarget target;
    std::string name;
    bool binds;
  };
  // A name is found at whatever depth it sits, by exact bytes, so "X" does not match "x". An empty
  // tuple binds nothing.
  std::vector<Row> rows{
      {nested, "b", true},
      {nested, "c", true},
      {nested, "d", false},
      {PyForTarget::Tuple{}, "x", false},
      {PyForTarget("x"), "X", false},
      {PyForTarget("x"), "x", true},
      {PyForTarget::Tuple{{PyForTarget::Tuple{{PyForTarget::Tuple{{PyForTarget("deep")}}}}}},
       "deep", true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.target.binds(r.name), r.binds) << for_target(r.target) << " / " << r.name;
  EXPECT_TRUE(PyForTarget(PyForTarget::Tuple{}).names().empty());
  // An underscore is an ordinary name in a for target and is listed like one, unlike in patterns,
  // where the wildcard is a type of its own.
  EXPECT_EQ(PyForTarget(std::string_view("_")).names(), std::vector<std::string>{"_"});
}

TEST(PyStmtCopy, PrintsLikeItsSourceAndStaysIndependent) {
  // The body mixes a nested if, a match and a try with its optional parts left out. The f-string
  // with a quoted hole gives the 3.11 rewrite below something to change.
  std::vector<PyStmt> body = stmts(
      if_(n("a"), stmts(ret(i(1))), stmts(if_(n("b"), stmts(ret(i(2)))))),
      match(n("v"), case_(capture("x"), stmts(ret(n("x"))), add(n("x"), i(1))),
            case_(PyPattern::Wildcard{}, stmts(ret(fstr(lit("v="), hole(s("q"))))))),
      PyStmt::Try{stmts(expr_stmt(call(n("f")))), std::nullopt, std::nullopt, {}});
  PyModule source = module(stmts(def("g", {"a", "b", "v"}, std::move(body))));
  const std::string before = emit(source);

  EXPECT_TRUE(deep_copy(std::vector<PyStmt>{}).empty());
  PyModule copy = deep_copy(source);
  EXPECT_EQ(emit(copy), before);

  // The rewrite works in place on the copy. The source is printed again at the end and must still
  // show its original f-string and its try statement.
  for (PyStmt& s : copy.body) py311::rewrite_stmt(s);
  auto& def_body = std::get<PyStmt::FunctionDef>(copy.body[0].node).body;
  def_body.pop_back();
  EXPECT_NE(emit(copy), before);
  EXPECT_EQ(emit(source), before);
}

// Chains far deeper than any recursion could handle copy, compare, print, rewrite
// and destroy with bounded stack use.
TEST(DeepTrees, LongChainsNeverRecurse) {
  constexpr int kTerms = 200000;
  PyExpr left = n("x0");
  std::string left_text = "x0";
  for (int k = 1; k < kTerms; ++k) {
    // Each pass makes the whole sum so far the left operand of a new one, giving 199999 nested
    // additions. Left nesting needs no parentheses, so the expected text is a flat sum.
    left = add(std::move(left), n("x" + std::to_string(k)));
    left_text += " + x" + std::to_string(k);
  }
  EXPECT_EQ(expr(left), left_text);
  PyExpr copy = deep_copy(left);
  EXPECT_TRUE(copy == left);
  // Only the root's right operand changes, from x199999 to other. The 199998 additions on the left
  // stay equal.
  std::get<PyExpr::BinOp>(copy.node).right = box(n("other"));
  EXPECT_FALSE(copy == left);

  // Right-nested conjunctions each need parentheses; calls nest through arguments.
  PyExpr right = fstr(hole(s("bottom")));
  PyExpr calls = n("x");
  for (int k = 0; k < kTerms / 2; ++k) {
    right = and_(n("c"), std::move(right));
    calls = call(n("f"), exprs(std::move(calls)));
  }
  std::string calls_text;
  for (int k = 0; k < kTerms / 2; ++k) calls_text += "f(";
  calls_text += "x" + std::string(kTerms / 2, ')');
  EXPECT_EQ(expr(calls), calls_text);
  // The f-string sits below 100000 conjunctions, so the rewrite has to reach the very bottom to
  // change it.
  py311::rewrite_expr(right);
  std::string right_text;
  // Of the 100000 conjunctions all but the innermost have another one on the right, hence 99999
  // opening parentheses here and as many closing ones after the bottom.
  for (int k = 1; k < kTerms / 2; ++k) right_text += "c and (";
  right_text += "c and \"{}\".format(\"bottom\")" + std::string(kTerms / 2 - 1, ')');
  EXPECT_EQ(expr(right), right_text);

  // An elif chain nests one statement per branch.
  PyStmt chain = if_(n("last"), stmts(ret(fstr(hole(s("z"))))));
  // Each pass puts the chain so far into the else branch of a new if, so the highest number ends
  // up outermost and prints first: 49999, then 49998.
  for (int k = 0; k < kTerms / 4; ++k) chain = if_(n("c"), stmts(ret(i(k))), stmts(std::move(chain)));
  PyModule m = module(stmts(std::move(chain)));
  PyModule m_copy = deep_copy(m);
  const std::string for_312 = emit_for(m, false);
  const std::string for_311 = emit_for(m_copy, true);
  const std::string head = "if c:\n    return 49999\nelif c:\n    return 49998\nelif c:\n";
  EXPECT_EQ(for_312.substr(0, head.size()), head);
  std::string expected_311 = for_312;
  const std::string fstring_line = "    return f\"{\"z\"}\"\n";
  // This must stop the test, because replace() throws when it is given npos as its position.
  ASSERT_NE(expected_311.find(fstring_line), std::string::npos);
  // The 3.11 text is derived from the 3.12 text by swapping the one f-string line, so the check
  // also proves that the rewrite leaves every other line alone.
  expected_311.replace(expected_311.find(fstring_line), fstring_line.size(),
                       "    return \"{}\".format(\"z\")\n");
  EXPECT_EQ(for_311, expected_311);
  EXPECT_NE(for_311.find("elif last:\n    return \"{}\".format(\"z\")\n"), std::string::npos);
  // An else body that is a single if prints as elif at the same indentation. Printed as a plain
  // else, the chain would indent 50000 levels deep.
  EXPECT_EQ(for_311.find("else:"), std::string::npos);
}

}  // namespace
