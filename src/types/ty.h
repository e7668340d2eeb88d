#pragma once
// The checker's type model: `types::Ty` (checked types with units of measure,
// open numeric kinds and effect rows), `types::Scheme` and `types::NumRef`.
// A Ty is an immutable, shared node: copying one is a reference-count bump, so
// substitution rebuilds only the paths that change and printing copies nothing.
// The count is intrusive and not atomic (the checker runs on one thread).
// Nodes, the checker's most frequent allocation, come from the general
// allocator like every other block (see support/memory/memory.h).
//
// Construction API (all in namespace types):
//   int_ty(unit = {})          int, optionally with a unit: int_ty(Unit::base("m"))
//   float_ty(unit = {})        float<...>
//   bool_ty(), str_ty(), unit_ty()
//   num(kind_id, unit = {})    a number whose int/float kind is still open
//   var(id)                    a type variable
//   fun(param, result, eff = {})  one arrow; eff e.g. Effect::io(), Effect::var(3)
//   fun({p1, p2}, result, eff) curried p1 -> p2 -> result, eff on the innermost arrow
//   con("List", {t})           a named type applied to arguments; con("Exception")
//   tuple({a, b})              a tuple
// Units: Unit{} is dimensionless, Unit::base("m", 2), Unit::var(id), Unit::mul(a, b).
// Schemes: Scheme{.vars = {0}, .ty = fun(var(0), var(0))}.
// Reading: t.as<Ty::Fun>() returns a pointer or null; std::visit(..., t.node())
// dispatches over all variants in the order Int, Float, Bool, Str, Unit, Num,
// Var, Fun, Con, Tuple.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "types/effect.h"
#include "types/unit.h"

namespace types {

template <class T>
class IdSlot;

class Ty {
 public:
  struct Int;
  struct Float;
  struct Bool;
  struct Str;
  struct Unit;
  struct Num;
  struct Var;
  struct Fun;
  struct Con;
  struct Tuple;
  using Variant = std::variant<Int, Float, Bool, Str, Unit, Num, Var, Fun, Con, Tuple>;

