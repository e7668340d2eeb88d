/*
 * Does unit arithmetic as bookkeeping on exponents: a product adds them, a power scales them, and
 * inverse and division are built from those two. Sums go through `insert`, while `pow` fills its
 * map directly and so repeats the range and zero checks itself. Substitution combines both,
 * raising each binding to its variable's exponent and multiplying it in.
 */
#include "types/unit.h"

#include <limits>

namespace types {

namespace {

// The exponent as an int32 when it fits.
bool fits(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

bool Unit::insert(const Atom& atom, int32_t e) {
  if (e == 0) return true;
  auto it = factors.find(atom);
  if (it == factors.end()) {
    factors.emplace(atom, e);
    return true;
  }
  // Widened first, since 2147483647 + 1 would overflow an int32 before `fits` could see it.
  int64_t sum = static_cast<int64_t>(it->second) + e;
  if (!fits(sum)) {
    factors.erase(it);
    overflow = true;
    return false;
  }
  if (sum == 0) {
    factors.erase(it);
  } else {
    it->second = static_cast<int32_t>(sum);
  }
  return true;
}

Unit Unit::mul(const Unit& a, const Unit& b) {
  Unit out = a;
  out.overflow = a.overflow || b.overflow;
  // The result of `insert` can be ignored: a failure is already recorded in `out.overflow`.
  for (const auto& [atom, e] : b.factors) out.insert(atom, e);
  return out;
}

Unit Unit::inv(const Unit& u) { return pow(u, -1); }

Unit Unit::div(const Unit& a, const Unit& b) { return mul(a, inv(b)); }

Unit Unit::pow(const Unit& u, int32_t n) {
  Unit out;
  out.overflow = u.overflow;
  for (const auto& [atom, e] : u.factors) {
    // Even a negation can leave the range: -2147483648 times -1 is 2147483648, so `inv` can poison
    // a unit.
    int64_t p = static_cast<int64_t>(e) * n;
    if (!fits(p)) {
      out.overflow = true;
      continue;
    }
    // Atoms arrive in ascending order, so the end is always the right hint.
    if (p != 0) out.factors.emplace_hint(out.factors.end(), atom, static_cast<int32_t>(p));
  }
  return out;
}

Unit Unit::subst(const Unit& u, const std::unordered_map<uint32_t, Unit>& map) {
  if (map.empty()) return u;
  Unit out;
  out.overflow = u.overflow;
  for (const auto& [atom, e] : u.factors) {
    if (const Atom::Var* v = atom.as_var()) {
      auto it = map.find(v->id);
      if (it != map.end()) {
        // With 'a bound to m^3, a factor 'a^2 contributes m^6, which merges or cancels with the
        // factors gathered so far.
        out = mul(out, pow(it->second, e));
        continue;
      }
    }
    out.insert(atom, e);
  }
  return out;
}

std::vector<uint32_t> Unit::var_ids(const Unit& u) {
  std::vector<uint32_t> ids;
  for (const auto& [atom, e] : u.factors) {
    if (const Atom::Var* v = atom.as_var()) ids.push_back(v->id);
  }
  return ids;
}

Unit Unit::base(std::string name, int32_t e) {
  Unit u;
  u.insert(Atom::base(std::move(name)), e);
  return u;
}

Unit Unit::var(uint32_t id, int32_t e) {
  Unit u;
  u.insert(Atom::var(id), e);
  return u;
}

bool Unit::has_vars() const {
  // Variables sort after every base measure, so the last factor decides.
  return !factors.empty() && factors.rbegin()->first.as_var() != nullptr;
}

std::string debug(const Atom& atom) {
  if (const Atom::Base* b = atom.as_base()) return "Base(\"" + b->name + "\")";
  // An atom holds one of two alternatives, so `as_var` is not null here.
  return "Var(" + std::to_string(atom.as_var()->id) + ")";
}

std::string debug(const Unit& unit) {
  std::string out = "Unit { factors: {";
  bool first = true;
  for (const auto& [atom, e] : unit.factors) {
    if (!first) out += ", ";
    first = false;
    out += debug(atom) + ": " + std::to_string(e);
  }
  out += "}";
  if (unit.overflow) out += ", overflow";
  out += " }";
  return out;
}

}  // namespace types
