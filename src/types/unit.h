#pragma once
// Units of measure: an ordered map from atoms (declared base measures and unit
// variables) to non-zero exponents. Unit arithmetic is checked: an exponent
// that would leave the 32-bit range poisons the result (`overflow`), and the
// checker turns a poisoned unit into a type error instead of wrapping around.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace types {

// The key of one unit factor. Every Base sorts before every Var; bases compare
// by the bytes of their names, variables by id.
struct Atom {
  struct Base {
    std::string name;
    friend bool operator==(const Base&, const Base&) = default;
    friend auto operator<=>(const Base&, const Base&) = default;
  };
  struct Var {
    uint32_t id = 0;
    friend bool operator==(const Var&, const Var&) = default;
    friend auto operator<=>(const Var&, const Var&) = default;
  };

  std::variant<Base, Var> v;

  static Atom base(std::string name) { return Atom{Base{std::move(name)}}; }
  static Atom var(uint32_t id) { return Atom{Var{id}}; }

  const Base* as_base() const { return std::get_if<Base>(&v); }
  const Var* as_var() const { return std::get_if<Var>(&v); }

  friend bool operator==(const Atom&, const Atom&) = default;
  // std::variant orders by alternative first (Base before Var), then by value.
  friend auto operator<=>(const Atom& a, const Atom& b) { return a.v <=> b.v; }
};

std::string debug(const Atom& atom);

struct Unit {
  // Invariant: no exponent is 0; iteration follows atom order.
  std::map<Atom, int32_t> factors;
  // Set when some exponent computed for this unit left the int32 range; the
  // offending factor is dropped. Sticky through every operation below.
  bool overflow = false;

  // Adds `e` to the atom's exponent, removing the factor when the sum is 0.
  // Returns false (and poisons the unit) when the sum overflows.
  bool insert(const Atom& atom, int32_t e);

  static Unit mul(const Unit& a, const Unit& b);
  static Unit inv(const Unit& u);
  static Unit div(const Unit& a, const Unit& b);
  // Every exponent times n; callers never pass 0.
  static Unit pow(const Unit& u, int32_t n);
  // One level of substitution of unit variables; bindings are used as given.
  static Unit subst(const Unit& u, const std::unordered_map<uint32_t, Unit>& map);
  // Ids of the unit variables, ascending.
  static std::vector<uint32_t> var_ids(const Unit& u);

  // {name: e} and {'id: e}; the dimensionless unit is `Unit{}`.
  static Unit base(std::string name, int32_t e = 1);
  static Unit var(uint32_t id, int32_t e = 1);

  bool dimensionless() const { return factors.empty(); }
  bool has_vars() const;

  friend bool operator==(const Unit&, const Unit&) = default;
};

// Debug form: "Unit { factors: {Base(\"m\"): 1, Var(7): -2} }".
std::string debug(const Unit& unit);
inline std::ostream& operator<<(std::ostream& out, const Unit& u) { return out << debug(u); }

}  // namespace types
