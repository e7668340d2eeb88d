// Very deep trees must be copied, compared and destroyed without exhausting
// the native stack: long operator chains and deeply nested constructs of
// every kind that can nest.

#include <gtest/gtest.h>

#include <functional>

#include "ast_builders.h"
#include "testlib/small_stack.h"

namespace {

using namespace ast_test;
using ast::CeItem;
using ast::Expr;
using ast::ExprKind;
using ast::Pattern;
using ast::TypeExpr;

// Runs `body` on a thread with a small stack (256 KiB), so that any walk that
// recursed once per level would overflow at these depths whatever the
// optimisation level.
void on_small_stack(const std::function<void()>& body) {
  testing_support::on_small_stack(256 * 1024, body);
}

constexpr int kChain = 100000;
constexpr int kNesting = 10000;

// `0 + 1 + 2 + ...`: left-nested, the shape the parser builds for a chain.
Expr left_chain(int terms) {
  Expr e = num(0, 0);
  for (int i = 1; i < terms; ++i) {
    Span span{0, static_cast<uint64_t>(2 * i + 1)};
    e = ex(ExprKind::BinOp{ast::box(std::move(e)), ast::BinOp::Add, ast::box(num(i, 2 * i))}, span);
  }
  return e;
}

// One level of nesting around `inner`, cycling through every kind of node that
// can hold an expression, so each of them is exercised at depth.
Expr wrap(Expr inner, int level) {
  Span span{static_cast<uint64_t>(level), static_cast<uint64_t>(level + 1)};
  switch (level % 16) {
    case 0:
      return ex(ExprKind::List{list_of<Expr>(std::move(inner))}, span);
    case 1:
      return ex(ExprKind::Tuple{list_of<Expr>(num(1), std::move(inner))}, span);
    case 2: {
      ExprKind::Lambda l;
      l.params.push_back(ast::Param{pvar("x"), span});
      l.body = ast::box(std::move(inner));
      return ex(std::move(l), span);
    }
    case 3: {
      ExprKind::Match m;
      m.scrutinee = ast::box(var("s"));
      ast::MatchArm arm;
      arm.guard = ast::box(var("g"));
      arm.body = std::move(inner);
      m.arms.push_back(std::move(arm));
      return ex(std::move(m), span);
    }
    case 4: {
      ExprKind::Block b;
      ast::LetBinding let;
      let.pattern = pvar("y");
      let.body = num(2);
      b.stmts.push_back(std::move(let));
      b.stmts.push_back(std::move(inner));
      return ex(std::move(b), span);
    }
    case 5: {
      ExprKind::Ce ce;
      ce.parts->builder = ast::CeBuilder::Seq{};
      ce.parts->items.push_back(CeItem::Yield{std::move(inner)});
      return ex(std::move(ce), span);
    }
    case 6: {
      ExprKind::FStr f;
      f.parts.push_back(ast::InterpPart::Lit{"v="});
      f.parts.push_back(ast::InterpPart::Hole{ast::box(std::move(inner))});
      return ex(std::move(f), span);
    }
    case 7: {
      ExprKind::Record r;
      r.parts->ty = "P";
      r.parts->fields.push_back(ast::FieldInit{"f", std::move(inner)});
      return ex(std::move(r), span);
    }
    case 8: {
      ExprKind::RecordUpdate u;
      u.base = ast::box(var("r"));
      u.updates.push_back(ast::FieldUpdate{{"f"}, std::move(inner)});
      return ex(std::move(u), span);
    }
    case 9:
      return ex(ExprKind::If{ast::box(var("c")), ast::box(num(0)), ast::box(std::move(inner))},
                span);
    case 10:
      return ex(ExprKind::Try{ast::box(std::move(inner))}, span);
    case 11: {
      ExprKind::Chain c;
      c.first = ast::box(num(0));
      c.rest.emplace_back(ast::BinOp::Lt, std::move(inner));
      return ex(std::move(c), span);
    }
    case 12:
      return ex(ExprKind::Pipe{ast::box(var("x")), ast::box(std::move(inner)), false}, span);
    case 13:
      return ex(ExprKind::Field{ast::box(std::move(inner)), "f"}, span);
    case 14:
      return ex(ExprKind::Assign{"a", ast::box(std::move(inner))}, span);
    default: {
      // Computation-expression items nest through `for` bodies.
      ExprKind::Ce ce;
      ce.parts->builder = ast::CeBuilder::Async{};
      CeItem::For loop{pvar("i"), var("xs"), {}, span};
      CeItem::For deeper{pvar("j"), var("ys"), {}, span};
      deeper.body.push_back(CeItem::Return{std::move(inner)});
      loop.body.push_back(std::move(deeper));
      ce.parts->items.push_back(std::move(loop));
      return ex(std::move(ce), span);
    }
  }
}

Expr nested(int depth, int64_t leaf) {
  Expr e = num(leaf);
  for (int level = 0; level < depth; ++level) e = wrap(std::move(e), level);
  return e;
}

// The innermost element of a left chain.
Expr& leftmost(Expr& e) {
  Expr* at = &e;
  while (auto* b = std::get_if<ExprKind::BinOp>(&at->kind)) at = b->lhs.get();
  return *at;
}

TEST(AstDeep, LongOperatorChainCopiesComparesAndDestroys) {
  on_small_stack([] {
    Expr chain = left_chain(kChain);
    Expr copy = ast::clone(chain);
    EXPECT_TRUE(copy == chain);
    EXPECT_TRUE(ast::equal_ignoring_spans(copy, chain));
    // A difference at the very bottom is found.
    std::get<ExprKind::Int>(leftmost(copy).kind).value = 99;
    EXPECT_FALSE(copy == chain);
    EXPECT_EQ(std::get<ExprKind::Int>(leftmost(chain).kind).value, 0);
    // Replacing a deep tree by assignment releases the old one as well.
    copy = num(1);
    EXPECT_TRUE(copy == num(1));
  });
}

TEST(AstDeep, DeepNestingOfEveryKindCopiesComparesAndDestroys) {
  on_small_stack([] {
    Expr tree = nested(kNesting, 7);
    Expr copy = ast::clone(tree);
    EXPECT_TRUE(copy == tree);
    Expr other = nested(kNesting, 8);
    EXPECT_FALSE(other == tree);  // differs only in the innermost literal
    // A deep item, moved into a module and copied with it.
    ast::Module m;
    m.items.push_back(std::move(tree));
    ast::Module mc = ast::clone(m);
    EXPECT_TRUE(mc == m);
    EXPECT_TRUE(ast::equal_ignoring_spans(mc, m));
  });
}

TEST(AstDeep, DeepPatternsAndTypesCopyCompareAndDestroy) {
  on_small_stack([] {
    // Some (Some (... x)), with an as-pattern and a list rest now and then.
    Pattern p = pvar("x", 1);
    for (int i = 0; i < kNesting; ++i) {
      if (i % 3 == 0) {
        p = pctor("Some", 0, list_of<Pattern>(std::move(p)));
      } else if (i % 3 == 1) {
        p = Pattern::As{ast::box(std::move(p)), "a", ns(2, 3)};
      } else {
        Pattern::List l;
        l.rest = ast::box(std::move(p));
        p = std::move(l);
      }
    }
    Pattern pc = ast::clone(p);
    EXPECT_TRUE(pc == p);
    std::vector<std::string> names = Pattern::bound_names(p);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "x");  // the innermost name comes first
    EXPECT_EQ(names.back(), "a");
    std::string text = ast::debug(p);
    // Outermost first (the last level built is a Ctor), innermost name once.
    EXPECT_EQ(text.rfind("Ctor { name: \"Some\", name_span: NodeSpan { span: Span { start: 0, end: "
                         "4 } }, args: [List "
                         "{ prefix: [], rest: Some(As { pattern: Ctor",
                         0),
              0u);
    EXPECT_NE(text.find("Var { name: \"x\""), std::string::npos);
    EXPECT_EQ(text.find("Var { name: \"x\""), text.rfind("Var { name: \"x\""));

    // a -> a -> ... -> a, nested through the result as the parser builds it.
    TypeExpr t = tname("a");
    for (int i = 0; i < kChain; ++i)
      t = TypeExpr::Fun{ast::box(tname("a")), ast::box(std::move(t)), {}};
    TypeExpr tc = ast::clone(t);
    EXPECT_TRUE(tc == t);
    // List (List (... int)), nested through type arguments.
    TypeExpr args = tname("int");
    for (int i = 0; i < kNesting; ++i) args = tname("List", 0, list_of<TypeExpr>(std::move(args)));
    TypeExpr ac = ast::clone(args);
    EXPECT_TRUE(ac == args);
    EXPECT_FALSE(ac == t);
  });
}

}  // namespace
