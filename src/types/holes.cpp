// Suggestions for typed holes: the names in scope whose schemes fit the
// hole's type, and applications `f ?` / `f ? ?` that would. Every candidate
// that could fit at all is tried, best ranked first, with a real unification
// that is undone afterwards. The candidates come from an index shared by all
// the holes of a check, filed by the constructor of the type they would give.
//
// Undoing works without copying the substitution: a unification only binds
// variables free in the two applied types it is given and variables it
// creates itself, so forgetting exactly those (and putting back their
// comparison and hashing marks) restores the tables as a snapshot taken before the trial
// would, at the cost of the types' size instead of the whole substitution's.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "types/hole_index.h"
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

}  // namespace

namespace {

// The key of the bucket a type of outermost constructor `t` (not a
// variable) is filed under. Substitution never changes an outermost
// constructor other than a variable's, and unification fails on differing
// ones before binding anything, so a hole looks only at its own key's bucket
// (and at names of a variable type): the others need no trial.
std::string hole_head_key(const Ty& t) {
  if (is_numeric(t)) return "num";
  if (const Ty::Con* c = t.as<Ty::Con>()) return "con " + std::to_string(c->args.size()) + " " + c->name;
  if (const Ty::Tuple* u = t.as<Ty::Tuple>()) return "tuple " + std::to_string(u->items.size());
  return std::to_string(t.index());
}

// The candidates of two rank-sorted buckets that lie in `env` (by entry, so
// that a name bound anew elsewhere is not taken for this one) and that
// `keep` accepts, handed out best first.
class BucketWalk {
 public:
  BucketWalk(const Env& env, const HoleIndex::Bucket& a, const HoleIndex::Bucket& b)
      : env_(env), a_(a), b_(b) {}
  template <class Keep>
  const HoleIndex::Candidate* next(Keep&& keep) {
    while (i_ < a_.size() || j_ < b_.size()) {
      const bool from_a = j_ == b_.size() || (i_ < a_.size() && a_[i_] < b_[j_]);
      const HoleIndex::Candidate& c = from_a ? a_[i_++] : b_[j_++];
      if (env_.lookup(*c.name) == c.scheme && keep(c)) return &c;
    }
    return nullptr;
  }

 private:
  const Env& env_;
  const HoleIndex::Bucket& a_;
  const HoleIndex::Bucket& b_;
  std::size_t i_ = 0, j_ = 0;
};

// The candidates of `env` that `keep` accepts, best first, found by scanning
// the environment: cheaper than the index's buckets when these hold many
// times more names than the environment itself (a hole early in a large
// program), since each name of a bucket costs a lookup in the environment.
class EnvWalk {
 public:
  template <class Keep>
  EnvWalk(const Env& env, Keep&& keep) {
    for (const auto& [name, scheme] : env) {
      HoleIndex::Candidate c{quantifier_count(scheme), is_qualified(name), &name, &scheme};
      if (keep(c)) heap_.push_back(c);
    }
    std::make_heap(heap_.begin(), heap_.end(), later);
  }
  const HoleIndex::Candidate* next() {
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    current_ = heap_.back();
    heap_.pop_back();
    return &current_;
  }

 private:
  static bool later(const HoleIndex::Candidate& a, const HoleIndex::Candidate& b) { return b < a; }
  std::vector<HoleIndex::Candidate> heap_;
  HoleIndex::Candidate current_{};
};

// The candidates a hole tries, best first: through the index, or through the
// environment when that is smaller. `keep` filters both alike.
class HoleCandidates {
 public:
  template <class Keep>
  HoleCandidates(const Env& env, const HoleIndex::Bucket& a, const HoleIndex::Bucket& b,
                 Keep keep)
      : keep_(std::move(keep)), walk_(env, a, b) {
    if (a.size() + b.size() > 8 * env.size()) {
      // Scanned, the environment needs the buckets' test of the type too.
      scan_ = std::make_unique<EnvWalk>(env, [&](const HoleIndex::Candidate& c) {
        return in_sorted(a, c) || in_sorted(b, c) ? keep_(c) : false;
      });
    }
  }
  const HoleIndex::Candidate* next() { return scan_ ? scan_->next() : walk_.next(keep_); }

 private:
  static bool in_sorted(const HoleIndex::Bucket& bucket, const HoleIndex::Candidate& c) {
    auto range = std::equal_range(bucket.begin(), bucket.end(), c);
    return std::any_of(range.first, range.second,
                       [&](const HoleIndex::Candidate& x) { return x.scheme == c.scheme; });
  }
  std::function<bool(const HoleIndex::Candidate&)> keep_;
  BucketWalk walk_;
  // Held by pointer: an optional of it sets off a false "may be used
  // uninitialized" in g++ 12 at -O1.
  std::unique_ptr<EnvWalk> scan_;
};

}  // namespace

bool HoleIndex::Candidate::operator<(const Candidate& o) const {
  return std::tie(quantifiers, qualified, *name) < std::tie(o.quantifiers, o.qualified, *o.name);
}

