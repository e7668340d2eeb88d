// Pattern typing through whole programs: every pattern kind in match arms,
// parameters and `let` targets with the types it gives, each pattern error
// with its span, the or-pattern rules, and the hover records of bound names.

#include <gtest/gtest.h>

#include "shapes_support.h"

namespace types::testing {
// Named after the file: other files of this test program use the same helper names.
namespace shapes_patterns_test {

const char* const kDecls =
    "type T = A int | B int | C\n"
    "type U = I int | S string\n"
    "type P = { x: int, y: string }\n";

std::string with_decls(const std::string& body) { return kDecls + body; }

TEST(ShapesPatterns, EachKindGivesItsType) {
  expect_types({
      {with_decls("let f v = match v: case _: 1\n"), "f", "'a -> int"},
      {with_decls("let f v = match v: case w: w\n"), "f", "'a -> 'a"},
      {with_decls("let f v = match v: case 0: true case _: false\n"), "f", "int -> bool"},
      {with_decls("let f v = match v: case -3: true case _: false\n"), "f", "int -> bool"},
      {with_decls("let f v = match v: case \"a\": 1 case _: 2\n"), "f", "string -> int"},
      {with_decls("let f v = match v: case true: 1 case false: 0\n"), "f", "bool -> int"},
      {with_decls("let f v d = match v: case Some w: w case None: d\n"), "f",
       "(Option 'a) -> 'a -> 'a"},
      {with_decls("let f v = match v: case A n: n case B n: n case C: 0\n"), "f", "T -> int"},
      {with_decls("let f v = match v: case P { x, y = s }: (x, s)\n"), "f", "P -> (int, string)"},
      {with_decls("let f v = match v: case P { y }: y\n"), "f", "P -> string"},
      {with_decls("let f v = match v: case (a, b): b\n"), "f", "('a, 'b) -> 'b"},
      {with_decls("let f v = match v: case (a, (b, c)): (c, a)\n"), "f",
       "('a, ('b, 'c)) -> ('c, 'a)"},
      {with_decls("let f v d = match v: case [a, *r, b]: (b, r) case _: (d, v)\n"), "f",
       "(List 'a) -> 'a -> ('a, List 'a)"},
      {with_decls("let f v = match v: case []: 0 case [a]: a case _: 1\n"), "f",
       "(List int) -> int"},
      {with_decls("let f v = match v: case [*r, [last]]: last case _: \"\"\n"), "f",
       "(List (List string)) -> string"},
      {with_decls("let f v = match v: case A n | B n: n case C: 0\n"), "f", "T -> int"},
      {with_decls("let f v = match v: case Some (A n | B n): n case _: 0\n"), "f",
       "(Option T) -> int"},
      {with_decls("let f v d = match v: case Some w as o: (w, o) case None: (d, v)\n"), "f",
       "(Option 'a) -> 'a -> ('a, Option 'a)"},
      {with_decls("let f v = match v: case (A n as a, b): (a, n, b) case (_, "
                  "b): (C, 0, b)\n"),
       "f", "(T, 'a) -> (T, int, 'a)"},
  });
}

TEST(ShapesPatterns, BindingTargetsAndParameters) {
  expect_types({
      {with_decls("let swap = fun (a, b) -> (b, a)\n"), "swap", "('a, 'b) -> ('b, 'a)"},
      {with_decls("let first (a, _) = a\n"), "first", "('a, 'b) -> 'a"},
      {with_decls("let gety (P { y }) = y\n"), "gety", "P -> string"},
      {with_decls("let (a, b) = (1, \"s\")\n"), "b", "string"},
      {with_decls("let (a, b) = (1, \"s\")\n"), "a", "int"},
      {with_decls("let P { x = px, y } = P { x = 1, y = \"s\" }\n"), "px", "int"},
      {with_decls("let pairs = fun ((a, b), c) -> [a, b, c]\n"), "pairs",
       "(('a, 'a), 'a) -> List 'a"},
  });
}

// A name bound by every alternative of an or-pattern is a variable of the
// pattern even when an outer binding has the same name: it shadows that
// binding, and its types in the alternatives must agree.
TEST(ShapesPatterns, OrPatternVariablesShadowOuterNames) {
  expect_types({
      {with_decls("let f x v = match v: case A x | B x: x case C: 0\n"), "f", "'a -> T -> int"},
      {with_decls("let f x v = match v: case A x | B x: x case C: x\n"), "f", "int -> T -> int"},
      {with_decls("let f x v = match v: case (x, A _) | (x, B _): x case _: \"\"\n"), "f",
       "'a -> (string, T) -> string"},
  });
  expect_errors({
      {with_decls("let f x v = match v: case «I x | S x»: x\n"),
       "type mismatch: expected int, found string"},
      {with_decls("let f x v = match v: case «A x | B y»: y case C: 0\n"),
       "variable `x` is bound in only some alternatives of the or-pattern"},
  });
}

// A name bound twice in one pattern or parameter list is an error at its
// second occurrence; an as-pattern whose inner pattern binds its own name is
// not (the inner binding wins), and neither is one name in two alternatives.
TEST(ShapesPatterns, NamesBoundTwice) {
  expect_errors({
      {"let f x «x» = x\n", "variable `x` is bound twice in this pattern"},
      {"let g = fun a «a» -> a\n", "variable `a` is bound twice in this pattern"},
      {"let h p = match p: case (x, «x»): x\n", "variable `x` is bound twice in this pattern"},
      {"let k (a, b) «a» = b\n", "variable `a` is bound twice in this pattern"},
      {"let (u, «u») = (1, 2)\n", "variable `u` is bound twice in this pattern"},
      {with_decls("let f v = match v: case (A n, B «n»): n case _: 0\n"),
       "variable `n` is bound twice in this pattern"},
      {with_decls("let f v = match v: case P { x = y, y = «y» }: 0\n"),
       "variable `y` is bound twice in this pattern"},
      {with_decls("let f v = match v: case (A n as m, «m»): n case _: 0\n"),
       "variable `m` is bound twice in this pattern"},
      {with_decls("let f v = match v: case (A n | B n, «n»): n case _: 0\n"),
       "variable `n` is bound twice in this pattern"},
      {"let r = result {\n    let! (a, «a») = Ok (1, 2)\n    return a\n}\n",
       "variable `a` is bound twice in this pattern"},
      {"let f q = List.map (fun (x, «x») -> x) q\n",
       "variable `x` is bound twice in this pattern"},
  });
  // The parameter arguments of an active-pattern case read variables; only
  // its binders bind.
  const std::string both = "let (|Both|_|) f g n = Some (f n + g n)\n";
  expect_types({
      {both + "let t add n = match n: case Both add add r: r case _: 0\n", "t",
       "('a -> int) -> 'a -> int"},
      {both + "let t add n = match n: case Both add add add: add case _: 0\n", "t",
       "('a -> int) -> 'a -> int"},
      {with_decls("let f v = match v: case Some x as x: x + 1 case None: 0\n"), "f",
       "(Option int) -> int"},
      {with_decls("let f v = match v: case (A n | B n): n case C: 0\n"), "f", "T -> int"},
      {"let f x = fun x -> x\n", "f", "'a -> 'b -> 'b"},
  });
}

TEST(ShapesPatterns, ErrorsAndTheirSpans) {
  expect_errors({
      {with_decls("let five = 5\nlet f = match five: case «\"a\"»: 1 case _: 2\n"),
       "type mismatch: expected int, found string"},
      {with_decls("let five = 5\nlet f = match five: case «Some» w: w case _: 0\n"),
       "type mismatch: expected int, found Option 'a"},
      {with_decls("let f opt = match opt: case «Some»: 1 case _: 0\n"),
       "constructor `Some` expects 1 argument(s), found 0"},
      {with_decls("let f v = match v: case «C» 1: 1 case _: 0\n"),
       "constructor `C` expects 0 argument(s), found 1"},
      {with_decls("let f v = match v: case «Foo» w: w\n"), "unknown constructor `Foo`"},
      {with_decls("let f v = match v: case P { x = 1, «x» = 2 }: 1 case _: 0\n"),
       "field `x` is matched twice"},
      {with_decls("let f v = match v: case P { «z» = _ }: 1\n"), "record `P` has no field `z`"},
      {with_decls("let f v = match v: case «T» { x = _ }: 1\n"), "`T` is not a record type"},
      {with_decls("let f v = match v: case «M.R» { x = _ }: 1\n"), "`R` is not a member of `M`"},
      {with_decls("let f = match (1, 2, 3): case («a, b»): a\n"),
       "type mismatch: expected (int, int, int), found ('a, 'b)"},
      {with_decls("let f = match 5: case «P { x»}: x\n"), "type mismatch: expected int, found P"},
      {with_decls("let f = match \"s\": case [«a»]: a case _: \"\"\n"),
       "type mismatch: expected string, found List 'a"},
      {with_decls("let f v = match v: case «A n | C»: 0 case _: 1\n"),
       "variable `n` is bound in only some alternatives of the or-pattern"},
      {with_decls("let f v = match v: case «C | A m»: 0 case _: 1\n"),
       "variable `m` is bound in only some alternatives of the or-pattern"},
      {with_decls("let f v = match v: case «I k | S k»: 0\n"),
       "type mismatch: expected int, found string"},
      {with_decls("let f v = match v: case (1, «I k) | (2, I k) | (3, S k»): 0 "
                  "case _: 1\n"),
       "type mismatch: expected int, found string"},
      {"measure m\nlet d = 3<m>\nlet f = match d: case «0»: 1 case _: 2\n",
       "type mismatch: expected int<m>, found int"},
      {with_decls("let g = fun (P { «z» }) -> z\n"), "record `P` has no field `z`"},
  });
}

// A literal pattern decides an open numeric kind; a float scrutinee refuses it.
TEST(ShapesPatterns, LiteralPatternsAndNumericKinds) {
  expect_types({
      {"let f = fun n -> match n + 1: case 0: n case _: 1\n", "f", "int -> int"},
  });
  expect_errors({
      {"let f = match 1.5: case «1»: 1 case _: 0\n", "type mismatch: expected float, found int"},
  });
}

// Variables, as-names and record fields bound by a pattern are recorded for
// hover with their types; so are the alternatives of an or-pattern.
TEST(ShapesPatterns, BoundNamesGetHoverRecords) {
  struct Row {
    std::string marked;
    std::vector<std::string> types;
  };
  std::vector<Row> rows = {
      {with_decls("let f v = match v: case Some «w»: w + 1 case None: 0\n"), {"int"}},
      {with_decls("let f v = match v: case Some w as «o»: o case None: v\n"), {"Option 'a"}},
      {with_decls("let f v = match v: case P { «y» }: y\n"), {"string", "string"}},
      {with_decls("let f v = match v: case A n | B «n»: n case C: 0\n"), {"int"}},
  };
  for (const Row& row : rows) {
    Marked m = mark(row.marked);
    SCOPED_TRACE(m.source);
    auto out = check_source(m.source);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(located_errors(out.value(), m.source), std::vector<std::string>{});
    EXPECT_EQ(hover_at(out.value(), m.span), row.types);
  }
}

}  // namespace shapes_patterns_test
}  // namespace types::testing
