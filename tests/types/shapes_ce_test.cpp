// Computation expressions through whole programs: each built-in builder with
// the types of its blocks, the placement rules of `return`, `yield` and the
// `seq` items with their messages and spans, `for` sources, effects, and
// user-defined builders: a nested module's functions, or a record value bound
// to a capitalised name.

#include <gtest/gtest.h>

#include "shapes_support.h"

namespace types::testing {
namespace {

TEST(ShapesCe, MonadicBlocks) {
  expect_types({
      {"let a = option { let! x = Some 1\n return x + 1 }\n", "a", "Option int"},
      {"let a = option { return 1 }\n", "a", "Option int"},
      {"let a =\n    option {\n        let! (p, q) = Some (1, \"s\")\n        "
       "return q\n    }\n",
       "a", "Option string"},
      {"let a = option { let y = 2\n return! Some y }\n", "a", "Option int"},
      {"let a = option { let! x = Some 1\n () }\n", "a", "Option unit"},
      {"let a = option { for x in [1, 2]: do! Some x\n return \"done\" }\n", "a", "Option string"},
      {"let r = result { let! a = Ok 1\n let! b = Ok \"s\"\n return (a, b) }\n", "r",
       "Result (int, string) 'a"},
      {"let both r1 r2 = result { let! a = r1\n let! b = r2\n return (a, b) "
       "}\n",
       "both", "(Result 'a 'b) -> (Result 'c 'b) -> Result ('a, 'c) 'b"},
      {"let t = async { return 1 }\n", "t", "Async int"},
      {"let run u = async { return u }\n", "run", "'a ->{async} Async 'a"},
      {"let wait t = async { do! t }\n", "wait", "(Async unit) ->{async} Async unit"},
      {"let chain t = async { let! v = t\n return! async { return (v, v) } }\n", "chain",
       "(Async 'a) ->{async} Async ('a, 'a)"},
      {"let f u = async { print u\n return 1 }\n", "f", "'a ->{io, async} Async int"},
  });
}

TEST(ShapesCe, SeqBlocks) {
  expect_types({
      {"let s = seq { yield 1\n yield 2 }\n", "s", "Seq int"},
      {"let s = seq { }\n", "s", "Seq 'a"},
      {"let s = seq { for x in [1, 2]: yield (x, \"a\") }\n", "s", "Seq (int, string)"},
      {"let s xs = seq { for x in xs: yield x }\n", "s", "(List 'a) -> Seq 'a"},
      {"let s = seq { for x in seq { yield \"a\" }: yield x }\n", "s", "Seq string"},
      {"let s n = seq { yield n\n yield! seq { yield n } }\n", "s", "'a -> Seq 'a"},
      {"let s = seq { let y = 1\n yield y }\n", "s", "Seq int"},
      {"let s =\n    seq {\n        for (k, v) in [(1, \"a\")]:\n            "
       "yield (v, k)\n"
       "            yield (\"b\", 2)\n        yield (\"c\", 3)\n    }\n",
       "s", "Seq (string, int)"},
  });
}

TEST(ShapesCe, PlacementErrors) {
  expect_errors({
      {"let a = «async { let x = 1 }»\n", "an `async` block must end with `return`"},
      {"let a = «option { let! x = Some 1 }»\n", "an `option` block must end with `return`"},
      {"let a = «result { let x = 1 }»\n", "a `result` block must end with `return`"},
      {"let a = «option { return 1\n return 2 }»\n", "`return` must be the final item"},
      {"let a = «option { return! Some 1\n return 2 }»\n", "`return!` must be the final item"},
      {"let a xs = async { for x in xs: return «x» }\n",
       "`return` cannot appear inside a `for` body in an `async` block: the "
       "body runs once per "
       "element, and the block's value comes after the loop"},
      {"let a xs = option { for x in xs: return! «Some x» }\n",
       "`return!` cannot appear inside a `for` body in an `option` block: the "
       "body runs once per "
       "element, and the block's value comes after the loop"},
      {"let a = «result { yield 1 }»\n", "`yield` is not allowed in a `result` block"},
      {"let a = «async { yield! [1] }»\n", "`yield` is not allowed in an `async` block"},
      {"let a y = seq { let! «x» = y }\n",
       "only `yield`, `yield!`, `let`, and `for` are allowed in a `seq` block"},
      {"let a = seq { yield 1\n «return» 2 }\n",
       "only `yield`, `yield!`, `let`, and `for` are allowed in a `seq` block"},
  });
}

TEST(ShapesCe, ItemTypeErrors) {
  expect_errors({
      {"let a = seq { yield 1\n yield «\"a\"» }\n", "type mismatch: expected int, found string"},
      {"let a = seq { yield! «[1]» }\n", "type mismatch: expected Seq 'a, found List int"},
      {"let a = option { let! x = «Ok 1»\n return x }\n",
       "type mismatch: expected Option 'a, found Result int 'b"},
      {"let a = seq { for x in «\"s\"»: yield x }\n",
       "type mismatch: expected List 'a, found string"},
      {"let a = async { do! «1» }\n", "type mismatch: expected Async 'a, found int"},
      {"let a = async { do! «async { return 1 }» }\n", "type mismatch: expected int, found unit"},
      {"let a = option { let! x = Some 1\n «x + 1» }\n", "type mismatch: expected unit, found int"},
      {"let a = result { let! p = Error \"e\"\n let! q = «Error 1»\n return p "
       "}\n",
       "type mismatch: expected string, found int"},
  });
}

// The binders of `let!`, `let` and `for` items are recorded for hover with the
// type they bind (the pattern's own variable adds its record too).
TEST(ShapesCe, BindersGetHoverRecords) {
  struct Row {
    std::string marked;
    std::vector<std::string> types;
  };
  std::vector<Row> rows = {
      {"let a = option { let! «x» = Some 1\n return x }\n", {"int", "int"}},
      {"let a = async { let «y» = \"s\"\n return y }\n", {"string", "string"}},
      {"let s = seq { for «z» in [1.5]: yield z }\n", {"float", "float"}},
      {"let a = result { let! «(p, q)» = Ok (1, true)\n return q }\n", {"(int, bool)"}},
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

// A block of a user-defined builder is the nested applications of its members.
TEST(ShapesCe, UserDefinedBuilders) {
  const std::string id =
      "module Id =\n"
      "    let bind m f = f m\n"
      "    let return_ x = x\n";
  expect_types({
      {id + "let v = Id { let! a = 1\n return (a, \"s\") }\n", "v", "(int, string)"},
      {id + "let v = Id { let y = 1\n return y }\n", "v", "int"},
  });
  expect_errors({
      {id + "let v = Id { let x = «1» }\n", "a `let` must be followed by another item"},
      {id + "let v = Id { return «1»\n return 2 }\n", "`return` must be the final item"},
  });
}

// A builder object bound to a capitalised name is a value like any other: its
// members are the fields of its record, found by field access, so each use of
// a generalised builder gets fresh type parameters.
const char* const kMaybe =
    "type MaybeB a b = { bind: Option a -> (a -> Option b) -> Option b, "
    "return_: b -> Option b }\n"
    "let Maybe = MaybeB { bind = fun m f -> match m: case Some x: f x case None: None, "
    "return_ = fun x -> Some x }\n";
const char* const kList =
    "type ListB a = { yield_: a -> List a, yieldFrom: List a -> List a, "
    "combine: List a -> (unit -> List a) -> List a, delay: (unit -> List a) -> unit -> List a, "
    "for_: List a -> (a -> List a) -> List a, zero: List a }\n"
    "let Lst = ListB { yield_ = fun x -> [x], yieldFrom = fun xs -> xs, "
    "combine = fun a k -> List.concat a (k ()), delay = fun k -> k, "
    "for_ = fun xs f -> List.collect f xs, zero = [] }\n";

TEST(ShapesCe, BuilderObjectsBoundToNames) {
  const std::string maybe = kMaybe;
  const std::string list = kList;
  expect_types({
      {maybe + "let v = Maybe { let! a = Some 1\n return a + 1 }\n", "v", "Option int"},
      {maybe + "let v = Maybe { let! a = Some 1\n return a + 1 }\n"
               "let w = Maybe { let! s = Some \"a\"\n return (s, 2.5) }\n",
       "w", "Option (string, float)"},
      {maybe + "let w =\n    Maybe {\n        let! s = Some \"a\"\n        let n = 2\n"
               "        return (s, n)\n    }\n",
       "w", "Option (string, int)"},
      {list + "let nums = Lst { yield 1\n yield 2 }\n", "nums", "List int"},
      {list +
           "let twice xs =\n    Lst {\n        for x in xs:\n            yield x\n"
           "            yield x\n    }\n",
       "twice",
       "(List 'a) -> List 'a"},
      {list + "let both = Lst { yield! [\"a\"]\n yield \"b\" }\n", "both", "List string"},
      // A capitalised parameter is a variable: its fields settle its record.
      {maybe + "let run B x = B { let! a = x\n return (a, a) }\n", "run",
       "(MaybeB 'a ('a, 'a)) -> (Option 'a) -> Option ('a, 'a)"},
      // Outside a block too: a capitalised value's field.
      {maybe + "let r = Maybe.return_ 1\n", "r", "Option int"},
  });
  expect_errors({
      // A member the builder lacks surfaces when the expansion is typed, at
      // the block (every node of the expansion carries the block's span).
      {list + "let bad = «Lst { return 1 }»\n", "record `ListB` has no field `return_`"},
      {maybe + "let bad = «Maybe { yield 1 }»\n", "record `MaybeB` has no field `yield_`"},
      {maybe + "let bad = «Maybe { let! a = 1\n return a }»\n",
       "type mismatch: expected Option 'a, found int"},
      // A name that is no value stays a module path.
      {"let bad = «Nope { return 1 }»\n", "`return_` is not a member of `Nope`"},
      {"let Three = 3\nlet bad = «Three { return 1 }»\n", "unknown record field `return_`"},
  });
}

}  // namespace
}  // namespace types::testing
