// The persistent value environment: copies are independent snapshots however
// the original changes afterwards, the map behaves like a hash map under
// insertion, replacement, erasure and iteration at every size, and it keeps
// track of the entries that generalisation must look at.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "types/env.h"

namespace types {
namespace {

Scheme mono_int() { return Scheme::mono(int_ty()); }
Scheme mono_var(uint32_t id) { return Scheme::mono(var(id)); }
Scheme poly_id() { return Scheme{.vars = {0}, .ty = fun(var(0), var(0))}; }

// The whole content, compared with a reference map.
std::map<std::string, Scheme> contents(const Env& env) {
  std::map<std::string, Scheme> out;
  for (const auto& [name, scheme] : env) {
    EXPECT_TRUE(out.emplace(name, scheme).second) << "visited twice: " << name;
  }
  return out;
}

TEST(Env, BehavesLikeAMapAtEverySize) {
  Env env;
  std::map<std::string, Scheme> ref;
  for (int i = 0; i < 5000; ++i) {
    std::string name = "n" + std::to_string(i);
    env.insert_or_assign(name, mono_var(static_cast<uint32_t>(i)));
    ref.insert_or_assign(name, mono_var(static_cast<uint32_t>(i)));
  }
  // Replace every third, erase every seventh.
  for (int i = 0; i < 5000; i += 3) {
    std::string name = "n" + std::to_string(i);
    env.insert_or_assign(name, mono_int());
    ref.insert_or_assign(name, mono_int());
  }
  for (int i = 0; i < 5000; i += 7) {
    std::string name = "n" + std::to_string(i);
    EXPECT_EQ(env.erase(name), 1u);
    ref.erase(name);
  }
  EXPECT_EQ(env.erase("absent"), 0u);
  EXPECT_EQ(env.size(), ref.size());
  EXPECT_EQ(contents(env), ref);
  for (const auto& [name, scheme] : ref) {
    ASSERT_NE(env.lookup(name), nullptr) << name;
    EXPECT_EQ(*env.lookup(name), scheme);
    auto it = env.find(name);
    ASSERT_NE(it, env.end());
    EXPECT_EQ(it->first, name);
  }
  EXPECT_EQ(env.lookup("n7"), nullptr);
  EXPECT_EQ(env.find("n7"), env.end());
  EXPECT_EQ(env.count("n7"), 0u);
}

TEST(Env, IterationFromAFoundEntryContinuesTheWalk) {
  Env env;
  for (int i = 0; i < 300; ++i) env.insert_or_assign("k" + std::to_string(i), mono_int());
  // Whatever entry the walk is resumed from, the prefix up to it and the
  // suffix from it cover every entry exactly once.
  std::vector<std::string> order;
  for (const auto& [name, s] : env) order.push_back(name);
  ASSERT_EQ(order.size(), 300u);
  for (std::size_t start : {0u, 1u, 150u, 299u}) {
    std::vector<std::string> suffix;
    for (auto it = env.find(order[start]); it != env.end(); ++it) suffix.push_back(it->first);
    EXPECT_EQ(suffix, std::vector<std::string>(order.begin() + static_cast<long>(start),
                                               order.end()));
  }
}

TEST(Env, CopiesAreIndependentSnapshots) {
  Env a;
  for (int i = 0; i < 1000; ++i) a.insert_or_assign("x" + std::to_string(i), mono_int());
  Env snapshot = a;
  for (int i = 0; i < 1000; ++i) a.insert_or_assign("y" + std::to_string(i), mono_int());
  a.insert_or_assign("x5", poly_id());
  a.erase("x6");

  EXPECT_EQ(snapshot.size(), 1000u);
  EXPECT_EQ(*snapshot.lookup("x5"), mono_int());
  EXPECT_NE(snapshot.lookup("x6"), nullptr);
  EXPECT_EQ(snapshot.lookup("y1"), nullptr);
  EXPECT_EQ(a.size(), 1999u);
  EXPECT_EQ(*a.lookup("x5"), poly_id());

  // Changes to the copy do not reach the original either.
  Env scope = snapshot;
  scope.insert_or_assign("x1", poly_id());
  scope.insert_or_assign("local", mono_int());
  EXPECT_EQ(*snapshot.lookup("x1"), mono_int());
  EXPECT_EQ(snapshot.lookup("local"), nullptr);
  EXPECT_EQ(contents(snapshot).size(), 1000u);
}

TEST(Env, EmplaceKeepsInsertOrAssignReplacesAndIndexingAssigns) {
  Env env = {{"a", mono_int()}};
  auto [it, inserted] = env.emplace("a", poly_id());
  EXPECT_FALSE(inserted);
  EXPECT_EQ(it->second, mono_int());
  EXPECT_TRUE(env.emplace("b", poly_id()).second);
  env["c"] = mono_var(9);
  EXPECT_EQ(env.at("c"), mono_var(9));
  env.insert_or_assign("a", poly_id());
  EXPECT_EQ(env.at("a"), poly_id());
  EXPECT_EQ(env.size(), 3u);
}

TEST(Env, TracksTheEntriesThatMentionUnquantifiedVariables) {
  Env env;
  env.insert_or_assign("closed", poly_id());
  env.insert_or_assign("ground", mono_int());
  env.insert_or_assign("param", mono_var(40));
  env.insert_or_assign("partly", Scheme{.vars = {1}, .ty = fun(var(1), var(2))});
  env.insert_or_assign("unit", Scheme::mono(float_ty(Unit::var(7))));
  env.insert_or_assign("effect", Scheme{.vars = {1}, .ty = fun(var(1), var(1), Effect::var(8))});
  std::set<std::string> open;
  env.for_each_open([&](const std::string& name, const Scheme&) { open.insert(name); });
  EXPECT_EQ(open, (std::set<std::string>{"param", "partly", "unit", "effect"}));
  EXPECT_EQ(env.open_count(), 4u);

  // Shadowing an open entry with a closed one closes it, in this copy only.
  Env inner = env;
  inner.insert_or_assign("param", mono_int());
  inner.erase("unit");
  EXPECT_EQ(inner.open_count(), 2u);
  EXPECT_EQ(env.open_count(), 4u);
}

}  // namespace
}  // namespace types
