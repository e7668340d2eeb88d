// Suggestions for typed holes: the names in scope whose schemes fit the
// hole's type, and applications `f ?` / `f ? ?` that would. Every candidate
// that could fit at all is tried with a real unification that is undone
// afterwards.
//
// Undoing works without copying the substitution: a unification only binds
// variables free in the two applied types it is given and variables it
// creates itself, so forgetting exactly those (and putting back their
// comparison and hashing marks) restores the tables as a snapshot taken before the trial
// would, at the cost of the types' size instead of the whole substitution's.

#include <algorithm>
#include <tuple>

#include "types/infer.h"
#include "types/type_ops.h"

namespace types {

namespace {

// Trials undo their bindings by erasing them, which must leave the kind
// and effect tables exactly as they were: their links are not shortened
// meanwhile.
class KeepKindLinks {
 public:
  explicit KeepKindLinks(Infer& inf) : inf_(inf), before_(inf.shorten_links) {
    inf_.shorten_links = false;
  }
  ~KeepKindLinks() { inf_.shorten_links = before_; }
  KeepKindLinks(const KeepKindLinks&) = delete;
  KeepKindLinks& operator=(const KeepKindLinks&) = delete;

 private:
  Infer& inf_;
  bool before_;
};

class Trial {
 public:
  explicit Trial(Infer& inf) : inf_(inf), start_(inf.next_id) {}

  // Every variable of `applied` (a type with the substitution applied) may
  // be bound by the trial.
  void watch(const Ty& applied) {
    free_type_vars(applied, [this](uint32_t v) {
      if (v >= start_) return;
      type_vars_.emplace_back(v, inf_.ord_vars.count(v) > 0);
      if (auto h = inf_.hash_vars.find(v); h != inf_.hash_vars.end())
        hashed_vars_.emplace_back(v, h->second);
    });
    auto other = [this](uint32_t v) {
      if (v < start_) other_vars_.push_back(v);
    };
    free_unit_vars(applied, other);
    free_num_vars(applied, other);
    free_eff_vars(applied, other);
  }

  // Whether `expected` and `found` unify; the substitution is put back.
  bool fits(const Ty& expected, const Ty& found) {
    bool ok = inf_.unify(expected, found, lexer::token::Span{}).ok();
    undo();
    return ok;
  }

  void undo() {
    auto forget = [this](uint32_t v) {
      inf_.ty_subst.erase(v);
      inf_.unit_subst.erase(v);
      inf_.num_subst.erase(v);
      inf_.eff_subst.erase(v);
    };
    for (uint32_t v = start_; v < inf_.next_id; ++v) {
      forget(v);
      inf_.ord_vars.erase(v);
      inf_.hash_vars.erase(v);
    }
    for (uint32_t v : other_vars_) forget(v);
    for (const auto& [v, ord] : type_vars_) {
      forget(v);
      if (ord) {
        inf_.ord_vars.insert(v);
      } else {
        inf_.ord_vars.erase(v);
      }
      inf_.hash_vars.erase(v);
    }
    for (const auto& [v, use] : hashed_vars_) inf_.hash_vars.insert_or_assign(v, use);
  }

 private:
  Infer& inf_;
  uint32_t start_;
  std::vector<std::pair<uint32_t, bool>> type_vars_;
  std::vector<std::pair<uint32_t, HashUse>> hashed_vars_;
  std::vector<uint32_t> other_vars_;
};

std::size_t quantifier_count(const Scheme& s) {
  return s.vars.size() + s.unit_vars.size() + s.num_vars.size() + s.eff_vars.size();
}

bool is_qualified(const std::string& name) { return name.find('.') != std::string::npos; }

bool is_numeric(const Ty& t) { return t.is<Ty::Int>() || t.is<Ty::Float>() || t.is<Ty::Num>(); }

// Whether a type whose outermost constructor is that of `t` could unify with
// `hole` (applied, not a variable). Substitution never changes an outermost
// constructor other than a variable's, and unification fails on differing
// ones before binding anything, so a candidate refused here needs no trial.
bool may_fit(const Ty& t, const Ty& hole) {
  if (t.is<Ty::Var>()) return true;
  if (is_numeric(t) || is_numeric(hole)) return is_numeric(t) && is_numeric(hole);
  if (t.index() != hole.index()) return false;
  if (const Ty::Con* c = t.as<Ty::Con>()) {
    const Ty::Con* h = hole.as<Ty::Con>();
    return c->name == h->name && c->args.size() == h->args.size();
  }
  if (const Ty::Tuple* u = t.as<Ty::Tuple>()) {
    return u->items.size() == hole.as<Ty::Tuple>()->items.size();
  }
  return true;
}

}  // namespace

std::vector<std::string> Infer::hole_fits(const Env& env, const Ty& t) {
  // Trials bind and unbind variables behind the generalisation cache's back.
  forget_free_variables();
  KeepKindLinks keep(*this);
  Ty hole = apply(t);
  if (hole.is<Ty::Var>()) return {};
  using Rank = std::tuple<std::size_t, bool, std::string>;
  std::vector<Rank> found;
  for (const auto& [name, scheme] : env) {
    if (!may_fit(scheme.ty, hole)) continue;
    Trial trial(*this);
    Ty instance = instantiate(scheme);
    trial.watch(apply(instance));
    trial.watch(hole);
    if (trial.fits(instance, hole)) {
      found.emplace_back(quantifier_count(scheme), is_qualified(name), name);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < found.size() && i < 6; ++i) out.push_back(std::get<2>(found[i]));
  return out;
}

std::vector<std::string> Infer::hole_refinements(const Env& env, const Ty& t,
                                                 const std::vector<std::string>& exclude) {
  forget_free_variables();
  KeepKindLinks keep(*this);
  Ty hole = apply(t);
  if (hole.is<Ty::Var>()) return {};
  using Rank = std::tuple<unsigned, std::size_t, bool, std::string>;
  std::vector<Rank> found;
  for (const auto& [name, scheme] : env) {
    if (std::find(exclude.begin(), exclude.end(), name) != exclude.end()) continue;
    // Only a function (or what a variable may stand for) takes arguments.
    if (!scheme.ty.is<Ty::Fun>() && !scheme.ty.is<Ty::Var>()) continue;
    Trial trial(*this);
    Ty c = apply(instantiate(scheme));
    const Ty::Fun* f = c.as<Ty::Fun>();
    if (!f) {
      trial.undo();
      continue;
    }
    trial.watch(c);
    trial.watch(hole);
    unsigned k = 0;
    Ty r1 = apply(f->result);
    if (!r1.is<Ty::Var>() && trial.fits(r1, hole)) k = 1;
    if (k == 0) {
      if (const Ty::Fun* f1 = r1.as<Ty::Fun>()) {
        Ty r2 = apply(f1->result);
        if (!r2.is<Ty::Var>() && trial.fits(r2, hole)) k = 2;
      }
    }
    trial.undo();
    if (k == 0) continue;
    std::string text = name;
    for (unsigned i = 0; i < k; ++i) text += " ?";
    found.emplace_back(k, quantifier_count(scheme), is_qualified(name), std::move(text));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < found.size() && i < 4; ++i) out.push_back(std::get<3>(found[i]));
  return out;
}

}  // namespace types
