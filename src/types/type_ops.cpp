#include "types/type_ops.h"

#include "support/overloaded.h"

namespace types {

bool is_numeric(const Ty& t) { return t.is<Ty::Int>() || t.is<Ty::Float>() || t.is<Ty::Num>(); }

bool occurs(uint32_t v, const Ty& t) {
  if (t.closed()) return false;
  return std::visit(support::overloaded{
                        [&](const Ty::Var& x) { return x.id == v; },
                        [&](const Ty::Fun& f) { return occurs(v, f.param) || occurs(v, f.result); },
                        [&](const Ty::Con& c) {
                          for (const Ty& a : c.args)
                            if (occurs(v, a)) return true;
                          return false;
                        },
                        [&](const Ty::Tuple& tu) {
                          for (const Ty& a : tu.items)
                            if (occurs(v, a)) return true;
                          return false;
                        },
                        [](const auto&) { return false; },
                    },
                    t.node());
}

std::pair<std::vector<Ty>, Ty> split_fun(const Ty& t, std::size_t n) {
  std::vector<Ty> params;
  Ty rest = t;
  while (params.size() < n) {
    const Ty::Fun* f = rest.as<Ty::Fun>();
    if (!f) break;
    params.push_back(f->param);
    Ty next = f->result;
    rest = std::move(next);
  }
  return {std::move(params), std::move(rest)};
}

std::optional<std::string> effect_summary(const Ty& t) {
  if (!t.is<Ty::Fun>()) return std::nullopt;
  Effect all;
  const Ty* cur = &t;
  while (const Ty::Fun* f = cur->as<Ty::Fun>()) {
    all.labels.merge(f->effect.labels);
    cur = &f->result;
  }
  if (all.labels.empty()) return std::nullopt;
  return Effect::show_labels(all);
}

namespace {

Effect subst_effect(const Effect& e, const std::unordered_map<uint32_t, Effect>& effects) {
  if (effects.empty() || e.vars.empty()) return e;
  Effect out;
  out.labels = e.labels;
  for (uint32_t v : e.vars) {
    auto it = effects.find(v);
    if (it == effects.end()) {
      out.vars.insert(v);
    } else {
      out.merge(it->second);
    }
  }
  return out;
}

struct Substituter {
  const std::unordered_map<uint32_t, Ty>& types;
  const std::unordered_map<uint32_t, Unit>& units;
  const std::unordered_map<uint32_t, uint32_t>& nums;
  const std::unordered_map<uint32_t, Effect>& effects;

  // Rebuilds the list only when some element changed.
  bool list(const std::vector<Ty>& in, std::vector<Ty>& out) {
    bool changed = false;
    out.reserve(in.size());
    for (const Ty& a : in) {
      out.push_back(run(a));
      changed = changed || !out.back().same_node(a);
    }
    return changed;
  }

  Ty run(const Ty& t) {
    if (t.closed()) return t;
    return std::visit(support::overloaded{
                          [&](const Ty::Int& x) { return int_ty(Unit::subst(x.unit, units)); },
                          [&](const Ty::Float& x) { return float_ty(Unit::subst(x.unit, units)); },
                          [&](const Ty::Num& x) {
                            auto it = nums.find(x.kind);
                            return num(it == nums.end() ? x.kind : it->second,
                                       Unit::subst(x.unit, units));
                          },
                          [&](const Ty::Var& x) {
                            auto it = types.find(x.id);
                            return it == types.end() ? t : it->second;
                          },
                          [&](const Ty::Fun& f) {
                            Ty p = run(f.param);
                            Ty r = run(f.result);
                            Effect e = subst_effect(f.effect, effects);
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
};

}  // namespace

Ty subst_all(const Ty& t, const std::unordered_map<uint32_t, Ty>& types,
             const std::unordered_map<uint32_t, Unit>& units,
             const std::unordered_map<uint32_t, uint32_t>& nums,
             const std::unordered_map<uint32_t, Effect>& effects) {
  Substituter s{types, units, nums, effects};
  return s.run(t);
}

Ty subst_all(const Ty& t, const SubstMaps& maps) {
  return subst_all(t, maps.types, maps.units, maps.nums, maps.effects);
}

void collect_con_names(const Ty& t, std::vector<std::string>& out) {
  std::visit(support::overloaded{
                 [&](const Ty::Fun& f) {
                   collect_con_names(f.param, out);
                   collect_con_names(f.result, out);
                 },
                 [&](const Ty::Con& c) {
                   out.push_back(c.name);
                   for (const Ty& a : c.args) collect_con_names(a, out);
                 },
                 [&](const Ty::Tuple& tu) {
                   for (const Ty& a : tu.items) collect_con_names(a, out);
                 },
                 [](const auto&) {},
             },
             t.node());
}

namespace {

// The shared depth-first skeleton of the four walks; `leaf` sees every node
// and `arrow` sees each arrow's effect before its parameter.
template <class Leaf, class Arrow>
void walk(const Ty& t, const Leaf& leaf, const Arrow& arrow) {
  if (t.closed()) return;
  if (const Ty::Fun* f = t.as<Ty::Fun>()) {
    arrow(f->effect);
    walk(f->param, leaf, arrow);
    walk(f->result, leaf, arrow);
  } else if (const Ty::Con* c = t.as<Ty::Con>()) {
    for (const Ty& a : c->args) walk(a, leaf, arrow);
  } else if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) {
    for (const Ty& a : tu->items) walk(a, leaf, arrow);
  } else {
    leaf(t);
  }
}

void unit_vars_of(const Unit& u, const VarSink& sink) {
  for (const auto& [atom, e] : u.factors)
    if (const Atom::Var* v = atom.as_var()) sink(v->id);
}

}  // namespace

void free_type_vars(const Ty& t, const VarSink& sink) {
  walk(
      t,
      [&](const Ty& n) {
        if (const Ty::Var* v = n.as<Ty::Var>()) sink(v->id);
      },
      [](const Effect&) {});
}

void free_unit_vars(const Ty& t, const VarSink& sink) {
  walk(
      t,
      [&](const Ty& n) {
        if (const Ty::Int* i = n.as<Ty::Int>()) unit_vars_of(i->unit, sink);
        if (const Ty::Float* f = n.as<Ty::Float>()) unit_vars_of(f->unit, sink);
        if (const Ty::Num* x = n.as<Ty::Num>()) unit_vars_of(x->unit, sink);
      },
      [](const Effect&) {});
}

void free_num_vars(const Ty& t, const VarSink& sink) {
  walk(
      t,
      [&](const Ty& n) {
        if (const Ty::Num* x = n.as<Ty::Num>()) sink(x->kind);
      },
      [](const Effect&) {});
}

void free_eff_vars(const Ty& t, const VarSink& sink) {
  walk(
      t, [](const Ty&) {},
      [&](const Effect& e) {
        for (uint32_t v : e.vars) sink(v);
      });
}

}  // namespace types
