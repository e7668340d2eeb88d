// Unification of types, with its two sub-problems: units of measure (solved
// by Euclidean elimination of the smallest-exponent variable) and effect rows.
//
// Each call looks only at the heads of its two types (bindings followed, kinds
// resolved) and applies the substitution in full only to build a binding or a
// message, so unifying two large types costs their size and not its square.

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/overloaded.h"
#include "types/infer_internal.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace {

bool fits_i32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The d of n = d * e + r with 0 <= r < |e|.
int64_t euclid_quotient(int64_t n, int64_t e) {
  int64_t r = n % e;
  if (r < 0) r += std::llabs(e);
  return (n - r) / e;
}

}  // namespace

// ---- bindings ----

void Infer::bind_ty(uint32_t v, Ty t) {
  note_binding(v);
  if (!merged_vars.empty()) {
    // A variable bound to a merged one is another name for it.
    const Ty::Var* to = t.as<Ty::Var>();
    if (merge_mode_ != 0) watch_merged(v, merge_mode_ - 1);
    if (to && merged_origin(to->id) != 0 && merged_origin(v) == 0)
      watch_merged(v, merged_origin(to->id) - 1);
    if (to && merged_origin(v) != 0 && merged_origin(to->id) == 0)
      watch_merged(to->id, merged_origin(v) - 1);
    // Only what a unification through a bound one binds: a merged variable
    // bound directly is one copy's first use, which leaves nothing of
    // another copy in the types passed on.
    if (merge_mode_ != 0 && !to) {
      if (is_numeric(t)) merged_numeric_ = merge_mode_;
      merged_bound.push_back(MergedBound{merge_mode_ - 1, t});
    }
  }
  note_bound_ty(v, t);
  ty_subst.insert_or_assign(v, std::move(t));
  note_link_serial(v);
  if (unify_depth_ > 0) trail_.emplace_back(VarKind::Type, v);
}

void Infer::bind_unit(uint32_t v, Unit u) {
  note_binding(v);
  note_bound_unit(v, u);
  unit_subst.insert_or_assign(v, std::move(u));
  if (unify_depth_ > 0) trail_.emplace_back(VarKind::Unit, v);
}

void Infer::bind_num(uint32_t v, NumRef n) {
  note_binding(v);
  // A kind bound through a merged variable may turn a number of another of
  // its copies to float: watched as a kind made one is.
  if (merge_mode_ != 0) {
    narrowed_kinds.push_back(NarrowedKind{v, merge_mode_ - 1, merge_span_});
  } else if (merged_numeric_ != 0 && n.kind == NumRef::Kind::Float) {
    // Beside a variable bound to a number through a merged one in this
    // item, the float may have come from another of its copies.
    narrowed_kinds.push_back(NarrowedKind{v, merged_numeric_ - 1, unify_span_});
  }
  if (!narrowed_kinds.empty() && n.kind == NumRef::Kind::Float)
    float_bound_at.try_emplace(v, kind_site_);
  note_bound_num(v, n);
  num_subst.insert_or_assign(v, n);
  note_link_serial(v);
  if (unify_depth_ > 0) trail_.emplace_back(VarKind::Num, v);
}

void Infer::bind_eff(uint32_t v, Effect e) {
  note_binding(v);
  if (merge_mode_ != 0) watch_merged(v, merge_mode_ - 1);
  note_bound_eff(v, e);
  eff_subst.insert_or_assign(v, std::move(e));
  note_link_serial(v);
  if (unify_depth_ > 0) trail_.emplace_back(VarKind::Eff, v);
}

void Infer::note_link_serial(uint32_t v) {
  if (unify_depth_ > 0) {
    // Room for twice the id, but entries made only up to it (see IdMap).
    if (v >= link_serial_.size()) {
      if (v >= link_serial_.capacity()) link_serial_.reserve(std::size_t(v) * 2 + 64);
      link_serial_.resize(std::size_t(v) + 1, 0);
    }
    link_serial_[v] = unify_serial_;
  } else if (v < link_serial_.size()) {
    link_serial_[v] = 0;
  }
}

