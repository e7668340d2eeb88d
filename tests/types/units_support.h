#pragma once
// Units of measure written as factor lists for the unit, unification and
// printing tests: units({{m, 1}, {s, -2}}) is m/s^2.

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "types/unit.h"

namespace types::testing {

inline Unit units(std::initializer_list<std::pair<Atom, int32_t>> factors) {
  Unit u;
  for (const auto& [a, e] : factors) u.insert(a, e);
  return u;
}

inline const Atom m = Atom::base("m");
inline const Atom s = Atom::base("s");

}  // namespace types::testing
