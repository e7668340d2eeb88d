/*
 * Checks how operator sections, function compositions and computation-expression items expand into
 * plain lambdas, applications and field accesses. Most tests take source text through the lexer
 * and parser, pass the resulting nodes to the `desugar` functions, and compare the outcome with a
 * one-line rendering from `show`. That rendering leaves out spans, so they are asserted separately
 * by walking the tree. Failures are checked by message and, in the table of misplaced items, by
 * cutting the reported span out of the source, which works because the source text is kept beside
 * the parsed items.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desugar/desugar.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/overloaded.h"

namespace {

namespace syntax = parser::ast;
using K = syntax::ExprKind;
using lexer::token::Span;

// A compact rendering of the node kinds the desugaring builds; parameters show
// a variable's name, or `Wildcard` for the wildcard pattern.
std::string show(const syntax::Expr& e) {
  using support::overloaded;
  // A kind without its own lambda here falls to the generic one and renders as `?expr`, so an
  // unexpected node shows up as a string mismatch. Rendering recurses through the children, one
  // call or more per level of the tree.
  return std::visit(
      overloaded{
          [](const K::Var& x) { return "Var(" + x.name + ")"; },
          [](const K::Int& x) { return std::to_string(x.value); },
          [](const K::Field& x) { return show(*x.expr) + "." + x.name; },
          [](const K::App& x) { return "App(" + show(*x.func) + " " + show(*x.arg) + ")"; },
          [](const K::BinOp& x) {
            return "BinOp(" + show(*x.lhs) + " " + std::string(syntax::symbol(x.op)) + " " +
                   show(*x.rhs) + ")";
          },
          [](const K::Lambda& x) {
            std::string params;
            for (const syntax::Param& p : x.params) {
              if (!params.empty()) params += ' ';
              // A variable named `_` renders as `_` and a wildcard pattern as `Wildcard`. The
              // expected strings rely on that difference: the continuation of `do!` takes the
              // variable, a bare expression item the wildcard.
              if (const auto* v = std::get_if<syntax::Pattern::Var>(&p.pattern))
                params += v->name;
              else if (std::holds_alternative<syntax::Pattern::Wildcard>(p.pattern))
                params += "Wildcard";
              else
                params += "?pattern";
            }
            return "fun(" + params + " -> " + show(*x.body) + ")";
          },
          [](const auto&) { return std::string("?expr"); },
      },
      static_cast<const syntax::ExprKindVariant&>(e.kind));
}

// The expression of `let e = <source>`, parsed.
syntax::Expr parse_expr(const std::string& source) {
  const std::string text = "let e = " + source;  // outlives the tokens, which may view it
  auto tokens = lexer::lex(text);
  // gtest's ASSERT macros need a function returning void, so failures are recorded with EXPECT and
  // followed by an explicit return of an empty expression.
  EXPECT_TRUE(tokens.ok()) << source;
  if (!tokens) return {};
  auto module = parser::parse(std::move(tokens).value());
  EXPECT_TRUE(module.ok()) << source << ": " << module.error();
  if (!module) return {};
  // The prefix is 8 characters long, so the spans in the returned expression are offset by 8 from
  // positions in `source`.
  return std::move(std::get<syntax::LetBinding>(module->items.at(0)).body);
}

TEST(Desugar, OperatorSections) {
  const Span s{3, 7};
  const std::vector<std::pair<syntax::BinOp, std::string>> cases = {
      {syntax::BinOp::Add, "fun(a b -> BinOp(Var(a) + Var(b)))"},
      {syntax::BinOp::FloorDiv, "fun(a b -> BinOp(Var(a) // Var(b)))"},
      {syntax::BinOp::Le, "fun(a b -> BinOp(Var(a) <= Var(b)))"},
  };
  for (const auto& [op, expected] : cases) {
    syntax::Expr e = desugar::op_func(op, s);
    EXPECT_EQ(show(e), expected);
    // Every node made here carries the section's span.
    EXPECT_EQ(e.span, s);
    // `std::get` throws if the node is of another kind, which gtest reports as a failure of this
    // test. The reference points into `e`, which must outlive it.
    const auto& lam = std::get<K::Lambda>(e.kind);
    for (const syntax::Param& p : lam.params) {
      EXPECT_EQ(p.span, s);
      EXPECT_EQ(std::get<syntax::Pattern::Var>(p.pattern).name_span.span, s);
    }
    const auto& body = std::get<K::BinOp>(lam.body->kind);
    EXPECT_EQ(lam.body->span, s);
    EXPECT_EQ(body.lhs->span, s);
    EXPECT_EQ(body.rhs->span, s);
  }
}

// The lambda's parameter must not be a name free in either operand, or it would capture that use.
// The candidates run `_ov_x`, `_ov_x0`, `_ov_x1`: with operands `f _ov_x` and `g _ov_x0` the first
// two are taken, so the third is chosen. With `backward` false `f` is applied first, giving `g (f
// x)`; with true it is `f (g x)`.
TEST(Desugar, CompositionPicksANameThatCapturesNothing) {
  struct Case {
    std::string f, g;
    bool backward;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"f", "g", false, "fun(_ov_x -> App(Var(g) App(Var(f) Var(_ov_x))))"},
      {"f", "g", true, "fun(_ov_x -> App(Var(f) App(Var(g) Var(_ov_x))))"},
      {"f _ov_x", "g", false,
       "fun(_ov_x0 -> App(Var(g) App(App(Var(f) Var(_ov_x)) Var(_ov_x0))))"},
      {"f _ov_x", "g _ov_x0", true,
       "fun(_ov_x1 -> App(App(Var(f) Var(_ov_x)) App(App(Var(g) Var(_ov_x0)) Var(_ov_x1))))"},
      // A name bound inside the operand is not a free use.
      {"(fun _ov_x -> _ov_x)", "g", false,
       "fun(_ov_x -> App(Var(g) App(fun(_ov_x -> Var(_ov_x)) Var(_ov_x))))"},
  };
  const Span s{10, 20};
  for (const Case& c : cases) {
    syntax::Expr f = parse_expr(c.f);
    syntax::Expr g = parse_expr(c.g);
    // Copied before `f` is moved into `compose`, since the span is compared with the result
    // afterwards.
    const Span f_span = f.span;
    syntax::Expr e = desugar::compose(std::move(f), std::move(g), c.backward, s);
    EXPECT_EQ(show(e), c.expected) << c.f << " / " << c.g;
    EXPECT_EQ(e.span, s);
    const auto& lam = std::get<K::Lambda>(e.kind);
    EXPECT_EQ(lam.params.at(0).span, s);
    // The operands keep their own spans; the applications get the composition's.
    const auto& outer = std::get<K::App>(lam.body->kind);
    EXPECT_EQ(lam.body->span, s);
    EXPECT_EQ(outer.arg->span, s);
    // The inner application holds the operand that runs first. That is `f` going forward and `g`
    // going backward, where `f` is instead the function of the outer application.
    const syntax::Expr& first_operand = *std::get<K::App>(outer.arg->kind).func;
    const syntax::Expr& f_in_result = c.backward ? *outer.func : first_operand;
    EXPECT_EQ(f_in_result.span, f_span);
  }
}

// The source `let e = B {` with the item lines below it, each indented by four
// spaces, and `}`; and the items parsed from it.
struct CeSource {
  // Holds the whole text that was parsed, `let e = ` included, so that spans in `items` index
  // straight into it.
  std::string text;
  std::vector<syntax::CeItem> items;
};

CeSource items_of(const std::string& lines) {
  std::string body = "B {\n    ";
  for (char c : lines) {
    body += c;
    // Each line after the first gets the same extra four spaces, so indentation within `lines`,
    // such as the body of a `for`, keeps its relative depth.
    if (c == '\n') body += "    ";
  }
  body += "\n}";
  // This prefix must stay identical to the one `parse_expr` adds; a different length would shift
  // `text` against the spans.
  CeSource out{"let e = " + body, {}};
  syntax::Expr e = parse_expr(body);
  auto* ce = std::get_if<K::Ce>(&e.kind);
  EXPECT_NE(ce, nullptr) << lines;
  // If the braces did not parse as a computation expression, the failure is already recorded and
  // `items` stays empty.
  if (ce) out.items = std::move(ce->parts->items);
  return out;
}

TEST(Desugar, UserDefinedComputationExpressions) {
  struct Case {
    std::string items;
    std::string expected;
  };
  // A final `do!` is its bare operand, while an earlier one becomes `bind` with the remaining
  // items as the lambda's body. A `yield` or `for` with items after it becomes `combine` of its
  // own value and a `delay` around the rest, so the rest sits inside a function.
  const std::vector<Case> cases = {
      {"return e", "App(Var(B).return_ Var(e))"},
      {"return! e", "App(Var(B).returnFrom Var(e))"},
      {"let! x = m\nreturn x", "App(App(Var(B).bind Var(m)) fun(x -> App(Var(B).return_ Var(x))))"},
      {"let x = 1\nreturn x", "App(fun(x -> App(Var(B).return_ Var(x))) 1)"},
      {"do! a\ndo! c", "App(App(Var(B).bind Var(a)) fun(_ -> Var(c)))"},
      {"do! a", "Var(a)"},
      {"yield 1\nyield 2",
       "App(App(Var(B).combine App(Var(B).yield_ 1)) App(Var(B).delay fun(_ -> App(Var(B).yield_ "
       "2))))"},
      {"yield! xs", "App(Var(B).yieldFrom Var(xs))"},
      {"for x in xs:\n    yield x",
       "App(App(Var(B).for_ Var(xs)) fun(x -> App(Var(B).yield_ Var(x))))"},
      {"for x in xs:\n    yield x\nreturn 0",
       "App(App(Var(B).combine App(App(Var(B).for_ Var(xs)) fun(x -> App(Var(B).yield_ Var(x))))) "
       "App(Var(B).delay fun(_ -> App(Var(B).return_ 0))))"},
      // A bare expression item is a `let` with a wildcard: `(fun _ -> rest) e`.
      {"do! a\nlog 1\nreturn 2",
       "App(App(Var(B).bind Var(a)) fun(_ -> App(fun(Wildcard -> App(Var(B).return_ 2)) "
       "App(Var(log) 1))))"},
  };
  // No items at all (the parser takes `B { }` for a record literal).
  auto empty = desugar::desugar_ce("B", {}, Span{0, 5});
  // Fatal, because the next lines dereference the result.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(show(*empty), "Var(B).zero");
  EXPECT_EQ(empty->span, (Span{0, 5}));
  for (const Case& c : cases) {
    auto items = items_of(c.items).items;
    auto result = desugar::desugar_ce("B", items, Span{0, 5});
    ASSERT_TRUE(result.ok()) << c.items << ": " << result.error().message;
    EXPECT_EQ(show(*result), c.expected) << c.items;
  }
}

TEST(Desugar, MisplacedItems) {
  struct Case {
    std::string items;
    std::string message;
    std::string at;  // the source text of the expression the error points at
  };
  // Two rules are covered: `return` and `return!` may have nothing after them, and the binding
  // forms must have something after them. A bare expression counts as a `let`, which is why a
  // trailing `log 5` is reported with the `let` message.
  const std::vector<Case> cases = {
      {"return 1\nreturn 2", "`return` must be the final item", "1"},
      {"return! m\nyield 2", "`return!` must be the final item", "m"},
      {"let x = 17", "a `let` must be followed by another item", "17"},
      {"let! x = m", "`let!` must be followed by another item", "m"},
      {"yield 1\nlog 5", "a `let` must be followed by another item", "log 5"},
      // An error inside a `for` body comes before one in the items after it.
      {"for x in xs:\n    let! y = a1\nreturn 1\nreturn 2",
       "`let!` must be followed by another item", "a1"},
      {"for x in xs:\n    yield x\nreturn 1\nreturn 2", "`return` must be the final item", "1"},
      {"let! y = b2\nfor x in xs:\n    return x\n    yield x", "`return` must be the final item",
       "x"},
  };
  for (const Case& c : cases) {
    const CeSource source = items_of(c.items);
    auto result = desugar::desugar_ce("B", source.items, Span{0, 5});
    ASSERT_FALSE(result.ok()) << c.items;
    EXPECT_EQ(result.error().message, c.message) << c.items;
    const std::string& text = source.text;
    const Span span = result.error().span;
    // Keeps the `substr` below within the text. For `return 1` then `return 2`, the opening line
    // and indent take 16 characters and `return ` another 7, so the first operand is at 23 to 24,
    // end exclusive.
    ASSERT_LE(span.end, text.size()) << c.items;
    EXPECT_EQ(text.substr(span.start, span.end - span.start), c.at) << c.items;
  }
}

TEST(Desugar, SpansOfTheExpansion) {
  // `let! x = m` then `return x`: B.bind m (fun x -> B.return_ x)
  // in "let e = B {\n    let! x = m return x\n}".
  auto items = items_of("let! x = m return x").items;
  const Span s{8, 38};
  auto result = desugar::desugar_ce("B", items, s);
  ASSERT_TRUE(result.ok());
  const syntax::Expr& e = *result;
  EXPECT_EQ(e.span, s);
  // Calls are curried: the outer application passes the lambda to the result of the inner one,
  // which passes `m` to `B.bind`.
  const auto& outer = std::get<K::App>(e.kind);
  const auto& bind_m = std::get<K::App>(outer.func->kind);
  EXPECT_EQ(outer.func->span, s);
  EXPECT_EQ(bind_m.func->span, s);                               // B.bind
  EXPECT_EQ(std::get<K::Field>(bind_m.func->kind).expr->span, s);  // B
  EXPECT_EQ(bind_m.arg->span, (Span{25, 26}));                   // m keeps its own span
  EXPECT_EQ(outer.arg->span, s);                                 // the lambda
  const auto& lam = std::get<K::Lambda>(outer.arg->kind);
  EXPECT_EQ(lam.params.at(0).span, (Span{21, 22}));              // the item's pattern span
  EXPECT_EQ(lam.body->span, s);

  // The parameter of `fun _ -> ...` is a variable named `_`, spanning the construct.
  auto wild = desugar::wild_lam(syntax::Expr(K::Int{1}, Span{1, 2}), s);
  const auto& wild_param = std::get<K::Lambda>(wild.kind).params.at(0);
  EXPECT_EQ(std::get<syntax::Pattern::Var>(wild_param.pattern).name, "_");
  EXPECT_EQ(std::get<syntax::Pattern::Var>(wild_param.pattern).name_span.span, s);
  EXPECT_EQ(wild_param.span, s);
}

TEST(Desugar, CombinedWithRest) {
  auto items = items_of("yield 2 yield 3").items;
  auto head = desugar::app(desugar::member("B", "yield_", Span{}), syntax::Expr(K::Int{1}, Span{}),
                           Span{});
  // With no items left the head comes back as it was, with no `combine` around it. The head is
  // cloned here because the next call consumes the original.
  auto none = desugar::combined_with_rest("B", syntax::clone(head), {}, Span{});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(show(*none), "App(Var(B).yield_ 1)");
  auto some = desugar::combined_with_rest("B", std::move(head), items, Span{});
  ASSERT_TRUE(some.ok());
  // The rest is expanded by the same rule, so the nesting leans right: 1 combined with a delayed
  // (2 combined with a delayed 3).
  EXPECT_EQ(show(*some),
            "App(App(Var(B).combine App(Var(B).yield_ 1)) App(Var(B).delay fun(_ -> "
            "App(App(Var(B).combine App(Var(B).yield_ 2)) App(Var(B).delay fun(_ -> "
            "App(Var(B).yield_ 3)))))))");
  // An error among the remaining items becomes the error of the whole call, even though the head
  // is fine.
  auto bad = desugar::combined_with_rest("B", syntax::Expr(K::Int{1}, Span{}),
                                         items_of("return 1 return 2").items, Span{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "`return` must be the final item");
}

TEST(Desugar, LongItemListsNeedNoDeepRecursion) {
  std::string body;
  // Each `do!` puts the remaining items one lambda deeper, so the expansion nests 50,000 levels,
  // and code that recursed once per item would need as many stack frames.
  for (int i = 0; i < 50000; ++i) body += "do! a\n";
  body += "return 0";
  auto items = items_of(body).items;
  ASSERT_EQ(items.size(), 50001u);
  auto result = desugar::desugar_ce("B", items, Span{});
  ASSERT_TRUE(result.ok());
  // The innermost expansion is `B.return_ 0`.
  const syntax::Expr* e = &*result;
  size_t binds = 0;
  // Walks down in a loop, since calling `show` on the whole result would recurse through all the
  // levels. Each step goes from `bind a (fun _ -> rest)` to `rest`.
  while (const auto* app = std::get_if<K::App>(&e->kind)) {
    // Ends the walk at `B.return_ 0`, which is also an application but has an integer as its
    // argument.
    if (!std::holds_alternative<K::Lambda>(app->arg->kind)) break;
    e = std::get<K::Lambda>(app->arg->kind).body.get();
    ++binds;
  }
  EXPECT_EQ(binds, 50000u);
  EXPECT_EQ(show(*e), "App(Var(B).return_ 0)");
}

}  // namespace
