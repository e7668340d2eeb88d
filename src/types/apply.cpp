// Application of the substitution to types, units, numeric kinds and effect
// rows, and snapshots of the substitution tables.

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/overloaded.h"
#include "types/infer_internal.h"

namespace types {

Infer::Applier::Applier(const Infer& inf, const Mask* mask) : inf_(inf), mask_(mask) {}

Infer::Applier::Applier(Infer& settle)
    : inf_(settle), mask_(nullptr), settle_(&settle), settled_(settle.next_id, false) {}

Ty Infer::Applier::settled_ty(uint32_t v, const Ty& binding) {
  if (is_settled(v)) return binding;
  // No variable is bound to a type that mentions it, so this ends, and the
  // slot of `binding` is not replaced while its own binding is applied.
  Ty applied = ty(binding);
  mark_settled(v);
  settle_->ty_subst.insert_or_assign(v, applied);
  return applied;
}

const Ty* Infer::Applier::bound_ty(uint32_t v) const {
  if (keep_merged && inf_.merged_origin(v) != 0 && inf_.ty_subst.find(v)) {
    kept_merged = true;
    return nullptr;
  }
  if (mask_) return mask_->ty.count(v) ? nullptr : inf_.ty_subst.find(v);
  // Unmasked, a chain of links ends where it leads (and is shortened).
  return settle_ ? inf_.ty_subst.find(v) : inf_.follow_ty(v);
}

const Ty* Infer::Applier::memo_find(uint32_t v) const {
  if (!ty_memo_) {
    for (std::size_t i = 0; i < small_count_; ++i)
      if (small_ids_[i] == v) return &*small_tys_[i];
    return nullptr;
  }
  auto it = ty_memo_->find(v);
  return it == ty_memo_->end() ? nullptr : &it->second;
}

void Infer::Applier::memo_put(uint32_t v, const Ty& applied) {
  if (!ty_memo_ && small_count_ < kSmallMemo) {
    small_ids_[small_count_] = v;
    small_tys_[small_count_] = applied;
    ++small_count_;
    return;
  }
  if (!ty_memo_) {
    ty_memo_ = std::make_unique<std::unordered_map<uint32_t, Ty>>();
    for (std::size_t i = 0; i < small_count_; ++i)
      ty_memo_->emplace(small_ids_[i], std::move(*small_tys_[i]));
  }
  ty_memo_->emplace(v, applied);
}

NumRef Infer::Applier::kind(uint32_t k) const { return inf_.follow_kind(k, mask_); }

Unit Infer::Applier::unit(const Unit& u) {
  if (u.overflow) overflow = true;
  if (inf_.unit_subst.empty() || !u.has_vars()) return u;
  Unit out;
  out.overflow = u.overflow;
  for (const auto& [atom, e] : u.factors) {
    const Atom::Var* v = atom.as_var();
    const Unit* binding = nullptr;
    if (v && !(mask_ && mask_->unit.count(v->id))) {
      auto it = inf_.unit_subst.find(v->id);
      if (it != inf_.unit_subst.end()) binding = &it->second;
    }
    if (!binding) {
      out.insert(atom, e);
      continue;
    }
    if (settle_) {
      if (!is_settled(v->id)) {
        Unit applied = unit(*binding);
        mark_settled(v->id);
        settle_->unit_subst[v->id] = std::move(applied);
      }
      out = Unit::mul(out, Unit::pow(*binding, e));
      continue;
    }
    if (!unit_memo_) unit_memo_ = std::make_unique<std::unordered_map<uint32_t, Unit>>();
    auto memo = unit_memo_->find(v->id);
    if (memo == unit_memo_->end()) {
      Unit applied = unit(*binding);
      memo = unit_memo_->emplace(v->id, std::move(applied)).first;
    }
    out = Unit::mul(out, Unit::pow(memo->second, e));
  }
  if (out.overflow) overflow = true;
  return out;
}

Effect Infer::Applier::eff(const Effect& e) {
  if (inf_.eff_subst.empty() || e.vars.empty()) return e;
  // An effect variable may be bound to a row that leads back to it (the
  // members of a recursive group are bound to the rows of their bodies, not
  // to those rows applied): a row applies to the labels and the unbound
  // variables reachable from it. The walk is Tarjan's: every variable of one
  // cycle applies to the same row, which is known once the walk leaves the
  // first of them. Rows bound to rows bound to rows (a group of thousands of
  // functions) are walked with an explicit stack.
  struct Frame {
    uint32_t v;  // whose binding `row` is (unused at the bottom)
    const Effect* row;
    const uint32_t* next;
    uint32_t index;  // order of discovery (0 at the bottom)
    uint32_t low;    // the smallest index reachable that is still open
    LabelSet labels;
    std::vector<uint32_t> vars;  // unsorted, maybe repeated, until the row is done
    // Some binding read below was made by the unification in progress, or masked.
    bool read_new;
  };
  struct Seen {
    uint32_t index;
    int32_t slot;  // into `done` once the variable's cycle is applied; -1 before
  };
  struct Done {
    Effect row;
    bool read_new;
  };
  auto finish = [](Frame& f) {
    Effect out;
    out.labels = f.labels;
    std::sort(f.vars.begin(), f.vars.end());
    f.vars.erase(std::unique(f.vars.begin(), f.vars.end()), f.vars.end());
    out.vars.assign_sorted(std::move(f.vars));
    return out;
  };
  auto take = [](Frame& into, const Effect& row) {
    into.labels.merge(row.labels);
    into.vars.insert(into.vars.end(), row.vars.begin(), row.vars.end());
  };
  std::vector<Frame> stack;
  std::unordered_map<uint32_t, Seen> seen;
  std::vector<Done> done;
  std::vector<std::pair<uint32_t, const Effect*>> open;  // Tarjan's stack of variables
  uint32_t counter = 1;
  stack.push_back(Frame{0, &e, e.vars.begin(), 0, 0, e.labels, {}, false});
  for (;;) {
    Frame& f = stack.back();
    if (f.next != f.row->vars.end()) {
      const uint32_t v = *f.next++;
      const bool masked = mask_ && mask_->eff.count(v);
      const Effect* binding = nullptr;
      if (!masked) {
        auto it = inf_.eff_subst.find(v);
        if (it != inf_.eff_subst.end()) binding = &it->second;
      }
      if (!binding) {
        if (masked) f.read_new = true;
        f.vars.push_back(v);
      } else if (settle_ && is_settled(v)) {
        take(f, *binding);
      } else if (auto s = seen.find(v); s != seen.end()) {
        if (s->second.slot < 0) {
          f.low = std::min(f.low, s->second.index);
        } else {
          const Done& d = done[static_cast<std::size_t>(s->second.slot)];
          take(f, d.row);
          f.read_new = f.read_new || d.read_new;
        }
      } else {
        seen.emplace(v, Seen{counter, -1});
        open.emplace_back(v, binding);
        stack.push_back(Frame{v, binding, binding->vars.begin(), counter, counter, binding->labels,
                              {}, false});
        ++counter;
      }
      continue;
    }
    if (stack.size() == 1) {
      read_new_ = read_new_ || f.read_new;
      return finish(f);
    }
    Frame child = std::move(f);
    stack.pop_back();
    Frame& parent = stack.back();
    const bool old = settle_ || inf_.old_link(child.v);
    if (child.low < child.index) {
      // Inside a cycle whose first variable is further down: its row is that one's.
      parent.low = std::min(parent.low, child.low);
      parent.labels.merge(child.labels);
      parent.vars.insert(parent.vars.end(), child.vars.begin(), child.vars.end());
      parent.read_new = parent.read_new || child.read_new || !old;
      continue;
    }
    // The first variable of a cycle (or a variable on none): every variable
    // opened since applies to this row.
    Effect out = finish(child);
    const bool read_new = child.read_new || !old;
    const int32_t slot = static_cast<int32_t>(done.size());
    for (;;) {
      const auto [w, row] = open.back();
      open.pop_back();
      seen[w].slot = slot;
      if (settle_) {
        mark_settled(w);
        settle_->eff_subst[w] = out;
      } else if (!read_new && !mask_ && inf_.shorten_links && !(out == *row)) {
        // A chain of rows would be walked in full by every application: a
        // binding whose application read only bindings older than the
        // unification in progress is stored back applied.
        inf_.eff_subst[w] = out;
      }
      if (w == child.v) break;
    }
    take(parent, out);
    parent.read_new = parent.read_new || read_new;
    done.push_back(Done{std::move(out), read_new});
  }
}

Ty Infer::Applier::ty(const Ty& t) {
  if (t.closed()) return t;
  if (!t.big() && !node_memo_) return step(t);
  if (!node_memo_)
    node_memo_ = std::make_unique<std::unordered_map<const void*, std::pair<Ty, Ty>>>();
  if (auto it = node_memo_->find(t.identity()); it != node_memo_->end()) return it->second.second;
  Ty out = step(t);
  node_memo_->emplace(t.identity(), std::pair<Ty, Ty>{t, out});
  return out;
}

Ty Infer::Applier::step(const Ty& t) {
  // A result nested deeper than any type the checker keeps (a variable bound
  // through a chain of hundreds of thousands of small bindings, one per
  // argument of a long call) is not walked to its end: past kMaxApplyDepth
  // levels the rest is left as it is, which changes no meaning (what is left
  // is still bound), keeps the result deeper than kMaxTypeDepth, so that
  // whoever binds or checks it refuses it as too deep, and bounds the native
  // stack.
  const bool structure = t.is<Ty::Fun>() || t.is<Ty::Con>() || t.is<Ty::Tuple>();
  if (!structure) return step_node(t);
  if (structure_depth_ >= kMaxApplyDepth) return t;
  ++structure_depth_;
  Ty out = step_node(t);
  --structure_depth_;
  return out;
}

Ty Infer::Applier::step_node(const Ty& t) {
  return std::visit(support::overloaded{
                        [&](const Ty::Int& x) {
                          Unit u = unit(x.unit);
                          return u == x.unit ? t : int_ty(std::move(u));
                        },
                        [&](const Ty::Float& x) {
                          Unit u = unit(x.unit);
                          return u == x.unit ? t : float_ty(std::move(u));
                        },
                        [&](const Ty::Num& x) {
                          Unit u = unit(x.unit);
                          NumRef k = kind(x.kind);
                          if (k.kind == NumRef::Kind::Int) return int_ty(std::move(u));
                          if (k.kind == NumRef::Kind::Float) return float_ty(std::move(u));
                          if (k.id == x.kind && u == x.unit) return t;
                          return num(k.id, std::move(u));
                        },
                        [&](const Ty::Var& x) {
                          const Ty* binding = bound_ty(x.id);
                          if (!binding) return t;
                          if (settle_) return settled_ty(x.id, *binding);
                          // A binding reached twice in one application is applied once, so
                          // shared bindings cost their size and not the size of the tree.
                          if (const Ty* memo = memo_find(x.id)) return *memo;
                          Ty applied = ty(*binding);
                          memo_put(x.id, applied);
                          return applied;
                        },
                        [&](const Ty::Fun& f) {
                          Ty p = ty(f.param);
                          Ty r = ty(f.result);
                          Effect e = eff(f.effect);
                          if (p.same_node(f.param) && r.same_node(f.result) && e == f.effect)
                            return t;
                          return fun(std::move(p), std::move(r), std::move(e));
                        },
                        [&](const Ty::Con& c) {
                          std::vector<Ty> args;
                          if (!list(c.args, args)) return t;
                          return con(c.name, std::move(args));
                        },
                        [&](const Ty::Tuple& tu) {
                          std::vector<Ty> items;
                          if (!list(tu.items, items)) return t;
                          return tuple(std::move(items));
                        },
                        [&](const auto&) { return t; },
                    },
                    t.node());
}

bool Infer::Applier::list(const std::vector<Ty>& in, std::vector<Ty>& out) {
  // Most lists come back unchanged; the copy starts only at the first change.
  for (std::size_t i = 0; i < in.size(); ++i) {
    Ty a = ty(in[i]);
    if (a.same_node(in[i])) continue;
    out.reserve(in.size());
    out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i));
    out.push_back(std::move(a));
    for (++i; i < in.size(); ++i) out.push_back(ty(in[i]));
    return true;
  }
  return false;
}

