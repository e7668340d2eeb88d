// Operations on types without inference state: occurs, peeling arrows, the
// effect summary, simultaneous substitution and the free-variable walks.

#include <gtest/gtest.h>

#include "types/show.h"
#include "types/type_ops.h"
#include "doubled_types.h"

namespace types {
namespace {

std::vector<uint32_t> walk(void (*f)(const Ty&, const VarSink&), const Ty& t) {
  std::vector<uint32_t> out;
  f(t, [&](uint32_t v) { out.push_back(v); });
  return out;
}

TEST(TypesOps, Occurs) {
  struct Case {
    Ty ty;
    bool expected;
  };
  const std::vector<Case> cases = {
      {var(5), true},
      {var(6), false},
      {fun(int_ty(), var(5)), true},
      {fun(var(5), int_ty()), true},
      {con("List", {tuple({int_ty(), var(5)})}), true},
      // Units, kinds and effects are not searched.
      {float_ty(Unit::var(5)), false},
      {num(5), false},
      {fun(int_ty(), int_ty(), Effect::var(5)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(occurs(5, c.ty), c.expected) << debug(c.ty);
}

TEST(TypesOps, SplitFun) {
  auto [params, rest] = split_fun(fun(int_ty(), bool_ty(), Effect::io()), 3);
  EXPECT_EQ(params, std::vector<Ty>{int_ty()});
  EXPECT_EQ(rest, bool_ty());
  auto [none, same] = split_fun(int_ty(), 1);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(same, int_ty());
  auto [two, tail] = split_fun(fun({int_ty(), str_ty(), bool_ty()}, unit_ty()), 2);
  EXPECT_EQ(two, (std::vector<Ty>{int_ty(), str_ty()}));
  EXPECT_EQ(show(tail), "bool -> unit");
}

TEST(TypesOps, EffectSummary) {
  struct Case {
    Ty ty;
    std::optional<std::string> expected;
  };
  const Ty i = int_ty();
  const std::vector<Case> cases = {
      {i, std::nullopt},
      {fun(i, i), std::nullopt},
      {fun(i, fun(i, i, Effect::io())), "io"},
      {fun(fun(unit_ty(), unit_ty(), Effect::io()), unit_ty()), std::nullopt},
      {fun(i, i, Effect::var(7)), std::nullopt},
      {fun(i, fun(i, i, Effect::io()), Effect::async()), "io, async"},
  };
  for (const Case& c : cases) EXPECT_EQ(effect_summary(c.ty), c.expected) << show(c.ty);
}

TEST(TypesOps, SubstAllReplacesEachKindFromItsOwnMap) {
  SubstMaps maps;
  maps.types = {{1, str_ty()}, {2, con("List", {var(1)})}};
  maps.units = {{3, Unit::base("m")}};
  maps.nums = {{1, 40}};
  maps.effects = {{4, Effect::io()}, {5, Effect{{}, {6, 7}}}};

  struct Case {
    Ty in;
    std::string expected_debug;
  };
  const std::vector<Case> cases = {
      // Bindings are used as given, one level.
      {var(2), debug(con("List", {var(1)}))},
      // A numeric-kind id looks at the kind map only, a type variable at the type map only.
      {num(1, Unit::var(3)), debug(num(40, Unit::base("m")))},
      {num(2), debug(num(2))},
      {float_ty(Unit::var(3, 2)), debug(float_ty(Unit::base("m", 2)))},
      {fun(var(1), unit_ty(), Effect{{EffLabel::Async}, {4, 9}}),
       debug(fun(str_ty(), unit_ty(), Effect{{EffLabel::Io, EffLabel::Async}, {9}}))},
      {fun(unit_ty(), unit_ty(), Effect{{}, {5}}),
       debug(fun(unit_ty(), unit_ty(), Effect{{}, {6, 7}}))},
      {tuple({var(1), var(9)}), debug(tuple({str_ty(), var(9)}))},
  };
  for (const Case& c : cases) EXPECT_EQ(debug(subst_all(c.in, maps)), c.expected_debug);

  // An empty effect map leaves rows alone; unchanged types are shared, not copied.
  Ty open = fun(var(9), var(8), Effect::var(4));
  EXPECT_TRUE(subst_all(open, {}, {}, {}, {}).same_node(open));
  Ty closed = con("List", {fun(int_ty(), str_ty())});
  EXPECT_TRUE(subst_all(closed, maps).same_node(closed));
}

using testing::doubled;

// The same tree with every node built on its own.
Ty doubled_apart(int levels) {
  if (levels == 0) return num(7);
  return tuple({doubled_apart(levels - 1), doubled_apart(levels - 1)});
}

// Whether each level of such a type has one node for both halves.
bool halves_shared(const Ty& t) {
  for (const Ty* at = &t; const Ty::Tuple* tu = at->as<Ty::Tuple>(); at = &tu->items[0])
    if (!tu->items[0].same_node(tu->items[1])) return false;
  return true;
}

TEST(TypesOps, SharedPartsStayShared) {
  // Substitution keeps a part shared within the type one node.
  const Ty t = doubled(var(5), 16);
  SubstMaps maps;
  maps.types.emplace(5, con("List", {int_ty()}));
  const Ty r = subst_all(t, maps);
  EXPECT_TRUE(halves_shared(r));
  EXPECT_EQ(r, doubled(con("List", {int_ty()}), 16));

  // Equal parts built apart become one node.
  const Ty apart = doubled_apart(16);
  ASSERT_FALSE(halves_shared(apart));
  const Ty shared = share_equal_parts(apart);
  EXPECT_TRUE(halves_shared(shared));
  EXPECT_EQ(shared, apart);

  // The size written out counts a shared part at each place, up to the limit.
  EXPECT_EQ(spelled_size(doubled(int_ty(), 3), 100), 15u);
  EXPECT_EQ(spelled_size(doubled(int_ty(), 12), 100000), 8191u);
  EXPECT_EQ(spelled_size(doubled(int_ty(), 60), 100000), 100000u);

  // A shared part's names are collected once.
  std::vector<std::string> names;
  collect_con_names(doubled(con("Option", {con("Box")}), 16), names);
  EXPECT_EQ(names, (std::vector<std::string>{"Option", "Box"}));
}

TEST(TypesOps, CollectConNames) {
  std::vector<std::string> out = {"x"};
  collect_con_names(fun(con("List", {con("Option", {int_ty()})}), tuple({con("List", {}), var(1)})),
                    out);
  EXPECT_EQ(out, (std::vector<std::string>{"x", "List", "Option", "List"}));
}

TEST(TypesOps, FreeVariableWalksFollowWalkOrder) {
  // (a ->{e1} b) ->{e2} List a
  Ty t = fun(fun(var(1), var(2), Effect::var(11)), con("List", {var(1)}), Effect::var(12));
  EXPECT_EQ(walk(free_type_vars, t), (std::vector<uint32_t>{1, 2, 1}));
  EXPECT_EQ(walk(free_eff_vars, t), (std::vector<uint32_t>{12, 11}));

  Unit u;
  u.insert(Atom::var(9), 1);
  u.insert(Atom::var(3), -1);
  u.insert(Atom::base("m"), 1);
  Ty n = tuple({num(7, u), float_ty(Unit::var(1)), num(6), int_ty()});
  EXPECT_EQ(walk(free_unit_vars, n), (std::vector<uint32_t>{3, 9, 1}));
  EXPECT_EQ(walk(free_num_vars, n), (std::vector<uint32_t>{7, 6}));
  EXPECT_TRUE(walk(free_type_vars, n).empty());
}

}  // namespace
}  // namespace types
