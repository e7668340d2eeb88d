// Suggestions for typed holes: the names in scope whose schemes fit the
// hole's type, and applications `f ?` / `f ? ?` that would. Every candidate
// that could fit at all is tried, best ranked first, with a real unification
// that is undone afterwards.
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

namespace {

// A name of the hole's environment that may fit, with the rank the
// suggestions are sorted by (quantifier count, qualified, name): names are
// unique, so the order is total, and trying the candidates in it lets a
// search stop as soon as the best are known.
struct HoleCandidate {
  std::size_t quantifiers;
  bool qualified;
  const std::string* name;
  const Scheme* scheme;
  bool operator<(const HoleCandidate& o) const {
    return std::tie(quantifiers, qualified, *name) < std::tie(o.quantifiers, o.qualified, *o.name);
  }
};

// The candidates that `keep` accepts, handed out best first. A heap, not a
// sort: a search usually stops after a few of them.
class RankedCandidates {
 public:
  template <class Keep>
  RankedCandidates(const Env& env, Keep&& keep) {
    for (const auto& [name, scheme] : env) {
      if (!keep(name, scheme)) continue;
      heap_.push_back(HoleCandidate{quantifier_count(scheme), is_qualified(name), &name, &scheme});
    }
    std::make_heap(heap_.begin(), heap_.end(), later);
  }
  bool empty() const { return heap_.empty(); }
  HoleCandidate next() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    HoleCandidate best = heap_.back();
    heap_.pop_back();
    return best;
  }

 private:
  static bool later(const HoleCandidate& a, const HoleCandidate& b) { return b < a; }
  std::vector<HoleCandidate> heap_;
};

}  // namespace

std::vector<std::string> Infer::hole_fits(const Env& env, const Ty& t) {
  // Trials bind and unbind variables behind the generalisation cache's back.
  forget_free_variables();
  KeepKindLinks keep(*this);
  Ty hole = apply(t);
  if (hole.is<Ty::Var>()) return {};
  // Only names whose type can have the hole's outermost constructor are
  // tried, best first, until six fit: a hole among many names of its type
  // costs a few trials, not one per name.
  RankedCandidates candidates(
      env, [&](const std::string&, const Scheme& scheme) { return may_fit(scheme.ty, hole); });
  std::vector<std::string> out;
  while (out.size() < 6 && !candidates.empty()) {
    const HoleCandidate c = candidates.next();
    Trial trial(*this);
    Ty instance = instantiate(*c.scheme);
    trial.watch(apply(instance));
    trial.watch(hole);
    if (trial.fits(instance, hole)) out.push_back(*c.name);
  }
  return out;
}

std::vector<std::string> Infer::hole_refinements(const Env& env, const Ty& t,
                                                 const std::vector<std::string>& exclude) {
  forget_free_variables();
  KeepKindLinks keep(*this);
  Ty hole = apply(t);
  if (hole.is<Ty::Var>()) return {};
  // Only a function (or what a variable may stand for) takes arguments.
  RankedCandidates candidates(env, [&](const std::string& name, const Scheme& scheme) {
    if (!scheme.ty.is<Ty::Fun>() && !scheme.ty.is<Ty::Var>()) return false;
    return std::find(exclude.begin(), exclude.end(), name) == exclude.end();
  });
  // Every one-hole text ranks before every two-hole one; among texts with
  // as many holes the candidates' order holds (" ?" sorts before any
  // character of a name). So the search stops once four take one hole.
  std::vector<std::string> one, two;
  while (one.size() < 4 && !candidates.empty()) {
    const HoleCandidate cand = candidates.next();
    Trial trial(*this);
    Ty c = apply(instantiate(*cand.scheme));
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
    if (k == 1) one.push_back(*cand.name + " ?");
    if (k == 2 && two.size() < 4) two.push_back(*cand.name + " ? ?");
  }
  for (std::string& text : two) {
    if (one.size() == 4) break;
    one.push_back(std::move(text));
  }
  return one;
}

}  // namespace types
