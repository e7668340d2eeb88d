// The expression, binding and operator rules seen from inside the inference
// state: which ids the rules take and in what order, which types they return
// applied and which as built, the effect each construct leaves behind, the
// let-nesting depth and deferred accesses after a failure, comparison
// constraints checked when a variable is bound, and the spans of the errors
// of blocks, matches and qualified names.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check_harness.h"
#include "infer_harness.h"
#include "shared_field_records.h"

namespace types::testing {
namespace {

namespace ast = parser::ast;

// The last item of a program, inferred on its own after the declarations.
struct Last {
  std::unique_ptr<Program> p;
  uint32_t start = 0;  // the first id the item could take
};

Last declare_with_last(const std::string& source) {
  Last l;
  l.p = declare_program(source);
  EXPECT_EQ(l.p->parse_error, "") << source;
  l.start = l.p->inf.next_id;
  return l;
}

TEST(InferRules, ExpressionsTakeTheirIdsInRuleOrder) {
  struct Row {
    std::string source;  // the last item is the expression inferred
    uint32_t used;       // ids taken
    std::function<Ty(uint32_t)> expected;  // the returned type, from the first id
  };
  const Unit m = Unit::base("m");
  const std::vector<Row> rows = {
      // The element variable first; two open numbers merge into the second's kind.
      {"[1, 2]", 3, [](uint32_t s) { return con("List", {num(s + 2)}); }},
      {"if true then 1 else 2", 2, [](uint32_t s) { return num(s + 1); }},
      {"1 + 2", 2, [](uint32_t s) { return num(s + 1); }},
      // A pipe infers its function before its argument.
      {"1 |> id", 4, [](uint32_t s) { return num(s + 1); }},
      // Negating an operand that is a variable: a kind, then a unit.
      {"fun a -> -a", 3,
       [](uint32_t s) { return fun(var(s), num(s + 1, Unit::var(s + 2))); }},
      // A lambda's type is returned as built: its parameter is not applied,
      // and the call's effect variable sits on the arrow.
      {"fun f -> f 1", 4,
       [](uint32_t s) { return fun(var(s), var(s + 2), Effect::var(s + 3)); }},
      {"(?, ?)", 2, [](uint32_t s) { return tuple({var(s), var(s + 1)}); }},
      // A unit on an integer literal keeps its open kind.
      {"measure m\n1<m>", 1, [m](uint32_t s) { return num(s, m); }},
      {"measure m\n1.5<m>", 0, [m](uint32_t) { return float_ty(m); }},
      // The scrutinee, the result variable, the arm's pattern variable and body.
      {"match 1:\n    case n: n + 1.5", 2, [](uint32_t) { return float_ty(); }},
      {"try [1]", 2, [](uint32_t s) {
         return con("Result", {con("List", {num(s + 1)}), con("Exception")});
       }},
  };
  for (const Row& row : rows) {
    Last l = declare_with_last(row.source);
    const auto& expr = std::get<ast::Expr>(l.p->module.items.back());
    auto t = l.p->inf.infer_expr(expr, l.p->env);
    ASSERT_TRUE(t.ok()) << row.source << ": " << t.error().message;
    EXPECT_EQ(*t, row.expected(l.start)) << row.source << ": got " << show(*t);
    EXPECT_EQ(l.p->inf.next_id - l.start, row.used) << row.source;
  }
}

// The bindings of a program inferred as the module checker would, from the
// last declaration on; returns the scheme of `name`.
TEST(InferRules, BindingsTakeTheirSelfVariableBeforeTheirParameters) {
  struct Row {
    std::string source;
    std::string name;
    std::function<std::vector<uint32_t>(uint32_t)> quantified;
  };
  const std::vector<Row> rows = {
      // `self` is the first id, the parameter the second.
      {"let f x = x", "f", [](uint32_t s) { return std::vector<uint32_t>{s + 1}; }},
      {"let f x y = y", "f", [](uint32_t s) { return std::vector<uint32_t>{s + 1, s + 2}; }},
      // Only a function binding takes a `self`.
      {"let a = fun x -> x", "a", [](uint32_t s) { return std::vector<uint32_t>{s}; }},
  };
  for (const Row& row : rows) {
    Last l = declare_with_last(row.source);
    const auto& let = std::get<ast::LetBinding>(l.p->module.items.back());
    auto bound = l.p->inf.infer_binding(let, l.p->env);
    ASSERT_TRUE(bound.ok()) << row.source;
    ASSERT_EQ(bound->names.size(), 1u);
    EXPECT_EQ(bound->names[0].first, row.name);
    EXPECT_EQ(bound->names[0].second.vars, row.quantified(l.start)) << row.source;
  }

  // A group takes every placeholder before any parameter: `f`'s placeholder
  // is the first id, `g`'s the second, `f`'s parameter the third; `g`'s
  // parameter, taken after `f`'s call, is what both end up quantifying.
  Last l = declare_with_last("let f x = g x\nlet g y = y\n");
  auto out = l.p->inf.infer_mutual_group(let_items(*l.p), l.p->env);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[0].scheme.ok() && out[1].scheme.ok());
  EXPECT_EQ(l.p->inf.apply(var(l.start)), fun(var(l.start + 5), var(l.start + 5)));
  EXPECT_EQ(out[0].scheme.value().vars, std::vector<uint32_t>{l.start + 5});
  EXPECT_EQ(out[1].scheme.value().vars, std::vector<uint32_t>{l.start + 5});
}

TEST(InferRules, WhatEachConstructLeavesInTheCurrentEffect) {
  struct Row {
    std::string source;  // the last item is inferred with a pure current effect
    std::string after;   // show_labels of the current effect afterwards
    std::string returned;  // for a binding, show_labels of the effect it returns
  };
  const std::vector<Row> rows = {
      // A function's effect stays on its arrow; it is still reported to the caller.
      {"let f x = print x", "", "io"},
      // A value's effect happens where it is bound.
      {"let v = print 1", "io", "io"},
      {"let v = async { return 1 }", "async", "async"},
      // A failed value binding leaves what its body performed before the failure.
      {"let v = (print 1, nowhere)", "io", "-"},
      // A failed function binding leaves nothing.
      {"let f x = (print x, nowhere)", "", "-"},
      {"fun x -> print x", "", "-"},
      {"(fun x -> print x) 1", "io", "-"},
      {"let mut n = 0\nn <- 1", "io", "-"},
  };
  for (const Row& row : rows) {
    Last l = declare_with_last(row.source);
    Infer& inf = l.p->inf;
    std::string returned = "-";
    if (const auto* let = std::get_if<ast::LetBinding>(&l.p->module.items.back())) {
      auto bound = inf.infer_binding(*let, l.p->env);
      if (bound.ok()) returned = Effect::show_labels(bound->effect);
    } else {
      // A mutable name for the assignment row.
      for (const ast::Item& item : l.p->module.items) {
        if (const auto* m = std::get_if<ast::LetBinding>(&item)) {
          auto bound = inf.infer_binding(*m, l.p->env);
          ASSERT_TRUE(bound.ok());
          for (auto& [n, s] : bound->names) l.p->env.insert_or_assign(n, s);
        }
      }
      inf.current_effect = Effect::pure();
      auto t = inf.infer_expr(std::get<ast::Expr>(l.p->module.items.back()), l.p->env);
      EXPECT_TRUE(t.ok()) << row.source;
    }
    EXPECT_EQ(Effect::show_labels(inf.apply_eff(inf.current_effect)), row.after) << row.source;
    EXPECT_EQ(returned, row.returned) << row.source;
    EXPECT_EQ(inf.let_depth, 0u) << row.source;
  }
}

TEST(InferRules, AFailedBindingLeavesItsDeferredAccessesToTheNextOutermostOne) {
  // The inference state itself keeps them (the module checker decides what
  // to do with an item that failed).
  auto p = declare_program(kNameRecords + "let bad p = (p.name, nowhere)\nlet good r = r.age\n");
  ASSERT_EQ(p->parse_error, "");
  std::vector<const ast::LetBinding*> lets = let_items(*p);
  auto bad = p->inf.infer_binding(*lets[0], p->env);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "unbound name `nowhere`");
  EXPECT_EQ(p->inf.let_depth, 0u);
  ASSERT_EQ(p->inf.pending_fields.size(), 1u);
  auto good = p->inf.infer_binding(*lets[1], p->env);
  ASSERT_FALSE(good.ok());
  EXPECT_EQ(p->text(good.error().span), "p.name");
  EXPECT_TRUE(p->inf.pending_fields.empty());

}

