/*
 * Lists and searches the names bound by loop targets, and copies patterns and targets. The two
 * name walks keep a stack of pointers into the target, which must not change meanwhile. Pattern
 * copying does recurse: the overload for one pattern and the one for a list call each other, so
 * its stack use grows with the nesting of the pattern. Expressions inside patterns go through
 * their own `deep_copy`.
 */
#include "python_emitter/py_pattern.h"

#include "support/overloaded.h"

namespace python_emitter {

namespace {

using support::overloaded;

void collect_names(const PyForTarget& target, std::vector<std::string>& out) {
  // Explicit stack (right to left) so that deeply nested targets never recurse.
  std::vector<const PyForTarget*> pending{&target};
  while (!pending.empty()) {
    const PyForTarget* t = pending.back();
    pending.pop_back();
    if (const auto* name = std::get_if<PyForTarget::Name>(&t->node)) {
      out.push_back(name->name);
      continue;
    }
    const auto& elements = std::get<PyForTarget::Tuple>(t->node).elements;
    // Reversed pushing makes the leftmost element pop first. For (a, (b, c)) the stack gets (b, c)
    // and then a; a is recorded, the inner tuple is opened, and the result is a, b, c.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) pending.push_back(&*it);
  }
}

}  // namespace

std::vector<std::string> PyForTarget::names() const {
  std::vector<std::string> out;
  collect_names(*this, out);
  return out;
}

// Walks the target as `names` does but builds no list and stops at the first match. An empty tuple
// pushes nothing, so it binds no name and the answer is false.
bool PyForTarget::binds(std::string_view name) const {
  std::vector<const PyForTarget*> pending{this};
  while (!pending.empty()) {
    const PyForTarget* t = pending.back();
    pending.pop_back();
    if (const auto* n = std::get_if<PyForTarget::Name>(&t->node)) {
      if (n->name == name) return true;
      continue;
    }
    const auto& elements = std::get<PyForTarget::Tuple>(t->node).elements;
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) pending.push_back(&*it);
  }
  return false;
}

PyPattern deep_copy(const PyPattern& pattern) {
  // Kinds made of plain strings are copied directly; those that hold an expression or further
  // patterns are rebuilt field by field, since `PyExpr` cannot be copied implicitly.
  return std::visit(
      overloaded{
          [](const PyPattern::Wildcard& p) -> PyPattern { return p; },
          [](const PyPattern::Capture& p) -> PyPattern { return p; },
          [](const PyPattern::Value& p) -> PyPattern {
            return PyPattern::Value{deep_copy(p.value)};
          },
          [](const PyPattern::Class& p) -> PyPattern {
            return PyPattern::Class{p.name, deep_copy(p.args)};
          },
          [](const PyPattern::ClassKw& p) -> PyPattern {
            PyPattern::ClassKw copy{p.name, {}};
            copy.kwargs.reserve(p.kwargs.size());
            for (const auto& [key, sub] : p.kwargs) copy.kwargs.emplace_back(key, deep_copy(sub));
            return copy;
          },
          [](const PyPattern::Tuple& p) -> PyPattern {
            return PyPattern::Tuple{deep_copy(p.elements)};
          },
          [](const PyPattern::Sequence& p) -> PyPattern {
            // `rest` is copied as an optional, so a sequence without a star capture stays without
            // one.
            return PyPattern::Sequence{deep_copy(p.prefix), p.rest, deep_copy(p.suffix)};
          },
          [](const PyPattern::Or& p) -> PyPattern {
            return PyPattern::Or{deep_copy(p.alternatives)};
          },
          [](const PyPattern::As& p) -> PyPattern {
            // A null inner pattern stays null in the copy instead of being dereferenced.
            return PyPattern::As{
                p.pattern ? std::make_unique<PyPattern>(deep_copy(*p.pattern)) : nullptr, p.name};
          },
      },
      pattern.node);
}

std::vector<PyPattern> deep_copy(const std::vector<PyPattern>& patterns) {
  std::vector<PyPattern> copy;
  copy.reserve(patterns.size());
  for (const PyPattern& p : patterns) copy.push_back(deep_copy(p));
  return copy;
}

std::vector<PyForTarget> deep_copy(const std::vector<PyForTarget>& targets) { return targets; }

}  // namespace python_emitter
