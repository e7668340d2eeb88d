// The order of a generated module, its classes, and which runtime classes,
// runtime functions and imports it carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_helpers.h"
#include "lowering/lowerer.h"

namespace {

using lowering::Lowerer;
using lowering_tests::lower_source;
using lowering_tests::parse_module;
using lowering_tests::print;
using lowering_tests::run_lowered;

// The classes alone: a module of type declarations lowers no expression.
std::string classes_of(const std::string& source, std::optional<lowering::NameSet> ord) {
  auto m = parse_module(source);
  Lowerer L(m);
  // The argument picks which types get comparison support: an empty set picks none, a set with
  // names picks those types, and nullopt, the project case, picks types that nothing names.
  L.ord_types = std::move(ord);
  auto out = L.lower_module(m.items);
  // EXPECT is used because ASSERT_TRUE needs a void function. A failed lowering is recorded here
  // and the caller then gets an empty string, so read this message before the text mismatch that
  // follows it.
  EXPECT_TRUE(out) << out.error().message;
  return out ? print(std::move(out).value()) : "";
}

TEST(Layout, RecordAndVariantClasses) {
  std::string source =
      "type Point = { x: int, y: float, class: string, tags: List string }\n"
      "type Shape = Circle float | Empty | None\n"
      "opaque type Meters = float\n"
      "extern type Handle\n";
  // The comparison is exact, so order and absence count as much as content. The Python keyword
  // `class` becomes `class_` as a field, while the repr and `_ov_json_keys` keep the source
  // spelling; the constructor `None` is treated the same way through `_ov_json_name`. Constructors
  // without arguments get one shared instance, such as `_Empty`. The opaque `Meters` and the
  // extern `Handle` leave no class behind.
  EXPECT_EQ(classes_of(source, lowering::NameSet{}),
            "from dataclasses import dataclass\n"
            "@dataclass(frozen=True, slots=True, repr=False)\n"
            "class Point:\n"
            "    x: int\n"
            "    y: float\n"
            "    class_: str\n"
            "    tags: list\n"
            "    def __repr__(self):\n"
            "        return f\"Point(x={self.x!r}, y={self.y!r}, class={self.class_!r}, tags={self.tags!r})\"\n"
            "Point._ov_json_keys = {\"class_\": \"class\"}\n"
            "@dataclass(frozen=True, slots=True, repr=False)\n"
            "class Circle:\n"
            "    _0: float\n"
            "    def __repr__(self):\n"
            "        return f\"Circle({self._0!r})\"\n"
            "@dataclass(frozen=True, slots=True, repr=False)\n"
            "class Empty:\n"
            "    def __repr__(self):\n"
            "        return \"Empty\"\n"
            "_Empty = Empty()\n"
            "@dataclass(frozen=True, slots=True, repr=False)\n"
            "class None_:\n"
            "    def __repr__(self):\n"
            "        return \"None\"\n"
            "None_._ov_json_name = \"None\"\n"
            "_None_ = None_()\n");

  // Ordered types: by the checker's set in a single file, all in a project.
  std::string ordered = classes_of(source, lowering::NameSet{"Shape"});
  // With only `Shape` in the set, `order=True` must be absent everywhere: `Point` is not named,
  // and the classes of a sum type are ordered through `total_ordering` instead.
  EXPECT_EQ(ordered.find("order=True"), std::string::npos) << ordered;
  EXPECT_NE(ordered.find("@total_ordering\n@dataclass(frozen=True, slots=True, repr=False)\n"
                         "class Empty:\n"),
            std::string::npos)
      << ordered;
  // `Empty` is the second constructor of `Circle | Empty | None`, so its sort key is its
  // zero-based position 1 with no field values after it.
  EXPECT_NE(ordered.find("return (1,)\n"), std::string::npos) << ordered;
  std::string project = classes_of(source, std::nullopt);
  // A record is a single class, so the dataclass's own field-by-field `order=True` is enough and
  // no `total_ordering` is needed.
  EXPECT_NE(project.find("@dataclass(frozen=True, slots=True, order=True, repr=False)\nclass Point:"),
            std::string::npos)
      << project;
}

// ---- Through the whole pipeline ----

TEST(LayoutLowered, SmallModules) {
  auto bare = lower_source("print (1 + 2)\n");
  ASSERT_TRUE(bare) << bare.error();
  // Equality on the whole text shows that a program using no runtime feature gets no header at
  // all, neither imports nor classes.
  EXPECT_EQ(bare->python, "print(1 + 2)\n");

  // Sum types alone bring no runtime class.
  auto types = lower_source("type Color = Red | Green\nlet c = Red\nprint c\n");
  ASSERT_TRUE(types) << types.error();
  EXPECT_EQ(types->python.find("class Some"), std::string::npos) << types->python;
  EXPECT_EQ(types->python.find("class Ok"), std::string::npos) << types->python;
  // `Red` takes no argument, so one instance is made next to the class, and the binding below
  // refers to `_Red` rather than calling `Red()` again.
  EXPECT_NE(types->python.find("_Red = Red()\n"), std::string::npos) << types->python;
  EXPECT_NE(types->python.find("c = _Red\n"), std::string::npos) << types->python;
}

// `Encode.auto` tells a record from a constructor by its class: a record class
// with a repr of its own carries `_ov_json_keys` (empty when only the class is
// renamed), while one printed by the dataclass's repr, or a recursive type's
// class with its labels, needs no mark.
TEST(LayoutLowered, RecordClassesAreMarkedForTheEncoder) {
  // The record `Circle` shares its name with a constructor of `Shape`, which forces the record's
  // class to become `Circle_`. Its field `_r` starts with an underscore just as positional
  // constructor fields such as `_0` do, so field names alone would not tell the two kinds of class
  // apart.
  auto lowered = lower_source(
      "type Circle = { _r: float }\ntype Shape = Circle float\n"
      "type Link = { _v: int, _next: Option Link }\ntype Plain = { _a: int }\n");
  ASSERT_TRUE(lowered) << lowered.error();
  const std::string& out = lowered->python;
  EXPECT_NE(out.find("class Circle_:\n    _r: float\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Circle_._ov_json_keys = {}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    _ov_labels = (\"_v\", \"_next\")\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Link._ov_json_keys"), std::string::npos) << out;
  EXPECT_EQ(out.find("Plain._ov_json_keys"), std::string::npos) << out;
  // This search cannot hit the record's own mark: in `Circle_._ov_json_keys` an underscore stands
  // between `Circle` and the dot.
  EXPECT_EQ(out.find("Circle._ov_json"), std::string::npos) << out;
}

TEST(LayoutLowered, HeaderOrder) {
  auto out = lower_source(
      "type P = { x: int }\n"
      "let xs = List.map (fun x -> x + 1) [1, 2]\n"
      "let h = List.head xs\n"
      "let s = List.fold (fun a b -> a + b) 0 xs\n"
      "let r = sqrt 2.0\n"
      "print (P { x = s })\n");
  ASSERT_TRUE(out) << out.error();
  const std::string& py = out->python;
  // The marks go from imports through runtime classes, their shared instance and runtime functions
  // to the module's own classes and bindings. The program uses map first, then head, then fold,
  // yet fold is expected first, so the functions are not emitted in order of use.
  std::vector<std::string> marks = {"import math\n", "class Some:",
                                    "_None_ = None_()\n", "def _ov_fold(", "def _ov_map(",
                                    "def _ov_head(",      "class P:",      "xs = "};
  std::size_t at = 0;
  for (const auto& mark : marks) {
    // Each search starts where the previous mark was found, so a mark that occurs only earlier in
    // the text counts as missing.
    std::size_t found = py.find(mark, at);
    EXPECT_NE(found, std::string::npos) << mark << " out of order in:\n" << py;
    // After a miss the position stays at the last mark found, so the remaining marks are still
    // checked from a valid offset.
    if (found != std::string::npos) at = found;
  }
}

TEST(LayoutLowered, WrappedTopLevelBindings) {
  std::string source =
      "let x = 10\n"
      "let total =\n"
      "    match Some 3:\n"
      "        case Some x: x\n"
      "        case None: 0\n"
      "print (total + x)\n";
  auto out = lower_source(source);
  ASSERT_TRUE(out) << out.error();
  // The arm binds `x`, which is also a module-level name. A Python `match` assigns its captures in
  // the enclosing scope, so at module level it would overwrite the outer `x`; inside a function
  // the capture stays local.
  EXPECT_NE(out->python.find("def _ov_fn0():\n"), std::string::npos) << out->python;
  EXPECT_NE(out->python.find("total = _ov_fn0()\n"), std::string::npos) << out->python;
  // The match yields 3 and the outer `x` is still 10, giving 13. Had the capture leaked, the sum
  // would be 3 + 3 = 6.
  EXPECT_EQ(run_lowered(source), "13\n");

  // Without the clash the binding is lowered in place.
  auto plain = lower_source(
      "let total =\n    match Some 3:\n        case Some y: y\n        case None: 0\n");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->python.find("_ov_fn"), std::string::npos) << plain->python;
}