HoleIndex::HoleIndex(const std::vector<const Env*>& envs) {
  // Entries are shared between environments; each is filed once.
  std::unordered_set<const Scheme*> seen;
  auto take = [&](const std::string& name, const Scheme& scheme) {
    if (seen.insert(&scheme).second) file(name, scheme);
  };
  const Env* previous = nullptr;
  for (const Env* env : envs) {
    if (!previous) {
      for (const auto& [name, scheme] : *env) take(name, scheme);
    } else {
      for (const Env::Change& c : env->changes_since(*previous)) {
        if (c.now) take(c.now->first, c.now->second);
      }
    }
    previous = env;
  }
  auto sort_all = [](auto& buckets) {
    for (auto& [key, bucket] : buckets) std::sort(bucket.begin(), bucket.end());
  };
  sort_all(fits_);
  sort_all(refine_);
  std::sort(fits_any_.begin(), fits_any_.end());
  std::sort(refine_any_.begin(), refine_any_.end());
}

void HoleIndex::file(const std::string& name, const Scheme& scheme) {
  const Candidate c{quantifier_count(scheme), is_qualified(name), &name, &scheme};
  const Ty& t = scheme.ty;
  if (t.is<Ty::Var>()) {
    fits_any_.push_back(c);
    refine_any_.push_back(c);
    return;
  }
  fits_[hole_head_key(t)].push_back(c);
  const Ty::Fun* f = t.as<Ty::Fun>();
  if (!f) return;
  // A refinement gives the function's result (one argument) or its result's
  // result (two); a variable there may stand for anything, and a name filed
  // among those for any hole is filed nowhere else, or a hole would meet it
  // twice.
  const Ty& r1 = f->result;
  const Ty::Fun* f1 = r1.as<Ty::Fun>();
  if (r1.is<Ty::Var>() || (f1 && f1->result.is<Ty::Var>())) {
    refine_any_.push_back(c);
    return;
  }
  const std::string k1 = hole_head_key(r1);
  refine_[k1].push_back(c);
  if (f1) {
    if (std::string k2 = hole_head_key(f1->result); k2 != k1) refine_[k2].push_back(c);
  }
}

const HoleIndex::Bucket& HoleIndex::fits(const Ty& hole) const {
  auto it = fits_.find(hole_head_key(hole));
  return it == fits_.end() ? none_ : it->second;
}

const HoleIndex::Bucket& HoleIndex::refinements(const Ty& hole) const {
  auto it = refine_.find(hole_head_key(hole));
  return it == refine_.end() ? none_ : it->second;
}

std::vector<std::string> Infer::hole_fits(const Env& env, const Ty& t) {
  return hole_fits(HoleIndex({&env}), env, t);
}

std::vector<std::string> Infer::hole_refinements(const Env& env, const Ty& t,
                                                 const std::vector<std::string>& exclude) {
  return hole_refinements(HoleIndex({&env}), env, t, exclude);
}

std::vector<std::string> Infer::hole_fits(const HoleIndex& index, const Env& env, const Ty& t) {
  // Trials bind and unbind variables behind the generalisation cache's back.
  forget_free_variables();
  KeepKindLinks keep(*this);
  Ty hole = apply(t);
  if (hole.is<Ty::Var>()) return {};
  // Only names whose type can have the hole's outermost constructor are
  // tried, best first, until six fit: a hole among many names of its type
  // costs a few trials, not one per name.
  HoleCandidates candidates(env, index.fits(hole), index.fits_any(),
                            [](const HoleIndex::Candidate&) { return true; });
  std::vector<std::string> out;
  while (out.size() < 6) {
    const HoleIndex::Candidate* c = candidates.next();
    if (!c) break;
    Trial trial(*this);
    Ty instance = instantiate(*c->scheme);
    trial.watch(apply(instance));
    trial.watch(hole);
    if (trial.fits(instance, hole)) out.push_back(*c->name);
  }
  return out;
}

std::vector<std::string> Infer::hole_refinements(const HoleIndex& index, const Env& env,
                                                 const Ty& t,
                                                 const std::vector<std::string>& exclude) {
  forget_free_variables();
  KeepKindLinks keep(*this);
  Ty hole = apply(t);
  if (hole.is<Ty::Var>()) return {};
  // Only a function (or what a variable may stand for) takes arguments, and
  // only one whose result may fit is filed under the hole's constructor.
  HoleCandidates candidates(
      env, index.refinements(hole), index.refinements_any(), [&](const HoleIndex::Candidate& c) {
        return std::find(exclude.begin(), exclude.end(), *c.name) == exclude.end();
      });
  // Every one-hole text ranks before every two-hole one; among texts with
  // as many holes the candidates' order holds (" ?" sorts before any
  // character of a name). So the search stops once four take one hole.
  std::vector<std::string> one, two;
  while (one.size() < 4) {
    const HoleIndex::Candidate* cand = candidates.next();
    if (!cand) break;
    Trial trial(*this);
    Ty c = apply(instantiate(*cand->scheme));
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
    if (k == 1) one.push_back(*cand->name + " ?");
    if (k == 2 && two.size() < 4) two.push_back(*cand->name + " ? ?");
  }
  for (std::string& text : two) {
    if (one.size() == 4) break;
    one.push_back(std::move(text));
  }
  return one;
}

}  // namespace types
