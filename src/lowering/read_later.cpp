#include "lowering/read_later.h"

#include <vector>

namespace lowering {

using python_emitter::PyExpr;

bool may_read_later(const PyExpr& value, const AssignedByCalls& assigned) {
  // A record's field, or a member of an imported or external module: the
  // chain may be read later when its start may, unless it names an imported
  // module's `let mut` variable.
  std::vector<const std::string*> attrs;
  const PyExpr* cur = &value;
  while (const auto* a = std::get_if<PyExpr::Attribute>(&cur->node)) {
    if (!a->value) return false;
    attrs.push_back(&a->attr);
    cur = a->value.get();
  }
  if (const auto* n = std::get_if<PyExpr::Name>(&cur->node)) {
    if (assigned.contains(n->name)) return false;
    if (attrs.empty() || assigned.empty()) return true;
    std::string path = n->name;
    for (auto it = attrs.rbegin(); it != attrs.rend(); ++it) {
      path += '.';
      path += **it;
      if (assigned.contains(path)) return false;
    }
    return true;
  }
  return cur->is<PyExpr::Int>() || cur->is<PyExpr::Float>() || cur->is<PyExpr::Str>() ||
         cur->is<PyExpr::Bool>() || cur->is<PyExpr::None>();
}

}  // namespace lowering
