// Let bindings, destructuring, parameters, function scopes and their
// `global`/`nonlocal` declarations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_helpers.h"
#include "lowering/lowerer.h"

namespace {

using lowering::Lowerer;
using lowering::Stmts;
using lowering_tests::lower_source;
using lowering_tests::parse_module;
using lowering_tests::print;
using lowering_tests::print_expr;
using python_emitter::PyExpr;

// These tests cover how names are bound, from single helpers of the lowering up to whole lowered
// programs. The first group parses a snippet, picks a binding out of the module and calls a
// Lowerer method or free function on it, then compares the printed statements or the collected
// names; the second group lowers complete sources and often runs them. The reference returned here
// points into the module, which must therefore outlive it, and the first item must be a let
// binding, or std::get throws.
const parser::ast::LetBinding& first_let(const parser::ast::Module& m) {
  return std::get<parser::ast::LetBinding>(m.items.at(0));
}

TEST(Bindings, ParameterNamesAndBindings) {
  struct Row {
    std::string source;
    std::vector<std::string> names, bindings;
  };
  // Python refuses two parameters of the same name, so only the first `_` keeps it and later ones
  // are named by position: in the second row the fourth parameter becomes `_ov_arg3`. A tuple
  // parameter also takes a positional name. The bindings list the plain names first, then those
  // inside tuples, with `_` listed once.
  std::vector<Row> rows = {
      {"let f _ _ = 1\n", {"_", "_ov_arg1"}, {"_"}},
      {"let f (a, b) _ x _ = 1\n", {"_ov_arg0", "_", "x", "_ov_arg3"}, {"_", "x", "a", "b"}},
      {"let f len = 1\n", {"len"}, {"len"}},
      {"let f ((a, b), c) k = 1\n", {"_ov_arg0", "k"}, {"k", "a", "b", "c"}},
  };
  for (const Row& r : rows) {
    auto m = parse_module(r.source);
    const auto& params = first_let(m).params;
    EXPECT_EQ(lowering::param_names(params), r.names) << r.source;
    EXPECT_EQ(lowering::param_bindings(params), r.bindings) << r.source;
  }
}

// The statements that bind a target from the value `p` or `f(x)`.
TEST(Bindings, UnpackingTargets) {
  struct Row {
    std::string target;
    bool from_call;
    std::string expected;
  };
  // A nested tuple is first unpacked into a temporary whose suffix is its position: `_ov_t0_1` is
  // element 1, and `_ov_t0_1_1` is element 1 of that. Outer levels come first, because the inner
  // lines read their temporaries. In the row with a call, the result is stored in `_ov_t0` before
  // it is unpacked, so the nested part takes the next number, `_ov_t1_1`. `len` turns into `len_`,
  // which keeps the Python builtin reachable.
  std::vector<Row> rows = {
      {"(a, b)", false, "a, b = p\n"},
      {"(a, _, len)", false, "a, _, len_ = p\n"},
      {"(a, (b, c))", false, "a, _ov_t0_1 = p\nb, c = _ov_t0_1\n"},
      {"(a, (b, c))", true, "_ov_t0 = f(x)\na, _ov_t1_1 = _ov_t0\nb, c = _ov_t1_1\n"},
      {"((a, b), (c, (d, e)))", false,
       "_ov_t0_0, _ov_t0_1 = p\na, b = _ov_t0_0\nc, _ov_t0_1_1 = _ov_t0_1\nd, e = _ov_t0_1_1\n"},
  };
  for (const Row& r : rows) {
    auto m = parse_module("let " + r.target + " = p\n");
    // A new Lowerer for each row restarts the numbering, so every expected text can begin at
    // `_ov_t0`.
    Lowerer L(m);
    Stmts out;
    PyExpr value = PyExpr::Name{"p"};
    if (r.from_call) {
      std::vector<PyExpr> args;
      // push_back moves the argument in, whereas an initializer list would have to copy it.
      args.push_back(PyExpr::Name{"x"});
      value = PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{"f"}), std::move(args)};
    }
    L.unpack_binding(first_let(m).pattern, std::nullopt, std::move(value), out, {});
    EXPECT_EQ(print(std::move(out)), r.expected) << r.target;
  }
}

