// Resolution of written types and units against a module's tables, and the
// numbering of implicit type parameters and effect variables.

#include <gtest/gtest.h>

#include <limits>

#include "ast_build.h"
#include "types/resolve.h"
#include "types/show.h"

namespace types {
namespace {

using namespace types::testing;

// Turns hand-built type expressions and unit factors into checker types and compares the printed
// form or the error message. The resolve calls take each table as an argument: parameter ids,
// constructor arities and effect variable ids. The last test covers the collectors that number
// such names in order of first appearance. This one span goes into the resolve calls and must come
// back in each error.
const lexer::token::Span kResolveSpan{11, 17};

// The value is the number of arguments a constructor must get. Keys are full paths, so M.Box is
// found and N.Box is not. Built-in names such as int and string resolve without an entry.
const std::unordered_map<std::string, std::size_t> kArities = {
    {"List", 1}, {"Map", 2}, {"Option", 1}, {"Exception", 0}, {"M.Box", 1}};

TEST(TypesResolve, ResolvesWrittenTypes) {
  struct Case {
    ast::TypeExpr texpr;
    std::unordered_map<std::string, uint32_t> effects;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({tf(tn("a"), tn("List", tn("b"))), {}, "'a -> List 'b"});
  cases.push_back({tn("Map", tn("string"), tn("List", tt(tn("int"), tn("float")))),
                   {},
                   "Map string (List (int, float))"});
  // A repeated label is stored once; the next case shows that labels print in a fixed order, not
  // as written.
  cases.push_back({tf(tn("a"), tn("b"), {"io", "io"}), {}, "'a ->{io} 'b"});
  cases.push_back({tf(tn("unit"), tn("bool"), {"async", "io"}), {}, "unit ->{io, async} bool"});
  cases.push_back({tn("M.Box", tn("Exception")), {}, "Box Exception"});
  // The effect map makes e legal here. Effect variables are not printed, so the arrow looks plain
  // and the row itself is compared further down.
  cases.push_back({tf(tn("a"), tn("b"), {"e"}), {{"e", 3}}, "'a -> 'b"});
  for (const Case& c : cases) {
    auto r = resolve(c.texpr, {{"a", 0}, {"b", 1}}, kArities, kResolveSpan, c.effects);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(show(*r), c.expected);
  }

  // The labels and effect variables become the arrow's row; a qualified name
  // becomes a Con named after its last segment.
  auto fx = resolve(tf(tn("a"), tn("b"), {"e", "io"}), {{"a", 0}, {"b", 1}}, kArities,
                    kResolveSpan, {{"e", 3}});
  ASSERT_TRUE(fx.ok());
  EXPECT_EQ(fx->as<Ty::Fun>()->effect, (Effect{{EffLabel::Io}, {3}}));
  auto boxed = resolve(tn("M.Box", tn("int")), {}, kArities, kResolveSpan, {});
  ASSERT_TRUE(boxed.ok());
  EXPECT_EQ(boxed->as<Ty::Con>()->name, "Box");
}

TEST(TypesResolve, ReportsTheFirstErrorAtTheGivenSpan) {
  struct Case {
    ast::TypeExpr texpr;
    std::string message;
  };
  const std::string effect_msg =
      "unknown effect label `e` (known labels: `io`, `async`; an effect variable is only allowed "
      "in an `extern` signature)";
  std::vector<Case> cases;
  cases.push_back({tn("List"), "type `List` expects 1 argument(s), found 0"});
  cases.push_back({tn("Map", tn("int")), "type `Map` expects 2 argument(s), found 1"});
  cases.push_back({tn("int", tn("bool")), "type `int` does not take arguments"});
  cases.push_back({tn("a", tn("bool")), "type `a` does not take arguments"});
  cases.push_back({tn("Foo"), "unknown type `Foo`"});
  cases.push_back({tn("N.Box", tn("int")), "unknown type `N.Box`"});
  // A lower-case name missing from the parameter map is an error, not a new parameter; numbering
  // new ones is the work of collect_type_vars.
  cases.push_back({tn("c"), "unknown type `c`"});
  cases.push_back({tf(tn("a"), tn("b"), {"e"}), effect_msg});
  // Effect labels come before the parameter, the parameter before the result.
  cases.push_back({tf(tn("Foo"), tn("b"), {"e"}), effect_msg});
  cases.push_back({tf(tn("Foo"), tn("Bar")), "unknown type `Foo`"});
  cases.push_back({tt(tn("int"), tn("Bar"), tn("Foo")), "unknown type `Bar`"});
  for (const Case& c : cases) {
    auto r = resolve(c.texpr, {{"a", 0}, {"b", 1}}, kArities, kResolveSpan, {});
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().span, kResolveSpan);
  }
}

TEST(TypesResolve, ResolvesUnitsAgainstMeasuresAndAliases) {
  Decls d;
  d.measures = {"kg", "m", "s", "N"};
  Unit newton;
  newton.insert(Atom::base("kg"), 1);
  newton.insert(Atom::base("m"), 1);
  newton.insert(Atom::base("s"), -2);
  d.measure_aliases["N"] = newton;
  // Big is known only as an alias, not as a measure. With its exponent of 2^16, the power 2^14
  // gives 2^30, which fits in int32_t, while 2^15 gives 2^31, one past the maximum.
  d.measure_aliases["Big"] = Unit::base("m", 1 << 16);

  struct Case {
    std::vector<std::pair<std::string, int32_t>> factors;
    std::string expected;  // show of float with the unit, or the error message
  };
  // N^2 m^-1 expands to kg^2 m^2 s^-4 times m^-1, hence kg^2 m/s^4. Powers of a repeated measure
  // add up, and a zero power drops out, though its name must still exist. Big to the power -2^15
  // gives exactly the int32_t minimum, so the further m^-1 overflows.
  const std::vector<Case> cases = {
      {{{"N", 2}, {"m", -1}}, "float<kg^2 m/s^4>"},
      {{{"m", 0}}, "float"},
      {{{"N", 0}, {"s", 1}}, "float<s>"},
      {{{"m", 1}, {"s", -1}, {"s", 1}}, "float<m>"},
      {{{"zz", 0}}, "unknown measure `zz`"},
      {{{"m", 1}, {"zz", 1}, {"yy", 1}}, "unknown measure `zz`"},
      {{{"Big", 1 << 14}}, "float<m^1073741824>"},
      {{{"m", std::numeric_limits<int32_t>::max()}}, "float<m^2147483647>"},
      {{{"Big", 1 << 15}}, kUnitOverflowMessage},
      {{{"m", std::numeric_limits<int32_t>::max()}, {"m", 1}}, kUnitOverflowMessage},
      {{{"Big", -(1 << 15)}, {"m", -1}}, kUnitOverflowMessage},
  };
  for (const Case& c : cases) {
    auto r = resolve_unit_against(c.factors, d, kResolveSpan);
    std::string got = r.ok() ? show(float_ty(*r)) : r.error().message;
    EXPECT_EQ(got, c.expected);
    if (!r.ok()) {
      EXPECT_EQ(r.error().span, kResolveSpan);
    }
  }
}

TEST(TypesResolve, CollectsImplicitParametersAndEffectVariables) {
  std::unordered_map<std::string, uint32_t> vars;
  collect_type_vars(tf(tn("a"), tf(tn("List", tn("b")), tn("a"))), vars);
  EXPECT_EQ(vars, (std::unordered_map<std::string, uint32_t>{{"a", 0}, {"b", 1}}));

  std::unordered_map<std::string, uint32_t> map_vars;
  // Built-in names and names with an upper-case first letter, accented or not, get no number, so
  // the accented lower-case name takes 2.
  collect_type_vars(tt(tn("Map", tn("k"), tn("v")), tn("int"), tn("string"), tn("Foo"),
                       tn("\xc3\xa9t\xc3\xa9"), tn("\xc3\x89t\xc3\xa9")),
                    map_vars);
  EXPECT_EQ(map_vars, (std::unordered_map<std::string, uint32_t>{
                          {"k", 0}, {"v", 1}, {"\xc3\xa9t\xc3\xa9", 2}}));

  // Numbering continues from the map's size; present names keep their number.
  std::unordered_map<std::string, uint32_t> more = {{"x", 0}, {"a", 1}};
  collect_type_vars(tf(tn("a"), tn("z")), more);
  EXPECT_EQ(more.at("z"), 2u);
  EXPECT_EQ(more.at("a"), 1u);

  std::unordered_map<std::string, uint32_t> effs;
  // io is a known label and takes no number, so e gets 0, keeps it when it turns up again, and f
  // gets 1.
  collect_effect_vars(tf(tn("a"), tf(tn("b"), tn("c"), {"e", "f"}), {"io", "e"}), effs);
  EXPECT_EQ(effs, (std::unordered_map<std::string, uint32_t>{{"e", 0}, {"f", 1}}));
  std::unordered_map<std::string, uint32_t> nested;
  // The walk goes into constructor arguments. Big is skipped without an error, as is the known
  // label async.
  collect_effect_vars(tn("List", tf(tn("a"), tn("b"), {"async", "Big", "g"})), nested);
  EXPECT_EQ(nested, (std::unordered_map<std::string, uint32_t>{{"g", 0}}));
}

}  // namespace
}  // namespace types