TEST(InferRules, ComparisonConstraintsAreCheckedWhenTheVariableIsBound) {
  expect_first_errors({
      // The constraint travels with the generalised scheme and fails at the
      // application that binds it.
      {"let lt a b = a < b\nlet c = lt true false",
       "type bool does not support comparison (`<`) @ lt true"},
      {"let lt a b = a < b\nlet c = lt (fun x -> x) id",
       "type 'a -> 'a does not support comparison (`<`) @ lt (fun x -> x)"},
      {"let lt a b = a < b\nlet c = lt (Some [1]) None", ""},
      // Equality asks nothing of its operands.
      {"let a = (fun x -> x) == (fun y -> y)", ""},
      // A tuple names its failing component.
      {"let a = (1, true) < (2, false)",
       "type bool does not support comparison (`<`) @ (1, true) < (2, false)"},
      // In a chain only the operands right of an ordering link are asked.
      {"let a = () == () < ()", "type unit does not support comparison (`<`) @ ()"},
      {"let a = () < () == ()", "type unit does not support comparison (`<`) @ ()"},
      {"let f x = (x < x, x 1)", "type int -> 'a does not support comparison (`<`) @ x 1"},
  });
  auto p = infer_program("let lt a b = a < b\nlet c = lt (Some 1) None\n");
  EXPECT_EQ(p->inf.ord_types, std::set<std::string>{"Option"});
  auto q = infer_program("let c = [(1, \"a\")] < []\n");
  EXPECT_EQ(q->first_error(), "");
  EXPECT_TRUE(q->inf.ord_types.empty());
}