TEST(Bindings, RecordTargetsPrefixesAndFreshNames) {
  auto m =
      parse_module("type R = { class: int, y: (int, int) }\nlet R { class = k, y = (a, b) } = p\n");
  // The type declaration is item 0, so the binding has to be fetched as item 1 instead of through
  // first_let.
  const auto& let = std::get<parser::ast::LetBinding>(m.items.at(1));
  {
    Lowerer L(m);
    Stmts out;
    // The last argument renames single targets, so `a` becomes `_a` while `b` stays. The field
    // `class` is read as `p.class_`, since `class` is a Python keyword.
    L.unpack_binding(let.pattern, std::nullopt, PyExpr::Name{"p"}, out, {{"a", "_a"}});
    EXPECT_EQ(print(std::move(out)), "k = p.class_\n_ov_t0_1 = p.y\n_a, b = _ov_t0_1\n");
  }
  {
    auto t = parse_module("let (a, b) = p\n");
    Lowerer L(t);
    Stmts out;
    // The second argument prefixes the bound names, giving `M_a` and `M_b`; the value `p` is left
    // alone.
    L.unpack_binding(first_let(t).pattern, std::string("M"), PyExpr::Name{"p"}, out, {});
    EXPECT_EQ(print(std::move(out)), "M_a, M_b = p\n");
  }
}

TEST(Bindings, IrrefutablePayloads) {
  auto m = parse_module("let f x (a, (b, _)) _ = 1\n");
  const auto& params = first_let(m).params;
  // The namer decides how each bound name is spelled, but `_` comes out unprefixed. The third
  // pattern is a bare `_` and produces no statement, which is why `u` is missing from the expected
  // text. Temporaries extend the given base, as in `_ov_t4_1`.
  lowering::Namer namer = [](std::string_view n) { return "r_" + std::string(n); };
  Stmts out;
  lowering::bind_irrefutable(params[0].pattern, PyExpr::Name{"v"}, "_ov_t3", namer, out);
  lowering::bind_irrefutable(params[1].pattern, PyExpr::Name{"w"}, "_ov_t4", namer, out);
  lowering::bind_irrefutable(params[2].pattern, PyExpr::Name{"u"}, "_ov_t5", namer, out);
  EXPECT_EQ(print(std::move(out)), "r_x = v\nr_a, _ov_t4_1 = w\nr_b, _ = _ov_t4_1\n");
}

TEST(Bindings, HoistingTemporaries) {
  parser::ast::Module empty;
  Lowerer L(empty);
  Stmts out;
  // Literals come back unchanged and use up no number, so the first real temporary below is still
  // `_ov_t0`. A name is copied, which protects the value from a later rebinding of `x`; None is
  // hoisted too.
  EXPECT_EQ(print_expr(L.hoist_tmp(PyExpr::Int{3}, out)), "3");
  EXPECT_EQ(print_expr(L.hoist_tmp(PyExpr::Float{1.5}, out)), "1.5");
  EXPECT_EQ(print_expr(L.hoist_tmp(PyExpr::Str{"s"}, out)), "\"s\"");
  EXPECT_EQ(print_expr(L.hoist_tmp(PyExpr::Bool{true}, out)), "True");
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(print_expr(L.hoist_tmp(PyExpr::Name{"x"}, out)), "_ov_t0");
  EXPECT_EQ(print_expr(L.hoist_tmp(PyExpr::None{}, out)), "_ov_t1");
  EXPECT_EQ(print(std::move(out)), "_ov_t0 = x\n_ov_t1 = None\n");
  // Function names have a counter of their own, which starts at 0 although two temporaries were
  // already made.
  EXPECT_EQ(L.fresh_fn(), "_ov_fn0");
  EXPECT_EQ(L.fresh_fn(), "_ov_fn1");
}