Ty Infer::apply(const Ty& t) const {
  // Closed types and unbound variables, the most common arguments, need no
  // application state.
  if (t.closed()) return t;
  if (const Ty::Var* v = t.as<Ty::Var>(); v && !ty_subst.count(v->id)) return t;
  Applier ap(*this, nullptr);
  return ap.ty(t);
}

Ty Infer::apply(const Ty& t, bool& overflowed) const {
  // A closed type holds no poisoned unit (those count as open).
  if (t.closed()) {
    overflowed = false;
    return t;
  }
  Applier ap(*this, nullptr);
  Ty out = ap.ty(t);
  overflowed = ap.overflow;
  return out;
}

std::optional<Ty> Infer::apply_keeping_merged(const Ty& t) const {
  Applier ap(*this, nullptr);
  ap.keep_merged = true;
  Ty out = ap.ty(t);
  if (!ap.kept_merged) return std::nullopt;
  return out;
}

void Infer::apply_all(std::vector<Ty>& types) {
  Applier ap(*this);
  for (Ty& t : types) t = ap.ty(t);
}

// Most units and rows mention no bound variable; those need no applier.
Unit Infer::apply_unit(const Unit& u) const {
  if (unit_subst.empty() || !u.has_vars()) return u;
  Applier ap(*this, nullptr);
  return ap.unit(u);
}