// ---- numeric kinds ----

bool Infer::merge_kinds(const NumRef& left, const NumRef& right) {
  NumRef a = left.is_var() ? resolve_kind(left.id) : left;
  NumRef b = right.is_var() ? resolve_kind(right.id) : right;
  if (!a.is_var() && !b.is_var()) return a.kind == b.kind;
  if (a.is_var() && !b.is_var()) {
    bind_num(a.id, b);
    return true;
  }
  if (!a.is_var() && b.is_var()) {
    bind_num(b.id, a);
    return true;
  }
  if (a.id != b.id) bind_num(a.id, NumRef::var(b.id));
  return true;
}

std::optional<lexer::token::Span> Infer::float_use_of(uint32_t k) const {
  if (float_bound_at.empty()) return std::nullopt;
  // Read without shortening: a link shortened earlier may skip the kind
  // that was bound, and then the use is not known.
  for (;;) {
    if (auto it = float_bound_at.find(k); it != float_bound_at.end()) return it->second;
    const NumRef* bound = num_subst.find(k);
    if (!bound || !bound->is_var()) return std::nullopt;
    k = bound->id;
  }
}

// ---- units ----

Infer::UnitSolve Infer::unify_unit_checked(const Unit& u1, const Unit& u2) {
  Unit q = Unit::mul(apply_unit(u1), Unit::inv(apply_unit(u2)));
  return solve_unit_checked(q);
}

bool Infer::unify_unit(const Unit& u1, const Unit& u2) {
  return unify_unit_checked(u1, u2) == UnitSolve::Solved;
}

bool Infer::solve_unit(const Unit& q) { return solve_unit_checked(q) == UnitSolve::Solved; }

Infer::UnitSolve Infer::solve_unit_checked(const Unit& q0) {
  Unit q = q0;
  for (;;) {
    if (q.overflow) return UnitSolve::Overflow;
    if (q.factors.empty()) return UnitSolve::Solved;
    // The variable with the smallest exponent in size; the first in factor
    // order (the smallest id) wins a tie.
    const Atom* chosen = nullptr;
    int64_t e = 0;
    for (const auto& [atom, exp] : q.factors) {
      if (!atom.as_var()) continue;
      int64_t mag = std::llabs(static_cast<int64_t>(exp));
      if (!chosen || mag < std::llabs(e)) {
        chosen = &atom;
        e = exp;
      }
    }
    if (!chosen) return UnitSolve::Failed;
    uint32_t v = chosen->as_var()->id;

    bool all_divisible = true;
    bool any_quotient = false;
    for (const auto& [atom, n] : q.factors) {
      if (&atom == chosen) continue;
      if (n % e != 0) all_divisible = false;
      if (euclid_quotient(n, e) != 0) any_quotient = true;
    }

    if (all_divisible) {
      Unit binding;
      for (const auto& [atom, n] : q.factors) {
        if (&atom == chosen) continue;
        int64_t x = -(static_cast<int64_t>(n) / e);
        if (!fits_i32(x)) return UnitSolve::Overflow;
        binding.insert(atom, static_cast<int32_t>(x));
      }
      bind_unit(v, std::move(binding));
      return UnitSolve::Solved;
    }
    if (!any_quotient) return UnitSolve::Failed;

    uint32_t w = fresh_id();
    Unit binding = Unit::var(w);
    for (const auto& [atom, n] : q.factors) {
      if (&atom == chosen) continue;
      int64_t x = -euclid_quotient(n, e);
      if (!fits_i32(x)) return UnitSolve::Overflow;
      binding.insert(atom, static_cast<int32_t>(x));
    }
    bind_unit(v, std::move(binding));
    q = apply_unit(q);
  }
}

// ---- effects ----

