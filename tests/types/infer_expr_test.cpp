// Expression inference: the type of every expression kind as `show` prints
// it, and the errors of the expression rules with their exact messages and
// the source text their spans cover.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infer_harness.h"

namespace types::testing {
namespace {

struct InferredTypeRow {
  std::string source;
  std::string name;
  std::string type;
};

void expect_inferred_types(const std::vector<InferredTypeRow>& rows) {
  for (const InferredTypeRow& row : rows) {
    auto p = infer_program(row.source);
    EXPECT_EQ(p->first_error(), "") << row.source;
    EXPECT_EQ(p->type_of(row.name), row.type) << row.source;
  }
}

TEST(InferExpr, TypesOfExpressionKinds) {
  expect_inferred_types({
      // Literals; an integer literal is a number of open kind, printed as int.
      {"let a = 1", "a", "int"},
      {"let a = 1.5", "a", "float"},
      {"let a = (\"s\", true, ())", "a", "(string, bool, unit)"},
      {"let a = f\"v={1 + 1} w={true}\"", "a", "string"},
      // Lists: the first element's type is the expected one for the rest.
      {"let a = [1, 2.5]", "a", "List float"},
      {"let a = []", "a", "List 'a"},
      {"let a = [[1], []]", "a", "List (List int)"},
      {"let a = 2 ** 3", "a", "float"},
      {"let a = if true then 1 else 2.0", "a", "float"},
      {"let a = if 1 < 2 then \"x\" elif 2 < 3 then \"y\" else \"z\"", "a", "string"},
      {"let a = try (1, 2)", "a", "Result (int, int) Exception"},
      {"let a = not (1 == 2) and true or false", "a", "bool"},
      {"let a = 1 < 2 <= 3", "a", "bool"},
      {"let a = -2.5", "a", "float"},
      {"measure m\nlet a = -(3<m>)", "a", "int<m>"},
      // Units on literals keep the literal's kind.
      {"measure m\nlet a = 3<m>", "a", "int<m>"},
      {"measure m\nmeasure s\nlet a = 9.81<m/s^2>", "a", "float<m/s^2>"},
      // Application and both pipes.
      {"let a = id 3", "a", "int"},
      {"let a = [1, 2] |> List.len", "a", "int"},
      {"let a = List.len <| [\"x\"]", "a", "int"},
      {"let a = fst (1.5, \"b\")", "a", "float"},
      // Lambdas carry their body's effect on the innermost arrow only.
      {"let a = fun x -> x", "a", "'a -> 'a"},
      {"let a = fun s t -> print s", "a", "'a -> 'b ->{io} unit"},
      {"let a = fun (x, y) -> (y, x)", "a", "('a, 'b) -> ('b, 'a)"},
      // Sections and composition are inferred through their desugaring.
      {"let a = (+)", "a", "int<'a> -> int<'a> -> int<'a>"},
      {"let a = (<)", "a", "'a -> 'a -> bool"},
      {"let a = (fun x -> x + 1) >> (fun y -> y * 2.0)", "a", "float -> float"},
      {"let a = List.len << List.rev", "a", "(List 'a) -> int"},
      // Qualified names instantiate afresh at each use.
      {"let a = (List.map id [1], List.map id [\"s\"])", "a", "(List int, List string)"},
      {"let a = Decode.auto", "a", "Decoder 'a"},
      // Blocks: non-final statements are unit; the last expression is the value.
      {"let f x =\n    print x\n    x + 1", "f", "int ->{io} int"},
      {"let f x =\n    let y = x\n    print y", "f", "'a ->{io} unit"},
      // Match: the first arm's body fixes the type; guards are bool.
      {"let f o =\n    match o:\n        case Some x if x > 0: x\n        case _: 0", "f",
       "(Option int) -> int"},
      {"let f p =\n    match p:\n        case (0, s): s\n        case (_, _): \"none\"", "f",
       "(int, string) -> string"},
      // Assignment to a mutable name is unit and performs io.
      {"let f x =\n    let mut n = 0\n    n <- n + x\n    n", "f", "int ->{io} int"},
      // A typed hole is a fresh variable.
      {"let a = ? + 1", "a", "int"},
  });
}

TEST(InferExpr, ErrorsOfTheExpressionRules) {
  expect_first_errors({
      {"let a = if true then 1 else \"a\"",
       "type mismatch: expected int, found string @ \"a\""},
      {"let a = if 1 then 2 else 3", "type mismatch: expected bool, found int @ 1"},
      {"let a = [1, \"a\"]", "type mismatch: expected int, found string @ \"a\""},
      {"let a = x |> f", "unbound name `f` @ f"},
      {"let a = f x", "unbound name `f` @ f"},
      {"let a = id y", "unbound name `y` @ y"},
      {"let a = List", "`List` is a module; use `List.member` @ List"},
      {"let a = Encode", "`Encode` is a module; use `Encode.member` @ Encode"},
      {"module M =\n    let x = 1\nlet a = M", "`M` is a module; use `M.member` @ M"},
      {"let a = List.lenght", "`lenght` is not a member of `List` (did you mean `List.len`?) @ "
                              "List.lenght"},
      {"let a = List.zzzzzzzzzz", "`zzzzzzzzzz` is not a member of `List` @ List.zzzzzzzzzz"},
      {"let a = n ** 2\nlet n = 1", "unbound name `n` @ n"},
      {"let n = int_of 1\nlet int_of x = x", "unbound name `int_of` @ int_of"},
      {"let x = 0\nlet f _ = x <- 1", "cannot assign to `x`: it is immutable (declare it with "
                                       "`let mut`) @ x <- 1"},
      {"let f _ = y <- 1", "unbound name `y` @ y <- 1"},
      {"let f _ =\n    let mut x = 0\n    x <- \"s\"\n    x",
       "type mismatch: expected int, found string @ \"s\""},
      {"let f x =\n    1\n    print x",
       "this statement has type int but must be `unit`; bind it with `let` or make it the "
       "block's final expression @ 1"},
      {"let a = 1<furlong>", "unknown measure `furlong` @ 1<furlong>"},
      {"let a = 1 == \"s\"", "type mismatch: expected int, found string @ 1 == \"s\""},
      {"let a = true < false", "type bool does not support comparison (`<`) @ true < false"},
      {"let a = not 1", "type mismatch: expected bool, found int @ 1"},
      {"let a = 1 and true", "type mismatch: expected bool, found int @ 1"},
      {"let a = true or 2", "type mismatch: expected bool, found int @ 2"},
      {"let a = 1 < \"a\" < 2", "type mismatch: expected int, found string @ \"a\""},
      {"let a = (fun x -> x) < (fun x -> x)",
       "type 'a -> 'a does not support comparison (`<`) @ (fun x -> x) < (fun x -> x)"},
      {"let a = 1 < true < 2", "type mismatch: expected int, found bool @ true"},
      {"let a = true == true < false",
       "type bool does not support comparison (`<`) @ false"},
  });
}

const std::string kActivePatterns =
    "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
    "let (|Wrap|) n = Wrap n\n"
    "let (|Between|_|) lo hi n = if n >= lo and n <= hi then Some n else None\n";

TEST(InferExpr, WhereActivePatternCasesMayStandInAnArm) {
  const std::string match_head = "let f x =\n    match x:\n";
  // The first arm's pattern, where the error points.
  auto pattern = [](const std::string& arms) {
    const size_t start = arms.find("case ") + 5;
    return arms.substr(start, arms.find(':') - start);
  };
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"        case Even | Odd: 1\n", ""},
      {"        case Between 1 5 _ | Between 7 9 _: 1\n        case _: 0\n", ""},
      {"        case Between 1 5 y: y\n        case _: 0\n", ""},
      {"        case Some(Even): 1\n        case _: 0\n",
       "an active pattern may only appear as the whole pattern of a `case` arm (or as an "
       "alternative in an or-pattern of cases)"},
      {"        case (Even, _): 1\n        case _: 0\n",
       "an active pattern may only appear as the whole pattern of a `case` arm (or as an "
       "alternative in an or-pattern of cases)"},
      {"        case Wrap (Even): 1\n",
       "an active pattern may only appear as the whole pattern of a `case` arm"},
      {"        case Even | Some y: 1\n        case _: 0\n",
       "an or-pattern using active-pattern cases may combine only active-pattern cases"},
      {"        case Between 1 5 y | Between 7 9 _: 1\n        case _: 0\n",
       "an active-pattern case in an or-pattern cannot bind — use `_` for `Between`'s fields"},
  };
  for (const auto& [arms, message] : rows) {
    // The first arm's placement decides; a later arm is not looked at.
    auto p = infer_program(kActivePatterns + match_head + arms);
    std::string expected = message.empty() ? "" : message + " @ " + pattern(arms);
    EXPECT_EQ(p->first_error(), expected) << arms;
  }
  // Placement is checked for every arm before any arm is typed.
  auto p = infer_program(kActivePatterns + match_head +
                         "        case 1: nowhere\n        case Some(Even): 1\n");
  EXPECT_EQ(p->first_error().substr(0, 48), "an active pattern may only appear as the whole p");
}

