/*
 * Searches, splits, substitutes and measures types by walking their shared nodes. Walks that look
 * for variables stop at closed types, while those that gather names, measure or merge equal parts
 * have to enter them. Within a big type a memo or set keyed by node address makes a walk handle a
 * shared part once; a small type is mostly walked without one, which saves the allocations. Those
 * addresses are usable as keys because the caller's type holds its nodes alive during the call.
 * Substitution hands back the original node where it finds nothing to change, so sharing survives
 * it.
 */
#include "types/type_ops.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "support/overloaded.h"

namespace types {

// Num counts although its kind is undecided. A type variable does not, even if it may later stand
// for a number, and bindings are not looked through here.
bool is_numeric(const Ty& t) { return t.is<Ty::Int>() || t.is<Ty::Float>() || t.is<Ty::Num>(); }

namespace {

// A shared part of a big type is searched once: `seen` holds the nodes
// already searched (in vain, or the search would have ended), from the
// first big one on.
bool occurs_in(uint32_t v, const Ty& t, std::unordered_set<const void*>& seen) {
  if (t.closed()) return false;
  // The insert happens before the parts are searched, so once the first big node is in, the set is
  // non-empty and the smaller nodes below it are recorded as well. For a small type the left side
  // stays false and the set is never touched.
  if ((t.big() || !seen.empty()) && !seen.insert(t.identity()).second) return false;
  return std::visit(support::overloaded{
                        [&](const Ty::Var& x) { return x.id == v; },
                        [&](const Ty::Fun& f) {
                          return occurs_in(v, f.param, seen) || occurs_in(v, f.result, seen);
                        },
                        [&](const Ty::Con& c) {
                          for (const Ty& a : c.args)
                            if (occurs_in(v, a, seen)) return true;
                          return false;
                        },
                        [&](const Ty::Tuple& tu) {
                          for (const Ty& a : tu.items)
                            if (occurs_in(v, a, seen)) return true;
                          return false;
                        },
                        [](const auto&) { return false; },
                    },
                    t.node());
}

}  // namespace

// Looks for a type variable's id only; a unit, numeric-kind or effect variable with the same
// number is no match.
bool occurs(uint32_t v, const Ty& t) {
  std::unordered_set<const void*> seen;
  return occurs_in(v, t, seen);
}

// Peels at most `n` arrows and stops early at a type that is not one. For a -> b -> c, n = 1 gives
// [a] and b -> c, while n = 5 gives [a, b] and c; n = 0 returns the type unchanged.
std::pair<std::vector<Ty>, Ty> split_fun(const Ty& t, std::size_t n) {
  std::vector<Ty> params;
  Ty rest = t;
  while (params.size() < n) {
    const Ty::Fun* f = rest.as<Ty::Fun>();
    if (!f) break;
    params.push_back(f->param);
    // `f` points into the node that `rest` holds, so the result gets a handle of its own before
    // `rest` lets go of that node.
    Ty next = f->result;
    rest = std::move(next);
  }
  return {std::move(params), std::move(rest)};
}

// Collects the labels along the chain of results, so for a curried function those of its later
// arrows count too. Arrows inside parameters are not visited. Effect variables are ignored: a
// function that has only those yields nullopt, as does a type that is not a function.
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

// Labels and unmapped variables are kept, and each mapped variable is replaced by its effect. With
// variables {1, 2} and a map for 1 only, 2 stays and the effect of 1 is merged in. Variables
// inside a merged effect are not looked up again.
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

// Replaces the four sorts of variable in one pass. It keeps references to the caller's maps, so it
// must not outlive them.
struct Substituter {
  const std::unordered_map<uint32_t, Ty>& types;
  const std::unordered_map<uint32_t, Unit>& units;
  const std::unordered_map<uint32_t, uint32_t>& nums;
  const std::unordered_map<uint32_t, Effect>& effects;
  // The results by node, kept from the first big node on: a part shared
  // within the type is substituted once and stays shared in the result.
  std::unordered_map<const void*, Ty> memo{};
  // A flag is needed because the memo is filled only after a node's parts are done: while the
  // parts of the first big node run, `memo` is still empty and could not tell them to use it.
  bool sharing = false;

  // Rebuilds the list only when some element changed.
  bool list(const std::vector<Ty>& in, std::vector<Ty>& out) {
    bool changed = false;
    out.reserve(in.size());
    for (const Ty& a : in) {
      out.push_back(run(a));
      // A different node counts as a change. `out` is filled in either case, and the callers drop
      // it when this returns false.
      changed = changed || !out.back().same_node(a);
    }
    return changed;
  }

