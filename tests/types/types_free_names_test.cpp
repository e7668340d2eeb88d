// Free names of expressions and the active-pattern scan: binders scope
// exactly over what they should, and case payload counts come from the body.

#include <gtest/gtest.h>

#include <set>

#include "ast_build.h"
#include "parser/ast/free_names.h"
#include "types/active_scan.h"

namespace types {
namespace {

using namespace types::testing;

// Takes bound by value because collect_free works on the caller's set. The copy into a std::set
// lets the cases compare names without regard to the order they were found in.
std::set<std::string> free_of(const ast::Expr& e, NameSet bound = {}) {
  NameSet out;
  collect_free(e, bound, out);
  return {out.begin(), out.end()};
}

using Names = std::set<std::string>;

TEST(TypesFreeNames, BindersScopeOverTheirBodiesOnly) {
  struct Case {
    const char* what;
    ast::Expr expr;
    Names expected;
  };
  std::vector<Case> cases;
  cases.push_back({"lambda", lam({"x"}, bin(v("x"), v("y"))), {"y"}});
  cases.push_back(
      {"match arm", match(v("v"), arm(pctor("Some", pv("a")), bin(v("a"), v("b")))), {"v", "b"}});
  // A constructor used in an expression is reported like any other name, whereas the Some in the
  // pattern of the match arm above is not.
  cases.push_back({"constructor expression", app(v("Some"), v("a")), {"Some", "a"}});
  cases.push_back({"block let",
                   block(ast::BlockStmt(let("a", {}, lit(1))), ast::BlockStmt(bin(v("a"), v("c")))),
                   {"c"}});
  // The let does not bind f inside its own body, so the call there is free, while the f in the
  // following statement refers to the let and adds nothing.
  cases.push_back({"own name is free in own body",
                   block(ast::BlockStmt(let("f", {"n"}, app(v("f"), bin(v("n"), lit(1))))),
                         ast::BlockStmt(app(v("f"), lit(3)))),
                   {"f"}});
  // The first statement reads a before the let and makes it free; the last one reads the bound a.
  cases.push_back({"a later binding does not reach back",
                   block(ast::BlockStmt(bin(v("a"), lit(1))), ast::BlockStmt(let("a", {}, lit(1))),
                         ast::BlockStmt(v("a"))),
                   {"a"}});
  // Only the assigned value is searched, so the target x is not reported.
  cases.push_back({"assignment", assign("x", bin(v("y"), lit(1))), {"y"}});
  cases.push_back({"field", field(v("r"), "count"), {"r"}});
  // A qualified member is built as a field access, so only the part before the dot counts as a
  // name.
  cases.push_back({"qualified member", field(v("List"), "map"), {"List"}});
  cases.push_back({"ce let!", ce("b", let_bang("x", v("get")), ret(v("x"))), {"get"}});
  // The loop variable covers the loop body only. The p returned after the loop is outside its
  // scope and therefore free.
  cases.push_back({"ce for", ce("b", for_in("p", v("xs"), ret(v("p"))), ret(v("p"))), {"xs", "p"}});
  cases.push_back(
      {"pipe and if", pipe(v("x"), ifte(v("c"), v("f"), v("g"))), {"x", "c", "f", "g"}});
  cases.push_back({"lambda scope ends", app(lam({"x"}, v("x")), v("x")), {"x"}});
  for (const Case& c : cases) EXPECT_EQ(free_of(c.expr), c.expected) << c.what;

  // The lent bound set hides names and is left unchanged.
  NameSet bound = {"y"};
  // Starts with an entry to show that collect_free adds to the output set instead of replacing it.
  // Of the names in the lambda, x is bound by it and y by the lent set, which leaves z.
  NameSet out = {"kept"};
  collect_free(lam({"x"}, bin(v("x"), bin(v("y"), v("z")))), bound, out);
  EXPECT_EQ(Names(out.begin(), out.end()), (Names{"kept", "z"}));
  EXPECT_EQ(bound, NameSet{"y"});
}

TEST(TypesFreeNames, PatternNames) {
  ast::Pattern p(ast::Pattern::Tuple{vec<ast::Pattern>(
      pv("a"), ast::Pattern(ast::Pattern::As{ast::box(pctor("Some", pv("b"))), "c", {}}),
      ast::Pattern(ast::Pattern::Or{vec<ast::Pattern>(pv("d"), pv("e"))}),
      ast::Pattern(ast::Pattern::List{vec<ast::Pattern>(pv("f")), ast::box(pv("rest")),
                                      vec<ast::Pattern>(pv("g"))}),
      ast::Pattern(ast::Pattern::Wildcard{}))});
  // Names come from left to right, with an alias ahead of the names inside its pattern, so c
  // precedes b. Of the or-pattern only the first alternative counts, giving d but not e. A list
  // gives its front, rest and back names in that order.
  EXPECT_EQ(pattern_name_list(p), (std::vector<std::string>{"a", "c", "b", "d", "f", "rest", "g"}));
  NameSet set;
  pattern_names(p, set);
  EXPECT_EQ(set.size(), 7u);
}

TEST(TypesFreeNames, DeepExpressionsDoNotExhaustTheStack) {
  ast::Expr chain = v("x0");
  // Nests through the left operand, almost 200000 levels deep, while i % 3 keeps the expected set
  // down to three names. A walk that called itself for each level would need as many stack frames.
  for (int i = 1; i < 200000; ++i) chain = bin(std::move(chain), v("x" + std::to_string(i % 3)));
  EXPECT_EQ(free_of(chain), (Names{"x0", "x1", "x2"}));
  ast::Expr lambdas = v("free");
  // The same depth check through lambda bodies, where every level binds p again and free must
  // still be found at the bottom.
  for (int i = 0; i < 100000; ++i) lambdas = lam({"p"}, std::move(lambdas));
  EXPECT_EQ(free_of(lambdas), Names{"free"});
}

// Builds a declaration whose single parameter is x whatever names the body uses. The bodies below
// mention undeclared names such as n and xs freely, since the scan counts arguments and does not
// resolve names.
ast::Item::ActivePattern decl(std::vector<std::string> cases, ast::Expr body,
                              bool partial = false) {
  ast::Item::ActivePattern d;
  for (std::string& c : cases) d.cases.push_back(ast::ApCase{std::move(c), {}});
  d.params.push_back(param(pv("x")));
  d.body = std::move(body);
  d.partial = partial;
  return d;
}

TEST(TypesActiveScan, KeysAndPayloadCounts) {
  auto even_odd =
      decl({"Even", "Odd"}, ifte(bin(v("n"), lit(2), ast::BinOp::Eq), v("Even"), v("Odd")));
  // The key joins the case names with bars, and a partial pattern adds an underscore as its last
  // entry. This check has to come before even_odd is moved into the table below.
  EXPECT_EQ(ap_fn_key(even_odd), "(|Even|Odd|)");
  EXPECT_EQ(ap_fn_key(decl({"Digit"}, v("x"), true)), "(|Digit|_|)");

  struct Case {
    const char* what;
    ast::Item::ActivePattern d;
    CaseArities expected;
  };
  std::vector<Case> cases;
  cases.push_back({"constants", std::move(even_odd), {{"Even", 0}, {"Odd", 0}}});
  // The body constructs One before Pair, yet the result is expected in the order in which the
  // cases are declared.
  cases.push_back({"declaration order",
                   decl({"Pair", "One"}, match(v("xs"), arm(pv("a"), app(v("One"), v("xs"))),
                                               arm(pv("b"), app(v("Pair"), v("a"), v("b"))))),
                   {{"Pair", 2}, {"One", 1}}});
  // A piped value counts as one more argument: x piped into A y gives A two. In the reversed pipe
  // B stands on the left and takes x, which gives it one.
  cases.push_back({"pipes",
                   decl({"A", "B"}, ifte(v("c"), pipe(v("x"), app(v("A"), v("y"))),
                                         pipe(v("B"), v("x"), true))),
                   {{"A", 2}, {"B", 1}}});
  // A case passed on without arguments counts as 0, even though the function receiving it may
  // apply it.
  cases.push_back(
      {"passed as a value", decl({"W"}, app(v("List.map"), v("W"), v("xs"))), {{"W", 0}}});
  // The lambda parameter is also called K, and the application inside still counts for the case:
  // the scan goes by name and ignores such shadowing.
  cases.push_back({"inside lambdas and blocks",
                   decl({"K"}, lam({"K"}, block(ast::BlockStmt(let("q", {}, app(v("K"), lit(1)))),
                                                ast::BlockStmt(v("q"))))),
                   {{"K", 1}}});
  cases.push_back({"inside computation expressions",
                   decl({"Z"}, ce("b", for_in("i", v("xs"), ret(app(v("Z"), v("i")))))),
                   {{"Z", 1}}});
  for (Case& c : cases) {
    auto r = ap_case_arities(c.d);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.what;
  }
}

TEST(TypesActiveScan, ReportsInconsistentAndMissingCases) {
  struct Case {
    ast::Item::ActivePattern d;
    std::string message;
  };
  std::vector<Case> cases;
  // The counts in the message follow the order of the uses in the body: Wrap applied to 1 comes
  // first, the bare Wrap second, hence 1 and then 0.
  cases.push_back({decl({"Wrap"}, ifte(v("c"), app(v("Wrap"), lit(1)), v("Wrap"))),
                   "active-pattern case `Wrap` is constructed with 1 argument(s) in one place and "
                   "0 in another"});
  cases.push_back({decl({"A", "B"}, app(v("A"), lit(1))),
                   "active-pattern case `B` is never constructed in the body, so its shape cannot "
                   "be inferred"});
  // The inconsistency wins over the missing case.
  cases.push_back(
      {decl({"A", "B"}, ifte(v("c"), app(v("A"), lit(1), lit(2)), app(v("A"), lit(1)))),
       "active-pattern case `A` is constructed with 2 argument(s) in one place and 1 in another"});
  for (Case& c : cases) {
    auto r = ap_case_arities(c.d);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
}  // namespace types
