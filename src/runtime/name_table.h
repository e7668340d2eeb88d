#pragma once
// Each runtime-function family keeps its functions in a constant table sorted
// by name (an entry type with a `name` member); these three helpers are the
// lookup, the order check and the listing that every family shares.

#include <algorithm>
#include <iterator>
#include <ranges>
#include <string_view>
#include <vector>

namespace runtime {

// Whether the names ascend strictly, so that lookup may be a binary search.
template <class Table>
constexpr bool names_ascend(const Table& table) {
  return std::ranges::adjacent_find(table, [](const auto& a, const auto& b) {
           return !(std::string_view(a.name) < std::string_view(b.name));
         }) == std::ranges::end(table);
}

// The entry named `name`, or null.
template <class Table>
const std::ranges::range_value_t<Table>* find_named(const Table& table, std::string_view name) {
  auto it = std::ranges::lower_bound(table, name, {},
                                     [](const auto& e) { return std::string_view(e.name); });
  return it != std::ranges::end(table) && std::string_view(it->name) == name ? &*it : nullptr;
}

// Every entry's name, in table order.
template <class Table>
std::vector<std::string_view> names_of(const Table& table) {
  std::vector<std::string_view> out;
  out.reserve(std::ranges::size(table));
  for (const auto& e : table) out.push_back(e.name);
  return out;
}

}  // namespace runtime
