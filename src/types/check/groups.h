#pragma once
// Recursive groups of top-level bindings: every top-level `let` is linked to
// the top-level bindings its body names, and each strongly connected set of
// two or more function bindings becomes a group, checked as a whole at the
// position of its first member. Found in time linear in the size of the graph.

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "parser/ast/free_names.h"
#include "parser/ast/item.h"

namespace types {

// The scope of the driver's own types. `types::run` is also the driver
// function: qualified lookup (`run::Role`) finds this class, a call finds the
// function.
struct run {
  // A group's first member in source order holds the item indices of all
  // members, itself included, ascending; the others are plain members.
  struct Role {
    struct Head {
      std::vector<std::size_t> members;
    };
    struct Member {};
    std::variant<Head, Member> v;
  };
};

// Item index -> role, for the members of recursive groups only.
using RoleMap = std::unordered_map<std::size_t, run::Role>;

RoleMap find_recursive_groups(const std::vector<parser::ast::Item>& items);

// Adds every name that the bodies of the top-level bindings among
// `items[begin, end)` use free of their own binders (parameters included, so
// more than the links need).
void collect_binding_uses(const std::vector<parser::ast::Item>& items, std::size_t begin,
                          std::size_t end, NameSet& out);

// The groups among the items from `first` on, when the bindings before it
// (whose uses `used_before` holds, as `collect_binding_uses` gives them)
// name none of the bindings from `first` on: then no group reaches across
// `first`, and the groups before it are not needed. None when one may.
std::optional<RoleMap> find_recursive_groups_from(const std::vector<parser::ast::Item>& items,
                                                  std::size_t first, const NameSet& used_before);

// The strongly connected components of a graph given by ascending dependency
// lists, each component ascending, the list ordered by first element.
std::vector<std::vector<std::size_t>> strongly_connected(
    const std::vector<std::vector<std::size_t>>& deps);

}  // namespace types
