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

// Folding the pending insertions into the shared trie changes no contents,
// neither of the environment nor of copies that share its nodes.
TEST(Env, CompactingKeepsContentsAndCopies) {
  Env a;
  for (int i = 0; i < 300; ++i) a.insert_or_assign("x" + std::to_string(i), mono_int());
  a.insert_or_assign("late", poly_id());
  Env before = a;
  a.compact();
  a.insert_or_assign("x7", poly_id());
  a.erase("x8");
  a.compact();
  EXPECT_EQ(a.size(), 300u);
  EXPECT_EQ(*a.lookup("x7"), poly_id());
  EXPECT_EQ(a.lookup("x8"), nullptr);
  EXPECT_EQ(*a.lookup("late"), poly_id());
  EXPECT_EQ(before.size(), 301u);
  EXPECT_EQ(*before.lookup("x7"), mono_int());
  EXPECT_NE(before.lookup("x8"), nullptr);
  EXPECT_EQ(contents(before).size(), 301u);
  EXPECT_EQ(contents(a).size(), 300u);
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

TEST(Env, AScopeThatHidesAnOpenEntryIsNotAPureExtension) {
  Env base;
  base.insert_or_assign("p", mono_var(1));  // open
  base.insert_or_assign("c", poly_id());    // closed
  std::vector<const Env::value_type*> added;

  Env scope = base;
  scope.insert_or_assign("x", mono_var(2));
  scope.insert_or_assign("c", mono_int());
  ASSERT_TRUE(scope.adds_only_to(base, added));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->first, "x");

  // Hiding `p`, even when a later binding of the same name replaces the
  // hiding one, or erasing it.
  Env hides = base;
  hides.insert_or_assign("p", mono_int());
  hides.insert_or_assign("p", poly_id());
  EXPECT_FALSE(hides.adds_only_to(base, added));
  Env erases = base;
  erases.erase("p");
  EXPECT_FALSE(erases.adds_only_to(base, added));
  // The same once the overlay has been folded into the trie.
  for (int i = 0; i < 20; ++i) hides.insert_or_assign("f" + std::to_string(i), mono_int());
  EXPECT_FALSE(hides.adds_only_to(base, added));
}

// A deterministic mix of insertions, replacements and erasures, checked at
// every step against a reference map and, for a copy taken midway, by the
// changes the environment reports against that copy.
TEST(Env, ChangesSinceACopyMatchTheContents) {
  Env env;
  std::map<std::string, Scheme> ref;
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % 1000;
  };
  for (int i = 0; i < 400; ++i) {
    std::string name = "v" + std::to_string(next() % 150);
    env.insert_or_assign(name, mono_var(static_cast<uint32_t>(i)));
    ref.insert_or_assign(name, mono_var(static_cast<uint32_t>(i)));
  }
  Env base = env;
  std::map<std::string, Scheme> base_ref = ref;
  for (int step = 0; step < 300; ++step) {
    uint32_t r = next();
    std::string name = "v" + std::to_string(r % 200);
    if (r % 3 == 0) {
      EXPECT_EQ(env.erase(name), ref.erase(name)) << name;
    } else {
      Scheme s = r % 2 ? mono_var(1000 + r) : poly_id();
      env.insert_or_assign(name, s);
      ref.insert_or_assign(name, s);
    }
    ASSERT_EQ(env.size(), ref.size());
    ASSERT_EQ(contents(env), ref) << "after step " << step;

    std::map<std::string, std::pair<const Scheme*, const Scheme*>> expected;
    for (const auto& [n, sch] : ref) {
      auto it = base_ref.find(n);
      if (it == base_ref.end() || !(it->second == sch)) expected[n].first = env.lookup(n);
    }
    for (const auto& [n, sch] : base_ref) {
      if (!ref.count(n)) expected[n].second = base.lookup(n);
      else if (!(ref.at(n) == sch)) expected[n].second = base.lookup(n);
    }
    std::map<std::string, std::pair<const Scheme*, const Scheme*>> got;
    for (const Env::Change& c : env.changes_since(base)) {
      std::string n = c.now ? c.now->first : c.before->first;
      // A replacement by an equal scheme is still reported; skip those.
      if (c.now && c.before && c.now->second == c.before->second) continue;
      got[n] = {c.now ? &c.now->second : nullptr, c.before ? &c.before->second : nullptr};
      EXPECT_EQ(c.now_open, c.now && scheme_is_open(c.now->second)) << n;
    }
    ASSERT_EQ(got, expected) << "after step " << step;
  }
  // The copy never changed.
  EXPECT_EQ(contents(base), base_ref);
}

}  // namespace
}  // namespace types