Infer::WideRow& Infer::wide_row(const std::shared_ptr<const std::vector<uint32_t>>& ids) const {
  auto it = wide_rows_.find(ids.get());
  if (it != wide_rows_.end()) return it->second;
  // Only a check's groups fill this; a bound keeps what it holds alive in check.
  if (wide_rows_.size() >= 4096) wide_rows_.clear();
  WideRow& w = wide_rows_[ids.get()];
  w.ids = ids;
  return w;
}

const Infer::EffReach* Infer::wide_reach(uint32_t v) const {
  if (v >= eff_reach_.size()) return nullptr;
  const EffReach& r = eff_reach_[v];
  if (r.n == 0) return nullptr;
  for (uint8_t i = 0; i < r.n; ++i)
    if (eff_subst.count(r.w[i]) > 0) return nullptr;
  return &r;
}

void Infer::look_at_row(const Effect& row, EffReach& into, EffReach& all) const {
  into.label = into.label || !row.labels.empty();
  all.label = all.label || into.label;
  const uint32_t* at = row.vars.begin();
  // A long row (a group's, bound as it stands) whose first variables are
  // bound: its unbound ones first.
  if (const auto& shared = row.vars.shared_ids(); shared && shared->size() >= kLongRow) {
    const std::vector<uint32_t>& ids = *shared;
    std::size_t i = 0;
    if (auto it = wide_rows_.find(shared.get()); it != wide_rows_.end()) i = it->second.bound_prefix;
    const std::size_t known = i;
    while (i < ids.size() && eff_subst.count(ids[i]) > 0) ++i;
    // Trial unifications that are undone note nothing (see shorten_links).
    if (i > known && shorten_links) wide_row(shared).bound_prefix = i;
    at += i;
  }
  for (; at != row.vars.end() && !into.wide() && !all.wide(); ++at) {
    if (eff_subst.count(*at) == 0) {
      into.add(*at);
      all.add(*at);
    } else if (const EffReach* r = wide_reach(*at)) {
      into.merge(*r);
      all.merge(*r);
    }
  }
}

bool Infer::eff_is_wide(const Effect& e) const {
  if (eff_subst.empty() || e.vars.empty()) return false;
  // A walk from `e` through the bindings until two unbound variables, or one
  // and a label, are met. Each bound variable the walk enters has a frame
  // with what was met below it: a frame found wide is kept in eff_reach_,
  // and one whose proof no longer holds is walked again from the variables
  // of that proof (still reachable from it) first.
  struct Frame {
    uint32_t v;  // whose binding `row` is (0 for `e`)
    const Effect* row;
    EffReach before;  // an old proof's variables, walked before the row
    std::size_t next = 0;
    EffReach reach{};
  };
  EffReach all;
  std::vector<Frame> stack;
  stack.push_back(Frame{0, &e, {}});
  look_at_row(e, stack.back().reach, all);
  std::unordered_set<uint32_t> seen;
  while (!all.wide()) {
    Frame& f = stack.back();
    const std::size_t k = f.next++;
    const std::size_t before = f.before.n;
    if (k >= before + f.row->vars.size()) {
      const EffReach done = f.reach;
      stack.pop_back();
      if (stack.empty()) return false;
      stack.back().reach.merge(done);
      continue;
    }
    const uint32_t v = k < before ? f.before.w[k] : *(f.row->vars.begin() + (k - before));
    auto it = eff_subst.find(v);
    if (it == eff_subst.end()) {
      f.reach.add(v);
      all.add(v);
    } else if (const EffReach* r = wide_reach(v)) {
      f.reach.merge(*r);
      all.merge(*r);
    } else if (seen.insert(v).second) {
      EffReach old;
      if (v < eff_reach_.size()) {
        for (uint8_t i = 0; i < eff_reach_[v].n; ++i) old.add(eff_reach_[v].w[i]);
      }
      stack.push_back(Frame{v, &it->second, old});
      Frame& child = stack.back();
      for (uint8_t i = 0; i < old.n; ++i) {
        if (eff_subst.count(old.w[i]) == 0) {
          child.reach.add(old.w[i]);
          all.add(old.w[i]);
        }
      }
      look_at_row(*child.row, child.reach, all);
    }
  }
  // Every frame still open reaches what was met above it.
  if (shorten_links) {
    for (std::size_t i = stack.size(); i-- > 1;) {
      const Frame& f = stack[i];
      if (f.reach.wide()) {
        if (f.v >= eff_reach_.size()) {
          if (f.v >= eff_reach_.capacity()) eff_reach_.reserve(std::size_t(f.v) * 2 + 64);
          eff_reach_.resize(std::size_t(f.v) + 1);
        }
        eff_reach_[f.v] = f.reach;
      }
      stack[i - 1].reach.merge(f.reach);
    }
  }
  return true;
}

