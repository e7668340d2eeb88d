// The order of inference: which sub-expression is inferred first (it decides
// the first error and the numbering of fresh variables), the order of the
// hover records, and the numbering itself; and long chains of operators,
// applications, pipes, prefix operators and `elif`s, which are inferred
// without native recursion but must keep exactly the same order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infer_harness.h"

namespace types::testing {
namespace {

// The source texts of the hover records of the expressions, in order.
std::vector<std::string> hover_order(const std::string& source) {
  auto p = infer_program(source, /*record_types=*/true);
  EXPECT_EQ(p->first_error(), "") << source;
  std::vector<std::string> out;
  for (const auto& [span, ty] : p->inf.expr_types) out.push_back(p->text(span));
  return out;
}

using Texts = std::vector<std::string>;

TEST(InferOrder, HoverRecordsFollowTheOrderOfInference) {
  // The binding's own record comes last, after its body's.
  EXPECT_EQ(hover_order("let a = 1 + 2 * 3"),
            (Texts{"1", "2", "3", "2 * 3", "1 + 2 * 3", "a"}));
  EXPECT_EQ(hover_order("let a = 1 - 2 - 3"),
            (Texts{"1", "2", "1 - 2", "3", "1 - 2 - 3", "a"}));
  // Pipes infer the function side first.
  EXPECT_EQ(hover_order("let a = 1 |> id |> abs"),
            (Texts{"abs", "id", "1", "1 |> id", "1 |> id |> abs", "a"}));
  EXPECT_EQ(hover_order("let a = abs <| id <| 1"),
            (Texts{"abs", "id", "1", "id <| 1", "abs <| id <| 1", "a"}));
  EXPECT_EQ(hover_order("let a = const 1 2"),
            (Texts{"const", "1", "const 1", "2", "const 1 2", "a"}));
  // `**` is right-associative and infers its left operand first.
  EXPECT_EQ(hover_order("let a = 2 ** 3 ** 4"),
            (Texts{"2", "3", "4", "3 ** 4", "2 ** 3 ** 4", "a"}));
  EXPECT_EQ(hover_order("let a = if true then 1 elif false then 2 else 3"),
            (Texts{"true", "1", "false", "2", "3", "elif false then 2 else 3",
                   "if true then 1 elif false then 2 else 3", "a"}));
  EXPECT_EQ(hover_order("let a = not not true"),
            (Texts{"true", "not true", "not not true", "a"}));
  EXPECT_EQ(hover_order("let a = 1 < 2 < 3"), (Texts{"1", "2", "3", "1 < 2 < 3", "a"}));
}

TEST(InferOrder, FirstErrorFollowsTheOrderOfInference) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"let a = x |> f", "unbound name `f` @ f"},
      {"let a = f <| x", "unbound name `f` @ f"},
      {"let a = x + f", "unbound name `x` @ x"},
      {"let a = f x", "unbound name `f` @ f"},
      {"let a = (x, f)", "unbound name `x` @ x"},
      {"let a = if c then x else f", "unbound name `c` @ c"},
      {"let a = if true then x else f", "unbound name `x` @ x"},
      {"let a = x ** f", "unbound name `x` @ x"},
      {"let a = 1 ** f", "unbound name `f` @ f"},
      {"let a = \"s\" ** f", "type mismatch: expected float, found string @ \"s\""},
      {"let a = (fun y -> x) z", "unbound name `x` @ x"},
      {"let a = [x, f]", "unbound name `x` @ x"},
      {"let a = match x:\n    case _: f", "unbound name `x` @ x"},
      {"let a = match 1:\n    case y if f: x", "unbound name `f` @ f"},
  };
  for (const auto& [source, error] : rows) {
    auto p = infer_program(source);
    EXPECT_EQ(p->first_error(), error) << source;
  }
}

// Infers one expression item directly and reports the ids it used.
struct Numbered {
  uint32_t start;
  uint32_t used;
  Ty ty;
};

Numbered infer_numbered(const std::string& source) {
  auto p = declare_program(source);
  EXPECT_EQ(p->parse_error, "");
  const auto& expr = std::get<parser::ast::Expr>(p->module.items.back());
  uint32_t start = p->inf.next_id;
  auto t = p->inf.infer_expr(expr, p->env);
  EXPECT_TRUE(t.ok()) << source;
  return Numbered{start, p->inf.next_id - start, t.ok() ? *t : Ty()};
}

TEST(InferOrder, FreshVariablesAreNumberedInTheOrderTheRulesTakeThem) {
  {
    // A literal takes a kind; the application then takes its result and effect.
    Numbered n = infer_numbered("id 1");
    EXPECT_EQ(n.used, 4u);
    EXPECT_EQ(n.ty, num(n.start + 1));
  }
  {
    Numbered n = infer_numbered("[]");
    EXPECT_EQ(n.ty, con("List", {var(n.start)}));
  }
  {
    // Parameters first, then each variable operand becomes a number with a
    // kind and a unit of its own; the left unit (smaller id) is eliminated.
    Numbered n = infer_numbered("fun a b -> a + b");
    EXPECT_EQ(n.used, 6u);
    Ty body = num(n.start + 4, Unit::var(n.start + 5));
    EXPECT_EQ(n.ty, fun(var(n.start), fun(var(n.start + 1), body)));
  }
  {
    // The scrutinee, then the result variable, then the arms.
    Numbered n = infer_numbered("match 1:\n    case _: 2");
    EXPECT_EQ(n.used, 3u);
    EXPECT_EQ(n.ty, num(n.start + 2));
  }
}

