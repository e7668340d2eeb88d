// Tail position, blocks with their local-function tables and renames, record
// class names and record updates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_helpers.h"
#include "lowering/lowerer.h"

namespace {

using lowering::Lowerer;
using lowering_tests::lower_source;
using lowering_tests::parse_module;
using lowering_tests::print_expr;
using lowering_tests::run_lowered;
using python_emitter::PyExpr;

using Updates = std::vector<std::pair<std::vector<std::string>, PyExpr>>;

// A bare name stays unqualified even where a carried record has the same one. A qualified name
// goes through its module, and looking it up also records the import that the result needs.
TEST(Records, ClassNames) {
  // The source binds `geo`, the lowercased form of the imported module's name. The import is
  // therefore expected under the alias `_ov_geo`, while `base`, which nothing here binds, keeps
  // its plain name.
  auto m = parse_module("let geo = 1\n");
  Lowerer L(m);
  L.imported_modules = {"Geo"};
  lowering::CarriedRecords carried;
  carried.add({{"Base", "Exception", {"errorKind"}}}, nullptr);
  L.carried_records = &carried;
  // A Python class called `Exception` would hide the builtin, so the record's class takes an
  // underscore, both here and behind a module prefix.
  EXPECT_EQ(L.record_class_name("Exception"), "_Exception");
  EXPECT_EQ(L.record_class_name("Point"), "Point");
  EXPECT_EQ(L.record_class_name("Geo.Point"), "_ov_geo.Point");
  EXPECT_EQ(L.record_class_name("Base.Exception"), "base._Exception");
  // `Other` is neither imported nor carried: its name comes back unchanged and adds nothing to the
  // imports checked below.
  EXPECT_EQ(L.record_class_name("Other.Point"), "Other.Point");
  EXPECT_EQ(std::vector<std::string>(L.imports.begin(), L.imports.end()),
            (std::vector<std::string>{"base", "geo as _ov_geo"}));
}

// Each record on an updated path becomes a constructor call with its arguments in declaration
// order, and a field that no path touches is read from the base. For `start.y` and `label`, `Line`
// rebuilds `start` as a `Point` that keeps `x`, and copies `finish` whole.
TEST(Records, RebuildingUpdatedLevels) {
  auto m = parse_module(
      "type Point = { x: int, y: int }\n"
      "type Line = { start: Point, finish: Point, label: string }\n"
      "type A = { b: int, c: int, d: int }\n"
      "type K = { a: A, class: int }\n");
  struct Row {
    std::string record;
    std::vector<std::pair<std::vector<std::string>, std::string>> updates;  // path, value name
    std::string expected;
  };
  // `class` is a Python keyword, so the untouched field of `K` is read as `class_`.
  std::vector<Row> rows = {
      {"Line",
       {{{"start", "y"}, "five"}, {{"label"}, "n"}},
       "Line(Point(_ov_t0.start.x, five), _ov_t0.finish, n)"},
      {"Point", {{{"y"}, "v"}}, "Point(_ov_t0.x, v)"},
      // Setting a field outright wins over a deeper update of it.
      {"K", {{{"a", "b"}, "one"}, {{"a"}, "whole"}}, "K(whole, _ov_t0.class_)"},
      // Two deeper updates of one field share one rebuild.
      {"K",
       {{{"a", "b"}, "one"}, {{"a", "c"}, "two"}},
       "K(A(one, two, _ov_t0.a.d), _ov_t0.class_)"},
  };
  for (const Row& r : rows) {
    // A new lowerer for each row keeps state left by one update out of the next.
    Lowerer L(m);
    Updates updates;
    for (const auto& [path, value] : r.updates) updates.emplace_back(path, PyExpr::Name{value});
    EXPECT_EQ(
        print_expr(L.build_record_update(r.record, PyExpr::Name{"_ov_t0"}, std::move(updates))),
        r.expected)
        << r.record;
  }
}

// A level of a carried record is rebuilt by its class where one record
// declares the updated field, carried ones counted with the rest.
TEST(Records, RebuildingCarriedLevels) {
  // `p` is declared as an int, which names no record, so the class that rebuilds this level can
  // only be found from the name of the updated field.
  auto m = parse_module("type K = { p: int, k: int }\n");
  types::ExportedRecord q{"Q", {{"x", types::Ty{}}, {"z", types::Ty{}}}, 0, std::string("C")};
  lowering::CarriedRecords carried;
  // `P` comes from `Base` with fields x and y, `Q` from `C` with x and z. They share only `x`.
  carried.add({{"Base", "P", {"x", "y"}}}, types::extend_carried({q}, {}, {}, nullptr));
  struct Row {
    std::string field;
    std::string expected;
  };
  // `y` belongs to `P` alone and `z` to `Q` alone, so each settles the class. `x` is in both, and
  // `dataclasses.replace` copies the value with whatever class it has at run time.
  const std::vector<Row> rows = {
      {"y", "K(base.P(_ov_t0.p.x, v), _ov_t0.k)"},
      {"z", "K(c.Q(_ov_t0.p.x, v), _ov_t0.k)"},
      {"x", "K(dataclasses.replace(_ov_t0.p, x=v), _ov_t0.k)"},
  };
  for (const Row& r : rows) {
    Lowerer L(m);
    L.carried_records = &carried;
    Updates updates;
    updates.emplace_back(std::vector<std::string>{"p", r.field}, PyExpr::Name{"v"});
    EXPECT_EQ(print_expr(L.build_record_update("K", PyExpr::Name{"_ov_t0"}, std::move(updates))),
              r.expected)
        << r.field;
  }
}

TEST(Blocks, LocalFunctionTablesLastForTheBlock) {
  auto m = parse_module(
      "let outer x =\n"
      "    let f a b = a + b\n"
      "    let g = fun a b -> a * b\n"
      "    let mut h = fun a b -> a - b\n"
      "    let (p, q) = (1, 2)\n"
      "    let f = 3\n"
      "    x\n");
  const auto& let = std::get<parser::ast::LetBinding>(m.items.at(0));
  // These statements live inside `m`. The function table points at their bodies, so the module
  // must outlive the lowerer.
  const auto& stmts = std::get<parser::ast::ExprKind::Block>(let.body.kind).stmts;
  Lowerer L(m);
  L.local_arities["p"] = 9;  // an outer local function that the tuple shadows
  lowering::Locals locals{"x"};
  lowering::Stmts out;
  auto let_at = [&](std::size_t i) -> const parser::ast::LetBinding& {
    return std::get<parser::ast::LetBinding>(stmts.at(i));
  };
  // Without a frame there are no renames; the tables still follow the lets.
  for (std::size_t i = 0; i < 3; ++i) {
    auto status = L.lower_block_let(let_at(i), locals, out, false);
    ASSERT_TRUE(status) << status.error().message;
  }
  EXPECT_EQ(L.local_arities.at("f"), 2u);
  // Comparing addresses shows that the entry refers to the syntax tree's own body and not to a
  // copy.
  EXPECT_EQ(L.local_fns.at("f").body, &let_at(0).body);
  EXPECT_EQ(L.local_arities.at("g"), 2u);
  // `g` takes its two parameters from the lambda on its right-hand side, as `f` does from its own
  // parameter list.
  EXPECT_EQ(L.local_fns.at("g").params->size(), 2u);
  EXPECT_FALSE(L.local_arities.contains("h"));  // a mutable binding is no local function
  EXPECT_FALSE(L.local_fns.contains("h"));
  EXPECT_TRUE(locals.contains("f") && locals.contains("g") && locals.contains("h"));

  // Binding `p` to a tuple element must drop the outer arity of 9, or a later call of `p` would be
  // built for a function it no longer names.
  ASSERT_TRUE(L.lower_block_let(let_at(3), locals, out, false));
  EXPECT_FALSE(L.local_arities.contains("p"));
  // The second `f` is the number 3, so both entries of the earlier function have to go.
  ASSERT_TRUE(L.lower_block_let(let_at(4), locals, out, false));
  EXPECT_FALSE(L.local_arities.contains("f"));
  EXPECT_FALSE(L.local_fns.contains("f"));

  // The whole block leaves the tables as it found them.
  Lowerer fresh(m);
  // The block itself shadows `p`, so finding 9 afterwards proves that the old entry was put back,
  // not merely left alone.
  fresh.local_arities["p"] = 9;
  auto block = fresh.lower_block_value(stmts, {"x"});
  ASSERT_TRUE(block) << block.error().message;
  EXPECT_EQ(fresh.local_arities.size(), 1u);
  EXPECT_EQ(fresh.local_arities.at("p"), 9u);
  EXPECT_TRUE(fresh.local_fns.empty());
  EXPECT_EQ(print_expr(block->value), "x");
}

// ---- Through the whole pipeline ----

TEST(BlocksLowered, TailPosition) {
  // In tail position each branch returns directly, with no temporary to join the results.
  auto out = lower_source(
      "let sign x = if x > 0 then 1 elif x < 0 then -1 else 0\n"
      "let twice x =\n"
      "    let a = x + 1\n"
      "    a * 2\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->python,
            "def sign(x):\n"
            "    if x > 0:\n"
            "        return 1\n"
            "    elif x < 0:\n"
            "        return -1\n"
            "    else:\n"
            "        return 0\n"
            "def twice(x):\n"
            "    a = x + 1\n"
            "    return a * 2\n");
}

TEST(BlocksLowered, ValuePositionAndStatementsBetween) {
  // The block's statements are placed ahead of the binding that uses them, in source order. The
  // `()` in the middle leaves no line behind, and only the last expression is assigned to `v`.
  auto out = lower_source(
      "let mut n = 0\n"
      "let v =\n"
      "    let a = 2\n"
      "    n <- a\n"
      "    ()\n"
      "    a * 3\n"
      "print v\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->python,
            "n = 0\n"
            "a = 2\n"
            "n = a\n"
            "v = a * 3\n"
            "print(v)\n");
}

TEST(BlocksLowered, ProgramsRun) {
  struct Row {
    std::string source, output;
  };
  // In the last row the inner `add` is a number only within the block of `r`: r = 10 + 1 = 11, and
  // then the outer function gives 11 + 1 = 12.
  std::vector<Row> rows = {
      {"let classify x = if x > 0 then \"pos\" elif x < 0 then \"neg\" else \"zero\"\n"
       "print (classify 3)\nprint (classify (-2))\nprint (classify 0)\n",
       "pos\nneg\nzero\n"},
      // A closure keeps the value it saw when a later nested binding reuses the name.
      {"let f c =\n"
       "    let x = 1\n"
       "    let g = fun _ -> x\n"
       "    if c then\n"
       "        let x = 2\n"
       "        g 0 + x\n"
       "    else g 0\n"
       "print (f true)\nprint (f false)\n",
       "3\n1\n"},
      {"type Point = { x: int, y: int }\n"
       "type Line = { start: Point, finish: Point, label: string }\n"
       "let l = Line { start = Point { x = 1, y = 2 }, finish = Point { x = 3, y = 4 }, label = "
       "\"a\" }\n"
       "let m = { l with start.y = 5, label = \"b\" }\n"
       "print m.start.y\nprint m.label\nprint l.start.y\nprint m.finish.x\n",
       "5\nb\n2\n3\n"},
      // Two records declare `name`: the update must keep the base's record.
      {"type A = { name: string, x: int }\n"
       "type B = { name: string, y: int }\n"
       "let a = A { name = \"p\", x = 1 }\n"
       "let b = B { name = \"r\", y = 2 }\n"
       "let a2 = { a with name = \"q\" }\n"
       "let b2 = { b with name = \"s\" }\n"
       "print a2\nprint b2\n",
       "A(name='q', x=1)\nB(name='s', y=2)\n"},
      {"let f x =\n"
       "    let add a b = a + b\n"
       "    let r =\n"
       "        let add = 10\n"
       "        add + x\n"
       "    add r 1\n"
       "print (f 1)\n",
       "12\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(run_lowered(r.source), r.output) << r.source;
}

TEST(BlocksLowered, RecordUpdateOfAVariableTakesOneTemporary) {
  auto out = lower_source(
      "type P = { x: int, y: int }\nlet p = P { x = 1, y = 2 }\nlet q = { p with y = 5 }\n");
  ASSERT_TRUE(out) << out.error();
  // The search covers just these two adjacent lines, since the output also holds the class
  // definition. The base is read once into `_ov_t0`, and the kept field `x` comes from there.
  EXPECT_NE(out->python.find("_ov_t0 = p\nq = P(_ov_t0.x, 5)\n"), std::string::npos) << out->python;
}

}  // namespace
