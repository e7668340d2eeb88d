// Generalisation of the module's bindings without walking the whole module
// environment each time. The variables free in the module-level environment
// are computed once and then kept exact: a binding of one of them replaces
// it by the variables of what it is bound to. A binding's own environment is
// the module environment plus what its scopes added, which the persistent
// maps find by comparing shared nodes. The result is that of generalize(),
// but that a binding which would quantify more variables of one kind than its
// source allows has those made one first (narrow_quantifiers), and that the
// equal parts of a big type are made one node.

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "types/infer_internal.h"
#include "types/type_ops.h"
#include "types/var_list_lookup.h"

namespace types {

void add_free_of(const Infer& inf, const Scheme& s, std::unordered_set<uint32_t>& out) {
  Ty applied = inf.apply(s.ty);
  if (applied.closed()) return;
  auto unless_in = [&out](const std::vector<uint32_t>& quantified) {
    return [&out, bound = VarListLookup(quantified)](uint32_t v) {
      if (!bound.contains(v)) out.insert(v);
    };
  };
  free_type_vars(applied, unless_in(s.vars));
  free_unit_vars(applied, unless_in(s.unit_vars));
  free_num_vars(applied, unless_in(s.num_vars));
  free_eff_vars(applied, unless_in(s.eff_vars));
}

namespace {

void add_all_vars(const Ty& t, std::unordered_set<uint32_t>& out) {
  if (t.closed()) return;
  VarSink add = [&out](uint32_t v) { out.insert(v); };
  free_type_vars(t, add);
  free_unit_vars(t, add);
  free_num_vars(t, add);
  free_eff_vars(t, add);
}

bool holds(const std::vector<uint32_t>& set, uint32_t v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// Collects variables in first-occurrence order, each once, skipping those
// that `skip` says are not to be quantified. A binding's type has few
// variables, so the output list itself serves as the set of those seen.
template <class Skip>
struct FirstSeen {
  QuantList<uint32_t>& out;
  Skip skip;
  VarListLookup<QuantList<uint32_t>> seen{out};

  void operator()(uint32_t v) {
    if (seen.contains(v) || skip(v)) return;
    out.push_back(v);
    seen.added(v);
  }
};

template <class Skip>
FirstSeen<Skip> first_seen(QuantList<uint32_t>& out, Skip skip) {
  return FirstSeen<Skip>{out, std::move(skip)};
}

}  // namespace

std::size_t Infer::subst_size() const {
  return ty_subst.size() + unit_subst.size() + num_subst.size() + eff_subst.size();
}

void Infer::forget_free_variables() {
  module_free_ = ModuleFree{};
  scope_free_ = ScopeFree{};
  group_free_ = GroupFree{};
  decode_held_.clear();
  decode_held_sites_ = 0;
}

void Infer::use_module_env(const Env& env) {
  ModuleFree& m = module_free_;
  if (m.active && subst_size() >= m.subst_size) {
    std::vector<const Env::value_type*> added;
    const bool known = m.version == env.version() ||
                       (m.holds_env && env.adds_only_to(m.env, added));
    if (known) {
      for (const Env::value_type* kv : added) add_free_of(*this, kv->second, m.vars);
      m.env = env;
      m.holds_env = true;
      m.version = env.version();
      m.subst_size = subst_size();
      return;
    }
  }
  // An open entry was replaced or dropped (or nothing is known yet): start over.
  m.vars.clear();
  env.for_each_open(
      [&](const std::string&, const Scheme& s) { add_free_of(*this, s, m.vars); });
  m.env = env;
  m.holds_env = true;
  m.version = env.version();
  m.active = true;
  m.subst_size = subst_size();
}

void Infer::enter_module_name(Env& env, std::string name, Scheme scheme) {
  ModuleFree& m = module_free_;
  const bool registered = m.active && m.version == env.version();
  bool tracked = registered && subst_size() >= m.subst_size;
  if (tracked) {
    // Replacing an open entry may leave some of its variables no longer free.
    const Scheme* old = env.lookup(name);
    tracked = !(old && scheme_is_open(*old));
  }
  if (tracked && scheme_is_open(scheme)) add_free_of(*this, scheme, m.vars);
  if (registered) {
    m.env = Env();
    m.holds_env = false;
  }
  env.insert_or_assign(std::move(name), std::move(scheme));
  // Every binding's scopes copy the module environment; with its overlay
  // empty they have all its slots for their own names.
  env.compact();
  // Otherwise, when `env` was the registered environment, neither its copy
  // nor its version is kept, and the next use_module_env starts over.
  if (tracked) {
    m.env = env;
    m.holds_env = true;
    m.version = env.version();
    m.subst_size = subst_size();
  }
}

void Infer::enter_group(const Env& group) {
  leave_group();
  GroupFree& g = group_free_;
  const ModuleFree& m = module_free_;
  std::vector<const Env::value_type*> added;
  if (!m.active || !m.holds_env || subst_size() < m.subst_size ||
      !group.adds_only_to(m.env, added))
    return;
  for (const Env::value_type* kv : added) add_free_of(*this, kv->second, g.vars);
  g.active = true;
  g.env = group;
  g.module_version = m.version;
  g.subst_size = subst_size();
}

void Infer::leave_group() {
  group_free_ = GroupFree{};
  // A scope over the group's environment is no use without its variables.
  if (scope_free_.over_group) scope_free_ = ScopeFree{};
}

Scheme Infer::generalize_scoped(const Env& env, const Ty& ty, Allowance allowance) {
  auto generalised = [&]() {
    Scheme s = generalize_incremental(env, ty);
    if (verify_generalize && !(s == generalize(env, ty))) {
      support::invariant_failure("scoped generalisation differs from generalize()");
    }
    return s;
  };
  Scheme s = generalised();
  const std::size_t limit = allowance.limit;
  auto wide = [limit](const QuantList<uint32_t>& list) { return list.size() > limit; };
  if (!wide(s.vars) && !wide(s.unit_vars) && !wide(s.num_vars) && !wide(s.eff_vars)) {
    // Two uses of one generic value give equal parts that are separate
    // nodes; made one here, every instance of the scheme shares them, and a
    // type that doubles through a function costs what its source costs.
    if (s.ty.big()) s.ty = share_equal_parts(s.ty);
    carry_narrowed_kinds(s);
    return s;
  }
  narrow_quantifiers(s, allowance);
  s = generalised();
  // The parts that differed only in their variables are equal now: one node
  // each, so that every instance of the scheme shares them too.
  s.ty = share_equal_parts(s.ty);
  carry_narrowed_kinds(s);
  return s;
}

Infer::Allowance Infer::quantifier_allowance(const parser::ast::LetBinding& b) const {
  return Allowance{std::max<std::size_t>(kMaxQuantified, binding_parts + widest_instance), &b};
}

void Infer::narrow_quantifiers(const Scheme& s, Allowance allowance) {
  const std::size_t limit = allowance.limit;
  auto narrow = [limit](const QuantList<uint32_t>& list, const auto& bind) {
    if (list.size() <= limit) return;
    for (std::size_t i = 1; i < list.size(); ++i) bind(list[i], list[0]);
  };
  // None of these can fail: every variable is quantified, so unbound, and
  // appears in no other's binding.
  narrow(s.vars, [this](uint32_t v, uint32_t keep) { (void)unify(var(v), var(keep), {}); });
  narrow(s.unit_vars,
         [this](uint32_t v, uint32_t keep) { (void)unify_unit(Unit::var(v), Unit::var(keep)); });
  narrow(s.num_vars, [this](uint32_t v, uint32_t keep) {
    (void)merge_kinds(NumRef::var(v), NumRef::var(keep));
  });
  narrow(s.eff_vars, [this](uint32_t v, uint32_t keep) {
    (void)unify_eff(Effect::var(v), Effect::var(keep));
  });
  // What now stands for all of a kind is watched, and so is each instance
  // of it, under the binding that made them one.
  auto origin = [&](std::size_t count, MergedVars::What what) {
    NarrowedOrigin o;
    if (allowance.binding) {
      std::vector<std::string> names =
          parser::ast::Pattern::bound_names(allowance.binding->pattern);
      if (!names.empty()) o.name = std::move(names.front());
      o.at = allowance.binding->span;
    }
    o.count = count;
    o.allowance = limit;
    o.what = what;
    narrowed_origins.push_back(std::move(o));
    return narrowed_origins.size() - 1;
  };
  if (s.vars.size() > limit)
    watch_merged(s.vars[0], origin(s.vars.size(), MergedVars::What::TypeVariables));
  if (s.eff_vars.size() > limit)
    watch_merged(s.eff_vars[0], origin(s.eff_vars.size(), MergedVars::What::EffectVariables));
  if (s.num_vars.size() <= limit) return;
  const Ty rep = apply(num(s.num_vars[0]));
  const Ty::Num* k = rep.as<Ty::Num>();
  if (!k) return;
  const std::size_t o = origin(s.num_vars.size(), MergedVars::What::NumberKinds);
  narrowed_quantified_[k->kind] = o;
  narrowed_kinds.push_back(NarrowedKind{k->kind, o, narrowed_origins[o].at});
}

void Infer::watch_merged(uint32_t v, std::size_t origin) {
  if (v >= merged_vars.size()) {
    if (v >= merged_vars.capacity()) merged_vars.reserve(std::size_t(v) * 2 + 64);
    merged_vars.resize(std::size_t(v) + 1, 0);
  }
  if (merged_vars[v] == 0) merged_vars[v] = static_cast<uint32_t>(origin + 1);
}

std::size_t Infer::merged_in_row(const Effect& row) const {
  if (merged_vars.empty()) return 0;
  std::vector<const Effect*> todo{&row};
  std::unordered_set<uint32_t> seen;
  while (!todo.empty()) {
    const Effect* r = todo.back();
    todo.pop_back();
    for (uint32_t v : r->vars) {
      if (!seen.insert(v).second) continue;
      auto it = eff_subst.find(v);
      if (it == eff_subst.end()) continue;
      if (std::size_t o = merged_origin(v)) return o;
      todo.push_back(&it->second);
    }
  }
  return 0;
}

namespace {

// The note that explains a refusal by the merging of a binding's variables of
// one kind: `kind` names them ("type"), `one` names one of them ("a type").
std::string merged_note(const std::string& binding, std::size_t count, std::size_t allowance,
                        std::string_view kind, std::string_view one) {
  const std::string name = binding.empty() ? "this binding" : "`" + binding + "`";
  return " — " + name + " has " + std::to_string(count) + " " + std::string(kind) +
         " variables, more than the checker keeps apart in one binding (" +
         std::to_string(allowance) + " here), so they were made one: " + std::string(one) +
         " of one of its copies is every copy's; build " + name +
         " from fewer copies of generic values";
}

}  // namespace

std::string Infer::merged_effect_note(const Effect& row) const {
  const std::size_t o = merged_in_row(row);
  if (o == 0) return "";
  const NarrowedOrigin& origin = narrowed_origins[o - 1];
  return merged_note(origin.name, origin.count, origin.allowance, "effect", "an effect");
}

std::string Infer::merged_type_note(std::size_t origin) const {
  const NarrowedOrigin& o = narrowed_origins[origin];
  return merged_note(o.name, o.count, o.allowance, "type", "a type");
}

Status Infer::with_merged_note(Status r, std::size_t origin_plus_one) const {
  if (r.ok() || origin_plus_one == 0) return r;
  TypeError e = r.error();
  // A refusal already naming a binding made one says enough.
  if (e.message.find("more than the checker keeps apart") != std::string::npos) return r;
  e.message += merged_type_note(origin_plus_one - 1);
  return support::err(std::move(e));
}

QuantList<MergedVars> Infer::merged_of_scheme(const Scheme& s) const {
  QuantList<MergedVars> out;
  if (narrowed_origins.empty()) return out;
  auto add = [&](uint32_t v, std::size_t origin) {
    const NarrowedOrigin& o = narrowed_origins[origin];
    out.push_back(MergedVars{v, o.what, o.name, static_cast<uint32_t>(o.count),
                             static_cast<uint32_t>(o.allowance)});
  };
  for (uint32_t v : s.vars)
    if (std::size_t o = merged_origin(v)) add(v, o - 1);
  for (uint32_t v : s.eff_vars)
    if (std::size_t o = merged_origin(v)) add(v, o - 1);
  for (uint32_t v : s.num_vars)
    if (auto it = narrowed_quantified_.find(v); it != narrowed_quantified_.end())
      add(v, it->second);
  return out;
}

void Infer::enter_merged(const Scheme& s) {
  for (const MergedVars& m : s.merged) {
    NarrowedOrigin o;
    o.name = m.binding;
    o.count = m.count;
    o.allowance = m.allowance;
    o.what = m.what;
    narrowed_origins.push_back(std::move(o));
    const std::size_t origin = narrowed_origins.size() - 1;
    if (m.what == MergedVars::What::NumberKinds)
      narrowed_quantified_[m.var] = origin;
    else
      watch_merged(m.var, origin);
  }
}

void Infer::carry_narrowed_kinds(const Scheme& s) {
  if (narrowed_kinds.empty() || s.num_vars.empty()) return;
  std::unordered_map<uint32_t, std::size_t> watched;
  for (const NarrowedKind& w : narrowed_kinds) {
    const Ty k = apply(num(w.kind));
    if (const Ty::Num* n = k.as<Ty::Num>()) watched.try_emplace(n->kind, w.origin);
  }
  for (uint32_t q : s.num_vars)
    if (auto it = watched.find(q); it != watched.end()) narrowed_quantified_.try_emplace(q, it->second);
}

Scheme Infer::generalize_incremental(const Env& env, const Ty& ty) {
  Ty t = apply(ty);
  if (t.closed()) return Scheme::mono(std::move(t));
  ModuleFree& m = module_free_;
  if (!m.active || subst_size() < m.subst_size) return generalize(env, t);
  m.subst_size = subst_size();

  // What the binding's scopes add to the module environment. When a scope
  // hides an open module entry, its variables may no longer be free: the
  // environment is then walked in full; so it is when the registered copy
  // was let go (a binding inside a top-level expression, say).
  std::vector<const Env::value_type*> added;
  const bool is_module_env = env.version() == m.version;
  ScopeFree& sc = scope_free_;
  if (!is_module_env) {
    const bool extends_scope = sc.active && sc.module_version == m.version &&
                               subst_size() >= sc.subst_size &&
                               (env.version() == sc.env.version() || env.adds_only_to(sc.env, added));
    if (!extends_scope) {
      added.clear();
      sc.active = false;
      // A member of a recursive group: its scope extends the group's
      // environment, whose free variables are kept (the placeholders' types
      // grow with the group, and each member may bind many local names).
      const GroupFree& g = group_free_;
      const bool over_group = g.active && g.module_version == m.version &&
                              subst_size() >= g.subst_size && env.adds_only_to(g.env, added);
      if (!over_group) {
        added.clear();
        if (!(m.holds_env && env.adds_only_to(m.env, added))) return generalize(env, t);
      }
      sc.over_group = over_group;
      sc.vars.clear();
    }
    for (const Env::value_type* kv : added) add_free_of(*this, kv->second, sc.vars);
    sc.active = true;
    sc.env = env;
    sc.module_version = m.version;
    sc.subst_size = subst_size();
  }
  static const std::unordered_set<uint32_t> kNone;
  const std::unordered_set<uint32_t>& local = is_module_env ? kNone : sc.vars;
  const std::unordered_set<uint32_t>& group =
      !is_module_env && sc.over_group ? group_free_.vars : kNone;

  // Type variables that a pending field access or a decode site still waits on.
  for (; decode_held_sites_ < decode_sites.size(); ++decode_held_sites_) {
    free_type_vars(apply(decode_sites[decode_held_sites_].ty),
                   [this](uint32_t v) { decode_held_.insert(v); });
  }
  std::vector<uint32_t> pending_held;
  VarSink hold = [&pending_held](uint32_t v) { pending_held.push_back(v); };
  for (const PendingField& p : pending_fields) {
    free_type_vars(apply(p.receiver), hold);
    free_type_vars(apply(p.result), hold);
  }

  auto env_free = [&](uint32_t v) {
    return (!m.vars.empty() && m.vars.count(v) > 0) || (!local.empty() && local.count(v) > 0) ||
           (!group.empty() && group.count(v) > 0);
  };
  auto type_skip = [&](uint32_t v) {
    return env_free(v) || (!decode_held_.empty() && decode_held_.count(v) > 0) ||
           holds(pending_held, v);
  };
  Scheme s;
  free_type_vars(t, first_seen(s.vars, type_skip));
  free_unit_vars(t, first_seen(s.unit_vars, env_free));
  free_num_vars(t, first_seen(s.num_vars, env_free));
  free_eff_vars(t, first_seen(s.eff_vars, env_free));
  for (uint32_t v : s.vars)
    if (ord_vars.count(v)) s.ord_vars.push_back(v);
  if (!hash_vars.empty())
    for (uint32_t v : s.vars)
      if (auto h = hash_vars.find(v); h != hash_vars.end()) s.hash_vars.emplace_back(v, h->second);
  s.ty = std::move(t);
  return s;
}

// ---- keeping the free variables exact as variables are bound ----

// Every binding passes here, and the sets are usually empty: the emptiness
// tests spare a hash (a division) per binding.
void Infer::note_bound_ty(uint32_t v, const Ty& t) {
  bool free = module_free_.active && !module_free_.vars.empty() && module_free_.vars.erase(v) > 0;
  bool in_scope = scope_free_.active && !scope_free_.vars.empty() && scope_free_.vars.erase(v) > 0;
  bool in_group = group_free_.active && !group_free_.vars.empty() && group_free_.vars.erase(v) > 0;
  bool held = !decode_held_.empty() && decode_held_.erase(v) > 0;
  if (free) add_all_vars(t, module_free_.vars);
  if (in_scope) add_all_vars(t, scope_free_.vars);
  if (in_group) add_all_vars(t, group_free_.vars);
  if (held && !t.closed()) free_type_vars(t, [this](uint32_t w) { decode_held_.insert(w); });
}

void Infer::note_bound_unit(uint32_t v, const Unit& u) {
  if (scope_free_.active && !scope_free_.vars.empty() && scope_free_.vars.erase(v) > 0)
    for (uint32_t w : Unit::var_ids(u)) scope_free_.vars.insert(w);
  if (group_free_.active && !group_free_.vars.empty() && group_free_.vars.erase(v) > 0)
    for (uint32_t w : Unit::var_ids(u)) group_free_.vars.insert(w);
  if (!module_free_.active || module_free_.vars.empty() || module_free_.vars.erase(v) == 0) return;
  for (uint32_t w : Unit::var_ids(u)) module_free_.vars.insert(w);
}

void Infer::note_bound_num(uint32_t v, const NumRef& n) {
  if (scope_free_.active && !scope_free_.vars.empty() && scope_free_.vars.erase(v) > 0 &&
      n.is_var())
    scope_free_.vars.insert(n.id);
  if (group_free_.active && !group_free_.vars.empty() && group_free_.vars.erase(v) > 0 &&
      n.is_var())
    group_free_.vars.insert(n.id);
  if (!module_free_.active || module_free_.vars.empty() || module_free_.vars.erase(v) == 0) return;
  if (n.is_var()) module_free_.vars.insert(n.id);
}

void Infer::note_bound_eff(uint32_t v, const Effect& e) {
  const bool in_scope =
      scope_free_.active && !scope_free_.vars.empty() && scope_free_.vars.erase(v) > 0;
  const bool free =
      module_free_.active && !module_free_.vars.empty() && module_free_.vars.erase(v) > 0;
  const bool in_group =
      group_free_.active && !group_free_.vars.empty() && group_free_.vars.erase(v) > 0;
  if (!in_scope && !free && !in_group) return;
  // A row may be bound as it stands (see unify_eff), and applying a wide row
  // costs the whole group each time. Instead a set takes the row's
  // variables with every variable reachable from them through bindings,
  // walking no further than what it already holds: a bound variable enters
  // a set only together with all it reaches, which a later binding of one of
  // those keeps true, so each binding is walked once per set. Bound
  // variables in a set are never asked about; `v` itself, which the binding
  // may close a cycle on, stays out.
  auto close_over = [&](std::unordered_set<uint32_t>& set) {
    std::vector<const Effect*> todo{&e};
    while (!todo.empty()) {
      const Effect* row = todo.back();
      todo.pop_back();
      for (uint32_t w : row->vars) {
        if (w == v || !set.insert(w).second) continue;
        auto it = eff_subst.find(w);
        if (it != eff_subst.end()) todo.push_back(&it->second);
      }
    }
  };
  if (in_scope) close_over(scope_free_.vars);
  if (free) close_over(module_free_.vars);
  if (in_group) close_over(group_free_.vars);
}

}  // namespace types
