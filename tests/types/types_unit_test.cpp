// Unit-of-measure arithmetic and effect rows: cancelling factors, one-level
// substitution, atom order, and the checked exponent arithmetic.

#include <gtest/gtest.h>

#include <limits>

#include "types/effect.h"
#include "types/unit.h"
#include "units_support.h"

namespace types {
namespace {

// Builds small units and effect rows by hand and compares whole results with expected ones. Each
// test makes its own values, so they can run in any order. The unit tests start with a single
// insert, go on to products, powers and substitution, and end at the edges of the 32-bit exponent
// range, which these two limits mark.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

using types::testing::m;
using types::testing::s;
using types::testing::units;

// Adding 0 leaves m^-1 alone, and adding 1 brings the exponent to 0, which must remove the factor
// entirely rather than store m^0. Otherwise a cancelled unit would still list a factor.
TEST(TypesUnit, InsertAddsAndCancels) {
  Unit u = units({{m, -1}});
  EXPECT_TRUE(u.insert(m, 0));
  EXPECT_EQ(u, units({{m, -1}}));
  EXPECT_TRUE(u.insert(m, 1));
  EXPECT_TRUE(u.factors.empty());
  EXPECT_EQ(u, Unit{});
  EXPECT_TRUE(u.insert(s, 3));
  EXPECT_TRUE(u.insert(s, -1));
  EXPECT_EQ(u, units({{s, 2}}));
}

TEST(TypesUnit, Arithmetic) {
  struct Case {
    const char* what;
    Unit got;
    Unit expected;
  };
  const Unit ms = units({{m, 1}, {s, -1}});
  const std::vector<Case> cases = {
      {"mul cancels", Unit::mul(ms, units({{s, 1}})), units({{m, 1}})},
      {"div by itself", Unit::div(ms, ms), Unit{}},
      {"inv", Unit::inv(ms), units({{m, -1}, {s, 1}})},
      {"pow", Unit::pow(ms, -2), units({{m, -2}, {s, 2}})},
      {"mul keeps vars", Unit::mul(Unit::var(7), ms), units({{Atom::var(7), 1}, {m, 1}, {s, -1}})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what << ": " << debug(c.got);
}

TEST(TypesUnit, SubstitutesOneLevel) {
  std::unordered_map<uint32_t, Unit> map = {{7, units({{m, 1}, {s, -1}})},
                                            {8, units({{Atom::var(7), 1}})}};
  // The outer exponent multiplies each exponent of the binding: (m^1 s^-1)^2 gives m^2 s^-2.
  EXPECT_EQ(Unit::subst(units({{Atom::var(7), 2}}), map), units({{m, 2}, {s, -2}}));
  EXPECT_EQ(Unit::subst(units({{Atom::var(9), 2}, {m, 1}}), map),
            units({{Atom::var(9), 2}, {m, 1}}));
  // A binding that mentions a bound variable is used as it is.
  EXPECT_EQ(Unit::subst(units({{Atom::var(8), 3}}), map), units({{Atom::var(7), 3}}));
  EXPECT_EQ(Unit::subst(units({{Atom::var(7), 1}}), {}), units({{Atom::var(7), 1}}));
  // Substituted factors merge with those already present: m s^-1 times m^-1 s leaves nothing.
  EXPECT_EQ(Unit::subst(units({{Atom::var(7), 1}, {m, -1}, {s, 1}}), map), Unit{});
}

// The two bytes of the last base are above ASCII, so it sorts after "mm"; comparing them as signed
// values would put it first. Factors go in out of order, so the expected sequence can only come
// from the container's own ordering.
TEST(TypesUnit, AtomsOrderBasesByBytesThenVariablesById) {
  Unit u = units({{Atom::var(9), 1},
                  {Atom::base("mm"), 1},
                  {Atom::var(2), 1},
                  {m, 1},
                  {Atom::base("kg"), 1},
                  {Atom::base("\xc3\xa9"), 1}});
  std::vector<Atom> order;
  for (const auto& [a, e] : u.factors) order.push_back(a);
  std::vector<Atom> expected = {
      Atom::base("kg"), m, Atom::base("mm"), Atom::base("\xc3\xa9"), Atom::var(2), Atom::var(9)};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(Unit::var_ids(u), (std::vector<uint32_t>{2, 9}));
}

// An exponent that leaves the range sets the overflow flag on the resulting unit, and later
// operations must carry it along. For example, 2^30 * 2 is 2^31, one more than kMax, and negating
// kMin gives that same 2^31.
TEST(TypesUnit, ExponentOverflowPoisonsInsteadOfWrapping) {
  struct Case {
    const char* what;
    Unit got;
  };
  Unit big = units({{m, kMax}});
  Unit wide = units({{m, 1 << 30}});
  Unit low = units({{m, kMin}});
  const std::vector<Case> cases = {
      {"mul", Unit::mul(big, units({{m, 1}}))},
      {"pow", Unit::pow(wide, 2)},
      {"pow negative", Unit::pow(wide, -4)},
      {"inv of the minimum", Unit::inv(low)},
      {"div", Unit::div(low, units({{m, 1}}))},
      {"subst", Unit::subst(units({{Atom::var(3), 4}}), {{3, wide}})},
      {"poison is sticky", Unit::mul(Unit::pow(wide, 2), units({{s, 1}}))},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.got.overflow) << c.what << ": " << debug(c.got);

  Unit u = big;
  // A failing insert reports twice, through its return value and through the flag, so callers that
  // ignore the result, as units() does, can still detect it.
  EXPECT_FALSE(u.insert(m, 1));
  EXPECT_TRUE(u.overflow);
  // In range, including the minimum itself, nothing is poisoned.
  EXPECT_FALSE(Unit::mul(low, units({{m, 1}})).overflow);
  EXPECT_FALSE(Unit::pow(units({{m, 1 << 30}}), -2).overflow);
  // The range is not symmetric: 2^30 * -2 is exactly kMin and fits, while 2^30 * 2 does not.
  EXPECT_EQ(Unit::pow(units({{m, 1 << 30}}), -2), low);
}

TEST(TypesEffect, UnionLabelsAndVariables) {
  Effect a{{EffLabel::Async}, {4, 9}};
  Effect b{{EffLabel::Io}, {2, 4}};
  Effect u = a;
  u.merge(b);
  // Variable 4 is in both rows but is kept once, and io comes before async whichever row was
  // merged first.
  EXPECT_EQ(u, (Effect{{EffLabel::Io, EffLabel::Async}, {2, 4, 9}}));
  EXPECT_EQ(Effect::show_labels(u), "io, async");
  EXPECT_EQ(Effect::show_labels(Effect::label()), "async");
  EXPECT_EQ(Effect::show_labels(Effect::var(3)), "");
  EXPECT_EQ(Effect::without_var(u, 4), (Effect{{EffLabel::Io, EffLabel::Async}, {2, 9}}));
  EXPECT_TRUE(Effect::var(3).is_lone_var());
  // A single variable does not count as lone once the row also has a label.
  EXPECT_FALSE((Effect{{EffLabel::Io}, {3}}).is_lone_var());
}

}  // namespace
}  // namespace types
