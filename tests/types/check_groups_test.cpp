// Recursive groups of top-level bindings: the strongly connected components of
// the "body names binding" graph that hold two or more function bindings.

#include <gtest/gtest.h>

#include <sstream>

#include "check_harness.h"
#include "types/check/groups.h"

namespace types::testing {
namespace {

// "1:head[1,3] 3:member", by item index.
std::string roles_text(const std::string& source) {
  auto module = parse_source(source);
  // The failure is returned as text, so it shows up as a mismatch against the expected roles.
  if (!module) return "parse failed: " + module.error();
  RoleMap roles = find_recursive_groups(module.value().items);
  std::string out;
  // Walking the items by index gives a fixed order whatever order the map keeps. Items without a
  // role are skipped, so an empty string means that no group was found.
  for (std::size_t i = 0; i < module.value().items.size(); ++i) {
    auto it = roles.find(i);
    if (it == roles.end()) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(i) + ':';
    // The head's list includes the head itself, so a pair prints as `head[0,1]`.
    if (const auto* head = std::get_if<run::Role::Head>(&it->second.v)) {
      out += "head[";
      for (std::size_t k = 0; k < head->members.size(); ++k)
        out += (k ? "," : "") + std::to_string(head->members[k]);
      out += ']';
    } else {
      out += "member";
    }
  }
  return out;
}

TEST(CheckGroups, FunctionsThatReachEachOther) {
  // The head is the member with the lowest index, and indices count all items, types and measures
  // included. In the third case `a`, `b` and `c` form a ring, while `d` is called but never calls
  // back and stays outside. A function calling only itself forms no group, nor does the cycle of
  // `xs` and `f`, since `xs` is not a function.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"let f x = g x\nlet g y = f y\n", "0:head[0,1] 1:member"},
      {"let b x = a x\nlet a x = b x\n", "0:head[0,1] 1:member"},
      {"let d z = z\nlet a x = b (d x)\nlet b x = c x\nlet c x = a x\n",
       "1:head[1,2,3] 2:member 3:member"},
      {"let f x = g x\nlet g y = y\n", ""},
      {"let f x = f x\n", ""},
      {"let xs = f 1\nlet f n = xs\n", ""},
      {"let f = fun x -> g x\nlet g y = f y\n", "0:head[0,1] 1:member"},
      // The later of two bindings of a name is the one reached.
      {"let f x = g x\nlet g y = f y\nlet f z = z\n", ""},
      {"let f x = 1\nlet g y = f y\nlet f z = g z\n", "1:head[1,2] 2:member"},
      {"let (a, b) = (f 1, 2)\nlet f x = a\n", ""},
      // A parameter hides the binding of its name.
      {"let f g = g 1\nlet g x = f x\n", ""},
      {"let f x =\n    let g = 1\n    g\nlet g y = f y\n", ""},
      {"type T = A\nlet f x = g x\nmeasure m\nlet g y = f y\nlet h x = h x\n",
       "1:head[1,3] 3:member"},
      {"let f x = g x\nlet g y = f y\nlet p x = q x\nlet q x = p x\n",
       "0:head[0,1] 1:member 2:head[2,3] 3:member"},
      // Other binders hide a top-level name only inside their scope.
      {"let f x = match x:\n    case g: g\nlet g y = f y\n", ""},
      {"let f x = (fun g -> g x)\nlet g y = f y\n", ""},
      {"let f x = seq { for g in [1]: yield g }\nlet g y = f y\n", ""},
      {"let f x =\n    let h = (fun g -> g)\n    g x\nlet g y = f y\n", "0:head[0,1] 1:member"},
      {"let f x = (match x:\n    case g: g) + g x\nlet g y = f y\n", "0:head[0,1] 1:member"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(roles_text(source), expected) << source;
}

// A binding used inside a nested module is not a top-level node.
TEST(CheckGroups, NestedModuleBindingsAreNotNodes) {
  // `f` names `g` and `g` reaches `f` through `M`, which would be a cycle if the body of the
  // module counted.
  EXPECT_EQ(roles_text("module M =\n    let f x = g x\nlet g y = M.f y\n"), "");
}

TEST(CheckGroups, ComponentsOfAGraph) {
  using Graph = std::vector<std::vector<std::size_t>>;
  using Components = std::vector<std::vector<std::size_t>>;
  // Entry i of a graph lists the nodes that i points to. Each component is in ascending order and
  // the components are ordered by their smallest node, so `{0, 2}` comes before `{1}`. Single
  // nodes are returned as well, with or without an edge to themselves.
  const std::vector<std::pair<Graph, Components>> cases = {
      {{}, {}},
      {{{}}, {{0}}},
      {{{0}}, {{0}}},
      {{{1}, {0}, {}}, {{0, 1}, {2}}},
      {{{1}, {2}, {0}, {2}}, {{0, 1, 2}, {3}}},
      {{{3}, {0}, {1}, {2}, {5}, {4}}, {{0, 1, 2, 3}, {4, 5}}},
      {{{1, 2}, {}, {0}, {3}}, {{0, 2}, {1}, {3}}},
  };
  for (const auto& [graph, expected] : cases) EXPECT_EQ(strongly_connected(graph), expected);
}

TEST(CheckGroups, LongChainsNeedNoDeepStack) {
  const std::size_t n = 300000;
  std::vector<std::vector<std::size_t>> ring(n);
  // The remainder links the last node back to 0, making one component whose depth-first path is as
  // long as the graph; one stack frame per node would mean 300000 frames.
  for (std::size_t i = 0; i < n; ++i) ring[i].push_back((i + 1) % n);
  auto components = strongly_connected(ring);
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0].size(), n);

  std::ostringstream source;
  // The same ring again as source text, so that parsing and the search for names in bodies are
  // covered too.
  const int bindings = 20000;
  for (int i = 0; i < bindings; ++i)
    source << "let f" << i << " x = f" << (i + 1) % bindings << " x\n";
  auto module = parse_source(source.str());
  ASSERT_TRUE(module.ok()) << module.error();
  RoleMap roles = find_recursive_groups(module.value().items);
  ASSERT_EQ(roles.size(), std::size_t(bindings));
  // `get_if` gives null when item 0 is not the head, hence the fatal check before it is used.
  const auto* head = std::get_if<run::Role::Head>(&roles.at(0).v);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->members.size(), std::size_t(bindings));
  // Each binding is one item, so the last of the ascending members is 19999.
  EXPECT_EQ(head->members.back(), std::size_t(bindings - 1));
}

}  // namespace
}  // namespace types::testing