Effect Infer::apply_eff(const Effect& e) const {
  if (eff_subst.empty() || e.vars.empty()) return e;
  Applier ap(*this, nullptr);
  return ap.eff(e);
}

NumRef Infer::resolve_kind(uint32_t kind) const { return follow_kind(kind, nullptr); }

NumRef Infer::follow_kind(uint32_t kind, const Mask* mask) const {
  // Links only ever run from an undecided root to another root, so this ends.
  // First the walk: the result, and the node `stop` up to which every link
  // is older than the unification in progress (those may be skipped).
  NumRef result;
  std::size_t steps = 0;
  uint32_t k = kind;
  bool all_old = true;
  uint32_t stop = kind;
  for (;;) {
    if (mask && mask->num.count(k)) {
      result = NumRef::var(k);
      break;
    }
    const NumRef* bound = num_subst.find(k);
    if (!bound) {
      result = NumRef::var(k);
      break;
    }
    if (all_old && !old_link(k)) {
      all_old = false;
      stop = k;
    }
    ++steps;
    if (!bound->is_var()) {
      result = *bound;
      break;
    }
    k = bound->id;
  }
  if (steps < 2 || !shorten_links) return result;
  // Then every node before `stop` points at what the old links lead to.
  const NumRef target = all_old ? result : NumRef::var(stop);
  for (uint32_t at = kind; !(!all_old && at == stop);) {
    NumRef* bound = num_subst.find(at);
    if (!bound || *bound == target) break;
    const NumRef next = *bound;
    *bound = target;
    if (!next.is_var()) break;
    at = next.id;
  }
  return result;
}

Ty Infer::apply_before(const Ty& t, std::size_t mark) const {
  Mask mask;
  for (std::size_t i = mark; i < trail_.size(); ++i) {
    auto [kind, id] = trail_[i];
    switch (kind) {
      case VarKind::Type:
        mask.ty.insert(id);
        break;
      case VarKind::Unit:
        mask.unit.insert(id);
        break;
      case VarKind::Num:
        mask.num.insert(id);
        break;
      case VarKind::Eff:
        mask.eff.insert(id);
        break;
    }
  }
  Applier ap(*this, &mask);
  return ap.ty(t);
}

SubstSnapshot Infer::subst_snapshot() const {
  return SubstSnapshot{ty_subst, unit_subst, num_subst, ord_vars, eff_subst, hash_vars};
}

void Infer::subst_restore(const SubstSnapshot& snap) {
  ty_subst = snap.ty_subst;
  unit_subst = snap.unit_subst;
  num_subst = snap.num_subst;
  ord_vars = snap.ord_vars;
  eff_subst = snap.eff_subst;
  hash_vars = snap.hash_vars;
  // What it knew of bound variables may no longer hold.
  wide_rows_.clear();
  eff_reach_.clear();
}

}  // namespace types
