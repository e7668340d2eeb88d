// Hashing constraints: which type variables stand for values that Python
// hashes. A use of a `Set` or `Map` member marks the variables of its element
// and key types; a marked variable passes its mark to the variables of what
// it is bound to, and generalisation keeps the marks of the variables it
// quantifies. Each use of such a scheme is then a hash site of its own, so a
// generic function that builds a set is judged where it is applied, at the
// end of the check like a member's use.

#include <unordered_set>
#include <vector>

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
  // Within a big type a part met again (`seen`, from the first big one on)
  // is judged already.
  std::unordered_set<const void*> seen;
  std::vector<const Ty*> todo{&t};
  while (!todo.empty()) {
    const Ty& part = *todo.back();
    todo.pop_back();
    if (part.closed()) continue;
    if ((part.big() || !seen.empty()) && !seen.insert(part.identity()).second) continue;
    if (const Ty::Fun* f = part.as<Ty::Fun>()) {
      todo.push_back(&f->result);
      todo.push_back(&f->param);
    } else if (const Ty::Tuple* tu = part.as<Ty::Tuple>()) {
      for (auto it = tu->items.rbegin(); it != tu->items.rend(); ++it) todo.push_back(&*it);
    } else if (const Ty::Con* c = part.as<Ty::Con>()) {
      if ((c->name == "Set" || c->name == "Map") && !c->args.empty())
        require_hash(c->args[0], c->name == "Set" ? HashUse::SetElement : HashUse::MapKey);
      for (auto it = c->args.rbegin(); it != c->args.rend(); ++it) todo.push_back(&*it);
    }
  }
}

}  // namespace types
