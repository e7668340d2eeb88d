// The printed form of types is a contract: hover texts, messages and the
// pipeline's float-span rule read it.

#include <gtest/gtest.h>

#include <limits>

#include "types/show.h"
#include "types/ty.h"
#include "units_support.h"
#include "doubled_types.h"

namespace types {
namespace {

using types::testing::m;
using types::testing::s;
using types::testing::units;

// Prints hand-built types and compares the complete text, from single names up to nested types too
// long to print whole. The expected strings fix the brackets, the order of effects and units and
// the letters given to variables. Letters for type variables depend on first appearance within one
// call, not on the id. The last test sets show, which cuts at kShowLimit, against show_in_full,
// which does not.
const Atom kg = Atom::base("kg");

TEST(TypesShow, PrintsEachShape) {
  struct Case {
    Ty ty;
    std::string expected;
  };
  const Ty i = int_ty();
  // Arrows group to the right, so a function on the left is bracketed and one on the right is not.
  // A constructor with arguments is bracketed as a parameter or as another's argument, but not
  // inside a tuple. Effect variables are left out, so a row holding nothing else prints a plain
  // arrow. Units with negative exponents all follow one slash: in m/kg s both kg and s are below
  // it. The int32_t minimum prints as 2147483648, which int32_t cannot hold, so the exponent
  // cannot simply be negated in its own type.
  const std::vector<Case> cases = {
      {i, "int"},
      {float_ty(), "float"},
      {bool_ty(), "bool"},
      {str_ty(), "string"},
      {unit_ty(), "unit"},
      {fun(fun(i, i), fun(i, i)), "(int -> int) -> int -> int"},
      {fun(i, fun(i, i)), "int -> int -> int"},
      {fun(str_ty(), unit_ty(), Effect::io()), "string ->{io} unit"},
      {fun(unit_ty(), unit_ty(), Effect{{EffLabel::Async, EffLabel::Io}, {}}),
       "unit ->{io, async} unit"},
      {fun(unit_ty(), unit_ty(), Effect::var(9)), "unit -> unit"},
      {fun(unit_ty(), unit_ty(), Effect{{EffLabel::Async}, {9}}), "unit ->{async} unit"},
      {fun(i, fun(i, i, Effect::io())), "int -> int ->{io} int"},
      {con("List", {fun(i, i)}), "List (int -> int)"},
      {con("List", {fun(i, unit_ty(), Effect::io())}), "List (int ->{io} unit)"},
      {con("Option", {con("List", {var(9)})}), "Option (List 'a)"},
      {con("Map", {str_ty(), con("List", {i})}), "Map string (List int)"},
      {fun(con("List", {i}), i), "(List int) -> int"},
      {fun(con("Result", {i, str_ty()}), unit_ty()), "(Result int string) -> unit"},
      {fun(con("Exception"), con("Scope")), "Exception -> Scope"},
      {con("Option", {con("Exception")}), "Option Exception"},
      {tuple({fun(i, i), bool_ty()}), "(int -> int, bool)"},
      {tuple({con("List", {i}), tuple({i, i})}), "(List int, (int, int))"},
      {fun(tuple({i, i}), i), "(int, int) -> int"},
      {fun(i, tuple({i, i})), "int -> (int, int)"},
      {num(12, Unit::base("m")), "int<m>"},
      {num(12, {}), "int"},
      {float_ty(Unit::base("m", -1)), "float<1/m>"},
      {float_ty(units({{m, 1}, {s, -2}})), "float<m/s^2>"},
      {int_ty(units({{kg, 1}, {m, 1}})), "int<kg m>"},
      {float_ty(Unit::base("m", 2)), "float<m^2>"},
      {float_ty(units({{kg, 1}, {m, 1}, {s, -2}})), "float<kg m/s^2>"},
      {float_ty(units({{m, 1}, {kg, -1}, {s, -1}})), "float<m/kg s>"},
      {float_ty(Unit::var(40)), "float<'a>"},
      {float_ty(units({{m, 1}, {Atom::var(40), 1}})), "float<m 'a>"},
      {float_ty(Unit::base("m", std::numeric_limits<int32_t>::min())), "float<1/m^2147483648>"},
      // Base measures by the bytes of their names, then unit variables by id.
      {int_ty(units(
           {{Atom::var(8), 1}, {Atom::base("mm"), 1}, {Atom::var(3), 1}, {m, 1}, {kg, 1}})),
       "int<kg m mm 'a 'b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.ty), c.expected) << debug(c.ty);
}

TEST(TypesShow, NamesVariablesByFirstAppearance) {
  struct Case {
    Ty ty;
    std::string expected;
  };
  // The first two cases swap the ids and print alike. In the last, unit variable 3 and type
  // variable 7 are both 'a, and unit variable 5 is 'b.
  const std::vector<Case> cases = {
      {fun(var(9), var(3)), "'a -> 'b"},
      {fun(var(3), var(9)), "'a -> 'b"},
      {fun(var(4), fun(var(8), var(4))), "'a -> 'b -> 'a"},
      {con("Result", {var(20), var(10)}), "Result 'a 'b"},
      // Type and unit variables count separately.
      {fun(var(7), float_ty(Unit::var(3))), "'a -> float<'a>"},
      {fun(float_ty(Unit::var(3)), fun(var(7), float_ty(Unit::var(5)))),
       "float<'a> -> 'a -> float<'b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.ty), c.expected) << debug(c.ty);
}

TEST(TypesShow, NamesPastTheAlphabetWithANumber) {
  std::vector<Ty> items;
  // 53 variables are two full alphabets and one more. The number is the index divided by 26, left
  // out when zero: 51 gives 'z1 and 52 gives 'a2.
  for (uint32_t i = 0; i < 53; ++i) items.push_back(var(100 + i));
  std::string text = show(tuple(items));
  EXPECT_EQ(text.substr(0, 8), "('a, 'b,");
  EXPECT_NE(text.find(", 'z, 'a1, 'b1,"), std::string::npos) << text;
  EXPECT_NE(text.find(", 'z1, 'a2)"), std::string::npos) << text;
  EXPECT_EQ(var_name(0), "'a");
  EXPECT_EQ(var_name(25), "'z");
  EXPECT_EQ(var_name(26), "'a1");
  EXPECT_EQ(var_name(27), "'b1");
  EXPECT_EQ(var_name(52), "'a2");
}

TEST(TypesShow, EachCallNamesAfresh) {
  // Variable 77 is 'b beside another variable and 'a alone, so texts from separate calls may name
  // one variable differently; show_pair names both sides together.
  Ty shared = var(77);
  EXPECT_EQ(show(fun(var(5), shared)), "'a -> 'b");
  EXPECT_EQ(show(shared), "'a");
}

using testing::doubled;

TEST(TypesShow, CutsLongTextsAfterTheLimit) {
  // Each round turns length n into 2n + 4, so 16 rounds take the text from 3 bytes to 458748.
  std::string whole = "int";
  for (int i = 0; i < 16; ++i) whole = "(" + whole + ", " + whole + ")";
  const std::string cut = whole.substr(0, kShowLimit) + "\u2026";
  struct Case {
    Ty ty;
    std::string expected;
  };
  const std::string e_acute = "\u00e9";  // two bytes
  // A text of exactly kShowLimit bytes stays whole. In the last case the two-byte letter would end
  // one byte past the limit, so it is dropped entirely.
  const std::vector<Case> cases = {
      {doubled(int_ty(), 16), cut},
      {con(std::string(kShowLimit, 'T')), std::string(kShowLimit, 'T')},
      {con(std::string(kShowLimit + 1, 'T')), std::string(kShowLimit, 'T') + "\u2026"},
      // Not inside a character.
      {con(std::string(kShowLimit - 1, 'A') + e_acute),
       std::string(kShowLimit - 1, 'A') + "\u2026"},
  };
  for (const Case& c : cases) {
    const std::string text = show(c.ty);
    EXPECT_EQ(text, c.expected);
    // is_cut_text sees only the text, so its answer is checked against whether the full form
    // really differs.
    EXPECT_EQ(is_cut_text(text), text != show_in_full(c.ty));
  }
  EXPECT_EQ(show_in_full(doubled(int_ty(), 16)), whole);
  // Both sides of a message are cut alike, with one naming of variables.
  auto [left, right] = show_pair(doubled(var(3), 16), fun(var(3), doubled(int_ty(), 16)));
  // The ellipsis comes on top of the limit, so a cut text can be longer than kShowLimit.
  EXPECT_EQ(left.size(), kShowLimit + std::string("\u2026").size());
  EXPECT_TRUE(left.starts_with("(((((((((((((((('a, 'a), ('a, 'a))")) << left;
  EXPECT_TRUE(right.starts_with("'a -> ((((")) << right;
  EXPECT_TRUE(is_cut_text(left) && is_cut_text(right));
}

}  // namespace
}  // namespace types