TEST(Bindings, ScopeScanAndCaptureDeclarations) {
  auto m = parse_module(
      "let f n =\n"
      "    let y = 1\n"
      "    b <- 2\n"
      "    a <- 3\n"
      "    n <- 4\n"
      "    y <- 5\n"
      "    z <- 6\n"
      "    let g k = (w <- k)\n"
      "    let h = fun q -> (v <- q)\n"
      "    y\n");
  const auto& let = first_let(m);
  lowering::NameSet assigned;
  // The parameter `n` is put in beforehand because scan_scope sees only the body; without it, the
  // assignment to `n` would look like one to an outer variable.
  lowering::NameSet own{"n"};
  lowering::scan_scope(let.body, assigned, own);
  std::vector<std::string> got(assigned.begin(), assigned.end());
  // The set is sorted first so that the comparison does not depend on its iteration order.
  std::sort(got.begin(), got.end());
  // Nested functions and lambdas are scopes of their own.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "n", "y", "z"}));
  EXPECT_TRUE(own.contains("g") && own.contains("h") && own.contains("y"));

  Lowerer L(m);
  // `z` belongs to an enclosing function scope and so becomes nonlocal. `a` and `b` are found in
  // no scope and become global, while `n` and `y` are the function's own and need no declaration.
  L.scopes.push_back({"z", "outer"});
  auto [globals, nonlocals] = L.classify_captured(assigned, own);
  EXPECT_EQ(globals, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(nonlocals, std::vector<std::string>{"z"});
  // Declarations must use the Python spelling, so the rename has to be in place before
  // capture_decls is called.
  L.renames["z"] = "_z";
  EXPECT_EQ(print(L.capture_decls(globals, nonlocals)), "global a, b\nnonlocal _z\n");
  // Python has no `global` statement without names, so empty lists must give no statement at all.
  EXPECT_TRUE(L.capture_decls({}, {}).empty());
}

TEST(Bindings, ComputationExpressionScopes) {
  auto m = parse_module(
      "let mut total = 0\n"
      "let s = seq { for i in [1, 2]:\n"
      "                  let j = i\n"
      "                  total <- total + j\n"
      "                  k <- j\n"
      "                  yield i }\n");
  const auto& let = std::get<parser::ast::LetBinding>(m.items.at(1));
  const auto& ce = std::get<parser::ast::ExprKind::Ce>(let.body.kind);
  Lowerer L(m);
  // This scope alone makes `k` nonlocal; `total`, assigned in the same way, is in no scope and
  // becomes global. The loop variable `i` and the inner `j` are bound by the computation itself.
  L.scopes.push_back({"k"});
  auto [assigned, bound] = L.ce_scope(ce.parts->items);
  auto [globals, nonlocals] = L.classify_captured(assigned, bound);
  EXPECT_EQ(globals, std::vector<std::string>{"total"});
  EXPECT_EQ(nonlocals, std::vector<std::string>{"k"});
  std::vector<std::string> names(bound.begin(), bound.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"i", "j"}));
}

TEST(Bindings, ShadowingLocalFunctions) {
  auto m = parse_module("let f a b = a\n");
  Lowerer L(m);
  const auto& let = first_let(m);
  // The entry stores pointers into the parsed module, so `m` has to stay alive as long as the
  // entry is used.
  L.local_fns["g"] = lowering::FnDef{&let.params, &let.body};
  L.local_arities["g"] = 2;
  L.local_arities["h"] = 1;
  L.renames["g"] = "_g";
  // The call removes all three kinds of entry for `g` and returns them for the later restore. `x`
  // has no entry, which is allowed, and `h` is not named and stays.
  auto shadowed = L.shadow_local_fns({"g", "x"});
  EXPECT_FALSE(L.local_fns.contains("g"));
  EXPECT_FALSE(L.local_arities.contains("g"));
  EXPECT_FALSE(L.renames.contains("g"));
  EXPECT_TRUE(L.local_arities.contains("h"));
  L.local_arities["g"] = 7;  // made meanwhile: the saved entry replaces it
  L.unshadow_local_fns(std::move(shadowed));
  EXPECT_EQ(L.local_arities.at("g"), 2u);
  EXPECT_EQ(L.renames.at("g"), "_g");
  EXPECT_TRUE(L.local_fns.contains("g"));
}

TEST(Bindings, CollectingBinders) {
  auto m = parse_module(
      "let f x =\n"
      "    let g (a, b) k = a\n"
      "    let h = fun p _ -> p\n"
      "    let s = seq { let! u = x\n"
      "                  for (i, j) in x:\n"
      "                      yield i }\n"
      "    match x:\n"
      "        case Some v: v\n"
      "        case _: 0\n");
  lowering::NameSet out;
  // Unlike scan_scope, this goes into nested functions and lambdas, so `k` and `p` are collected.
  // The tuple parameter counts under its positional name `_ov_arg0`, without `a` and `b`, and `x`
  // is absent because only the body is passed.
  lowering::collect_binders(first_let(m).body, out);
  std::vector<std::string> got(out.begin(), out.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"_", "_ov_arg0", "g", "h", "i", "j", "k", "p", "s", "u",
                                           "v"}));
}

