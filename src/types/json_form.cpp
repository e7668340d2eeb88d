// Which values `Encode.auto` can encode: a value has a JSON form unless it is,
// or holds, a function, a lazy `Seq`, an `Async`, a `Scope` or a `Decoder`.
// Every use of `Encode.auto` is a site; a binding that quantifies a variable
// still held by a site carries the demand in its scheme, so each use of it is
// a site in turn and a generic encoder is judged where it is applied.

#include <string>
#include <unordered_set>

#include "types/infer.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace {

// Beyond this many distinct declared-type instances one walk stops looking.
constexpr std::size_t kMaxEncodedInstances = 100;

bool has_no_json_form(const Ty::Con& c) {
  return c.name == "Seq" || c.name == "Async" || c.name == "Scope" || c.name == "Decoder";
}

std::optional<Ty> first_without_json(const Infer& inf, const Ty& t,
                                     std::unordered_set<std::string>& visited) {
  if (t.closed() && (t.is<Ty::Int>() || t.is<Ty::Float>() || t.is<Ty::Str>() || t.is<Ty::Bool>() ||
                     t.is<Ty::Unit>() || t.is<Ty::Num>()))
    return std::nullopt;
  if (t.is<Ty::Fun>()) return t;
  if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) {
    for (const Ty& item : tu->items)
      if (auto found = first_without_json(inf, item, visited)) return found;
    return std::nullopt;
  }
  const Ty::Con* c = t.as<Ty::Con>();
  if (!c) return std::nullopt;
  if (has_no_json_form(*c)) return t;
  const bool declared = inf.decls.type_ctors.count(c->name) || inf.decls.records.count(c->name) ||
                        inf.decls.carried_types.count(c->name);
  if (!declared) {
    for (const Ty& arg : c->args)
      if (auto found = first_without_json(inf, arg, visited)) return found;
    return std::nullopt;
  }
  if (visited.size() >= kMaxEncodedInstances || !visited.insert(show(t)).second) return std::nullopt;
  for (const Ty& field : inf.ord_field_types(c->name, c->args))
    if (auto found = first_without_json(inf, field, visited)) return found;
  return std::nullopt;
}

}  // namespace

std::optional<TypeError> Infer::unencodable(const Ty& t, lexer::token::Span span) const {
  Ty applied = apply(t);
  std::unordered_set<std::string> visited;
  std::optional<Ty> part = first_without_json(*this, applied, visited);
  if (!part) return std::nullopt;
  const bool whole = *part == applied;
  std::string what = part->is<Ty::Fun>() ? "a function" : whole ? "it" : "`" + show(*part) + "`";
  std::string message = "`Encode.auto` cannot encode `" + show(applied) + "`: " +
                        (whole ? what : "it holds " + what + ", which") + " has no JSON form";
  return TypeError{std::move(message), span};
}

void Infer::note_json_vars(Scheme& s) const {
  if (s.vars.empty() || json_item_start >= json_sites.size()) return;
  std::unordered_set<uint32_t> held;
  for (std::size_t i = json_item_start; i < json_sites.size(); ++i)
    free_type_vars(apply(json_sites[i].second), [&held](uint32_t v) { held.insert(v); });
  for (uint32_t v : s.vars)
    if (held.count(v)) s.json_vars.push_back(v);
}

}  // namespace types
