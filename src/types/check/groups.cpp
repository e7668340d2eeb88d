#include "types/check/groups.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "parser/ast/free_names.h"

namespace types {

namespace {

namespace ast = parser::ast;

struct TopBinding {
  std::size_t item;
  const ast::LetBinding* binding;
};

bool is_function_binding(const ast::LetBinding& b) {
  return !b.params.empty() || std::holds_alternative<ast::ExprKind::Lambda>(b.body.kind);
}

}  // namespace

// Tarjan's algorithm with an explicit stack, so long dependency chains cannot
// overflow the native stack.
std::vector<std::vector<std::size_t>> strongly_connected(
    const std::vector<std::vector<std::size_t>>& deps) {
  constexpr std::size_t kUnseen = std::numeric_limits<std::size_t>::max();
  const std::size_t n = deps.size();
  std::vector<std::size_t> index(n, kUnseen), low(n, 0);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> stack;
  std::vector<std::vector<std::size_t>> components;
  std::size_t counter = 0;

  struct Frame {
    std::size_t node;
    std::size_t next_edge;
  };
  std::vector<Frame> calls;

  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != kUnseen) continue;
    calls.push_back({root, 0});
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!calls.empty()) {
      Frame& f = calls.back();
      const std::size_t v = f.node;
      if (f.next_edge < deps[v].size()) {
        const std::size_t w = deps[v][f.next_edge++];
        if (index[w] == kUnseen) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          calls.push_back({w, 0});
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      if (low[v] == index[v]) {
        std::vector<std::size_t> component;
        std::size_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          component.push_back(w);
        } while (w != v);
        std::sort(component.begin(), component.end());
        components.push_back(std::move(component));
      }
      calls.pop_back();
      if (!calls.empty()) {
        const std::size_t parent = calls.back().node;
        low[parent] = std::min(low[parent], low[v]);
      }
    }
  }
  std::sort(components.begin(), components.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return components;
}

namespace {

RoleMap groups_of(const std::vector<TopBinding>& bindings);

}  // namespace

RoleMap find_recursive_groups(const std::vector<parser::ast::Item>& items) {
  // No name is used before the first item, so this always finds the groups.
  return *find_recursive_groups_from(items, 0, NameSet{});
}

void collect_binding_uses(const std::vector<parser::ast::Item>& items, std::size_t begin,
                          std::size_t end, NameSet& out) {
  const NameSet none;
  for (std::size_t i = begin; i < end && i < items.size(); ++i)
    if (const auto* b = std::get_if<ast::LetBinding>(&items[i])) collect_free(b->body, none, out);
}

std::optional<RoleMap> find_recursive_groups_from(const std::vector<parser::ast::Item>& items,
                                                  std::size_t first, const NameSet& used_before) {
  std::vector<TopBinding> bindings;
  for (std::size_t i = first; i < items.size(); ++i) {
    const auto* b = std::get_if<ast::LetBinding>(&items[i]);
    if (!b) continue;
    // Only single names link bindings; one named before `first` would take
    // the uses of its name there.
    if (const auto* v = std::get_if<ast::Pattern::Var>(&b->pattern))
      if (used_before.count(v->name)) return std::nullopt;
    bindings.push_back({i, b});
  }
  return groups_of(bindings);
}

namespace {

RoleMap groups_of(const std::vector<TopBinding>& bindings) {
  // The last binding of a name wins. Keys are views of the tree's names.
  std::unordered_map<std::string_view, std::size_t> by_name;
  by_name.reserve(bindings.size());
  for (std::size_t pos = 0; pos < bindings.size(); ++pos)
    if (const auto* v = std::get_if<ast::Pattern::Var>(&bindings[pos].binding->pattern))
      by_name.insert_or_assign(v->name, pos);

  std::vector<std::vector<std::size_t>> deps(bindings.size());
  FreeUseFinder finder(by_name);
  for (std::size_t pos = 0; pos < bindings.size(); ++pos) {
    const ast::LetBinding& b = *bindings[pos].binding;
    std::vector<std::size_t>& out = deps[pos];
    finder.find(b.params, b.body, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  RoleMap roles;
  for (const std::vector<std::size_t>& component : strongly_connected(deps)) {
    if (component.size() < 2) continue;
    bool all_functions = true;
    for (std::size_t pos : component)
      all_functions = all_functions && is_function_binding(*bindings[pos].binding);
    if (!all_functions) continue;
    std::vector<std::size_t> members;
    members.reserve(component.size());
    for (std::size_t pos : component) members.push_back(bindings[pos].item);
    std::sort(members.begin(), members.end());
    for (std::size_t k = 1; k < members.size(); ++k)
      roles.emplace(members[k], run::Role{run::Role::Member{}});
    const std::size_t head = members.front();
    roles.emplace(head, run::Role{run::Role::Head{std::move(members)}});
  }
  return roles;
}

}  // namespace

}  // namespace types
