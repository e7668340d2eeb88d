// Hashing constraints: which type variables stand for values that Python
// hashes. A use of a `Set` or `Map` member marks the variables of its element
// and key types; a marked variable passes its mark to the variables of what
// it is bound to, and generalisation keeps the marks of the variables it
// quantifies. Each use of such a scheme is then a hash site of its own, so a
// generic function that builds a set is judged where it is applied, at the
// end of the check like a member's use.

#include <string>
#include <unordered_set>

#include "types/infer.h"
#include "types/show.h"

namespace types {

namespace {

// Beyond this many distinct declared-type instances one walk stops looking
// (as the end-of-check judgement does).
constexpr std::size_t kMaxHashedInstances = 100;

void mark(Infer& inf, const Ty& t, HashUse use, std::unordered_set<std::string>& visited) {
  if (t.closed()) return;
  if (const Ty::Var* v = t.as<Ty::Var>()) {
    inf.hash_vars.try_emplace(v->id, use);
    return;
  }
  if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) {
    for (const Ty& item : tu->items) mark(inf, item, use, visited);
    return;
  }
  const Ty::Con* c = t.as<Ty::Con>();
  // A list, a set or a map is unhashable whatever it holds; functions,
  // numbers and extern types hash without looking inside.
  if (!c || c->name == "List" || c->name == "Set" || c->name == "Map") return;
  if (!inf.decls.type_ctors.count(c->name) && !inf.decls.records.count(c->name) &&
      !inf.decls.carried_types.count(c->name))
    return;
  if (visited.size() >= kMaxHashedInstances || !visited.insert(show(t)).second) return;
  for (const Ty& field : inf.ord_field_types(c->name, c->args)) mark(inf, field, use, visited);
}

}  // namespace

void Infer::require_hash(const Ty& t, HashUse use) {
  std::unordered_set<std::string> visited;
  mark(*this, t, use, visited);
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