  Ty run(const Ty& t) {
    // Returns the same handle, so closed parts stay shared between the input and the result.
    if (t.closed()) return t;
    if (!t.big() && !sharing) return step(t);
    sharing = true;
    if (auto it = memo.find(t.identity()); it != memo.end()) return it->second;
    Ty out = step(t);
    memo.emplace(t.identity(), out);
    return out;
  }

  Ty step(const Ty& t) {
    return std::visit(support::overloaded{
                          [&](const Ty::Int& x) { return int_ty(Unit::subst(x.unit, units)); },
                          [&](const Ty::Float& x) { return float_ty(Unit::subst(x.unit, units)); },
                          [&](const Ty::Num& x) {
                            auto it = nums.find(x.kind);
                            // A kind variable can only be renamed here, since the map leads from
                            // id to id; deciding it as int or float is not possible through this
                            // function.
                            return num(it == nums.end() ? x.kind : it->second,
                                       Unit::subst(x.unit, units));
                          },
                          [&](const Ty::Var& x) {
                            auto it = types.find(x.id);
                            // The replacement is not substituted again, so the maps apply all at
                            // once: with 0 -> Var(1) and 1 -> Int, Var(0) becomes Var(1) and not
                            // Int. This also lets a replacement mention the variable it replaces
                            // without looping.
                            return it == types.end() ? t : it->second;
                          },
                          [&](const Ty::Fun& f) {
                            Ty p = run(f.param);
                            Ty r = run(f.result);
                            Effect e = subst_effect(f.effect, effects);
                            // Parts are compared by node, which is cheap, but an effect has no
                            // node and is compared by value. Returning `t` lets the parent see
                            // that nothing changed here.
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

namespace {

// Bottom-up: a node's key is its variant with its own payload and the
// (already shared) nodes of its parts, so equal parts get equal keys.
struct Sharer {
  // Two tables with different jobs: `done` avoids a second visit to the same input node, while
  // `by_key` joins separate nodes that are equal. `by_key` also keeps the chosen nodes alive, so
  // an address written into a key cannot be reused by another node while keys are compared.
  std::unordered_map<const void*, Ty> done{};  // by node of the input
  std::unordered_map<std::string, Ty> by_key{};

  static void add_node(const Ty& t, std::string& key) {
    const auto p = reinterpret_cast<std::uintptr_t>(t.identity());
    // The raw bytes have a fixed width, so addresses can follow one another in a key without a
    // separator.
    key.append(reinterpret_cast<const char*>(&p), sizeof p);
  }

  Ty run(const Ty& t) {
    // Closed types are not skipped as in the other rewriting walk, because equal closed parts are
    // to be merged too.
    if (auto it = done.find(t.identity()); it != done.end()) return it->second;
    std::string key = std::to_string(t.index()) + ':';
    Ty rebuilt = std::visit(
        support::overloaded{
            [&](const Ty::Fun& f) {
              Ty p = run(f.param);
              Ty r = run(f.result);
              key += debug(f.effect);
              add_node(p, key);
              add_node(r, key);
              return fun(std::move(p), std::move(r), f.effect);
            },
            [&](const Ty::Con& c) {
              std::vector<Ty> args;
              for (const Ty& a : c.args) args.push_back(run(a));
              key += c.name;
              // Marks where the name ends and the address bytes begin.
              key += '\0';
              for (const Ty& a : args) add_node(a, key);
              return con(c.name, std::move(args));
            },
            [&](const Ty::Tuple& tu) {
              std::vector<Ty> items;
              for (const Ty& a : tu.items) items.push_back(run(a));
              for (const Ty& a : items) add_node(a, key);
              return tuple(std::move(items));
            },
            [&](const auto&) {
              key += debug(t);
              return t;
            },
        },
        t.node());
    // The first node with a given key wins. For a tuple of two separately built List<Int> nodes,
    // both lists get the same key, the second one is dropped, and the tuple ends up with two
    // handles to one node.
    Ty out = by_key.try_emplace(std::move(key), std::move(rebuilt)).first->second;
    done.emplace(t.identity(), out);
    return out;
  }
};

}  // namespace

Ty share_equal_parts(const Ty& t) { return Sharer{}.run(t); }

namespace {

std::size_t spelled(const Ty& t, std::size_t limit,
                    std::unordered_map<const void*, std::size_t>& memo) {
  // Below the cap the cached size is exact, so small parts need neither a walk nor a memo entry.
  if (!t.big()) return t.tree_size();
  if (auto it = memo.find(t.identity()); it != memo.end()) return it->second;
  std::size_t n = 1;
  // Capping at each step keeps the count from doubling without end. With a limit of 400, a pair of
  // two parts of 255 goes from 1 to 256 and then from 511 down to 400.
  auto add = [&](const Ty& part) { n = std::min(limit, n + spelled(part, limit, memo)); };
  if (const Ty::Fun* f = t.as<Ty::Fun>()) {
    add(f->param);
    add(f->result);
  } else if (const Ty::Con* c = t.as<Ty::Con>()) {
    for (const Ty& a : c->args) add(a);
  } else if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) {
    for (const Ty& a : tu->items) add(a);
  }
  memo.emplace(t.identity(), n);
  return n;
}

}  // namespace

std::size_t spelled_size(const Ty& t, std::size_t limit) {
  std::unordered_map<const void*, std::size_t> memo;
  // The outer minimum matters for a small type, whose exact size is returned uncapped: size 20
  // with a limit of 10 gives 10.
  return std::min(limit, spelled(t, limit, memo));
}

namespace {

// Appends the names of `t` last to first, so that within a big type a node
// met again (a part shared within the type) is skipped: what stays is each
// shared part's last copy, and the names keep the order of their last
// occurrences.
void con_names_backwards(const Ty& t, std::vector<std::string>& out,
                         std::unordered_set<const void*>& seen) {
  if ((t.big() || !seen.empty()) && !seen.insert(t.identity()).second) return;
  std::visit(support::overloaded{
                 [&](const Ty::Fun& f) {
                   con_names_backwards(f.result, out, seen);
                   con_names_backwards(f.param, out, seen);
                 },
                 [&](const Ty::Con& c) {
                   for (auto a = c.args.rbegin(); a != c.args.rend(); ++a)
                     con_names_backwards(*a, out, seen);
                   // The name is pushed after its arguments so that the final reversal puts it
                   // before them: Map<K, V> appends V, K, Map and reads Map, K, V in the end.
                   out.push_back(c.name);
                 },
                 [&](const Ty::Tuple& tu) {
                   for (auto a = tu.items.rbegin(); a != tu.items.rend(); ++a)
                     con_names_backwards(*a, out, seen);
                 },
                 [](const auto&) {},
             },
             t.node());
}

}  // namespace

void collect_con_names(const Ty& t, std::vector<std::string>& out) {
  const std::size_t from = out.size();
  std::unordered_set<const void*> seen;
  con_names_backwards(t, out, seen);
  // Only the part appended by this call is reversed; names that the caller already had in `out`
  // keep their places. Repeated names are not removed in general, since two different nodes may
  // carry the same one.
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
}

namespace {

// The shared depth-first skeleton of the four walks; `leaf` sees every node
// and `arrow` sees each arrow's effect before its parameter. Within a big
// type a node met again is not walked again: its variables were all handed over the first
// time, and every sink keeps a variable's first occurrence or a set.
template <class Leaf, class Arrow>
struct Walk {
  const Leaf& leaf;
  const Arrow& arrow;
  std::unordered_set<const void*> seen{};

  void run(const Ty& t) {
    // Skipping closed parts loses nothing, as they hold no variable of any sort. The leaf callback
    // therefore sees open numbers and type variables, including numbers whose unit overflowed.
    if (t.closed()) return;
    if ((t.big() || !seen.empty()) && !seen.insert(t.identity()).second) return;
    if (const Ty::Fun* f = t.as<Ty::Fun>()) {
      arrow(f->effect);
      run(f->param);
      run(f->result);
    } else if (const Ty::Con* c = t.as<Ty::Con>()) {
      for (const Ty& a : c->args) run(a);
    } else if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) {
      for (const Ty& a : tu->items) run(a);
    } else {
      leaf(t);
    }
  }
};

template <class Leaf, class Arrow>
void walk(const Ty& t, const Leaf& leaf, const Arrow& arrow) {
  if (t.closed()) return;
  Walk<Leaf, Arrow>{leaf, arrow}.run(t);
}

void unit_vars_of(const Unit& u, const VarSink& sink) {
  // Base units are passed over and the exponent plays no part, so a variable is reported once per
  // factor whatever its power.
  for (const auto& [atom, e] : u.factors)
    if (const Atom::Var* v = atom.as_var()) sink(v->id);
}

}  // namespace

// Reports ids from left to right, parameters before results. The sink must accept repeats: Var(0)
// -> Var(0) reports 0 twice.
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
        // Units occur in these three variants only, and a node matches at most one of the tests.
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
        // Reports the kind's id alone; variables in the number's unit belong to free_unit_vars.
        if (const Ty::Num* x = n.as<Ty::Num>()) sink(x->kind);
      },
      [](const Effect&) {});
}

// Effects sit on arrows, so the leaf callback does nothing. An outer arrow's variables arrive
// before those of arrows nested in its parameter or result.
void free_eff_vars(const Ty& t, const VarSink& sink) {
  walk(
      t, [](const Ty&) {},
      [&](const Effect& e) {
        for (uint32_t v : e.vars) sink(v);
      });
}

}  // namespace types