bool Infer::unify_eff(const Effect& a, const Effect& b) {
  // A wide row (a recursive group's, say) is neither a lone variable nor
  // free of variables, and so equals no row that is: when the other side
  // applies to a lone variable, that variable is bound to the wide row as it
  // stands, without applying it (the applier handles the cycle this may
  // close: a row applies to the unbound variables reachable from it).
  if (const bool a_wide = eff_is_wide(a); a_wide != eff_is_wide(b)) {
    const Effect& wide = a_wide ? a : b;
    Effect other = apply_eff(a_wide ? b : a);
    if (other.is_lone_var()) {
      const uint32_t v = *other.vars.begin();
      // The members of a group bind their calls' variables to the same row
      // of the group: the second and later are bound to the first of them,
      // which applies to the same row and spares a copy of it each.
      // Not while trials that are undone run: the first may come unbound.
      if (const auto& ids = wide.vars.shared_ids(); ids && shorten_links) {
        WideRow& w = wide_row(ids);
        if (w.bound_as != 0 && w.bound_as != v && w.labels == wide.labels &&
            eff_subst.count(w.bound_as) > 0) {
          bind_eff(v, Effect::var(w.bound_as));
          return true;
        }
        w.bound_as = v;
        w.labels = wide.labels;
      }
      bind_eff(v, wide);
      return true;
    }
  }
  Effect a2 = apply_eff(a);
  Effect b2 = apply_eff(b);
  if (a2 == b2) return true;
  if (a2.is_lone_var() && !b2.vars.count(*a2.vars.begin())) {
    bind_eff(*a2.vars.begin(), b2);
    return true;
  }
  if (b2.is_lone_var() && !a2.vars.count(*b2.vars.begin())) {
    bind_eff(*b2.vars.begin(), a2);
    return true;
  }
  if (a2.vars.empty() && b2.vars.empty()) return false;
  if (a2.is_lone_var()) {
    uint32_t v = *a2.vars.begin();
    bind_eff(v, Effect::without_var(b2, v));
    return true;
  }
  if (b2.is_lone_var()) {
    uint32_t w = *b2.vars.begin();
    bind_eff(w, Effect::without_var(a2, w));
    return true;
  }
  Effect closed;
  closed.labels = a2.labels;
  closed.labels.merge(b2.labels);
  for (uint32_t v : a2.vars) bind_eff(v, closed);
  for (uint32_t v : b2.vars) bind_eff(v, closed);
  return true;
}

// ---- types ----

TypeError Infer::type_too_deep(lexer::token::Span span) {
  return TypeError{"the type of this expression is nested too deeply to check (more than " +
                       std::to_string(kMaxTypeDepth) + " levels)",
                   span};
}