TEST(LayoutLowered, NestedModulesAndActivePatterns) {
  std::string source =
      "module Geo =\n"
      "    let area r = r * r\n"
      "    let (a, b) = (1, 2)\n"
      "    let both = area a + b\n"
      "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
      "let describe n =\n"
      "    match n:\n"
      "        case Even: \"even\"\n"
      "        case Odd: \"odd\"\n"
      "print (Geo.area 3)\n"
      "print Geo.both\n"
      "print (describe 4)\n";
  auto out = lower_source(source);
  ASSERT_TRUE(out) << out.error();
  const std::string& py = out->python;
  // Nested modules are flattened: members become module-level Python names prefixed with `Geo_`,
  // and in a destructuring `let` each bound name gets the prefix separately.
  EXPECT_NE(py.find("def Geo_area(r):\n"), std::string::npos) << py;
  EXPECT_NE(py.find("Geo_a, Geo_b = (1, 2)\n"), std::string::npos) << py;
  EXPECT_NE(py.find("class _Even:"), std::string::npos) << py;
  EXPECT_NE(py.find("def _ap_Even_Odd(n):\n"), std::string::npos) << py;
  // `Geo.area 3` is 9, `Geo.both` is `area 1 + 2`, so 3, and 4 matches `Even`.
  EXPECT_EQ(run_lowered(source), "9\n3\neven\n");
}

