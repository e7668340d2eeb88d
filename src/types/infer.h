#pragma once
// `types::Infer`: the inference state of one module check. It holds the
// substitution of type, unit, numeric-kind and effect variables, the
// comparison-constrained variables, the module's declaration tables, what is
// collected on the way (hover types, decode sites, holes, pending field
// accesses, types that need ordering) and the one fresh-variable counter.
// This header declares the state with unification, application of the
// substitution, schemes (generalise, instantiate, refresh) and the comparison
// constraints; the expression, pattern and binding rules add their methods here.
//
// Usage: Infer inf; inf.decls = std::move(decls); inf.record_types = collecting;
//        auto r = inf.unify(expected, found, span); if (!r.ok()) ... r.error()

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/span.h"
#include "support/result.h"
#include "types/decls.h"
#include "types/errors.h"
#include "types/ty.h"

namespace types {

// Success or the first type error.
using Status = support::Result<std::monostate, TypeError>;
inline Status ok_status() { return std::monostate{}; }

// A field access whose receiver was still an unbound variable while several
// records declare the field; settled at the end of the enclosing binding.
struct PendingField {
  std::string field{};
  Ty receiver{};
  Ty result{};
  lexer::token::Span span{};
};

// A typed hole met during inference, with the environment at the hole.
struct HoleSite {
  lexer::token::Span span{};
  std::optional<std::string> name{};
  Ty ty{};
  Env env{};
};

// Copies of the five substitution tables, taken before a trial unification.
struct SubstSnapshot {
  std::unordered_map<uint32_t, Ty> ty_subst;
  std::unordered_map<uint32_t, Unit> unit_subst;
  std::unordered_map<uint32_t, NumRef> num_subst;
  std::unordered_set<uint32_t> ord_vars;
  std::unordered_map<uint32_t, Effect> eff_subst;
};

struct Infer {
  // ---- state, in declaration order; every field starts at its module-check value ----
  std::unordered_map<uint32_t, Ty> ty_subst;
  std::unordered_map<uint32_t, Unit> unit_subst;
  std::unordered_map<uint32_t, NumRef> num_subst;
  std::unordered_set<uint32_t> ord_vars;
  std::set<std::string> ord_types;
  std::unordered_map<uint32_t, Effect> eff_subst;
  Effect current_effect;
  Decls decls;
  std::vector<PendingField> pending_fields;
  std::vector<std::pair<lexer::token::Span, Ty>> expr_types;
  std::vector<std::pair<lexer::token::Span, Ty>> decode_sites;
  std::vector<HoleSite> holes;
  std::unordered_set<std::string> expanding;
  uint64_t let_depth = 0;
  uint32_t next_id = 5;
  bool record_types = false;
  bool suffix_star = false;

  // ---- fresh variables ----
  uint32_t fresh_id() { return next_id++; }
  Ty fresh_var() { return var(fresh_id()); }

  // ---- snapshots ----
  SubstSnapshot subst_snapshot() const;
  void subst_restore(const SubstSnapshot& snap);

  // ---- applying the substitution ----
  Ty apply(const Ty& t) const;
  // As apply; `overflowed` is set when some unit exponent left the int32 range.
  Ty apply(const Ty& t, bool& overflowed) const;
  Unit apply_unit(const Unit& u) const;
  Effect apply_eff(const Effect& e) const;

  // ---- numeric kinds ----
  // Follows links from `kind` to a decision (Int or Float) or an undecided root (Var).
  NumRef resolve_kind(uint32_t kind) const;
  // The numeric-kind merge: false when one side is decided int and the other float.
  bool merge_kinds(const NumRef& left, const NumRef& right);

  // ---- unification ----
  // `a` is the expected type, `b` the type found.
  Status unify(const Ty& a, const Ty& b, lexer::token::Span span);
  bool unify_unit(const Unit& u1, const Unit& u2);
  bool solve_unit(const Unit& q);
  bool unify_eff(const Effect& a, const Effect& b);

  enum class UnitSolve : uint8_t { Solved, Failed, Overflow };
  // As unify_unit / solve_unit, telling an exponent overflow apart from a failure.
  UnitSolve unify_unit_checked(const Unit& u1, const Unit& u2);
  UnitSolve solve_unit_checked(const Unit& q);

  // ---- schemes ----
  Scheme generalize(const Env& env, const Ty& ty) const;
  Ty instantiate(const Scheme& scheme);
  Scheme refresh_scheme(const Scheme& scheme);

  // ---- comparison constraints ----
  Status require_ord(const Ty& t, lexer::token::Span span);
  Status require_ord_rec(const Ty& t, lexer::token::Span span,
                         std::unordered_set<std::string>& visited);
  std::vector<Ty> ord_field_types(const std::string& name, const std::vector<Ty>& args) const;

 private:
  enum class VarKind : uint8_t { Type, Unit, Num, Eff };
  struct Mask;
  class Applier;

  // Bindings made while a unification is in progress are logged, so that an
  // error can print the types as they stood when the failing call began.
  void bind_ty(uint32_t v, Ty t);
  void bind_unit(uint32_t v, Unit u);
  void bind_num(uint32_t v, NumRef n);
  void bind_eff(uint32_t v, Effect e);
  Ty apply_before(const Ty& t, std::size_t mark) const;
  Ty head(const Ty& t) const;
  Status unify_at(const Ty& a, const Ty& b, lexer::token::Span span);
  Status unify_numeric(const Ty& ah, const Ty& bh, lexer::token::Span span);
  Status bind_var(uint32_t v, const Ty& other, bool var_on_left, lexer::token::Span span);

  std::vector<std::pair<VarKind, uint32_t>> trail_;
  uint32_t unify_depth_ = 0;
};

}  // namespace types