TEST(InferRules, BlocksMatchesAndNames) {
  expect_first_errors({
      // A statement whose type is still open is made `unit`.
      {"let f g =\n    g 1\n    2\nlet t = f (fun n -> ())", ""},
      {"let f g =\n    g 1\n    2\nlet t = f (fun n -> n)",
       "type mismatch: expected unit, found int @ f (fun n -> n)"},
      // The statement message shows the type applied.
      {"let f x =\n    x + 1\n    x",
       "this statement has type int but must be `unit`; bind it with `let` or make it the "
       "block's final expression @ x + 1"},
      // The first arm's body fixes the type of the others.
      {"let a =\n    match 1:\n        case 1: \"one\"\n        case _: 2",
       "type mismatch: expected string, found int @ 2"},
      {"let a =\n    match 1:\n        case n if n: 1\n        case _: 2",
       "type mismatch: expected bool, found int @ n"},
      // A fault in an arm's pattern is shown at the pattern.
      {"let a =\n    match 1 + 1:\n        case \"s\": 1\n        case _: 2",
       "type mismatch: expected int, found string @ \"s\""},
  });
  // A member of a nested module, misspelt, through the module checker.
  std::string source = "module M =\n    let value = 1\nlet a = M.valeu\nlet b = M.value + 1\n";
  auto out = check_collecting_source(source);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(error_lines(out.value()),
            std::vector<std::string>{error_at(
                source, "`valeu` is not a member of `M` (did you mean `M.value`?)", "M.valeu")});
}

TEST(InferRules, ARejectedLeftOperandStopsBeforeTheRightOne) {
  // Nothing of the right operand is inferred: no hover record, no hole.
  auto p = infer_program("let a = \"s\" + (1 + ?)\n", /*record_types=*/true);
  EXPECT_EQ(p->first_error(),
            "`+` is numeric and does not concatenate strings — use `String.concat a b` @ \"s\"");
  EXPECT_TRUE(p->inf.holes.empty());
  ASSERT_EQ(p->inf.expr_types.size(), 1u);
  EXPECT_EQ(p->text(p->inf.expr_types[0].first), "\"s\"");
}

TEST(InferRules, HoverRecordsOfBindingTargets) {
  auto texts = [](const std::string& source) {
    auto p = infer_program(source, /*record_types=*/true);
    EXPECT_EQ(p->first_error(), "") << source;
    std::vector<std::string> out;
    for (const auto& [span, ty] : p->inf.expr_types) out.push_back(p->text(span));
    return out;
  };
  using Texts = std::vector<std::string>;
  // `_` binds nothing and gets no record.
  EXPECT_EQ(texts("let _ = 1"), (Texts{"1"}));
  // The target's record comes before the names its pattern binds.
  EXPECT_EQ(texts("let (a, b) = (1, 2)"), (Texts{"1", "2", "(1, 2)", "(a, b)", "a", "b"}));
}

}  // namespace
}  // namespace types::testing

namespace types::testing {
namespace {

TEST(InferRules, TopLevelTypesOfAnAcceptedProgram) {
  auto out = check_source(
      "measure m\nmeasure s\ntype Rank = Low | High int\n"
      "let ident = fun x -> x\n"
      "let pair = (ident 1, ident \"one\")\n"
      "let twice = fun f -> f >> f\n"
      "let inc = twice ((+) 1)\n"
      "let speed d t = d / t\n"
      "let pace = speed 100.0<m> 9.58<s>\n"
      "let travelled = 3.0<m/s> * 2.0<s> + 1.0<m>\n"
      "let ratio = 7 / 2 + 0.5\n"
      "let floors = 7 // 2 * 3 % 4\n"
      "let best a b = if a < b then b else a\n"
      "let top = best (High 1) Low\n"
      "let count xs =\n    let mut n = 0\n    List.iter (fun x -> n <- n + x) xs\n    n\n");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(error_lines(out.value()), std::vector<std::string>{});
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"pair", "(int, string)"},
      {"twice", "('a -> 'a) -> 'a -> 'a"},
      {"inc", "int -> int"},
      {"speed", "int<'a> -> int<'b> -> float<'a/'b>"},
      {"pace", "float<m/s>"},
      {"travelled", "float<m>"},
      {"ratio", "float"},
      {"floors", "int"},
      {"best", "'a -> 'a -> 'a"},
      {"top", "Rank"},
      {"count", "(List int) ->{io} int"},
  };
  for (const auto& [name, type] : rows) EXPECT_EQ(type_of(out.value(), name), type) << name;
  EXPECT_EQ(out.value().ord_types, std::set<std::string>{"Rank"});
}

}  // namespace
}  // namespace types::testing