// ---- Through the whole pipeline ----

TEST(BindingsLowered, FunctionsWithUnpackedParameters) {
  // Temporaries for a tuple parameter are built on the parameter's own name: `_ov_arg0_0` is its
  // element 0, unpacked at the top of the body before anything uses `a` or `b`.
  auto out = lower_source("let f ((a, b), c) k = a + b + c + k\nlet g _ _ = 1\nlet h len = len\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->python,
            "def f(_ov_arg0, k):\n"
            "    _ov_arg0_0, c = _ov_arg0\n"
            "    a, b = _ov_arg0_0\n"
            "    return a + b + c + k\n"
            "def g(_, _ov_arg1):\n"
            "    return 1\n"
            "def h(len_):\n"
            "    return len_\n");
}

TEST(BindingsLowered, GlobalAndNonlocalDeclarations) {
  auto out = lower_source(
      "let mut total = 0\n"
      "let mut count = 0\n"
      "let run xs =\n"
      "    let mut n = 0\n"
      "    let step x =\n"
      "        total <- total + x\n"
      "        count <- count + 1\n"
      "        n <- n + 1\n"
      "    step 1\n"
      "    step 2\n"
      "    n\n"
      "print (run [1])\n"
      "print total\n");
  ASSERT_TRUE(out) << out.error();
  // Without these declarations Python would treat the assigned names as locals of `step` and fail
  // on reading them. The names come out sorted, although `total` is assigned before `count`.
  EXPECT_NE(out->python.find("    def step(x):\n"
                             "        global count, total\n"
                             "        nonlocal n\n"),
            std::string::npos)
      << out->python;
  // Two calls of `step` raise `n` to 2 and `total` to 1 + 2 = 3, so both counters are seen to
  // change outside `step`.
  EXPECT_EQ(lowering_tests::run_lowered("let mut total = 0\n"
                                        "let run xs =\n"
                                        "    let mut n = 0\n"
                                        "    let step x =\n"
                                        "        total <- total + x\n"
                                        "        n <- n + 1\n"
                                        "    step 1\n"
                                        "    step 2\n"
                                        "    n\n"
                                        "print (run [1])\n"
                                        "print total\n"),
            "2\n3\n");
}

TEST(BindingsLowered, DestructuringAndPlainBindings) {
  // A binding to `_` must still evaluate its right side, or the 6 would not be printed.
  EXPECT_EQ(lowering_tests::run_lowered("let (a, (b, c)) = (1, (2, 3))\n"
                                        "let _ = print (a + b + c)\n"
                                        "let x = 4\n"
                                        "print x\n"),
            "6\n4\n");
}

TEST(BindingsLowered, RefusedSelfTailCallLeavesOneNote) {
  // The inner `count` rebinds the name used in the tail call, so jumping back to the start of the
  // outer function would not do what the call asks for.
  auto out = lower_source(
      "let count n = async {\n"
      "    let count = fun _ -> Async.sleep 0.0\n"
      "    return! if n == 0 then Async.sleep 0.0 else count (n - 1)\n"
      "}\n");
  ASSERT_TRUE(out) << out.error();
  // This has to be an assertion, as the next check reads the first note.
  ASSERT_EQ(out->notes.size(), 1u) << out->python;
  EXPECT_NE(
      out->notes[0].find("`count` calls itself in tail position but keeps its recursive form"),
      std::string::npos)
      << out->notes[0];
}

TEST(BindingsLowered, SelfTailCallsBecomeLoops) {
  // With 100000 rounds the recursive form would exceed Python's default recursion limit. The sum
  // is 100000 * 100001 / 2 = 5000050000.
  auto out = lower_source(
      "let sum n acc = if n == 0 then acc else sum (n - 1) (acc + n)\n"
      "print (sum 100000 0)\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->python.find("while True:"), std::string::npos) << out->python;
  EXPECT_TRUE(out->notes.empty());
  EXPECT_EQ(
      lowering_tests::run_lowered("let sum n acc = if n == 0 then acc else sum (n - 1) (acc + n)\n"
                                  "print (sum 100000 0)\n"),
      "5000050000\n");
}

}  // namespace