// `count` copies of `unit`, joined with `sep`.
std::string repeat(const std::string& unit, const std::string& sep, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += sep;
    out += unit;
  }
  return out;
}

TEST(InferOrder, LongChainsAreInferredWithoutExhaustingTheStack) {
  // Deep enough that native recursion over the chain would overflow the stack.
  const int n = 10000;
  std::string elifs = "let f x =\n    if x then 0\n";
  for (int i = 1; i < n; ++i) elifs += "    elif x then " + std::to_string(i) + "\n";
  elifs += "    else 1.5\n";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"let a = " + repeat("1", " + ", 50000), "int"},
      {"let a = " + repeat("1.5", " * ", n), "float"},
      {"let a = " + repeat("true", " and ", n), "bool"},
      {"let a = " + repeat("2.0", " ** ", n), "float"},
      // Right-nested: as deep as it is long, also for the value restriction.
      {"let a = " + repeat("2", " ** ", 400000), "float"},
      {"let a = 1" + repeat(" |> id", "", n), "int"},
      {"let a = " + repeat("id <| ", "", n) + "1", "int"},
      {"let a = " + repeat("id", " ", n) + " 1", "int"},
      {"let a = " + repeat("not ", "", n) + "true", "bool"},
      {"let a = " + repeat("- ", "", n) + "1.5", "float"},
      {elifs, "float"},
  };
  for (const auto& [source, type] : rows) {
    auto p = infer_program(source);
    EXPECT_EQ(p->first_error(), "") << source.substr(0, 40);
    std::string name = source.starts_with("let f") ? "f" : "a";
    EXPECT_EQ(p->type_of(name), name == "f" ? "bool -> " + type : type) << source.substr(0, 40);
  }
}

TEST(InferOrder, ACompositionChainTooDeepToCheckIsReportedNotCrashed) {
  std::string chain = repeat("id", " >> ", 2000);
  auto p = infer_program("let a = " + chain + "\n");
  EXPECT_EQ(p->first_error(),
            "expression is nested too deeply to check (more than 1000 levels) — bind inner "
            "parts with `let` to flatten it @ " +
                chain);
  // Just under the limit: forward links need four levels each, backward three.
  for (const char* op : {" >> ", " << "}) {
    int links = std::string(op) == " >> " ? 240 : 320;
    auto q = infer_program("let a = " + repeat("id", op, links + 1) + "\n");
    EXPECT_EQ(q->first_error(), "") << op;
    EXPECT_EQ(q->type_of("a"), "'a -> 'a") << op;
  }
}

}  // namespace
}  // namespace types::testing

namespace types::testing {
namespace {

namespace ast = parser::ast;

ast::Expr node(ast::ExprKind kind) { return ast::Expr(std::move(kind), ast::Span{}); }
ast::Expr name(const std::string& n) { return node(ast::ExprKind::Var{n}); }
ast::Pattern pvar(const std::string& n) { return ast::Pattern(ast::Pattern::Var{n, {}}); }

// `depth` nested scopes of the three kinds that recurse through the rules
// (lambda, match arm, block with a `let`), around the name `x`.
ast::Expr nested_scopes(int depth) {
  ast::Expr e = name("x");
  for (int i = 0; i < depth; ++i) {
    switch (i % 3) {
      case 0: {
        ast::ExprKind::Lambda lam;
        lam.params.push_back(ast::Param{pvar("y"), {}});
        lam.body = ast::box(std::move(e));
        e = node(std::move(lam));
        break;
      }
      case 1: {
        ast::ExprKind::Match m;
        m.scrutinee = ast::box(name("x"));
        m.arms.push_back(ast::MatchArm{pvar("z"), nullptr, std::move(e)});
        e = node(std::move(m));
        break;
      }
      default: {
        ast::LetBinding let;
        let.pattern = pvar("w");
        let.body = node(ast::ExprKind::Int{1});
        ast::ExprKind::Block b;
        b.stmts.emplace_back(std::move(let));
        b.stmts.emplace_back(std::move(e));
        e = node(std::move(b));
        break;
      }
    }
  }
  return e;
}

TEST(InferOrder, NestingUpToTheLimitFitsOnTheStackAndBeyondItIsAnError) {
  auto p = declare_program("let x = 1\n");
  p->env.insert_or_assign("x", Scheme::mono(int_ty()));
  ast::Expr deep = nested_scopes(static_cast<int>(Infer::kMaxExprDepth) - 1);
  auto ok = p->inf.infer_expr(deep, p->env);
  EXPECT_TRUE(ok.ok()) << (ok.ok() ? "" : ok.error().message);

  ast::Expr deeper = nested_scopes(static_cast<int>(Infer::kMaxExprDepth) + 1);
  auto refused = p->inf.infer_expr(deeper, p->env);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "expression is nested too deeply to check (more than 1000 levels) — bind inner "
            "parts with `let` to flatten it");
}

}  // namespace
}  // namespace types::testing