  // The unit type `()`, so that containers of types can default-construct.
  Ty();
  Ty(const Ty& other) noexcept : p_(other.p_) { retain(); }
  Ty(Ty&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ty& operator=(const Ty& other) noexcept {
    Ty copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  Ty& operator=(Ty&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ty() { release(); }

  // Wraps one variant payload into a shared node.
  template <class T>
  static Ty make(T payload);

  const Variant& node() const;
  std::size_t index() const;
  template <class T>
  const T* as() const;
  template <class T>
  bool is() const;
  // No type, unit, numeric-kind or effect variable anywhere inside: such a type
  // is left untouched by every substitution.
  bool closed() const;
  // The nesting of the node's own tree (1 for a leaf), not looking through
  // variable bindings; saturates at 65535.
  uint32_t depth() const;
  // Whether the tree that the node spells out, a shared part counted at each
  // place it occurs, has kBig nodes or more. A pair of pairs of pairs ...
  // shares its halves, so its tree doubles with each level while its nodes
  // grow by one: walks over a big type keep a memo by node identity
  // (`identity()`) and visit a shared part once.
  static constexpr uint32_t kBig = 255;
  bool big() const { return tree_size() >= kBig; }
  // That node count, saturated at kBig.
  uint32_t tree_size() const;
  // Whether both handles point at the same node (a cheap "unchanged" test).
  bool same_node(const Ty& other) const { return p_ == other.p_; }
  // The node's address: a key for memo tables that hold the Ty alive.
  const void* identity() const { return p_; }

  // Structural equality.
  friend bool operator==(const Ty& a, const Ty& b);

 private:
  // An empty slot of the variable tables holds a null handle.
  friend class IdSlot<Ty>;
  struct Node;
  // Adopts a node whose count already includes this handle.
  explicit Ty(const Node* p) : p_(p) {}
  void retain() const;
  void release();
  // Frees a node whose count reached zero, and the nodes that this frees.
  static void destroy(const Node* node);
  // Null only in a moved-from handle, which may only be destroyed or assigned,
  // and in an empty slot of an IdMap.
  const Node* p_;
};

struct Ty::Int {
  types::Unit unit;
  friend bool operator==(const Int&, const Int&) = default;
};
struct Ty::Float {
  types::Unit unit;
  friend bool operator==(const Float&, const Float&) = default;
};
struct Ty::Bool {
  friend bool operator==(const Bool&, const Bool&) = default;
};
struct Ty::Str {
  friend bool operator==(const Str&, const Str&) = default;
};
struct Ty::Unit {
  friend bool operator==(const Unit&, const Unit&) = default;
};
struct Ty::Num {
  uint32_t kind = 0;  // numeric-kind variable id
  types::Unit unit;
  friend bool operator==(const Num&, const Num&) = default;
};
struct Ty::Var {
  uint32_t id = 0;
  friend bool operator==(const Var&, const Var&) = default;
};
struct Ty::Fun {
  Ty param;
  Ty result;
  Effect effect;  // what a call performs
  friend bool operator==(const Fun&, const Fun&) = default;
};
struct Ty::Con {
  std::string name;
  std::vector<Ty> args;
  friend bool operator==(const Con&, const Con&) = default;
};
struct Ty::Tuple {
  std::vector<Ty> items;
  friend bool operator==(const Tuple&, const Tuple&) = default;
};

struct Ty::Node {
  Variant v;
  bool closed;
  uint8_t size = 1;  // the tree's node count, saturated at kBig
  uint16_t depth = 1;
  mutable uint32_t refs = 1;
};

inline void Ty::retain() const {
  if (p_) ++p_->refs;
}
inline void Ty::release() {
  if (p_ && --p_->refs == 0) destroy(p_);
  p_ = nullptr;
}

inline const Ty::Variant& Ty::node() const { return p_->v; }
inline std::size_t Ty::index() const { return p_->v.index(); }
inline bool Ty::closed() const { return p_->closed; }
inline uint32_t Ty::depth() const { return p_->depth; }
inline uint32_t Ty::tree_size() const { return p_->size; }
template <class T>
const T* Ty::as() const {
  return std::get_if<T>(&p_->v);
}
template <class T>
bool Ty::is() const {
  return std::holds_alternative<T>(p_->v);
}

namespace detail {
bool payload_closed(const Ty::Variant& v);
uint16_t payload_depth(const Ty::Variant& v);
uint8_t payload_size(const Ty::Variant& v);
}

template <class T>
Ty Ty::make(T payload) {
  Variant v(std::move(payload));
  bool c = detail::payload_closed(v);
  uint16_t d = detail::payload_depth(v);
  uint8_t n = detail::payload_size(v);
  return Ty(new Node{std::move(v), c, n, d});
}

// ---- construction ----
Ty int_ty(types::Unit unit = {});
Ty float_ty(types::Unit unit = {});
Ty bool_ty();
Ty str_ty();
Ty unit_ty();
Ty num(uint32_t kind, types::Unit unit = {});
Ty var(uint32_t id);
Ty fun(Ty param, Ty result, Effect effect = {});
Ty fun(std::vector<Ty> params, Ty result, Effect effect = {});
Ty con(std::string name, std::vector<Ty> args = {});
Ty tuple(std::vector<Ty> items);

// Debug form naming the variants: `Fun(Var(5), Con("List", [Int(Unit { factors: {} })]), Effect
// {...})`.
std::string debug(const Ty& t);
inline std::ostream& operator<<(std::ostream& out, const Ty& t) { return out << debug(t); }

// ---- numeric kinds ----

// What the numeric-kind table holds for a kind variable: decided int, decided
// float, or a link to another kind variable.
struct NumRef {
  enum class Kind : uint8_t { Int, Float, Var };
  Kind kind = Kind::Int;
  uint32_t id = 0;  // meaningful for Var only

  static NumRef int_() { return NumRef{Kind::Int, 0}; }
  static NumRef float_() { return NumRef{Kind::Float, 0}; }
  static NumRef var(uint32_t id) { return NumRef{Kind::Var, id}; }
  bool is_var() const { return kind == Kind::Var; }

  friend bool operator==(const NumRef&, const NumRef&) = default;
};

std::string debug(const NumRef& n);

// ---- schemes ----

// Where Python hashes the values of a type variable: as `Set` elements or as
// `Map` keys (which names the place in a message).
enum class HashUse : uint8_t { SetElement, MapKey };

// A list of a scheme's quantified variables: a std::vector behind one
// pointer, null while empty. Most schemes quantify nothing or only type
// variables, and every environment entry holds a scheme, so an empty list
// costs one word instead of a vector's three.
template <class T>
class QuantList {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  QuantList() = default;
  QuantList(std::initializer_list<T> items) { *this = items; }
  QuantList(std::vector<T> items) { assign(std::move(items)); }
  QuantList(const QuantList& other) { *this = other; }
  QuantList(QuantList&&) noexcept = default;
  QuantList& operator=(const QuantList& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<std::vector<T>>(*other.p_) : nullptr;
    return *this;
  }
  QuantList& operator=(QuantList&&) noexcept = default;
  QuantList& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  QuantList& operator=(std::initializer_list<T> items) {
    p_ = items.size() == 0 ? nullptr : std::make_unique<std::vector<T>>(items);
    return *this;
  }

  // The list as a vector (an empty one while null).
  const std::vector<T>& list() const { return p_ ? *p_ : empty_list(); }
  operator const std::vector<T>&() const { return list(); }

  bool empty() const { return !p_ || p_->empty(); }
  std::size_t size() const { return p_ ? p_->size() : 0; }
  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  iterator begin() { return p_ ? p_->begin() : scratch().begin(); }
  iterator end() { return p_ ? p_->end() : scratch().end(); }
  const T& operator[](std::size_t i) const { return (*p_)[i]; }

  void push_back(T item) { made().push_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return made().emplace_back(std::forward<Args>(args)...);
  }
  iterator insert(const_iterator pos, T item) {
    const auto at = pos - cbegin_any();
    std::vector<T>& v = made();
    return v.insert(v.begin() + at, std::move(item));
  }
  template <class It>
  iterator insert(const_iterator pos, It first, It last) {
    const auto at = pos - cbegin_any();
    std::vector<T>& v = made();
    return v.insert(v.begin() + at, first, last);
  }
  iterator erase(const_iterator pos) { return p_->erase(pos); }
  iterator erase(const_iterator first, const_iterator last) {
    if (!p_) return scratch().end();
    return p_->erase(first, last);
  }
  void clear() { p_.reset(); }
  void reserve(std::size_t n) {
    if (n > 0) made().reserve(n);
  }

  friend bool operator==(const QuantList& a, const QuantList& b) { return a.list() == b.list(); }

 private:
  static const std::vector<T>& empty_list() {
    static const std::vector<T> none;
    return none;
  }
  // Iterators of a null list point into this list, which stays empty.
  static std::vector<T>& scratch() {
    static std::vector<T> none;
    return none;
  }
  const_iterator cbegin_any() const { return p_ ? p_->cbegin() : scratch().cbegin(); }
  std::vector<T>& made() {
    if (!p_) p_ = std::make_unique<std::vector<T>>();
    return *p_;
  }
  void assign(std::vector<T> items) {
    p_ = items.empty() ? nullptr : std::make_unique<std::vector<T>>(std::move(items));
  }

  std::unique_ptr<std::vector<T>> p_;
};

// Variables of a scheme that stand for several made one under the checker's
// allowance of quantified variables: which binding made them one, how many
// there were and the allowance there. It travels with an exported scheme,
// so that an importer refuses a use that needs them apart as the module
// itself does.
struct MergedVars {
  enum class What : uint8_t { NumberKinds, TypeVariables, EffectVariables };
  uint32_t var = 0;
  What what = What::NumberKinds;
  std::string binding;
  uint32_t count = 0;
  uint32_t allowance = 0;
  friend bool operator==(const MergedVars&, const MergedVars&) = default;
};

struct Scheme {
  // Every member has an initializer so that designated initialisers may name
  // only some of them: Scheme{.vars = {0}, .ty = fun(var(0), var(0))}.
  QuantList<uint32_t> vars{};       // quantified type variables
  QuantList<uint32_t> unit_vars{};  // quantified unit variables
  QuantList<uint32_t> num_vars{};   // quantified numeric-kind variables
  QuantList<uint32_t> ord_vars{};   // subset of vars that must support comparison
  QuantList<uint32_t> eff_vars{};   // quantified effect variables
  // Subset of vars whose values Python hashes (not printed: each use is judged).
  QuantList<std::pair<uint32_t, HashUse>> hash_vars{};
  // Subset of num_vars (not printed): the kinds that reach a literal, a
  // numeric built-in or another binding's literal kind (`let zero = 0`,
  // `let zeroOf _ = 0`). The lowering gives the binding a float version for
  // each combination of them that some use needs at `float`.
  QuantList<uint32_t> literal_kinds{};
  // With `literal_kinds`: the binding whose versions a read of this scheme
  // picks (see `NumberVersions::Read::target`).
  uint32_t version_key = 0;
  // With `literal_kinds`, for a name that a pattern binds: the place of each
  // of them among the binding's literal kinds, and how many the binding has.
  // Empty (and 0) where they are the binding's own, in order. Each name
  // holds only its own kinds, so that a pattern of many names and the reads
  // of them cost the size of each name's type, not of the whole binding's.
  QuantList<uint32_t> literal_places{};
  uint32_t literal_width = 0;
  // Subset of vars that `Encode.auto` reaches: each use is judged for a JSON
  // form where it is made (not printed).
  QuantList<uint32_t> json_vars{};
  // Only in exported schemes: the quantified variables that stand for
  // several made one (not printed).
  QuantList<MergedVars> merged{};
  Ty ty{};
  bool flag = false;  // set only for the scheme of a `let mut` binding

  // A scheme that quantifies nothing.
  static Scheme mono(Ty t) {
    Scheme s;
    s.ty = std::move(t);
    return s;
  }
  bool is_mono() const {
    return vars.empty() && unit_vars.empty() && num_vars.empty() && ord_vars.empty() &&
           eff_vars.empty() && hash_vars.empty() && json_vars.empty();
  }

  friend bool operator==(const Scheme&, const Scheme&) = default;
};

std::string debug(const Scheme& s);
inline std::ostream& operator<<(std::ostream& out, const Scheme& s) { return out << debug(s); }

}  // namespace types

// The value environment (name -> scheme), `types::Env`: a persistent map that
// needs Scheme complete, hence included last.
#include "types/env.h"
