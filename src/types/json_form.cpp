// Which values `Encode.auto` can encode: a value has a JSON form unless it is,
// or holds, a function, a lazy `Seq`, an `Async`, a `Scope` or a `Decoder`.
// Every use of `Encode.auto` is a site; a binding that quantifies a variable
// still held by a site carries the demand in its scheme, so each use of it is
// a site in turn and a generic encoder is judged where it is applied.

#include <string>
#include <unordered_set>

#include "types/infer.h"
#include "types/shapes.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

std::optional<TypeError> Infer::unencodable(const Ty& t, lexer::token::Span span) const {
  Ty applied = apply(t);
  // Shapes for this site alone: sites are few, and each is judged once.
  ShapeCache shapes;
  std::optional<Ty> part = first_part_breaking(*this, ShapeRule::Json, applied, shapes);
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