const Ty* Infer::follow_ty(uint32_t v) const {
  // A chain of variables bound to variables (a block's error type unified
  // with each step's fresh one) would be walked in full by every use: as in
  // follow_kind, the links older than the unification in progress are made
  // to point at where they lead.
  const Ty* end = ty_subst.find(v);
  if (!end) return nullptr;
  std::size_t steps = 1;
  bool all_old = old_link(v);
  uint32_t stop = v;
  while (const Ty::Var* next = end->as<Ty::Var>()) {
    const Ty* bound = ty_subst.find(next->id);
    if (!bound) break;
    if (all_old && !old_link(next->id)) {
      all_old = false;
      stop = next->id;
    }
    ++steps;
    end = bound;
  }
  if (steps < 2 || !shorten_links || (!all_old && stop == v)) return end;
  // Only slots before the end of the chain are rewritten, so `end` stays valid.
  const Ty target = all_old ? *end : var(stop);
  for (uint32_t at = v; all_old || at != stop;) {
    Ty* bound = ty_subst.find(at);
    const Ty::Var* next = bound ? bound->as<Ty::Var>() : nullptr;
    if (!next) break;
    at = next->id;
    *bound = target;
  }
  return end;
}

Ty Infer::head(const Ty& t) const {
  const Ty* cur = &t;
  if (const Ty::Var* v = t.as<Ty::Var>()) {
    if (const Ty* end = follow_ty(v->id)) cur = end;
  }
  if (const Ty::Num* n = cur->as<Ty::Num>()) {
    NumRef k = resolve_kind(n->kind);
    if (k.kind == NumRef::Kind::Int) return int_ty(n->unit);
    if (k.kind == NumRef::Kind::Float) return float_ty(n->unit);
    if (k.id != n->kind) return num(k.id, n->unit);
  }
  return *cur;
}

Status Infer::unify(const Ty& a, const Ty& b, lexer::token::Span span) {
  trail_.clear();
  unify_depth_ = 1;
  ++unify_serial_;
  unify_span_ = span;
  kind_site_ = span;
  Status result = unify_at(a, b, span);
  if (!result.ok() && !merged_bound.empty() && !merged_error_ && last_mismatch_) {
    // A side that is what a merged variable was bound to in this item is
    // taken to come from that binding.
    const auto& [x, y] = *last_mismatch_;
    for (auto it = merged_bound.rbegin(); it != merged_bound.rend(); ++it) {
      const Ty to = apply(it->to);
      if (!(to == x) && !(to == y)) continue;
      result = support::err(merged_mismatch(it->origin, to == x ? y : x, to, result.error().span));
      break;
    }
  }
  last_mismatch_.reset();
  merged_error_ = false;
  unify_depth_ = 0;
  trail_.clear();
  if (!unify_held_.empty()) {
    unify_seen_.clear();
    unify_held_.clear();
  }
  return result;
}

Status Infer::bind_var(uint32_t v, const Ty& other, bool var_on_left, lexer::token::Span span) {
  bool overflowed = false;
  Ty t = apply(other, overflowed);
  if (overflowed) return support::err(unit_overflow(span));
  if (t.depth() > kMaxTypeDepth) return support::err(type_too_deep(span));
  if (occurs(v, t)) {
    Ty self = var(v);
    const Ty& a2 = var_on_left ? self : t;
    const Ty& b2 = var_on_left ? t : self;
    auto [a_text, b_text] = show_pair(a2, b2);
    return support::err(
        TypeError{"cannot construct the infinite type " + a_text + " = " + b_text, span});
  }
  if (!merged_vars.empty() && !other.closed()) {
    // What `other` took from a merged variable already bound is kept as
    // that variable, so that a unification reaching it later still goes
    // through it; the checks above, and what watches the binding, see it
    // applied.
    if (std::optional<Ty> kept = apply_keeping_merged(other)) {
      bind_ty(v, t);
      ty_subst.insert_or_assign(v, std::move(*kept));
      return after_bind_var(v, t, span);
    }
  }
  bind_ty(v, t);
  return after_bind_var(v, t, span);
}

Status Infer::after_bind_var(uint32_t v, const Ty& t, lexer::token::Span span) {
  if (!hash_vars.empty()) {
    if (auto h = hash_vars.find(v); h != hash_vars.end()) {
      HashUse use = h->second;
      hash_vars.erase(h);
      require_hash(t, use);
    }
  }
  if (ord_vars.erase(v) > 0) {
    OrdSeen seen;
    return with_merged_note(require_ord_rec(t, span, seen), merged_origin(v));
  }
  return ok_status();
}

