// The three operations on type schemes: generalisation of a binding's type,
// instantiation with fresh variables, and the renaming of imported schemes.
// Quantifier lists follow the first-occurrence order of the free-variable walks.

#include <algorithm>
#include <unordered_set>

#include "types/infer_internal.h"
#include "types/type_ops.h"

namespace types {

namespace {

// Collects variables in first-occurrence order, each once, skipping `skip`
// (and `skip2` when given).
struct FirstSeenOutside {
  // The list is held by reference, so a copy of the sink still fills the caller's list; that list
  // and the skip sets must outlive the walk.
  QuantList<uint32_t>& out;
  const std::unordered_set<uint32_t>& skip;
  const std::unordered_set<uint32_t>* skip2 = nullptr;
  std::unordered_set<uint32_t> seen{};

  void operator()(uint32_t v) {
    // With `skip` holding 8, a walk that meets 5, 3, 5, 8 leaves [5, 3] in `out`.
    if (skip.count(v) || (skip2 && skip2->count(v))) return;
    if (seen.insert(v).second) out.push_back(v);
  }
};

// One set for each kind of variable, so that an id is held back only in the quantifier list of its
// own kind.
struct KindSets {
  std::unordered_set<uint32_t> ty, unit, num, eff;
};

void add_unquantified(const std::vector<uint32_t>& quantified, std::unordered_set<uint32_t>& into,
                      const std::function<void(const VarSink&)>& walk) {
  // `into` gathers over many calls, while `q` belongs to one scheme: with 1 quantified, a walk
  // that meets 1, 2, 2 adds only 2. A variable quantified in one entry can still be entered by
  // another entry where it is free.
  std::unordered_set<uint32_t> q(quantified.begin(), quantified.end());
  walk([&](uint32_t v) {
    if (!q.count(v)) into.insert(v);
  });
}

// The fresh variables of an instance that stand for hashed ones are marked in
// turn; at a use, one hash site holds them all, so that the first unhashable
// one is reported there, as for a `Set` member's type.
void mark_hashed_instance(Infer& inf, const Scheme& scheme,
                          const std::unordered_map<uint32_t, Ty>& fresh,
                          const lexer::token::Span* use) {
  std::vector<Ty> hashed;
  for (const auto& [v, how] : scheme.hash_vars) {
    auto it = fresh.find(v);
    if (it == fresh.end()) continue;
    // The id is read without a check, so every hashed variable found in `fresh` must be mapped to
    // a plain variable, as `instantiate` does. The mark is made even without a use; only the site
    // below needs one.
    inf.hash_vars.try_emplace(it->second.as<Ty::Var>()->id, how);
    if (!use) continue;
    hashed.push_back(how == HashUse::MapKey ? con("Map", {it->second, unit_ty()})
                                            : con("Set", {it->second}));
  }
  // A single type goes in bare and several go in as one tuple, so a use adds at most one site. A
  // map key variable 'a and another hashed variable 'b give `(Map 'a unit, Set 'b)`, where `unit`
  // merely fills the value position.
  if (hashed.size() == 1) inf.hash_sites.emplace_back(*use, std::move(hashed.front()));
  if (hashed.size() > 1) inf.hash_sites.emplace_back(*use, tuple(std::move(hashed)));
}

}  // namespace

// Quantifies the variables of the applied type that neither the environment nor, for type
// variables, a waiting site still holds. It is const: the caller gets a new scheme and the
// inference state stays as it was.
Scheme Infer::generalize(const Env& env, const Ty& ty) const {
  Ty t = apply(ty);

  // Entries whose schemes quantify every variable of their types (built-in
  // signatures, generalised bindings) add nothing here, so only the open ones
  // are walked: generalising costs the size of the local scope, not of the
  // whole module.
  KindSets env_free;
  env.for_each_open([&](const std::string&, const Scheme& s) {
    Ty applied = apply(s.ty);
    // An entry listed as open may have lost its last variable once the current substitution is
    // applied, and then it holds nothing back.
    if (applied.closed()) return;
    add_unquantified(s.vars, env_free.ty, [&](const VarSink& k) { free_type_vars(applied, k); });
    add_unquantified(s.unit_vars, env_free.unit,
                     [&](const VarSink& k) { free_unit_vars(applied, k); });
    add_unquantified(s.num_vars, env_free.num,
                     [&](const VarSink& k) { free_num_vars(applied, k); });
    add_unquantified(s.eff_vars, env_free.eff,
                     [&](const VarSink& k) { free_eff_vars(applied, k); });
  });

  // Type variables that a pending field access or a decode site still waits on.
  std::unordered_set<uint32_t> held;
  // Instances replace a quantified variable by a fresh one, so what a waiting site learns about
  // the old variable later would not reach them. Keeping it out of the quantifiers leaves it
  // shared until then. Only type variables are held this way.
  VarSink hold = [&](uint32_t v) { held.insert(v); };
  for (const PendingField& p : pending_fields) {
    free_type_vars(apply(p.receiver), hold);
    free_type_vars(apply(p.result), hold);
  }
  for (const auto& site : decode_sites) free_type_vars(apply(site.ty), hold);

  Scheme s;
  // For a type 7 -> 9 -> 7 where 9 is free in the environment, `vars` becomes [7]. The other three
  // kinds are filtered by the environment alone.
  free_type_vars(t, FirstSeenOutside{s.vars, env_free.ty, &held});
  free_unit_vars(t, FirstSeenOutside{s.unit_vars, env_free.unit});
  free_num_vars(t, FirstSeenOutside{s.num_vars, env_free.num});
  free_eff_vars(t, FirstSeenOutside{s.eff_vars, env_free.eff});
  // Order and hash marks are copied only for variables that were quantified, in the order of
  // `vars`. A variable left free keeps its mark in the inference state instead.
  for (uint32_t v : s.vars)
    if (ord_vars.count(v)) s.ord_vars.push_back(v);
  if (!hash_vars.empty())
    for (uint32_t v : s.vars)
      if (auto h = hash_vars.find(v); h != hash_vars.end()) s.hash_vars.emplace_back(v, h->second);
  s.ty = std::move(t);
  s.flag = false;
  return s;
}

// Builds the four maps first, since every later step looks up the fresh counterpart of a
// quantified variable in them. A variable in none of the quantifier lists gets no mapping and so
// stays shared with the scope it came from. A null `use` still carries the order and hash marks
// over but records no hash or JSON site.
Ty Infer::instantiate(const Scheme& scheme, const lexer::token::Span* use) {
  // Keeps the longest single list, not the sum: lists of 3, 1, 0 and 2 variables count as 3.
  widest_instance = std::max({widest_instance, scheme.vars.size(), scheme.unit_vars.size(),
                              scheme.num_vars.size(), scheme.eff_vars.size()});
  SubstMaps maps;
  for (uint32_t v : scheme.vars) maps.types.insert_or_assign(v, var(fresh_id()));
  for (uint32_t v : scheme.unit_vars) maps.units.insert_or_assign(v, Unit::var(fresh_id()));
  for (uint32_t v : scheme.num_vars) maps.nums.insert_or_assign(v, fresh_id());
  for (uint32_t v : scheme.eff_vars) maps.effects.insert_or_assign(v, Effect::var(fresh_id()));
  for (uint32_t v : scheme.ord_vars) {
    auto it = maps.types.find(v);
    if (it != maps.types.end()) ord_vars.insert(it->second.as<Ty::Var>()->id);
  }
  if (!scheme.hash_vars.empty()) mark_hashed_instance(*this, scheme, maps.types, use);
  // The value found is an index into `narrowed_origins`. It is passed on with the fresh number
  // variable, and the origin's own place stands in when there is no use to point at.
  if (!narrowed_quantified_.empty()) {
    for (uint32_t v : scheme.num_vars) {
      auto it = narrowed_quantified_.find(v);
      if (it == narrowed_quantified_.end()) continue;
      narrowed_kinds.push_back(NarrowedKind{maps.nums.at(v), it->second,
                                            use ? *use : narrowed_origins[it->second].at});
    }
  }
  // `merged_origin` answers zero for a variable without an origin and the index plus one
  // otherwise, hence `o - 1`: an answer of 3 watches the fresh variable under origin 2.
  if (!merged_vars.empty()) {
    for (uint32_t v : scheme.vars)
      if (std::size_t o = merged_origin(v))
        watch_merged(maps.types.at(v).as<Ty::Var>()->id, o - 1);
    // The mapped effect was built from one fresh id, so its first variable is that id.
    for (uint32_t v : scheme.eff_vars)
      if (std::size_t o = merged_origin(v)) watch_merged(*maps.effects.at(v).vars.begin(), o - 1);
  }
  if (use) {
    for (uint32_t v : scheme.json_vars)
      if (auto it = maps.types.find(v); it != maps.types.end()) json_sites.emplace_back(*use, it->second);
  }
  return subst_all(scheme.ty, maps);
}

namespace {

// The quantifier list followed by every further variable of the walk, each once.
std::vector<uint32_t> rename_order(const std::vector<uint32_t>& quantified,
                                   const std::function<void(const VarSink&)>& walk) {
  // With quantifiers [4, 2] and a walk that meets 2, 9, 4 the order is [4, 2, 9]. A repeated id
  // takes one place, and so gets one fresh id.
  std::vector<uint32_t> order;
  std::unordered_set<uint32_t> seen;
  for (uint32_t v : quantified)
    if (seen.insert(v).second) order.push_back(v);
  walk([&](uint32_t v) {
    if (seen.insert(v).second) order.push_back(v);
  });
  return order;
}

// Keeps length and order, and lets an id without an entry through unchanged: [3, 5] with 3 mapped
// to 10 gives [10, 5].
std::vector<uint32_t> map_list(const std::vector<uint32_t>& ids,
                               const std::unordered_map<uint32_t, uint32_t>& map) {
  std::vector<uint32_t> out;
  out.reserve(ids.size());
  for (uint32_t v : ids) {
    auto it = map.find(v);
    out.push_back(it == map.end() ? v : it->second);
  }
  return out;
}

}  // namespace

// Unlike `instantiate`, this renames the free variables of the type as well as the quantified
// ones, and gives back a scheme that is still quantified.
Scheme Infer::refresh_scheme(const Scheme& scheme) {
  const Ty& t = scheme.ty;
  auto ty_order = rename_order(scheme.vars, [&](const VarSink& k) { free_type_vars(t, k); });
  auto unit_order = rename_order(scheme.unit_vars, [&](const VarSink& k) { free_unit_vars(t, k); });
  auto num_order = rename_order(scheme.num_vars, [&](const VarSink& k) { free_num_vars(t, k); });
  auto eff_order = rename_order(scheme.eff_vars, [&](const VarSink& k) { free_eff_vars(t, k); });

  std::unordered_map<uint32_t, uint32_t> ty_map, unit_map, num_map, eff_map;
  // Ids are drawn by going through the ordered lists, so the numbering doesn't depend on the
  // iteration order of a hash map. The loops over the maps further down draw no ids, so their
  // order is harmless.
  for (uint32_t v : ty_order) ty_map.emplace(v, fresh_id());
  for (uint32_t v : unit_order) unit_map.emplace(v, fresh_id());
  for (uint32_t v : num_order) num_map.emplace(v, fresh_id());
  for (uint32_t v : eff_order) eff_map.emplace(v, fresh_id());

  SubstMaps maps;
  for (const auto& [old, fresh] : ty_map) maps.types.emplace(old, var(fresh));
  for (const auto& [old, fresh] : unit_map) maps.units.emplace(old, Unit::var(fresh));
  maps.nums = num_map;
  for (const auto& [old, fresh] : eff_map) maps.effects.emplace(old, Effect::var(fresh));

  Scheme out;
  out.vars = map_list(scheme.vars, ty_map);
  out.unit_vars = map_list(scheme.unit_vars, unit_map);
  out.num_vars = map_list(scheme.num_vars, num_map);
  out.ord_vars = map_list(scheme.ord_vars, ty_map);
  // Hash, order and JSON marks name type variables and go through `ty_map`; `literal_kinds` names
  // number variables and goes through `num_map`.
  for (const auto& [v, how] : scheme.hash_vars)
    out.hash_vars.emplace_back(ty_map.count(v) ? ty_map.at(v) : v, how);
  out.json_vars = map_list(scheme.json_vars, ty_map);
  // Works on a copy, as the id is rewritten in place. The maps are tried as type, number, effect
  // and the first hit wins; an id found in none is kept.
  for (MergedVars m : scheme.merged) {
    for (const auto* map : {&ty_map, &num_map, &eff_map})
      if (auto it = map->find(m.var); it != map->end()) {
        m.var = it->second;
        // Without this, the id just assigned would be looked up in the next map as if it were an
        // old one, and could be renamed twice.
        break;
      }
    out.merged.push_back(std::move(m));
  }
  out.eff_vars = map_list(scheme.eff_vars, eff_map);
  out.literal_kinds = map_list(scheme.literal_kinds, num_map);
  out.version_key = scheme.version_key;
  out.literal_places = scheme.literal_places;
  out.literal_width = scheme.literal_width;
  out.ty = subst_all(t, maps);
  out.flag = scheme.flag;
  return out;
}

}  // namespace types
