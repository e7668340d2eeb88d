#pragma once
// Deep copies of lists and optional nodes, element by element with the
// `clone` overload of the element type.

#include <optional>
#include <vector>

namespace parser::ast {

template <class T>
std::vector<T> clone(const std::vector<T>& nodes) {
  std::vector<T> out;
  out.reserve(nodes.size());
  for (const T& node : nodes) out.push_back(clone(node));
  return out;
}

template <class T>
std::optional<T> clone(const std::optional<T>& node) {
  if (!node) return std::nullopt;
  return std::optional<T>(clone(*node));
}

}  // namespace parser::ast