TEST(InferExpr, EveryDecodeAutoIsASiteOfItsOwn) {
  auto p = infer_program("let a = Decode.auto\nlet b = (Decode.auto, 1)\n");
  ASSERT_EQ(p->first_error(), "");
  ASSERT_EQ(p->inf.decode_sites.size(), 2u);
  const auto& [node_a, span_a, ty_a] = p->inf.decode_sites[0];
  const auto& [node_b, span_b, ty_b] = p->inf.decode_sites[1];
  EXPECT_NE(node_a, node_b);
  EXPECT_EQ(p->text(span_a), "Decode.auto");
  EXPECT_EQ(p->text(span_b), "Decode.auto");
  EXPECT_NE(span_a, span_b);
  EXPECT_NE(ty_a, ty_b);
  // A site's variable is held: the binding is not generalised over it.
  EXPECT_EQ(p->env.at("a").vars, std::vector<uint32_t>{});
}

TEST(InferExpr, EffectsJoinTheEnclosingBody) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"let f x = try (print x)", "'a ->{io} Result unit Exception"},
      {"let f x = if x then print 1 else ()", "bool ->{io} unit"},
      {"let f x = [print x, ignore x]", "'a ->{io} List unit"},
      {"let f g = g 1", "(int -> 'a) -> 'a"},
      {"let f x =\n    let g = fun y -> print y\n    g", "'a -> 'b ->{io} unit"},
      {"let f x =\n    let g = fun y -> print y\n    g x", "'a ->{io} unit"},
      {"let f u = async { return u }", "'a ->{async} Async 'a"},
  };
  for (const auto& [source, type] : rows) {
    auto p = infer_program(source);
    EXPECT_EQ(p->first_error(), "") << source;
    EXPECT_EQ(p->type_of("f"), type) << source;
  }
}

TEST(InferExpr, AUnitOnANonNumericLiteralIsRefused) {
  // The parser puts units on numeric literals only; the rule still guards
  // against any other literal.
  auto p = declare_program("measure m\n");
  namespace ast = parser::ast;
  ast::UnitExpr unit{{{"m", 1}}};
  ast::Expr literal(ast::ExprKind::Str{"s"}, ast::Span{4, 7});
  ast::Expr with(ast::ExprKind::WithUnit{ast::box(std::move(literal)), unit}, ast::Span{4, 10});
  auto t = p->inf.infer_expr(with, p->env);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), (TypeError{"unit annotations apply only to numeric values, not string",
                                  ast::Span{4, 10}}));
}

}  // namespace
}  // namespace types::testing