Status Infer::unify_numeric(const Ty& ah, const Ty& bh, lexer::token::Span span) {
  // Numbers are leaves, so applying them in full here is cheap; the message
  // shows them as they stood before the kind and unit steps below.
  bool of_a = false;
  bool of_b = false;
  Ty a2 = apply(ah, of_a);
  Ty b2 = apply(bh, of_b);
  if (of_a || of_b) return support::err(unit_overflow(span));

  auto kind_of = [](const Ty& t) -> NumRef {
    if (t.is<Ty::Int>()) return NumRef::int_();
    if (t.is<Ty::Float>()) return NumRef::float_();
    return NumRef::var(t.as<Ty::Num>()->kind);
  };
  auto unit_of = [](const Ty& t) -> const Unit& {
    if (const Ty::Int* i = t.as<Ty::Int>()) return i->unit;
    if (const Ty::Float* f = t.as<Ty::Float>()) return f->unit;
    return t.as<Ty::Num>()->unit;
  };

  NumRef ka = kind_of(a2);
  NumRef kb = kind_of(b2);
  UnitSolve solved;
  auto kind_clash = [&]() {
    ++kind_clashes;
    if (!merged_bound.empty()) last_mismatch_.emplace(a2, b2);
    return support::err(mismatch(a2, b2, span));
  };
  if (!ka.is_var() && !kb.is_var()) {
    if (ka.kind != kb.kind) return kind_clash();
    solved = unify_unit_checked(unit_of(a2), unit_of(b2));
  } else if (!ka.is_var()) {
    // A decided number against an open one: the open side's unit goes first.
    if (!merge_kinds(kb, ka)) return kind_clash();
    solved = unify_unit_checked(unit_of(b2), unit_of(a2));
  } else {
    if (!merge_kinds(ka, kb)) return kind_clash();
    solved = unify_unit_checked(unit_of(a2), unit_of(b2));
  }
  switch (solved) {
    case UnitSolve::Solved:
      return ok_status();
    case UnitSolve::Failed:
      return support::err(mismatch(a2, b2, span));
    case UnitSolve::Overflow:
      break;
  }
  return support::err(unit_overflow(span));
}

std::size_t Infer::merged_on_chain(const Ty& t) const {
  const Ty::Var* v = t.as<Ty::Var>();
  while (v) {
    const Ty* bound = ty_subst.find(v->id);
    if (!bound) return 0;
    if (std::size_t o = merged_origin(v->id)) return o;
    v = bound->as<Ty::Var>();
  }
  return 0;
}

TypeError Infer::merged_mismatch(std::size_t origin, const Ty& here, const Ty& elsewhere,
                                 lexer::token::Span span) const {
  auto [here_text, elsewhere_text] = show_pair(here, elsewhere);
  return TypeError{merged_message(origin, here_text, elsewhere_text), span};
}

std::string Infer::merged_message(std::size_t origin, const std::string& here,
                                  const std::string& elsewhere) const {
  const NarrowedOrigin& o = narrowed_origins[origin];
  const std::string name = o.name.empty() ? "this binding" : "`" + o.name + "`";
  return name + " has " + std::to_string(o.count) +
         " type variables, more than the checker keeps apart in one binding (" +
         std::to_string(o.allowance) + " here), so they were made one: using it here at `" +
         here + "` and elsewhere at `" + elsewhere + "` needs them apart \u2014 build " + name +
         " from fewer copies of generic values";
}

