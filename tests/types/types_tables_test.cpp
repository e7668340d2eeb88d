// The compact containers of the checker's state: the variable tables, whose
// empty slots are marked by a spare value of the slot type, effect rows that
// spill past two variables, and schemes' lists of quantified variables.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "types/id_map.h"
#include "types/ty.h"

namespace types {
namespace {

TEST(IdMapTest, TypeSlotsTellBoundFromEmptyAcrossGrowthAndErase) {
  IdMap<Ty> map;
  EXPECT_EQ(map.find(3), nullptr);
  map.insert_or_assign(3, int_ty());
  map.insert_or_assign(1000, var(7));
  ASSERT_NE(map.find(3), nullptr);
  EXPECT_EQ(*map.find(3), int_ty());
  EXPECT_EQ(map.at(1000), var(7));
  // Slots made by the growth but never bound stay empty (not the unit type).
  EXPECT_EQ(map.find(4), nullptr);
  EXPECT_EQ(map.find(999), nullptr);
  EXPECT_EQ(map.size(), 2u);

  IdMap<Ty> copy = map;
  EXPECT_TRUE(copy == map);
  EXPECT_EQ(map.erase(3), 1u);
  EXPECT_EQ(map.erase(3), 0u);
  EXPECT_EQ(map.find(3), nullptr);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_FALSE(copy == map);
  // Rebinding an erased slot counts it again; the copy kept its own binding.
  map.insert_or_assign(3, unit_ty());
  EXPECT_EQ(map.at(3), unit_ty());
  EXPECT_EQ(copy.at(3), int_ty());
  EXPECT_EQ(map.size(), 2u);
}

TEST(IdMapTest, KindSlotsHoldEveryKindAndTellEmpty) {
  IdMap<NumRef> map;
  map.insert_or_assign(0, NumRef::int_());
  map.insert_or_assign(9, NumRef::float_());
  map.insert_or_assign(5, NumRef::var(0));
  EXPECT_EQ(map.at(0), NumRef::int_());
  EXPECT_EQ(map.at(9), NumRef::float_());
  EXPECT_EQ(map.at(5), NumRef::var(0));
  for (uint32_t id : {1u, 4u, 6u, 8u, 10u}) EXPECT_EQ(map.find(id), nullptr) << id;
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.erase(0), 1u);
  EXPECT_EQ(map.find(0), nullptr);
  EXPECT_EQ(map.size(), 2u);
}

TEST(EffVarSetTest, SpilledRowsCopyMoveAndShrinkBack) {
  EffVarSet row{9, 3, 7, 1};
  EXPECT_EQ(std::vector<uint32_t>(row.begin(), row.end()), (std::vector<uint32_t>{1, 3, 7, 9}));
  EffVarSet copy = row;
  copy.erase(3);
  copy.erase(9);
  // Back to two, in place; the original is untouched by the copy's changes.
  EXPECT_EQ(std::vector<uint32_t>(copy.begin(), copy.end()), (std::vector<uint32_t>{1, 7}));
  EXPECT_EQ(row.size(), 4u);
  EXPECT_TRUE(row.contains(9));

  EffVarSet moved = std::move(row);
  EXPECT_EQ(moved, (EffVarSet{1, 3, 7, 9}));
  EffVarSet assigned;
  assigned = moved;
  assigned.insert(5);
  EXPECT_EQ(assigned, (EffVarSet{1, 3, 5, 7, 9}));
  EXPECT_EQ(moved.size(), 4u);
  assigned = copy;
  EXPECT_EQ(assigned, (EffVarSet{1, 7}));
}

// Copies of a spilled row share its list; a change to one copy (insert,
// erase, merge) gives that copy a list of its own and leaves the others.
TEST(EffVarSetTest, SpilledCopiesShareTheirListUntilOneChanges) {
  const EffVarSet row{2, 4, 6, 8};
  EffVarSet a = row;
  EffVarSet b = row;
  EXPECT_EQ(a.shared_ids(), row.shared_ids());
  a.insert(5);
  b.erase(4);
  EffVarSet c = row;
  c.merge(EffVarSet{1, 3, 9});
  EXPECT_EQ(row, (EffVarSet{2, 4, 6, 8}));
  EXPECT_EQ(row.shared_ids(), EffVarSet(row).shared_ids());
  EXPECT_EQ(a, (EffVarSet{2, 4, 5, 6, 8}));
  EXPECT_EQ(b, (EffVarSet{2, 6, 8}));
  EXPECT_EQ(c, (EffVarSet{1, 2, 3, 4, 6, 8, 9}));
  EXPECT_NE(a.shared_ids(), row.shared_ids());
  EXPECT_FALSE(a == row);
  EXPECT_EQ(EffVarSet{1}.shared_ids(), nullptr);
}

// Merging gives the union whatever the overlap, never changes a copy that
// shares the list, and grows a list that the set holds alone in place (no
// copy of the row per merge: rows gather one fresh variable at a time).
TEST(EffVarSetTest, MergeIsAUnionThatGrowsAnUnsharedListInPlace) {
  struct Row {
    const char* name;
    std::vector<uint32_t> base, other, expected;
    bool shared;  // a copy of the base holds its list during the merge
    bool in_place;  // the base keeps its own list
  };
  const std::vector<Row> rows = {
      {"later ids, list held alone", {1, 2, 3}, {7, 9}, {1, 2, 3, 7, 9}, false, true},
      {"later ids, list shared", {1, 2, 3}, {7, 9}, {1, 2, 3, 7, 9}, true, false},
      {"one id inside, list held alone", {1, 5, 9}, {4}, {1, 4, 5, 9}, false, true},
      {"one id inside, list shared", {1, 5, 9}, {4}, {1, 4, 5, 9}, true, false},
      {"nothing new, list shared", {1, 5, 9}, {5, 9}, {1, 5, 9}, true, true},
      {"interleaved", {1, 4, 8, 12}, {2, 4, 9, 13, 20}, {1, 2, 4, 8, 9, 12, 13, 20}, false, false},
      {"into a set held in place", {3}, {1, 2, 5, 6}, {1, 2, 3, 5, 6}, false, false},
      {"into an empty set", {}, {1, 2, 3}, {1, 2, 3}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EffVarSet base;
    base.insert(row.base.begin(), row.base.end());
    EffVarSet other;
    other.insert(row.other.begin(), row.other.end());
    std::optional<EffVarSet> copy;
    if (row.shared) copy = base;
    const void* list_before = base.shared_ids().get();
    base.merge(other);
    EXPECT_EQ(std::vector<uint32_t>(base.begin(), base.end()), row.expected);
    if (copy) {
      EXPECT_EQ(std::vector<uint32_t>(copy->begin(), copy->end()), row.base);
    }
    if (row.in_place) {
      EXPECT_EQ(base.shared_ids().get(), list_before);
    }
  }
}

TEST(QuantListTest, BehavesAsAVectorWhetherEmptyOrNot) {
  QuantList<uint32_t> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_TRUE(list == QuantList<uint32_t>(std::vector<uint32_t>{}));
  list.insert(list.end(), 4);
  list.insert(list.begin(), 2);
  const std::vector<uint32_t> more{6, 8};
  list.insert(list.end(), more.begin(), more.end());
  EXPECT_EQ(list.list(), (std::vector<uint32_t>{2, 4, 6, 8}));
  list.erase(list.begin() + 1);
  EXPECT_EQ(list.list(), (std::vector<uint32_t>{2, 6, 8}));

  QuantList<uint32_t> copy = list;
  copy.push_back(10);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_FALSE(copy == list);
  copy.erase(copy.begin(), copy.end());
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(copy == QuantList<uint32_t>{});

  Scheme s{.vars = {0, 1}, .ty = fun(var(0), var(1))};
  s.hash_vars.emplace_back(1, HashUse::MapKey);
  Scheme t = s;
  EXPECT_EQ(t, s);
  EXPECT_FALSE(t.is_mono());
  t.vars.clear();
  t.hash_vars.clear();
  EXPECT_TRUE(t.is_mono());
  EXPECT_EQ(s.vars.size(), 2u);
}

}  // namespace
}  // namespace types
