// The capture census: which binders a closure or an enclosing binding would
// see changed if they kept their plain Python name.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "lib/parse.h"
#include "lowering/captures.h"
#include "lowering/lowerer.h"
#include "match_helpers.h"

// Named after the file: other files of this test program use the same helper
// names, and the using-directive below stays within this file.
namespace captures_test {

using namespace parser::ast;
using lowering::captures::Frame;

Module parse_ok(const std::string& source) {
  auto module = orvel::parse(source);
  if (!module) ADD_FAILURE() << "does not parse:\n" << source;
  return module ? std::move(*module) : Module{};
}

// The top-level `let` binding named `name`.
const LetBinding& top_let(const Module& m, const std::string& name) {
  const LetBinding* let = lowering_tests::find_let(m, name);
  if (let == nullptr) std::abort();  // find_let has failed the test
  return *let;
}

const std::vector<BlockStmt>& block_of(const Expr& e) {
  const auto* block = std::get_if<ExprKind::Block>(&e.kind);
  if (block == nullptr) {
    ADD_FAILURE() << "not a block";
    std::abort();
  }
  return block->stmts;
}

const LetBinding& let_at(const std::vector<BlockStmt>& stmts, std::size_t i) {
  return std::get<LetBinding>(stmts.at(i));
}

const ExprKind::Match& match_of(const Expr& e) {
  const auto* m = std::get_if<ExprKind::Match>(&e.kind);
  if (m == nullptr) {
    ADD_FAILURE() << "not a match";
    std::abort();
  }
  return *m;
}

Frame body_frame(const LetBinding& fn) { return Frame::of_body(fn.params, fn.body); }

// A rebinding in a nested block of a name that a closure of the same body
// reads must move to a fresh name, or the closure would see the new value.
TEST(Captures, NestedRebindingOfAClosureCapture) {
  Module m = parse_ok(
      "let f u =\n"
      "    let x = 1\n"
      "    let g = fun _ -> x\n"
      "    let h =\n"
      "        let x = 2\n"
      "        x\n"
      "    g h\n");
  const LetBinding& f = top_let(m, "f");
  Frame frame = body_frame(f);
  EXPECT_TRUE(frame.block_body);
  EXPECT_FALSE(frame.module_scope);
  const auto& top = block_of(f.body);
  const LetBinding& h = let_at(top, 2);
  const LetBinding& inner_x = let_at(block_of(h.body), 0);
  EXPECT_TRUE(frame.must_rename("x", &inner_x));
  // The root `x` has no use outside this scope.
  EXPECT_FALSE(frame.must_rename_root("x"));
  EXPECT_FALSE(frame.must_rename_root("u"));
}

TEST(Captures, SiblingBlocksKeepTheirNames) {
  Module m = parse_ok(
      "let f u =\n"
      "    let a =\n"
      "        let y = u + 1\n"
      "        y\n"
      "    let b =\n"
      "        let y = u + 2\n"
      "        y\n"
      "    a + b\n");
  const LetBinding& f = top_let(m, "f");
  Frame frame = body_frame(f);
  const auto& top = block_of(f.body);
  const LetBinding& y1 = let_at(block_of(let_at(top, 0).body), 0);
  const LetBinding& y2 = let_at(block_of(let_at(top, 1).body), 0);
  EXPECT_FALSE(frame.must_rename("y", &y1));
  EXPECT_FALSE(frame.must_rename("y", &y2));
  EXPECT_FALSE(frame.must_rename("zzz", &y1));  // a name with no occurrence
}

// A closure that reads a nested binding `v` makes every other binding of `v`
// in the scope (here a match arm) take a fresh name, while the captured
// binding itself keeps its own.
TEST(Captures, ArmBinderBesideAClosureOfAnotherBinding) {
  Module m = parse_ok(
      "let f o =\n"
      "    let a =\n"
      "        let v = 5\n"
      "        fun _ -> v\n"
      "    match o:\n"
      "        case Some v: v + a 0\n"
      "        case None: 0\n");
  const LetBinding& f = top_let(m, "f");
  Frame frame = body_frame(f);
  const auto& top = block_of(f.body);
  const LetBinding& inner_v = let_at(block_of(let_at(top, 0).body), 0);
  const auto& match = match_of(std::get<Expr>(top.at(1)));
  EXPECT_TRUE(frame.must_rename("v", &match.arms[0]));
  EXPECT_FALSE(frame.must_rename("v", &inner_v));
}

// A nested `let` inside an arm that rebinds the arm's own name would clobber
// the arm's value, which the arm reads afterwards.
TEST(Captures, NestedRebindingOfAnEnclosingArmBinder) {
  Module m = parse_ok(
      "let f o =\n"
      "    match o:\n"
      "        case Some v:\n"
      "            let w =\n"
      "                let v = 2\n"
      "                v\n"
      "            v + w\n"
      "        case None: 0\n");
  const LetBinding& f = top_let(m, "f");
  Frame frame = body_frame(f);
  const auto& match = match_of(f.body);
  const auto& arm_block = block_of(match.arms[0].body);
  const LetBinding& inner_v = let_at(block_of(let_at(arm_block, 0).body), 0);
  EXPECT_TRUE(frame.must_rename("v", &inner_v));
  EXPECT_FALSE(frame.must_rename("v", &match.arms[0]));
  ASSERT_EQ(frame.closures.count(&inner_v), 1u);
  EXPECT_EQ(frame.closures.at(&inner_v), std::vector<lowering::captures::BindingId>{&match.arms[0]});
}

// Arms of one match that bind the same name and use only their own binding
// keep the name; a frame-level binding of it forces a fresh one.
TEST(Captures, ArmsOfOneMatchAndFrameLevelUses) {
  Module m = parse_ok(
      "let f o p =\n"
      "    match o:\n"
      "        case Some v: v\n"
      "        case None:\n"
      "            match p:\n"
      "                case Some v: v\n"
      "                case None: 0\n"
      "let g v o =\n"
      "    match o:\n"
      "        case Some v: v\n"
      "        case None: v\n");
  const LetBinding& f = top_let(m, "f");
  Frame ff = body_frame(f);
  const auto& outer = match_of(f.body);
  const auto& inner = match_of(outer.arms[1].body);
  EXPECT_FALSE(ff.must_rename("v", &outer.arms[0]));
  EXPECT_FALSE(ff.must_rename("v", &inner.arms[0]));

  const LetBinding& g = top_let(m, "g");
  Frame gf = body_frame(g);
  EXPECT_TRUE(gf.must_rename("v", &match_of(g.body).arms[0]));
  // The parameter is frame-level: its name is shared by another binding.
  EXPECT_TRUE(gf.must_rename("v", &g.params[0]));
  EXPECT_FALSE(gf.must_rename_root("v"));
}

TEST(Captures, UsesInsideAClosureOfItsOwnBindingsDoNotCount) {
  Module m = parse_ok(
      "let f u =\n"
      "    let g = fun x -> x + 1\n"
      "    let h y = y * u\n"
      "    g (h u)\n");
  Frame frame = body_frame(top_let(m, "f"));
  EXPECT_FALSE(frame.uses("x"));
  EXPECT_FALSE(frame.uses("y"));
  EXPECT_TRUE(frame.uses("u"));
  EXPECT_TRUE(frame.uses("g"));
  frame.claimed.insert("_x");
  EXPECT_TRUE(frame.uses("_x"));
}

// A computation-expression binder whose name the items also use for an
// outer binding takes a fresh name; the module frame never asks for one.
TEST(Captures, RootBindersAndOuterUses) {
  Module m = parse_ok(
      "let x = 1\n"
      "let s = seq {\n"
      "    yield x\n"
      "    let x = 2\n"
      "    yield x\n"
      "}\n"
      "print (Seq.toList s)\n");
  const LetBinding& s = top_let(m, "s");
  const auto* ce = std::get_if<ExprKind::Ce>(&s.body.kind);
  ASSERT_NE(ce, nullptr);
  Frame frame = Frame::of_ce(ce->parts->items);
  EXPECT_FALSE(frame.block_body);
  EXPECT_TRUE(frame.must_rename_root("x"));

  Frame module = Frame::of_items(m.items, {});
  EXPECT_TRUE(module.module_scope);
  EXPECT_TRUE(module.block_body);
  EXPECT_FALSE(module.must_rename_root("x"));
  // Inside the computation expression every use is in a closure of the
  // module scope: the top-level `x` is used there.
  ASSERT_EQ(module.occurrences.count("x"), 1u);
  for (const auto& occ : module.occurrences.at("x")) EXPECT_TRUE(occ.in_closure);
}

// A root binder that rebinds a name a closure has read from an earlier
// frame-level binding must not share that binding's Python variable: the
// closure runs later and would read the new value.
TEST(Captures, RootRebindingAfterAClosureRead) {
  Module m = parse_ok(
      "let f u =\n"
      "    let x = u\n"
      "    let g = fun _ -> x\n"
      "    let x = 2\n"
      "    g x\n"
      "let h u =\n"
      "    let x = u\n"
      "    let y = x\n"
      "    let x = 2\n"
      "    let k = fun _ -> y\n"
      "    k x\n"
      "let p u =\n"
      "    let g = fun _ -> u\n"
      "    let u = 3\n"
      "    g u\n");
  EXPECT_TRUE(body_frame(top_let(m, "f")).must_rename_root("x"));
  EXPECT_FALSE(body_frame(top_let(m, "h")).must_rename_root("x"));
  EXPECT_FALSE(body_frame(top_let(m, "h")).must_rename_root("y"));
  EXPECT_TRUE(body_frame(top_let(m, "p")).must_rename_root("u"));
}

// Each read records the arguments that applications and pipes give it, so
// that a function kept as a value is told from one that is only called; a
// function whose own name escapes a call is marked.
TEST(Captures, ReadsOfFunctionsAsValuesAndCalls) {
  Module m = parse_ok(
      "let count n = if n == 0 then 0 else 1 + count (n - 1)\n"
      "let keep = count\n"
      "let called = count 3\n"
      "let piped = 3 |> count\n"
      "let back = count <| 3\n"
      "let mapped = List.map count [1]\n"
      "let lazily n = if n == 0 then (fun u -> 0) else (fun u -> lazily (n - 1) ())\n"
      "let handed n = [handed]\n"
      "let composed = count >> keep\n");
  Frame frame = Frame::of_items(m.items, {});
  const LetBinding& count = top_let(m, "count");
  std::vector<unsigned> applied;
  for (const auto& occ : frame.occurrences.at("count"))
    if (occ.binding == &count && !occ.in_closure) applied.push_back(occ.applied);
  EXPECT_EQ(applied, (std::vector<unsigned>{0, 1, 1, 1, 0}));
  // Both operands of a composition are read when the composed function runs.
  EXPECT_TRUE(frame.occurrences.at("keep").back().in_closure);
  EXPECT_TRUE(frame.occurrences.at("count").back().in_closure);
  EXPECT_FALSE(frame.self_escapes.contains(&count));
  EXPECT_TRUE(frame.self_escapes.contains(&top_let(m, "lazily")));
  EXPECT_TRUE(frame.self_escapes.contains(&top_let(m, "handed")));
}

// A local function taken as a value is read by name by the wrapper made for
// it, so a block that binds the name again gives each binding its own.
TEST(Captures, LocalFunctionTakenAsAValueAndBoundAgain) {
  Module m = parse_ok(
      "let f u =\n"
      "    let twice g x = g x x\n"
      "    let h = twice\n"
      "    let twice g x = 0\n"
      "    h\n"
      "let k u =\n"
      "    let twice g x = g x x\n"
      "    let v = twice (fun a b -> a) 1\n"
      "    let twice g x = 0\n"
      "    v\n");
  EXPECT_TRUE(body_frame(top_let(m, "f")).must_rename_root("twice"));
  EXPECT_FALSE(body_frame(top_let(m, "k")).must_rename_root("twice"));
}

TEST(Captures, MergedFrameKeepsClaimsAndRecordsTheExpression) {
  Module m = parse_ok(
      "let f xs =\n"
      "    let total = 0\n"
      "    List.map (fun a -> a + total) xs\n");
  const LetBinding& f = top_let(m, "f");
  Frame frame = body_frame(f);
  frame.claimed.insert("_a");
  frame.depth = 3;
  const Expr& last = std::get<Expr>(block_of(f.body).back());
  Frame merged = frame.merged_with(last);
  EXPECT_EQ(merged.depth, 0u);
  EXPECT_FALSE(merged.block_body);
  EXPECT_FALSE(merged.module_scope);
  EXPECT_EQ(merged.claimed.count("_a"), 1u);
  // The expression's `total` and `xs` are free in the continued census.
  ASSERT_EQ(merged.occurrences.count("total"), 1u);
  EXPECT_EQ(merged.occurrences.at("total").size(), frame.occurrences.at("total").size() + 1);
  EXPECT_EQ(merged.occurrences.at("total").back().kind,
            lowering::captures::Occurrence::Kind::Free);
  EXPECT_TRUE(merged.must_rename_root("xs"));
}

// Long operator and application chains are walked without deep recursion.
TEST(Captures, LongChainsDoNotExhaustTheStack) {
  std::string source = "let n = 1\nlet big = n";
  for (int i = 0; i < 100000; ++i) source += " + n";
  source += "\n";
  Module m = parse_ok(source);
  Frame frame = Frame::of_items(m.items, {});
  ASSERT_EQ(frame.occurrences.count("n"), 1u);
  EXPECT_EQ(frame.occurrences.at("n").size(), 100001u);
}

// Fresh names: "_" and the Python value name, then numbered candidates that
// skip every name the scope uses, has handed out, or the module binds.
TEST(Captures, FreshCaptureNames) {
  Module m = parse_ok(
      "let _y = 1\n"
      "let f list x y w ov_z =\n"
      "    let _x = 2\n"
      "    list _w\n");
  lowering::Lowerer L(m);
  const LetBinding& f = top_let(m, "f");
  L.frames.push_back(body_frame(f));
  EXPECT_EQ(L.fresh_capture_name("list"), "_list_");
  L.frames.back().claimed.insert("_list_");
  EXPECT_EQ(L.fresh_capture_name("list"), "_list_2");
  // `_w` is used in the scope; `_x` and `_y` are bound in the module.
  EXPECT_EQ(L.fresh_capture_name("w"), "_w2");
  EXPECT_EQ(L.fresh_capture_name("x"), "_x2");
  EXPECT_EQ(L.fresh_capture_name("y"), "_y2");
  // Never a name in the space reserved for generated names.
  std::string z = L.fresh_capture_name("ov_z");
  EXPECT_NE(z.rfind("_ov_", 0), 0u) << z;
  EXPECT_FALSE(L.frames.back().uses(z));
}

// Whole programs whose closures would read a changed variable if every
// binding kept its plain Python name.
TEST(CapturePrograms, ClosuresKeepTheValuesTheyCaptured) {
  match_tests::expect_program(
      {"rebinding after a closure, nested arms, arms beside a closure",
       "let f u =\n"
       "    let x = u\n"
       "    let g = fun _ -> x\n"
       "    let x = 2\n"
       "    g x + x\n"
       "print (f 10)\n"
       "let h o =\n"
       "    let v = 100\n"
       "    let k = fun _ -> v\n"
       "    match o:\n"
       "        case Some v:\n"
       "            match Some (v + 1):\n"
       "                case Some v: v + k 0\n"
       "                case None: 0\n"
       "        case None: v\n"
       "print (h (Some 1))\n"
       "print (h None)\n"
       "type Shape = Circle int | Square int\n"
       "let area s =\n"
       "    let r = 5\n"
       "    let get = fun _ -> r\n"
       "    let a =\n"
       "        match s:\n"
       "            case Circle r: r * get 0\n"
       "            case Square r: r + get 0\n"
       "    a\n"
       "print (area (Circle 2))\n"
       "print (area (Square 2))\n",
       {"    _x = u\n", "    _x2 = 2\n", "        _v = o._0\n", "            _v2 = _ov_t0._0\n",
        "        case Circle(_r):\n", "        case Square(_r2):\n"},
       "12\n102\n100\n10\n7\n"});
}

}  // namespace captures_test
