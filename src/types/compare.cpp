// Comparison constraints: which types support the ordering operators. An
// unknown type is not rejected: its variable is marked and checked when bound.
// Declared types that reach a check are recorded for the lowering's orderings.

#include <optional>
#include <unordered_set>

#include "types/infer.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace {

// Beyond this many distinct declared-type instances one check gives up.
constexpr std::size_t kMaxComparedInstances = 100;

TypeError not_comparable(const Ty& t, lexer::token::Span span) {
  return TypeError{"type " + show(t) + " does not support comparison (`<`)", span};
}

bool never_comparable(const std::string& name) {
  return name == "Exception" || name == "Async" || name == "Scope" || name == "Set" ||
         name == "Map" || name == "Seq";
}

}  // namespace

Status Infer::require_ord(const Ty& t, lexer::token::Span span) {
  OrdSeen seen;
  return require_ord_rec(t, span, seen);
}

Status Infer::require_ord_rec(const Ty& ty, lexer::token::Span span, OrdSeen& seen) {
  if (!merged_vars.empty()) {
    // A part taken from type variables made one, already bound: what it
    // refuses may be another copy's type.
    if (std::optional<Ty> kept = apply_keeping_merged(ty)) {
      if (const Ty::Var* v = kept->as<Ty::Var>())
        return with_merged_note(require_ord_rec(apply(*kept), span, seen), merged_origin(v->id));
      return require_ord_parts(*kept, span, seen);
    }
  }
  return require_ord_parts(apply(ty), span, seen);
}

Status Infer::require_ord_parts(const Ty& applied, lexer::token::Span span, OrdSeen& seen) {
  const Ty& t = applied;
  // Shown in full: a merged variable kept inside is shown as its binding.
  auto full = [&]() { return merged_vars.empty() ? t : apply(t); };
  if (t.is<Ty::Int>() || t.is<Ty::Float>() || t.is<Ty::Str>() || t.is<Ty::Num>()) {
    return ok_status();
  }
  if (const Ty::Var* v = t.as<Ty::Var>()) {
    ord_vars.insert(v->id);
    return ok_status();
  }
  if (t.big() || !seen.parts.empty()) {
    // A part met again was judged the first time (an error would have ended the check).
    if (!seen.parts.insert(t.identity()).second) return ok_status();
    seen.held.push_back(t);
  }
  if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) {
    for (const Ty& item : tu->items) {
      if (Status r = require_ord_rec(item, span, seen); !r.ok()) return r;
    }
    return ok_status();
  }
  const Ty::Con* c = t.as<Ty::Con>();
  if (!c) return support::err(not_comparable(full(), span));  // bool, unit, functions
  if (c->name == "List" && c->args.size() == 1) return require_ord_rec(c->args[0], span, seen);
  if (never_comparable(c->name)) return support::err(not_comparable(full(), span));
  if (!decls.type_ctors.count(c->name) && !decls.records.count(c->name)) {
    return support::err(not_comparable(full(), span));
  }
  ord_types.insert(c->name);
  std::string text = show(full());
  if (t.big()) {
    for (const Ty& other : seen.big_instances)
      if (other == t) return ok_status();
    seen.big_instances.push_back(t);
  } else if (!seen.instances.insert(text).second) {
    return ok_status();
  }
  if (seen.instances.size() + seen.big_instances.size() > kMaxComparedInstances) {
    return support::err(
        TypeError{"type " + text + " is too deeply nested to check for comparison", span});
  }
  for (const Ty& field : ord_field_types(c->name, c->args)) {
    if (Status r = require_ord_rec(field, span, seen); !r.ok()) return r;
  }
  return ok_status();
}

std::vector<Ty> Infer::ord_field_types(const std::string& name, const std::vector<Ty>& args) const {
  std::unordered_map<uint32_t, Ty> type_map;
  for (std::size_t i = 0; i < args.size(); ++i) type_map.emplace(static_cast<uint32_t>(i), args[i]);
  const std::unordered_map<uint32_t, Unit> no_units;
  const std::unordered_map<uint32_t, uint32_t> no_nums;
  const std::unordered_map<uint32_t, Effect> no_effects;

  std::vector<Ty> out;
  if (auto tc = decls.type_ctors.find(name); tc != decls.type_ctors.end()) {
    for (const std::string& ctor : tc->second) {
      auto info = decls.ctors.find(ctor);
      if (info == decls.ctors.end()) continue;  // the tables always hold it
      auto [params, result] = split_fun(info->second.scheme.ty, info->second.arity);
      for (const Ty& p : params)
        out.push_back(subst_all(p, type_map, no_units, no_nums, no_effects));
    }
  } else if (auto rec = decls.records.find(name); rec != decls.records.end()) {
    for (const auto& [field, ty] : rec->second.fields) {
      out.push_back(subst_all(ty, type_map, no_units, no_nums, no_effects));
    }
  } else if (auto carried = decls.carried_types.find(name); carried != decls.carried_types.end()) {
    // A sum type known only through an imported value is judged as a local one.
    for (const auto& [ctor, info] : carried->second) {
      auto [params, result] = split_fun(info.scheme.ty, info.arity);
      for (const Ty& p : params)
        out.push_back(subst_all(p, type_map, no_units, no_nums, no_effects));
    }
  }
  return out;
}

}  // namespace types
