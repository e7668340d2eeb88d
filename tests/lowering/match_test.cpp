// Patterns and Python `match` statements: pattern lowering, the two
// irrefutability tests and the sealing of cases, guards, arm scopes with
// their capture renames, and the dispatch between the strategies.
#include <gtest/gtest.h>

#include "lowering/lowerer.h"
#include "match_helpers.h"
#include "python_emitter/print_expr.h"
#include "runtime/print_helpers.h"

namespace {

using match_tests::expect_program;
using match_tests::match_body;
using match_tests::parse_ok;
using match_tests::MatchProgram;
using python_emitter::PyCase;

// The declarations provide the awkward cases on purpose: a constructor and a field whose names are
// Python keywords, and an opaque type whose constructor disappears in lowering. The tests that use
// them parse without type checking, so one match may mix patterns of unrelated types.
const char* kDecls =
    "type Shape = Circle int | Square int | Pair int int | Dot | True\n"
    "type R = { a: int, b: int, class: int }\n"
    "opaque type Meters = int\n";

// One row: the arm patterns of `let m o = match o: ...`, each arm's body `0`.
std::string match_source(const std::vector<std::string>& patterns) {
  // For the single pattern `x` this gives the declarations followed by `let m o =`, `match o:` and
  // `case x: 0`. A guard can be passed as part of the pattern string, as in `_ if o == o`, because
  // the text is inserted unchanged before the colon.
  std::string source = std::string(kDecls) + "let m o =\n  match o:\n";
  for (const std::string& p : patterns) source += "    case " + p + ": 0\n";
  return source;
}

TEST(Patterns, LoweredPatterns) {
  struct Row {
    std::string pattern;
    std::string python;
  };
  // Names are the delicate part: the binder `len` becomes `len_` so that it does not hide the
  // Python builtin, and the literal `true` becomes `True` while the constructor `True` becomes the
  // class pattern `True_()`. Constructors without arguments need the parentheses, since a bare
  // name in a Python pattern would capture anything. Record fields are matched by keyword in
  // source order, so `R { b = y, a = x }` does not depend on the declared order. `Meters m`
  // shrinks to its argument.
  const std::vector<Row> rows = {
      {"_", "_"},
      {"x", "x"},
      {"len", "len_"},
      {"3", "3"},
      {"-1", "-1"},
      {"\"a\\\"b\"", "\"a\\\"b\""},
      {"true", "True"},
      {"Circle r", "Circle(r)"},
      {"Pair a _", "Pair(a, _)"},
      {"Dot", "Dot()"},
      {"True", "True_()"},
      {"None", "None_()"},
      {"Some (Ok v)", "Some(Ok(v))"},
      {"Meters m", "m"},
      {"R { b = y, a = x }", "R(b=y, a=x)"},
      {"R { class = 1 }", "R(class_=1)"},
      {"(a, (b, 2))", "(a, (b, 2))"},
      {"[first, *_]", "[first, *_]"},
      {"[]", "[]"},
      {"[*rest]", "[*rest]"},
      {"[a, *mid, z]", "[a, *mid, z]"},
      {"Circle 1 | Square 2", "Circle(1) | Square(2)"},
      // Python refuses alternatives after one that always matches.
      {"Circle 1 | _ | Dot", "Circle(1) | _"},
      {"_ | Dot", "_"},
      {"(a, 1 | _ | 2)", "(a, 1 | _)"},
      {"Circle r as whole", "Circle(r) as whole"},
      {"Geo.Point x", "Geo.Point(x)"},  // not an imported module: one name
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    auto m = parse_ok(match_source({row.pattern}));
    const auto* match = match_body(m, "m");
    ASSERT_NE(match, nullptr);
    // A new Lowerer for each row keeps renames and other state from one pattern out of the next.
    lowering::Lowerer L(m);
    EXPECT_EQ(python_emitter::pattern(L.lower_pattern(match->arms[0].pattern)), row.python);
  }
}

TEST(Patterns, RuntimeClassFlagsAndImportedConstructors) {
  auto m = parse_ok(match_source({"Some x", "Error e", "Shapes.Circle r", "Other.Circle r"}));
  const auto* match = match_body(m, "m");
  ASSERT_NE(match, nullptr);
  lowering::Lowerer L(m);
  // The import is entered by hand after construction, because the parsed source has no import of
  // its own. It is what separates `Shapes.Circle` from `Other.Circle` in the last checks.
  L.imported_modules.insert("Shapes");
  // The printed text is dropped here; the pattern is lowered for its effect on the flags. They
  // accumulate on the Lowerer, so `uses_result` has to be seen false before the `Error` pattern is
  // lowered.
  python_emitter::pattern(L.lower_pattern(match->arms[0].pattern));
  EXPECT_TRUE(L.uses_option);
  EXPECT_FALSE(L.uses_result);
  python_emitter::pattern(L.lower_pattern(match->arms[1].pattern));
  EXPECT_TRUE(L.uses_result);
  // For an imported module the prefix becomes the Python module name `shapes`, and lowering the
  // pattern also records the import. An unknown prefix is kept as written and no import is
  // expected for it.
  EXPECT_EQ(python_emitter::pattern(L.lower_pattern(match->arms[2].pattern)), "shapes.Circle(r)");
  EXPECT_EQ(L.imports.count("shapes"), 1u);
  EXPECT_EQ(python_emitter::pattern(L.lower_pattern(match->arms[3].pattern)), "Other.Circle(r)");
}

TEST(Patterns, Irrefutability) {
  struct Row {
    std::string pattern;
    bool source;  // is_irrefutable
    bool python;  // py_irrefutable of the lowered pattern
  };
  // The two columns answer different questions. The source test asks whether a well-typed value
  // can fail to match, so `(a, _)` and `[*rest]` pass. The Python test asks whether Python itself
  // regards the pattern as a catch-all, and it does so only for wildcards, captures and forms
  // built on them, never for a sequence or class pattern. `Meters m` differs the other way: the
  // source sees a constructor, but the lowered pattern is the bare capture `m`.
  const std::vector<Row> rows = {
      {"_", true, true},
      {"x", true, true},
      {"(a, _)", true, false},
      {"(a, 1)", false, false},
      {"R { a = x, b = _ }", true, false},
      {"R { a = 1 }", false, false},
      {"[*rest]", true, false},
      {"[*_]", true, false},
      {"[x, *rest]", false, false},
      {"[]", false, false},
      {"Circle 1 | _", true, true},
      {"Circle r | Square r", false, false},
      {"x as y", true, true},
      {"Circle r as y", false, false},
      {"Meters m", false, true},  // the erased constructor lowers to its argument
      {"3", false, false},
      {"Dot", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    auto m = parse_ok(match_source({row.pattern}));
    const auto* match = match_body(m, "m");
    ASSERT_NE(match, nullptr);
    lowering::Lowerer L(m);
    EXPECT_EQ(lowering::is_irrefutable(match->arms[0].pattern), row.source);
    EXPECT_EQ(lowering::py_irrefutable(L.lower_pattern(match->arms[0].pattern)), row.python);
  }
}

TEST(Patterns, SealingCases) {
  struct Row {
    std::vector<std::string> arms;  // "p" or "p if g"
    std::size_t kept;               // source cases left after sealing
    bool raise;                     // a `case _:` raise was appended
  };
  // Both irrefutability tests matter here. Python rejects a case after an unguarded catch-all, so
  // everything after `x` is dropped and three arms become one. `[*rest]` also covers every list,
  // but Python allows cases after it, so `[]` stays and merely no raise is added. A guard may
  // fail, so `_ if o == o` neither drops the arms after it nor removes the need for a raise when
  // it comes last.
  const std::vector<Row> rows = {
      {{"x", "Circle r", "_"}, 1, false},
      {{"_", "Circle r"}, 1, false},
      {{"Circle r", "_ if o == o", "y"}, 3, false},
      {{"(a, b)"}, 1, false},
      {{"Circle r", "_ if o == o"}, 2, true},
      {{"Circle r", "Square s"}, 2, true},
      {{"[*rest]", "[]"}, 2, false},
      {{"Circle r", "x as y", "Dot"}, 2, false},
      {{"R { a = x }", "Dot"}, 2, false},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const auto& a : row.arms) trace += a + "; ";
    SCOPED_TRACE(trace);
    auto m = parse_ok(match_source(row.arms));
    const auto* match = match_body(m, "m");
    ASSERT_NE(match, nullptr);
    lowering::Lowerer L(m);
    std::vector<PyCase> cases;
    for (const auto& arm : match->arms) {
      PyCase c;
      c.pattern = L.lower_pattern(arm.pattern);
      // The guard's content is replaced by a constant, which is enough because the expected
      // results depend on a guard being present and not on its value: even `True` must not make
      // the case count as a catch-all.
      if (arm.guard) c.guard = python_emitter::PyExpr::Bool{true};
      cases.push_back(std::move(c));
    }
    // The source arms and the lowered cases are passed side by side, so they must be in the same
    // order with one case per arm. The cases vector is changed in place: trailing cases may be cut
    // and a raising one appended.
    lowering::seal_cases(match->arms, cases);
    ASSERT_EQ(cases.size(), row.kept + (row.raise ? 1 : 0));
    if (row.raise) {
      const PyCase& last = cases.back();
      // The added case must be an unguarded wildcard with the raise as its whole body, otherwise a
      // value that no arm matches would fall through the Python `match` silently.
      EXPECT_TRUE(std::holds_alternative<python_emitter::PyPattern::Wildcard>(last.pattern.node));
      EXPECT_FALSE(last.guard.has_value());
      ASSERT_EQ(last.body.size(), 1u);
      const auto* raise = std::get_if<python_emitter::PyStmt::RaiseRuntimeError>(&last.body[0].node);
      ASSERT_NE(raise, nullptr);
      EXPECT_EQ(raise->message, "non-exhaustive match");
    }
  }
}

// An arm binder that a closure of the same scope would see changed gets a
// fresh name for the arm only; the enclosing rename is back afterwards.
TEST(ArmScopes, FreshNamesAreScopedToTheArm) {
  auto m = parse_ok(
      "let f o =\n"
      "    let v = 1\n"
      "    let g = fun _ -> v\n"
      "    match o:\n"
      "        case Some v: v\n"
      "        case None: g 0\n");
  const auto* f = match_tests::find_let(m, "f");
  ASSERT_NE(f, nullptr);
  const auto& block = std::get<parser::ast::ExprKind::Block>(f->body.kind);
  // The match is the last statement of the function's block. Both this and the line above use
  // std::get, which throws if the parsed shape changes, so edits to the source text must keep that
  // layout.
  const auto& match = std::get<parser::ast::ExprKind::Match>(std::get<parser::ast::Expr>(block.stmts.back()).kind);
  lowering::Lowerer L(m);
  // The frame describes the function body, including the closure `g` that captures `v`. It has to
  // be in place before an arm is entered, since the choice of a fresh name depends on such
  // captures.
  L.frames.push_back(lowering::captures::Frame::of_body(f->params, f->body));
  // The rename and the arity are seeded with values the source would not produce, so that the
  // checks after the arm can tell a real restore from a default.
  L.renames["v"] = "outer_v";
  L.local_arities["v"] = 3;
  lowering::ArmScope scope = L.enter_arm(match.arms, 0, {"o", "v", "g"});
  EXPECT_EQ(scope.locals, (lowering::Locals{"o", "v", "g"}));
  EXPECT_EQ(scope.renamed, std::vector<std::string>{"v"});
  // Python closures read a variable when they run, so assigning the arm's value to `v` would
  // change what `g` returns. The arm therefore binds `_v` instead.
  EXPECT_EQ(L.renames.at("v"), "_v");
  // The outer arity of 3 must not apply to the arm's own `v`, which is a different value, so the
  // entry is hidden until the arm is left.
  EXPECT_EQ(L.local_arities.count("v"), 0u);
  EXPECT_EQ(L.frames.back().claimed.count("_v"), 1u);
  // The rename takes effect through the Lowerer's state, so the pattern has to be lowered between
  // entering and leaving the arm.
  EXPECT_EQ(python_emitter::pattern(L.lower_pattern(match.arms[0].pattern)), "Some(_v)");
  L.exit_arm(std::move(scope));
  EXPECT_EQ(L.renames.at("v"), "outer_v");
  EXPECT_EQ(L.local_arities.at("v"), 3u);
  // The claimed name stays claimed: a second arm scope picks the next one.
  lowering::ArmScope again = L.enter_arm(match.arms, 0, {});
  // `_v` is taken although its arm is closed, because both arms share one Python function and a
  // reused name could be seen by a closure made in the earlier arm.
  EXPECT_EQ(L.renames.at("v"), "_v2");
  L.exit_arm(std::move(again));

  // The `None` arm binds nothing and renames nothing.
  lowering::ArmScope none = L.enter_arm(match.arms, 1, {"o"});
  EXPECT_TRUE(none.renamed.empty());
  EXPECT_EQ(none.locals, (lowering::Locals{"o"}));
  L.exit_arm(std::move(none));
}

TEST(MatchPrograms, PythonMatch) {
  // Fragments are looked up in the 3.12 text only, while the output must hold under both versions.
  // Two details are easy to lose when editing. The tuple fragment runs on to `print(` to show that
  // no raising case follows `(n, _)`. In the last program the arm adds its own 1 to the closure's
  // 10, giving 11; if the arm reused `v`, the closure would see 1 and the result would be 2.
  const std::vector<MatchProgram> programs = {
      {"constructors in tail position",
       "type Shape = Circle int | Square int\n"
       "let size shape =\n"
       "    match shape:\n"
       "        case Circle r: r\n"
       "        case Square s: s\n"
       "print (size (Circle 3))\n"
       "print (size (Square 4))\n",
       {"    match shape:\n"
        "        case Circle(r):\n"
        "            return r\n"
        "        case Square(s):\n"
        "            return s\n"
        "        case _:\n"
        "            raise RuntimeError(\"non-exhaustive match\")\n"},
       "3\n4\n"},
      {"value position with a result temporary",
       "type Shape = Circle int | Square int\n"
       "let area shape =\n"
       "    let a =\n"
       "        match shape:\n"
       "            case Circle r: 3 * r * r\n"
       "            case Square s: s * s\n"
       "    a + 1\n"
       "print (area (Circle 1))\n"
       "print (area (Square 3))\n",
       {"    match shape:\n"
        "        case Circle(r):\n"
        "            _ov_t0 = 3 * r * r\n"
        "        case Square(s):\n"
        "            _ov_t0 = s * s\n"
        "        case _:\n"
        "            raise RuntimeError(\"non-exhaustive match\")\n"},
       "4\n10\n"},
      {"records, lists, tuples and literals",
       "type R = { a: int, b: int }\n"
       "let f r = match r:\n"
       "    case R { b = 0, a = x }: x\n"
       "    case R { a = x, b = y }: x * y\n"
       "let g xs = match xs:\n"
       "    case []: \"empty\"\n"
       "    case [x]: f\"one {x}\"\n"
       "    case [first, *rest]: f\"{first} and {List.len rest} more\"\n"
       "let h p = match p:\n"
       "    case (0, \"a\"): 1\n"
       "    case (n, _): n\n"
       "print (f (R { a = 5, b = 0 }))\n"
       "print (f (R { a = 5, b = 2 }))\n"
       "print (g [])\n"
       "print (g [1])\n"
       "print (g [1, 2, 3])\n"
       "print (h (0, \"a\"))\n"
       "print (h (4, \"b\"))\n",
       {"        case R(b=0, a=x):\n",
        "        case [first, *rest]:\n",
        "        case (0, \"a\"):\n"
        "            return 1\n"
        "        case (n, _):\n"
        "            return n\n"
        "print("},  // a tuple arm that covers keeps the raise away
       "5\n10\nempty\none 1\n1 and 2 more\n1\n4\n"},
      {"an unguarded catch-all first drops the later cases",
       "let f n =\n"
       "    match n:\n"
       "        case x: x + 1\n"
       "print (f 1)\n",
       {"    match n:\n"
        "        case x:\n"
        "            return x + 1\n"},
       "2\n"},
      {"an alternative that always matches ends the or-pattern",
       "type Shape = Circle int | Square int\n"
       "let f s =\n"
       "    match s:\n"
       "        case Square 0: 0\n"
       "        case _ | Circle 1: 1\n"
       "print (f (Square 0))\n"
       "print (f (Circle 5))\n",
       {"        case Square(0):\n"
        "            return 0\n"
        "        case _:\n"
        "            return 1\n"},
       "0\n1\n"},
      {"a guard and an or-pattern",
       "let f n =\n"
       "    match n:\n"
       "        case 1 | 2: \"small\"\n"
       "        case k if k < 0: \"negative\"\n"
       "        case _: \"other\"\n"
       "print (f 2)\n"
       "print (f (-4))\n"
       "print (f 9)\n",
       {"        case 1 | 2:\n", "        case k if k < 0:\n"},
       "small\nnegative\nother\n"},
      {"an arm binder captured by a closure gets a fresh name",
       "let f o =\n"
       "    let v = 10\n"
       "    let g = fun _ -> v\n"
       "    match o:\n"
       "        case Some v: v + g 0\n"
       "        case None: g 0\n"
       "print (f (Some 1))\n"
       "print (f None)\n",
       {"        _v = o._0\n"
        "        return _v + g(0)\n"},
       "11\n10\n"},
  };
  // An ASSERT that fails in expect_program returns from that helper alone, so the remaining
  // programs still run, each reported under its own name.
  for (const MatchProgram& p : programs) expect_program(p);
}

// A guard whose lowering needs statements runs them in a function defined
// ahead of the test, in every match form that has guards.
TEST(MatchGuards, GuardsNeedingStatementsRunInAFunctionOfTheirOwn) {
  // These guards contain a match, a `try` or an assignment, which Python does not accept as a
  // plain guard expression. Falling through matters as much as matching: in the ladder, `Some 0`
  // makes `10 // 0` fail, so the first arm is refused and the second `Some x` gives "some". With
  // active patterns, 6 is even but 6 % 4 is 2, so it passes on through the test for 7 to "other".
  // In the first program the inner match turns away divisor 0 before `k % d` is computed.
  const std::vector<MatchProgram> programs = {
      {"a Python `match` in tail position",
       "let f n =\n"
       "    match n:\n"
       "        case k if (match k % 3: case 0: true case _: false): \"div3\"\n"
       "        case k if List.exists (fun d -> match d: case 0: false case _: k % d == 0) [0, 5]: "
       "\"div5\"\n"
       "        case _: \"other\"\n"
       "print (List.map f [9, 10, 11])\n",
       {"    def _ov_fn", "        case k if _ov_fn"},
       "['div3', 'div5', 'other']\n"},
      {"a Python `match` in value position and at module level",
       "let v p =\n"
       "    let label =\n"
       "        match p:\n"
       "            case (a, b) if (match a: case 0: b > 0 case _: false): \"zero-pos\"\n"
       "            case _: \"other\"\n"
       "    String.concat label \"!\"\n"
       "print (v (0, 1), v (0, -1))\n"
       "match 6:\n"
       "    case k if (match k % 2: case 0: true case _: false): print \"even\"\n"
       "    case _: print \"odd\"\n",
       {},
       "('zero-pos!', 'other!')\neven\n"},
      {"a ladder over options and results",
       "let f o =\n"
       "    match o:\n"
       "        case Some x if (try 10 // x) == Ok 5: \"two\"\n"
       "        case Some x: \"some\"\n"
       "        case None: \"none\"\n"
       "print (f (Some 2), f (Some 0), f None)\n",
       {"    if isinstance(o, Some):\n"},
       "('two', 'some', 'none')\n"},
      {"a match with active patterns",
       "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
       "let f n =\n"
       "    match n:\n"
       "        case 1: \"one\"\n"
       "        case Even if (match n % 4: case 0: true case _: false): \"mult4\"\n"
       "        case k if (match k: case 7: true case _: false): \"seven\"\n"
       "        case _: \"other\"\n"
       "print (f 1, f 8, f 7, f 6)\n",
       {},
       "('one', 'mult4', 'seven', 'other')\n"},
      {"a guard that assigns a variable of the enclosing function",
       "let run xs =\n"
       "    let mut seen = 0\n"
       "    let classify n =\n"
       "        match n:\n"
       "            case k if List.iter (fun x -> seen <- seen + x) [k] == () and seen > 3: \"over\"\n"
       "            case _: \"under\"\n"
       "    (List.map classify xs, seen)\n"
       "print (run [1, 2, 3])\n",
       {"nonlocal seen"},
       "(['under', 'under', 'over'], 6)\n"},
      {"a guard inside a guard, a fold step and a `seq` block",
       "let f n =\n"
       "    match n:\n"
       "        case k if (match k:\n"
       "                     case j if (match j % 2: case 0: true case _: false): true\n"
       "                     case _: false): \"even\"\n"
       "        case _: \"odd\"\n"
       "print (f 4, f 5)\n"
       "let kept = List.fold (fun acc x -> match x: case k if (match k: case 0: true case _: false): "
       "acc case _: List.concat acc [x]) [] [0, 1, 0, 2]\n"
       "print kept\n"
       "let s xs = seq { for x in xs: yield (match x: case k if (match k: case 0: true case _: false): "
       "\"z\" case _: \"nz\") }\n"
       "print (Seq.toList (s [0, 1]))\n",
       {},
       "('even', 'odd')\n[1, 2]\n['z', 'nz']\n"},
  };
  // The assigning guard shows why `nonlocal` is needed: for 1, 2 and 3 `seen` becomes 1, 3 and 6,
  // so only the last passes `seen > 3`, and the tuple then reads 6 from the enclosing function. An
  // empty fragment list means that a program is judged by its output alone.
  for (const MatchProgram& p : programs) expect_program(p);
}

}  // namespace