Status Infer::unify_at(const Ty& a, const Ty& b, lexer::token::Span span) {
  if (merged_vars.empty() || merge_mode_ != 0) return unify_step(a, b, span);
  // A merged variable already bound stands for copies that a binding in full
  // would keep apart: what this unification binds joins them, and its
  // failure is theirs.
  std::size_t origin = merged_on_chain(b);
  const bool through_b = origin != 0;
  if (!through_b) origin = merged_on_chain(a);
  if (origin == 0) return unify_step(a, b, span);
  const std::size_t mark = trail_.size();
  merge_mode_ = origin;
  merge_span_ = span;
  Status r = unify_step(a, b, span);
  merge_mode_ = 0;
  if (r.ok()) return r;
  const Ty here = apply_before(through_b ? a : b, mark);
  const Ty elsewhere = apply_before(through_b ? b : a, mark);
  merged_error_ = true;
  return support::err(merged_mismatch(origin - 1, here, elsewhere, span));
}

Status Infer::unify_step(const Ty& a, const Ty& b, lexer::token::Span span) {
  const std::size_t mark = trail_.size();
  Ty ah = head(a);
  Ty bh = head(b);
  const Ty::Var* bvar = bh.as<Ty::Var>();
  auto fail = [&]() -> Status {
    Ty x = apply(ah);
    Ty y = apply(bh);
    if (!merged_bound.empty()) last_mismatch_.emplace(x, y);
    return support::err(mismatch(x, y, span));
  };
  if ((ah.big() && bh.big()) || !unify_seen_.empty()) {
    // Met before in this unification: done, or in progress further up.
    if (!unify_seen_.emplace(ah.identity(), bh.identity()).second) return ok_status();
    unify_held_.push_back(ah);
    unify_held_.push_back(bh);
  }

  if (is_numeric(ah)) {
    if (is_numeric(bh)) return unify_numeric(ah, bh, span);
    if (bvar) return bind_var(bvar->id, ah, false, span);
    return fail();
  }
  if (ah.is<Ty::Bool>() || ah.is<Ty::Str>() || ah.is<Ty::Unit>()) {
    if (bh.index() == ah.index()) return ok_status();
    if (bvar) return bind_var(bvar->id, ah, false, span);
    return fail();
  }
  if (const Ty::Var* x = ah.as<Ty::Var>()) {
    if (bvar && bvar->id == x->id) return ok_status();
    return bind_var(x->id, bh, true, span);
  }
  if (bvar) return bind_var(bvar->id, ah, false, span);

  if (const Ty::Fun* fa = ah.as<Ty::Fun>()) {
    const Ty::Fun* fb = bh.as<Ty::Fun>();
    if (!fb) return fail();
    if (Status r = unify_at(fa->param, fb->param, span); !r.ok()) return r;
    if (Status r = unify_at(fa->result, fb->result, span); !r.ok()) return r;
    if (!unify_eff(fa->effect, fb->effect)) {
      auto [a_text, b_text] = show_pair(apply_before(ah, mark), apply_before(bh, mark));
      std::string note = merged_effect_note(fa->effect);
      if (note.empty()) note = merged_effect_note(fb->effect);
      return support::err(
          TypeError{"effect mismatch: cannot unify " + a_text + " with " + b_text + note, span});
    }
    return ok_status();
  }
  if (const Ty::Con* ca = ah.as<Ty::Con>()) {
    const Ty::Con* cb = bh.as<Ty::Con>();
    if (!cb || ca->name != cb->name || ca->args.size() != cb->args.size()) return fail();
    for (std::size_t i = 0; i < ca->args.size(); ++i) {
      if (Status r = unify_at(ca->args[i], cb->args[i], span); !r.ok()) return r;
    }
    return ok_status();
  }
  if (const Ty::Tuple* ta = ah.as<Ty::Tuple>()) {
    const Ty::Tuple* tb = bh.as<Ty::Tuple>();
    if (!tb || ta->items.size() != tb->items.size()) return fail();
    for (std::size_t i = 0; i < ta->items.size(); ++i) {
      if (Status r = unify_at(ta->items[i], tb->items[i], span); !r.ok()) return r;
    }
    return ok_status();
  }
  return fail();
}

}  // namespace types
