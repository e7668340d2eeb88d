// Expressions: every form at its precedence level, with the trees as compact
// S-expressions, and the spans that the later stages key their tables by.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_dump.h"

namespace parse_test {
namespace {

// Compares each row's expression dump with its tree. A syntax error comes back as "error: …" text
// rather than failing by itself, so a row can expect one. `spans` applies to the whole table.
void check_exprs(const std::vector<Case>& cases, bool spans = false) {
  for (const auto& c : cases) {
    EXPECT_EQ(expr_dump(c.src, spans), c.tree) << "source: " << c.src;
  }
}

// Read together, the rows fix the order from loosest to tightest: `<-`, `<|`, `|>`, `>>` and `<<`,
// `or`, `and`, `not`, comparisons, arithmetic, with `**`, application and field access tightest.
// `**`, `<|` and `<-` group to the right. Unary minus is looser than `**`, so `-2 ** 2` is `(neg
// (** 2 2))`, yet it may start the right operand. One comparison is a plain binary node; two or
// more form a single `chain`.
TEST(ParseExpr, PrecedenceAndAssociativity) {
  check_exprs({
      {"1 + 2 * 3", "(+ 1 (* 2 3))"},
      {"1 * 2 + 3", "(+ (* 1 2) 3)"},
      {"a - b - c", "(- (- a b) c)"},
      {"a / b // c % d", "(% (// (/ a b) c) d)"},
      {"-2 ** 2", "(neg (** 2 2))"},
      {"2 ** 3 ** 2", "(** 2 (** 3 2))"},
      {"2 ** -1", "(** 2 (neg 1))"},
      {"-x ** 2", "(neg (** x 2))"},
      {"- - x", "(neg (neg x))"},
      {"-f x", "(neg (app f x))"},
      {"f x ** 2", "(** (app f x) 2)"},
      {"a ** -b ** c", "(** a (neg (** b c)))"},
      {"f a b", "(app (app f a) b)"},
      {"f x.y", "(app f (. x y))"},
      {"List.map f xs", "(app (app (. List map) f) xs)"},
      {"a.b.c", "(. (. a b) c)"},
      {"a and b or c and d", "(or (and a b) (and c d))"},
      {"not a < b", "(not (< a b))"},
      {"not not a", "(not (not a))"},
      {"try f x", "(try (app f x))"},
      {"try not a", "(try (not a))"},
      {"not a and b", "(and (not a) b)"},
      {"a and not b", "(and a (not b))"},
      {"a < b", "(< a b)"},
      {"a < b < c", "(chain a < b < c)"},
      {"a == b != c <= d", "(chain a == b != c <= d)"},
      {"a + 1 >= b * 2", "(>= (+ a 1) (* b 2))"},
      {"a |> f <| b |> g", "(<| (|> a f) (|> b g))"},
      {"a |> f |> g", "(|> (|> a f) g)"},
      {"f <| g <| x", "(<| f (<| g x))"},
      {"f >> g << h", "(<< (>> f g) h)"},
      {"x |> f >> g", "(|> x (>> f g))"},
      {"f >> g or h", "(>> f (or g h))"},
      {"a <- b <- c", "(<- a (<- b c))"},
      {"x <- x + 1", "(<- x (+ x 1))"},
      {"x <- if c then 1 else 2", "(<- x (if c 1 2))"},
  });
}

// Brackets around one expression leave no node, and a lone operator in brackets is a section,
// though `(- x)` is a negation. Numbers are dumped by value, so `0x1F` gives 31. `seq` is a plain
// name unless braces follow.
TEST(ParseExpr, Atoms) {
  check_exprs({
      {"42", "42"},
      {"0x1F", "31"},
      {"2.5", "2.5"},
      {"\"hi\"", "\"hi\""},
      {"?", "?"},
      {"?goal", "?goal"},
      {"true", "true"},
      {"false", "false"},
      {"()", "()"},
      {"(x)", "x"},
      {"((x))", "x"},
      {"(a, b)", "(tuple a b)"},
      {"(a, (b, c), d)", "(tuple a (tuple b c) d)"},
      {"(+)", "(section +)"},
      {"(-)", "(section -)"},
      {"(**)", "(section **)"},
      {"(//)", "(section //)"},
      {"(<=)", "(section <=)"},
      {"(!=)", "(section !=)"},
      {"(- x)", "(neg x)"},
      {"[]", "(list)"},
      {"[1, 2,]", "(list 1 2)"},
      {"[f x, 3]", "(list (app f x) 3)"},
      {"[\n  1,\n  2\n]", "(list 1 2)"},
      {"seq", "seq"},
      {"seq x", "(app seq x)"},
      {"(f\n  a\nb)", "(app (app f a) b)"},
      {"(fun x -> x) 1", "(app (fun [x] x) 1)"},
      {"f (if c then 1 else 2)", "(app f (if c 1 2))"},
  });
}

// Empty text between holes produces no part, so `f"{a}{b}"` has two parts and `f""` none. `{x=}`
// yields the text `x=` followed by the hole.
TEST(ParseExpr, FStrings) {
  check_exprs({
      {"f\"a{x}b\"", "(fstr \"a\" {x} \"b\")"},
      {"f\"{a b c}\"", "(fstr {(app (app a b) c)})"},
      {"f\"{a}{b}\"", "(fstr {a} {b})"},
      {"f\"{x=}\"", "(fstr \"x=\" {x})"},
      {"f\"\"", "(fstr)"},
      {"f\"{f\"{y}\"}\"", "(fstr {(fstr {y})})"},
      {"f\"{x + 1}!\"", "(fstr {(+ x 1)} \"!\")"},
  });
}

// `elif` has no node of its own: it becomes an `if` in the else branch, the same tree as `else
// if`. A lambda body runs as far as it can, taking in `<-`.
TEST(ParseExpr, LambdasConditionalsMatches) {
  check_exprs({
      {"fun x -> x", "(fun [x] x)"},
      {"fun x _ (a, b) -> a", "(fun [x _ (tuple a b)] a)"},
      {"fun x -> fun y -> x", "(fun [x] (fun [y] x))"},
      {"fun x -> x <- 1", "(fun [x] (<- x 1))"},
      {"if a then b else c", "(if a b c)"},
      {"if a then b elif c then d else e", "(if a b (if c d e))"},
      {"if a then b elif c then d elif e then f else g", "(if a b (if c d (if e f g)))"},
      {"if a then\n    b\nelse\n    c", "(if a b c)"},
      {"if a then b else if c then d else e", "(if a b (if c d e))"},
      {"match x: case 1: a case 2: b", "(match x (case 1 a) (case 2 b))"},
      {"match x:\n    case Some y if y > 0: y\n    case _: 0",
       "(match x (case (Some y) if (> y 0) y) (case _ 0))"},
      {"match x:\n    case A:\n        let y = 1\n        y\n    case B: 2",
       "(match x (case A (block (let y 1) y)) (case B 2))"},
      {"match f x: case (a, b): a", "(match (app f x) (case (tuple a b) a))"},
  });
}

// The parser keeps a repeated field, as in `(x 1) (x 2)`, and an update may name a nested field
// such as `a.b`. In `f Some { p with x = 5 } 1` the update is simply the next argument of `f`.
TEST(ParseExpr, RecordsAndUpdates) {
  check_exprs({
      {"Point { x = 1, y = 2 }", "(record Point (x 1) (y 2))"},
      {"Point { x = 1, }", "(record Point (x 1))"},
      {"Point { x = 1, x = 2 }", "(record Point (x 1) (x 2))"},
      {"Geo.Point { x = 1 }", "(record Geo.Point (x 1))"},
      {"{ r with a.b = 1, c = 2, }", "(update r (a.b 1) (c 2))"},
      {"{ f r with x = 0 }", "(update (app f r) (x 0))"},
      {"(Point { x = 1 }).x", "(. (record Point (x 1)) x)"},
      {"Point { x = 1 }.x", "(. (record Point (x 1)) x)"},
      {"Some 1", "(app Some 1)"},
      {"Geo.origin", "(. Geo origin)"},
      // Braces after a constructor that begin with `name with` are an update
      // given to it, as with parentheses.
      {"Some { p with x = 5 }", "(app Some (update p (x 5)))"},
      {"Some ({ p with x = 5 })", "(app Some (update p (x 5)))"},
      {"Ok { acct with balance = b }", "(app Ok (update acct (balance b)))"},
      {"f Some { p with x = 5 } 1", "(app (app (app f Some) (update p (x 5))) 1)"},
  });
}

// The `<` must touch the number: `5 <m>` is read as a comparison chain that lacks its last
// operand. Factors after `/` get negated exponents, and repeats are not merged, so `s s` stays
// `s^-1 s^-1`.
TEST(ParseExpr, UnitsAfterLiterals) {
  check_exprs({
      {"9.81<m/s^2>", "(unit 9.81 m^1 s^-2)"},
      {"3<1>", "(unit 3 1)"},
      {"2<kg m>", "(unit 2 kg^1 m^1)"},
      {"1</s>", "(unit 1 s^-1)"},
      {"5<kg m / s s>", "(unit 5 kg^1 m^1 s^-1 s^-1)"},
      {"5<m^0>", "(unit 5 m^0)"},
      {"5<m^2147483647>", "(unit 5 m^2147483647)"},
      {"1</m^2147483647>", "(unit 1 m^-2147483647)"},
      {"5 <m>", "error: expected an expression, found end of input (at 5..5)"},
      {"5 < m", "(< 5 m)"},
      {"x<m>", "error: expected an expression, found end of input (at 4..4)"},
      {"5<m> * 2.0<s>", "(* (unit 5 m^1) (unit 2.0 s^1))"},
  });
}

// Items need no separator; the next item keyword ends the one before, so `1 2` is one application,
// not two items. A bare expression is stored as `let _`.
TEST(ParseExpr, ComputationExpressions) {
  check_exprs({
      {"seq { yield 1 }", "(ce seq (yield 1))"},
      {"seq { }", "(ce seq)"},
      {"seq { 1 2 }", "(ce seq (let _ (app 1 2)))"},
      {"async { let! x = f () return x }", "(ce async (let! x (app f ())) (return x))"},
      {"result { let! (a, b) = p return! q }", "(ce result (let! (tuple a b) p) (return! q))"},
      {"option { let x = 1 yield! xs }", "(ce option (let x 1) (yield! xs))"},
      {"async { do! sleep 1 }", "(ce async (do! (app sleep 1)))"},
      {"seq { for x in xs: yield x }", "(ce seq (for x xs (yield x)))"},
      {"Log { let! x = m return x }", "(ce Log (let! x m) (return x))"},
      {"Log { do! m }", "(ce Log (do! m))"},
      {"Log { for x in xs: yield x }", "(ce Log (for x xs (yield x)))"},
      {"seq { if c then 1 else 2 }", "(ce seq (let _ (if c 1 2)))"},
      {"seq { -x }", "(ce seq (let _ (neg x)))"},
      {"seq { yield 1 }.x", "(. (ce seq (yield 1)) x)"},
  });
}

// Brackets are left out of the inner span but counted by the enclosing node: in `(a) + b`, `a` is
// 1..2 and the sum 0..7. The `if` made from an `elif` starts at that keyword, 12.
TEST(ParseExpr, Spans) {
  check_exprs(
      {
          {"a + b * c", "(+ a@0..1 (* b@4..5 c@8..9)@4..9)@0..9"},
          {"(a) + b", "(+ a@1..2 b@6..7)@0..7"},
          {"(x)", "x@1..2"},
          {"f a b", "(app (app f@0..1 a@2..3)@0..3 b@4..5)@0..5"},
          {"-1", "(neg 1@1..2)@0..2"},
          {"9.81<m/s^2>", "(unit 9.81@0..4 m^1 s^-2)@0..11"},
          {"x.y <- 1", "error: the target of `<-` must be a variable (at 0..3)"},
          {"if a then b elif c then d else e",
           "(if a@3..4 b@10..11 (if c@17..18 d@24..25 e@31..32)@12..32)@0..32"},
          {"a < b < c", "(chain a@0..1 < b@4..5 < c@8..9)@0..9"},
          {"x |> f <| y", "(<| (|> x@0..1 f@5..6)@0..6 y@10..11)@0..11"},
          {"a ** b ** c", "(** a@0..1 (** b@5..6 c@10..11)@5..11)@0..11"},
          {"Geo.Point { x = 1 }", "(record Geo.Point (x 1@16..17))@0..19"},
          {"seq { 1 }", "(ce seq (let _ 1@6..7))@0..9"},
      },
      true);
}

// In the last source the indented text begins at 12 and the final line break ends at 22, so the
// block is 12..22 although its last expression is 20..21.
TEST(ParseExpr, BlocksInBindings) {
  EXPECT_EQ(parse_dump("let f x =\n    let y = x + 1\n    y * 2"),
            "(let f [x] (block (let y (+ x 1)) (* y 2)))");
  // A body of one expression is used as it stands, with no `block` node.
  EXPECT_EQ(parse_dump("let f x =\n    x"), "(let f [x] x)");
  // The return to column zero closes the block, so `g` is a second item on its own line.
  EXPECT_EQ(parse_dump("let f x =\n    let y = 1\n    let z = 2\n    y + z\nlet g = 3"),
            "(let f [x] (block (let y 1) (let z 2) (+ y z)))\n(let g 3)");
  // Block spans start at the Indent and end at the closing Dedent.
  EXPECT_EQ(parse_dump("let f =\n    g 1\n    2\n", true),
            "(let f (block (app g@12..13 1@14..15)@12..15 2@20..21)@12..22)");
}

}  // namespace
}  // namespace parse_test
