// Hashing constraints: which type variables stand for values that Python
// hashes. A use of a `Set` or `Map` member marks the variables of its element
// and key types; a marked variable passes its mark to the variables of what
// it is bound to, and generalisation keeps the marks of the variables it
// quantifies. Each use of such a scheme is then a hash site of its own, so a
// generic function that builds a set is judged where it is applied, at the
// end of the check like a member's use.

#include <unordered_set>

#include "types/infer.h"
#include "types/shapes.h"

namespace types {

namespace {

// Within a big type a part met again (`seen`, from the first big one on) is
// marked already.
void mark(Infer& inf, const Ty& t, HashUse use, std::unordered_set<const void*>& seen) {
  if (t.closed()) return;
  if ((t.big() || !seen.empty()) && !seen.insert(t.identity()).second) return;
  if (const Ty::Var* v = t.as<Ty::Var>()) {
    inf.hash_vars.try_emplace(v->id, use);
    return;
  }
  if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) {
    for (const Ty& item : tu->items) mark(inf, item, use, seen);
    return;
  }
  const Ty::Con* c = t.as<Ty::Con>();
  // A list, a set or a map is unhashable whatever it holds; functions,
  // numbers and extern types hash without looking inside. A declared type's
  // shape tells which of its arguments its fields hash.
  if (!c || c->name == "List" || c->name == "Set" || c->name == "Map" ||
      !inf.hash_declared(c->name))
    return;
  for (const auto& [param, depth] : inf.hash_shape(c->name).params)
    if (param < c->args.size()) mark(inf, c->args[param], use, seen);
}

}  // namespace

bool Infer::hash_declared(const std::string& name) const {
  return decls.type_ctors.count(name) || decls.records.count(name) ||
         decls.carried_types.count(name);
}

const DeclShape& Infer::hash_shape(const std::string& name) const {
  return declared_shape(*this, ShapeRule::Hash, name, hash_shapes);
}

std::optional<Ty> Infer::unhashable_part(const Ty& t) const {
  return first_part_breaking(*this, ShapeRule::Hash, t, hash_shapes);
}

void Infer::require_hash(const Ty& t, HashUse use) {
  std::unordered_set<const void*> seen;
  mark(*this, t, use, seen);
}

void Infer::require_hash_members(const Ty& t) {
  if (t.closed()) return;
  if (const Ty::Fun* f = t.as<Ty::Fun>()) {
    require_hash_members(f->param);
    require_hash_members(f->result);
    return;
  }
  if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) {
    for (const Ty& item : tu->items) require_hash_members(item);
    return;
  }
  const Ty::Con* c = t.as<Ty::Con>();
  if (!c) return;
  if ((c->name == "Set" || c->name == "Map") && !c->args.empty())
    require_hash(c->args[0], c->name == "Set" ? HashUse::SetElement : HashUse::MapKey);
  for (const Ty& arg : c->args) require_hash_members(arg);
}

}  // namespace types