TEST(LayoutLowered, ProgramUsingOptionsResultsAndExceptions) {
  std::string source =
      "let safeDiv a b = if b == 0 then None else Some (a / b)\n"
      "let parse s = try String.toInt s\n"
      "print (safeDiv 6 3)\n"
      "print (safeDiv 1 0)\n"
      "print (Option.withDefault 0 (safeDiv 8 2))\n";
  // `/` gives a Python float even for whole results, hence `2.0` and `4.0`. The empty option
  // prints as `None` although its Python class is named `None_`.
  EXPECT_EQ(run_lowered(source), "Some(2.0)\nNone\n4.0\n");
}

TEST(LayoutLowered, ProjectModeExportsExternsAndImportsRuntimeClasses) {
  auto m = parse_module(
      "extern sqrtOf : float -> float = math.sqrt\n"
      "let v = Some (sqrtOf 4.0)\n");
  auto out = lowering::lower_in_project(m, {}, {}, {});
  ASSERT_TRUE(out) << out.error().message;
  // In a project the runtime classes are imported rather than defined, and the three option names
  // come together even though only `Some` is used. The extern is also assigned to a module-level
  // name, which makes it available to importers, while the call inside this module still goes
  // straight to `math.sqrt`.
  EXPECT_EQ(print(std::move(out->stmts)),
            "import math\n"
            "from _orvel_rt import Some, None_, _None_\n"
            "sqrtOf = math.sqrt\n"
            "v = Some(math.sqrt(4.0))\n");
  EXPECT_TRUE(out->uses_runtime);

  // A single file emits nothing for the extern item itself.
  auto single = lower_source("extern sqrtOf : float -> float = math.sqrt\nprint (sqrtOf 4.0)\n");
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->python, "import math\nprint(math.sqrt(4.0))\n");
}

}  // namespace
