// The built-in library registry: the member table, the seed builders, the
// schemes they build, the documentation lookup and the prelude signature map.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "types/builtins/members.h"
#include "types/builtins/prelude.h"
#include "types/builtins/scheme_notation.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {
// Named after the file: other files of this test program use the same helper names.
namespace builtins_test {

// The one unit variable that built-in types use, raised to `e`: `u2(2)` is the squared unit in the
// argument of `sqrt`, `u2(3)` the cubed one in that of `cbrt`.
Unit u2(int32_t e = 1) { return Unit::var(BUILTIN_UNIT_VAR, e); }
Ty v(uint32_t id) { return var(id); }
// An arrow carrying the scheme's effect variable.
Ty fe(Ty p, Ty r) { return fun_ty_eff(BUILTIN_EFFECT_VAR, std::move(p), std::move(r)); }
// An arrow without an effect. In the expected types below it stands for each step that only takes
// an argument and does not yet run a callback.
Ty f(Ty p, Ty r) { return fun_ty(std::move(p), std::move(r)); }
Ty c(std::string name, std::vector<Ty> args = {}) { return con(std::move(name), std::move(args)); }

// The parameters after the type are ordered by how often the cases need them, not as the fields
// are assigned: type, effect, comparison, unit, then number variables. So `{}, {}, {}, {2}` after
// a type quantifies only unit variable 2. A list put one place off still compiles, since all five
// have the same type.
Scheme scheme(Ty ty, std::vector<uint32_t> vars, std::vector<uint32_t> eff = {},
              std::vector<uint32_t> ord = {}, std::vector<uint32_t> units = {},
              std::vector<uint32_t> nums = {}) {
  Scheme s = Scheme::mono(std::move(ty));
  s.vars = std::move(vars);
  s.unit_vars = std::move(units);
  s.num_vars = std::move(nums);
  s.ord_vars = std::move(ord);
  s.eff_vars = std::move(eff);
  return s;
}

// Builds a new environment on each call, so a test may change its own without affecting the
// others.
Env seeded() {
  Env env;
  seed_all_preludes(env);
  return env;
}

// Keeps the names only, so that two environments, or an environment and the table, can be compared
// without looking at their schemes.
std::set<std::string> keys_of(const Env& env) {
  std::set<std::string> keys;
  for (const auto& [key, s] : env) keys.insert(key);
  return keys;
}

// The table holds schemes as text, so a mistyped row is found only by parsing it. Going through
// all rows here names the bad one by its key.
TEST(BuiltinTable, EveryRowParses) {
  for (const BuiltinMember& row : MEMBER_DOCS) {
    auto parsed = parse_scheme_notation(row.scheme);
    EXPECT_TRUE(parsed.ok()) << row.key << ": " << (parsed.ok() ? "" : parsed.error());
  }
}

TEST(BuiltinTable, EnvironmentKeysAreTheDocumentedMembers) {
  std::set<std::string> doc_keys;
  for (const BuiltinMember& row : MEMBER_DOCS) {
    // Duplicates must be caught while the set is filled: a set drops the second copy silently, and
    // the comparison with the environment below would still pass.
    EXPECT_TRUE(doc_keys.insert(std::string(row.key)).second) << "duplicate row " << row.key;
  }
  Env env = seeded();
  // The total is the sum of the group sizes in the next test: 18 + 55 + 22 + 20 + 26 + 7 + 17 + 6
  // + 3 + 15 + 14 + 38 = 241. Adding or removing a member changes this number, its group's count
  // and the size of the signature map.
  EXPECT_EQ(env.size(), 241u);
  EXPECT_EQ(keys_of(env), doc_keys);
}

TEST(BuiltinTable, EachBuilderInsertsExactlyItsGroup) {
  struct Case {
    void (*builder)(Env&);
    std::vector<std::string> prefixes;  // empty: the bare global names
    std::size_t members;
  };
  // The count beside each builder is exact, so a new member needs its group's number raised. The
  // task builder is the one with two prefixes: its three members are `Task.scope`, `Task.start`
  // and `Encode.auto`.
  std::vector<Case> cases = {
      {seed_prelude, {}, 18},
      {seed_list_prelude, {"List."}, 55},
      {seed_set_prelude, {"Set."}, 22},
      {seed_map_prelude, {"Map."}, 20},
      {seed_string_prelude, {"String."}, 26},
      {seed_format_prelude, {"Format."}, 7},
      {seed_decode_prelude, {"Decode."}, 17},
      {seed_async_prelude, {"Async."}, 6},
      {seed_task_prelude, {"Task.", "Encode."}, 3},
      {seed_option_prelude, {"Option."}, 15},
      {seed_result_prelude, {"Result."}, 14},
      {seed_seq_prelude, {"Seq."}, 38},
  };
  std::set<std::string> union_of_groups;
  for (const Case& c : cases) {
    // Each builder starts from an empty environment, so the size and the keys seen afterwards are
    // its own work alone.
    Env env;
    c.builder(env);
    EXPECT_EQ(env.size(), c.members) << (c.prefixes.empty() ? "globals" : c.prefixes[0]);
    for (const auto& [key, s] : env) {
      // A global has no dot in its name; a member of a module must start with one of the prefixes
      // of its group. The dot is part of the prefix, so a key such as `Setting.x` would not pass
      // as a member of `Set.`.
      bool matches =
          c.prefixes.empty()
              ? key.find('.') == std::string::npos
              : std::any_of(c.prefixes.begin(), c.prefixes.end(),
                            [&](const std::string& p) { return key.starts_with(p); });
      EXPECT_TRUE(matches) << key;
      // The set grows across all cases, so a key that two builders insert fails here even when
      // each group has the right size.
      EXPECT_TRUE(union_of_groups.insert(key).second) << key << " inserted by two builders";
    }
  }
  // Ties the separate builders to the combined one: `seed_all_preludes` must insert neither more
  // nor less than the groups do together.
  EXPECT_EQ(union_of_groups, keys_of(seeded()));
}

TEST(BuiltinTable, MembersThatDoNotExist) {
  Env env = seeded();
  // Some of these exist in another module or under another spelling: `List.sort` and `List.map`
  // are members, while `Seq.sort`, the bare `map` and the differently cased `list.map` and
  // `List.Map` must not be.
  for (const char* absent : {"Seq.sort", "Seq.average", "Seq.map2", "Map.find", "Map.get",
                             "Set.sort", "Set.count", "map", "list.map", "List.Map"}) {
    EXPECT_EQ(env.count(absent), 0u) << absent;
  }
}

TEST(BuiltinTable, ReseedingReplacesAnExistingEntry) {
  Env env;
  // One entry clashes with a member and one does not. Seeding must overwrite the first, whose type
  // is deliberately not a function, and leave the second as it was.
  env.emplace("List.map", Scheme::mono(int_ty()));
  env.emplace("mine", Scheme::mono(bool_ty()));
  seed_list_prelude(env);
  EXPECT_EQ(show(env.at("List.map").ty), "('a -> 'b) -> (List 'a) -> List 'b");
  EXPECT_EQ(env.at("List.map").eff_vars, std::vector<uint32_t>{0});
  EXPECT_EQ(env.at("mine"), Scheme::mono(bool_ty()));
  // 55 list members, of which `List.map` took the place of the old entry, plus `mine` make 56. A
  // count of 57 is impossible for a map with unique keys, so a wrong size means a lost or extra
  // member.
  EXPECT_EQ(env.size(), 56u);
}

// The built schemes, node for node: the parser and the table together.
TEST(BuiltinSchemes, BuildTheWrittenTypesAndQuantifiers) {
  const Ty i = int_ty(), s = str_ty(), b = bool_ty(), un = unit_ty();
  struct Case {
    std::string key;
    Scheme expected;
  };
  // Where a callback's effect is passed on, it sits on the last arrow of the callback and on the
  // member's arrow that takes the last argument. In `List.fold` the outer arrows for the function
  // and the start value are therefore plain, and only the one that takes the list carries effect
  // variable 0: giving fewer arguments performs nothing. `Decode.map2` has no effect variable at
  // all, so its callback's arrows are plain too.
  std::vector<Case> cases = {
      {"print", scheme(fun(v(0), un, Effect::io()), {0})},
      {"input", scheme(fun(s, s, Effect::io()), {})},
      {"sign", numeric_scheme(f(num(BUILTIN_NUM_VAR, u2()), i))},
      {"min", numeric_scheme(f(num(BUILTIN_NUM_VAR, u2()),
                               f(num(BUILTIN_NUM_VAR, u2()), num(BUILTIN_NUM_VAR, u2()))))},
      {"round", scheme(f(float_ty(u2()), int_ty(u2())), {}, {}, {}, {2})},
      {"sqrt", scheme(f(float_ty(u2(2)), float_ty(u2())), {}, {}, {}, {2})},
      {"cbrt", scheme(f(float_ty(u2(3)), float_ty(u2())), {}, {}, {}, {2})},
      {"flip", scheme(f(f(v(0), fe(v(1), v(2))), f(v(1), fe(v(0), v(2)))), {0, 1, 2}, {0})},
      {"snd", scheme(f(tuple({v(0), v(1)}), v(1)), {0, 1})},
      {"List.sum", scheme(f(list_ty(i), i), {})},
      {"List.fold",
       scheme(f(f(v(0), fe(v(1), v(0))), f(v(0), fe(list_ty(v(1)), v(0)))), {0, 1}, {0})},
      {"List.init", scheme(f(i, fe(fe(i, v(0)), list_ty(v(0)))), {0}, {0})},
      {"List.sort", scheme(f(list_ty(v(0)), list_ty(v(0))), {0}, {}, {0})},
      {"List.sortBy",
       scheme(f(fe(v(0), v(1)), fe(list_ty(v(0)), list_ty(v(0)))), {0, 1}, {0}, {1})},
      {"List.maxBy",
       scheme(f(fe(v(0), v(1)), fe(list_ty(v(0)), option_ty(v(0)))), {0, 1}, {0}, {1})},
      {"List.sumBy",
       scheme(f(fe(v(0), num(BUILTIN_NUM_VAR, u2())), fe(list_ty(v(0)), num(BUILTIN_NUM_VAR, u2()))),
              {0}, {0}, {}, {2}, {3})},
      {"List.splitAt",
       scheme(f(i, f(list_ty(v(0)), tuple({list_ty(v(0)), list_ty(v(0))}))), {0})},
      {"Seq.sumBy",
       scheme(f(fe(v(0), num(BUILTIN_NUM_VAR, u2())), fe(c("Seq", {v(0)}), num(BUILTIN_NUM_VAR, u2()))),
              {0}, {0}, {}, {2}, {3})},
      {"Seq.initInfinite", scheme(fe(fe(i, v(0)), c("Seq", {v(0)})), {0}, {0})},
      {"Seq.unfold",
       scheme(f(fe(v(0), option_ty(tuple({v(1), v(0)}))), fe(v(0), c("Seq", {v(1)}))), {0, 1}, {0})},
      {"Seq.empty", scheme(c("Seq", {v(0)}), {0})},
      {"Seq.max", scheme(f(c("Seq", {v(0)}), option_ty(v(0))), {0}, {}, {0})},
      {"Set.fold",
       scheme(f(f(v(1), fe(v(0), v(1))), f(v(1), fe(c("Set", {v(0)}), v(1)))), {0, 1}, {0})},
      {"Set.max", scheme(f(c("Set", {v(0)}), option_ty(v(0))), {0}, {}, {0})},
      {"Map.fold", scheme(f(f(v(3), f(v(0), fe(v(1), v(3)))),
                            f(v(3), fe(c("Map", {v(0), v(1)}), v(3)))),
                          {0, 1, 3}, {0})},
      {"Map.map", scheme(f(f(v(0), fe(v(1), v(2))),
                           fe(c("Map", {v(0), v(1)}), c("Map", {v(0), v(2)}))),
                         {0, 1, 2}, {0})},
      {"Format.currency",
       scheme(f(s, f(i, f(float_ty(u2()), s))), {}, {}, {}, {2})},
      {"Format.grouped", scheme(f(int_ty(u2()), s), {}, {}, {}, {2})},
      {"Decode.int", scheme(c("Decoder", {i}), {})},
      {"Decode.map2", scheme(f(f(v(0), f(v(1), v(2))),
                               f(c("Decoder", {v(0)}),
                                 f(c("Decoder", {v(1)}), c("Decoder", {v(2)})))),
                             {0, 1, 2})},
      {"Decode.decodeString",
       scheme(f(c("Decoder", {v(0)}), f(s, c("Result", {v(0), c("Exception")}))), {0})},
      {"Async.toThread", scheme(fe(fe(un, v(0)), c("Async", {v(0)})), {0}, {0})},
      {"Async.sleep", scheme(f(float_ty(), c("Async", {un})), {})},
      {"Task.scope",
       scheme(fe(fe(c("Scope"), c("Async", {v(0)})), c("Async", {v(0)})), {0}, {0})},
      {"Task.start", scheme(f(c("Scope"), fun(c("Async", {un}), un, Effect::io())), {})},
      {"Encode.auto", scheme(f(v(0), s), {0})},
      {"Option.toResult",
       scheme(f(v(0), f(option_ty(v(1)), c("Result", {v(1), v(0)}))), {0, 1})},
      {"Option.map2", scheme(f(f(v(0), fe(v(1), v(2))),
                               f(option_ty(v(0)), fe(option_ty(v(1)), option_ty(v(2))))),
                             {0, 1, 2}, {0})},
      {"Result.bind", scheme(f(fe(v(0), c("Result", {v(1), v(2)})),
                               fe(c("Result", {v(0), v(2)}), c("Result", {v(1), v(2)}))),
                             {0, 1, 2}, {0})},
      {"String.slice", scheme(f(i, f(i, f(s, s))), {})},
      {"String.get", scheme(f(i, f(s, option_ty(s))), {})},
      {"Set.isEmpty", scheme(f(c("Set", {v(0)}), b), {0})},
  };
  Env env = seeded();
  // Variable ids are written out as the table numbers them, and they differ between similar
  // members: the accumulator is 0 in `List.fold`, 1 in `Set.fold` and 3 in `Map.fold`. Ids of
  // different kinds are counted apart, so type variable 3 in `Map.fold` has nothing to do with
  // number variable 3 in `List.sumBy`.
  for (const Case& c : cases) {
    auto it = env.find(c.key);
    // Stops the test on a missing key, because the lines after it read through the iterator.
    ASSERT_NE(it, env.end()) << c.key;
    EXPECT_EQ(it->second, c.expected) << c.key << "\n built: " << debug(it->second)
                                      << "\n wanted: " << debug(c.expected);
  }
}

// Every variable of a built-in type is quantified in the list of its kind, every
// quantified variable occurs, and the numbers stay within 0..4.
TEST(BuiltinSchemes, AreClosedWithSmallNumbers) {
  // Runs one of the `free_*_vars` walkers over the type and collects the ids it reports. The set
  // folds repeated occurrences into one, as in `'a -> 'a`, so the result can be compared with a
  // quantifier list.
  auto occurring = [](const Ty& t, void (*walk)(const Ty&, const VarSink&)) {
    std::set<uint32_t> ids;
    walk(t, [&](uint32_t id) { ids.insert(id); });
    return ids;
  };
  // Makes the comparison independent of the order in which a scheme lists its variables.
  auto as_set = [](const std::vector<uint32_t>& list) {
    return std::set<uint32_t>(list.begin(), list.end());
  };
  for (const auto& [key, s] : seeded()) {
    // Equality checks both directions at once: a variable that occurs but is not quantified would
    // be left free in a built-in type, and one that is quantified but never occurs would be a
    // mistake in the list.
    EXPECT_EQ(occurring(s.ty, free_type_vars), as_set(s.vars)) << key;
    EXPECT_EQ(occurring(s.ty, free_unit_vars), as_set(s.unit_vars)) << key;
    EXPECT_EQ(occurring(s.ty, free_num_vars), as_set(s.num_vars)) << key;
    EXPECT_EQ(occurring(s.ty, free_eff_vars), as_set(s.eff_vars)) << key;
    // Comparison constraints do not introduce variables; they only mark type variables that are
    // already quantified, so a subset check is the right one here.
    for (uint32_t id : s.ord_vars) EXPECT_TRUE(as_set(s.vars).count(id)) << key;
    for (const auto* list : {&s.vars, &s.unit_vars, &s.num_vars, &s.eff_vars}) {
      // The widest member shown, `Decode.map4`, has five type variables, which take the ids 0 to 4
      // and so reach the limit.
      for (uint32_t id : *list) EXPECT_LE(id, 4u) << key;
    }
    // Allows one unit, one number and one effect variable together. `List.sumBy` uses all three:
    // unit 2, number 3 and effect 0.
    EXPECT_LE(s.unit_vars.size() + s.num_vars.size() + s.eff_vars.size(), 3u) << key;
    EXPECT_FALSE(s.flag) << key;
  }
}

// The call shapes read off the built types: arguments along the chain of
// results only (a function parameter's own arrows are its slot, not more
// arguments), and none for a member that is a value.
TEST(BuiltinCallShapes, CountArgumentsAndTheArrowsOfFunctionArguments) {
  // `slots` has one entry per argument, holding the number of arrows in that argument's own type,
  // or 0 when it is not a function. `List.fold` takes a function `'a -> 'b -> 'a`, a start value
  // and a list, which gives {2, 0, 0}. `Set.empty` is a value and has no entries.
  struct Row {
    std::string_view key;
    std::vector<unsigned> slots;
  };
  const std::vector<Row> rows = {
      {"print", {0}},
      {"const", {0, 0}},
      {"flip", {2, 0, 0}},
      {"List.fold", {2, 0, 0}},
      {"Map.fold", {3, 0, 0}},
      {"Seq.unfold", {1, 0}},
      {"Task.scope", {1}},
      {"Decode.map4", {4, 0, 0, 0, 0}},
      {"Decode.oneOf", {0}},
      {"Format.currency", {0, 0, 0}},
      {"Encode.auto", {0}},
      {"Set.empty", {}},
      {"Decode.int", {}},
      {"Decode.auto", {}},
  };
  const std::vector<CallShape>& shapes = builtin_call_shapes();
  // Shapes carry no key: entry `i` describes row `i` of the table. The sizes must agree before the
  // index found below can be used for both.
  ASSERT_EQ(shapes.size(), MEMBER_DOCS.size());
  for (const Row& row : rows) {
    // Looks up the row by key instead of fixing its position, so the cases survive a reordering of
    // the table.
    std::size_t i = 0;
    while (i < MEMBER_DOCS.size() && MEMBER_DOCS[i].key != row.key) ++i;
    // When the key is not in the table the search ends at its size; this stops the test before
    // that index is used.
    ASSERT_LT(i, MEMBER_DOCS.size()) << row.key;
    EXPECT_EQ(shapes[i].slots, row.slots) << row.key;
    EXPECT_EQ(shapes[i].arity(), row.slots.size()) << row.key;
  }
}

TEST(PreludeSignatures, PrintEachTypeAsShowDoes) {
  struct Case {
    std::string key;
    std::string printed;
  };
  // The printed form tells less than the scheme. Variables are named by first appearance, whatever
  // their ids; an effect variable is left out, while a concrete effect shows as `->{io}`; and a
  // number variable prints as `int`. Unit variables are named apart from type variables, so
  // `List.sumBy` shows `'a` both as the element type and as the unit in `int<'a>`.
  std::vector<Case> cases = {
      {"print", "'a ->{io} unit"},
      {"input", "string ->{io} string"},
      {"sign", "int<'a> -> int"},
      {"abs", "int<'a> -> int<'a>"},
      {"round", "float<'a> -> int<'a>"},
      {"sqrt", "float<'a^2> -> float<'a>"},
      {"cbrt", "float<'a^3> -> float<'a>"},
      {"flip", "('a -> 'b -> 'c) -> 'b -> 'a -> 'c"},
      {"fst", "('a, 'b) -> 'a"},
      {"List.map", "('a -> 'b) -> (List 'a) -> List 'b"},
      {"List.len", "(List 'a) -> int"},
      {"List.tail", "(List 'a) -> Option (List 'a)"},
      {"List.fold", "('a -> 'b -> 'a) -> 'a -> (List 'b) -> 'a"},
      {"List.groupBy", "('a -> 'b) -> (List 'a) -> List ('b, List 'a)"},
      {"List.init", "int -> (int -> 'a) -> List 'a"},
      {"List.sortBy", "('a -> 'b) -> (List 'a) -> List 'a"},
      {"List.unzip", "(List ('a, 'b)) -> (List 'a, List 'b)"},
      {"List.sumBy", "('a -> int<'a>) -> (List 'a) -> int<'a>"},
      {"Seq.sumBy", "('a -> int<'a>) -> (Seq 'a) -> int<'a>"},
      {"Seq.map", "('a -> 'b) -> (Seq 'a) -> Seq 'b"},
      {"Seq.unfold", "('a -> Option ('b, 'a)) -> 'a -> Seq 'b"},
      {"Seq.flatten", "(Seq (Seq 'a)) -> Seq 'a"},
      {"Seq.initInfinite", "(int -> 'a) -> Seq 'a"},
      {"Seq.range", "int -> int -> Seq int"},
      {"Map.add", "'a -> 'b -> (Map 'a 'b) -> Map 'a 'b"},
      {"Map.fold", "('a -> 'b -> 'c -> 'a) -> 'a -> (Map 'b 'c) -> 'a"},
      {"Map.ofList", "(List ('a, 'b)) -> Map 'a 'b"},
      {"Set.partition", "('a -> bool) -> (Set 'a) -> (Set 'a, Set 'a)"},
      {"Set.max", "(Set 'a) -> Option 'a"},
      {"Option.map", "('a -> 'b) -> (Option 'a) -> Option 'b"},
      {"Option.isSome", "(Option 'a) -> bool"},
      {"Result.mapError", "('a -> 'b) -> (Result 'c 'a) -> Result 'c 'b"},
      {"Task.scope", "(Scope -> Async 'a) -> Async 'a"},
      {"Task.start", "Scope -> (Async unit) ->{io} unit"},
      {"Async.toThread", "(unit -> 'a) -> Async 'a"},
      {"Format.fixed", "int -> float<'a> -> string"},
      {"Format.currency", "string -> int -> float<'a> -> string"},
      {"Format.grouped", "int<'a> -> string"},
      {"Decode.int", "Decoder int"},
      {"Decode.decodeString", "(Decoder 'a) -> string -> Result 'a Exception"},
      {"Decode.map4",
       "('a -> 'b -> 'c -> 'd -> 'e) -> (Decoder 'a) -> (Decoder 'b) -> (Decoder 'c) -> "
       "(Decoder 'd) -> Decoder 'e"},
      {"String.join", "string -> (List string) -> string"},
  };
  const PreludeSignatures& signatures = prelude_signatures();
  for (const Case& c : cases) {
    auto it = signatures.find(c.key);
    ASSERT_NE(it, signatures.end()) << c.key;
    EXPECT_EQ(it->second, c.printed) << c.key;
  }
  // The same total as the seeded environment, so no member lacks a signature.
  EXPECT_EQ(signatures.size(), 241u);
  // Compares addresses, not contents: a second call must return the same object, so references and
  // iterators taken from the first stay usable.
  EXPECT_EQ(&prelude_signatures(), &signatures);
  EXPECT_EQ(signatures.count("map"), 0u);
}

TEST(MemberDoc, ExactKeysOnly) {
  struct Case {
    std::string name;
    std::optional<std::string> doc;
  };
  // The texts are compared whole, so a change of wording in the table has to be repeated here. The
  // entries with `nullopt` show that a lookup neither ignores case nor trims spaces, and that the
  // empty name finds nothing.
  std::vector<Case> cases = {
      {"List.map", "Apply a function to every element. O(n), and carries the function's effect."},
      {"print", "Write a value and a newline to stdout. Performs `io`."},
      {"min", "The smaller of two values. Needs `comparison`."},
      {"List.range",
       "The integers from the first bound up to but not including the second. O(n) — it builds "
       "the list, where `Seq.range` does not."},
      // The float sums say how they add.
      {"List.sumBy",
       "Add a number computed per element. O(n); an empty list sums to zero, so no `Option`. "
       "Floats add left to right, as `List.fold (+)` adds them, under every Python."},
      {"Seq.sumBy",
       "Add a number computed per element. Consumes the whole sequence. Floats add left to "
       "right, as `Seq.fold (+)` adds them, under every Python."},
      {"List.average",
       "The mean, or `None` when empty. O(n). Floats in, float out; they add left to right, as "
       "`List.fold (+)` adds them, under every Python."},
      {"Seq.initInfinite",
       "An endless sequence built from the indices 0, 1, 2, …, lazily. Pair it with `Seq.take`."},
      {"Map.fold",
       "Combine every entry into an accumulator, in insertion order. The function takes the "
       "accumulator, the key and the value. O(n)."},
      {"Option.orElse",
       "The second option if it has a payload, else the first. The fallback comes first, so it "
       "reads as `primary |> Option.orElse fallback`."},
      {"Decode.auto",
       "A decoder derived from the type it is used at: records, sum types (`{\"type\": …, "
       "\"fields\": […]}`), tuples, `List`, `Set`, `Map`, `Option` (`null` or the value) and the "
       "primitives, recursively. Round-trips `Encode.auto`: both accept JSON nested up to 50000 "
       "levels deep, and `Decode.decodeString` refuses deeper text with \"JSON nested too deeply: "
       "more than 50000 levels\"."},
      {"Encode.auto",
       "Encode any value with a JSON form to a JSON string: records as objects, sum-type cases "
       "as `{\"type\": …, \"fields\": […]}`, `Option` as `null` or the value, a `Map` with string "
       "keys as an object and any other as a list of pairs. Round-trips `Decode.auto`: a value "
       "whose JSON would nest more than 50000 levels deep, which the decoder does not read, is "
       "refused with the decoder's error, \"JSON nested too deeply: more than 50000 levels\"."},
      {"Task.start",
       "Start a task inside a scope; it is owned by that scope. Performs `io`."},
      {"String.toList",
       "The characters as single-character strings — there is no `char` type. O(n)."},
      {"Format.padRight", "Left-align in a field of this width, padded with this fill string."},
      {"map", std::nullopt},
      {"list.map", std::nullopt},
      {"List.map ", std::nullopt},
      {" List.map", std::nullopt},
      {"", std::nullopt},
      {"Seq.sort", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> doc = member_doc(c.name);
    // Both sides must agree on whether there is a text before `*c.doc` is read below. The name is
    // printed between backticks so that a leading or trailing space shows in the message.
    ASSERT_EQ(doc.has_value(), c.doc.has_value()) << "`" << c.name << "`";
    if (doc) {
      EXPECT_EQ(*doc, *c.doc) << c.name;
    }
  }
}

TEST(MemberDoc, GroupsAreContiguousSlicesInBuilderOrder) {
  struct Case {
    BuiltinGroup group;
    std::string first;
    std::string last;
  };
  // The cases stand in table order, and the walk below depends on it: swapping two of them fails
  // even when the table is right.
  std::vector<Case> cases = {
      {BuiltinGroup::Globals, "print", "snd"},
      {BuiltinGroup::List, "List.len", "List.countBy"},
      {BuiltinGroup::Set, "Set.empty", "Set.iter"},
      {BuiltinGroup::Map, "Map.empty", "Map.iter"},
      {BuiltinGroup::String, "String.len", "String.ofList"},
      {BuiltinGroup::Format, "Format.fixed", "Format.padRight"},
      {BuiltinGroup::Decode, "Decode.string", "Decode.decodeString"},
      {BuiltinGroup::Async, "Async.sleep", "Async.catch"},
      {BuiltinGroup::Task, "Task.scope", "Encode.auto"},
      {BuiltinGroup::Option, "Option.map", "Option.contains"},
      {BuiltinGroup::Result, "Result.map", "Result.contains"},
      {BuiltinGroup::Seq, "Seq.map", "Seq.reduce"},
  };
  // Points at the row where the next group has to begin. It starts at the first row and moves past
  // each group in turn.
  const BuiltinMember* next = MEMBER_DOCS.data();
  for (const Case& c : cases) {
    auto rows = group_members(c.group);
    ASSERT_FALSE(rows.empty()) << c.first;
    // Comparing addresses proves that the slice lies in the table itself and leaves no gap or
    // overlap. If the globals fill 18 rows, the list group must start at index 18.
    EXPECT_EQ(rows.data(), next) << c.first;
    EXPECT_EQ(rows.front().key, c.first);
    EXPECT_EQ(rows.back().key, c.last);
    next = rows.data() + rows.size();
  }
  // The last group must end where the table ends; otherwise some trailing rows would belong to no
  // group.
  EXPECT_EQ(next, MEMBER_DOCS.data() + MEMBER_DOCS.size());
}

TEST(SchemeNotation, ReadsEffectsUnitsAndConstraints) {
  struct Case {
    std::string text;
    // Ids for the type variables in order of first appearance. When it is empty they count up from
    // 0: `('b, 'a) -> 'b` makes `'b` 0 and `'a` 1, whatever the letters. With {4, 2}, `'x -> 'y ->
    // 'x` makes `'x` 4 and `'y` 2.
    std::vector<uint32_t> numbering;
    Scheme expected;
  };
  // An arrow may name a concrete effect and a variable together; this is the expected value for
  // `->{io, 'e}`.
  Effect io_e = Effect::io();
  io_e.vars.insert(BUILTIN_EFFECT_VAR);
  Effect both{{EffLabel::Io, EffLabel::Async}, {}};
  // Writing a unit variable twice adds the exponents, so `'u 'u` is the square, 1 + 1 = 2, and
  // negative exponents are accepted. The order of labels in `{async, io}` does not matter. The
  // quantifier list comes out ascending, {2, 4}, even where the numbering is given as {4, 2}.
  std::vector<Case> cases = {
      {"'a ->{io, 'e} 'b", {}, scheme(fun(v(0), v(1), io_e), {0, 1}, {0})},
      {"unit ->{async, io} unit", {}, scheme(fun(unit_ty(), unit_ty(), both), {})},
      {"float<'u 'u> -> num", {},
       scheme(f(float_ty(u2(2)), num(BUILTIN_NUM_VAR)), {}, {}, {}, {2}, {3})},
      {"float<'u^-1> -> float", {}, scheme(f(float_ty(u2(-1)), float_ty()), {}, {}, {}, {2})},
      {"('b, 'a) -> 'b where 'b: comparison, 'a: comparison", {},
       scheme(f(tuple({v(0), v(1)}), v(0)), {0, 1}, {}, {0, 1})},
      {"'x -> 'y -> 'x", {4, 2}, scheme(f(v(4), f(v(2), v(4))), {2, 4})},
      {"  ( ( List   'a ) )  ", {}, scheme(list_ty(v(0)), {0})},
      {"Result 'a Exception -> Scope", {},
       scheme(f(c("Result", {v(0), c("Exception")}), c("Scope")), {0})},
      {"'a -> 'b ->{'e} 'c -> 'a", {}, scheme(f(v(0), fe(v(1), f(v(2), v(0)))), {0, 1, 2}, {0})},
  };
  for (const Case& c : cases) {
    auto parsed = parse_scheme_notation(c.text, c.numbering);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text << "\n got: " << debug(*parsed);
  }
}

TEST(SchemeNotation, RejectsMalformedText) {
  struct Case {
    std::string text;
    std::vector<uint32_t> numbering;
    // Only the start of the message is compared, so a case may leave out the offset or other
    // details that follow.
    std::string error_start;
  };
  // The parentheses balance and `int` is a valid type, so the depth of 200 is the only reason to
  // refuse this text.
  std::string deep = std::string(200, '(') + "int" + std::string(200, ')');
  // Offsets count from 0, and an error at the end of the text reports its length: `(List 'a` has 8
  // characters and fails at offset 8. `bool<'u>` fails at 4, the `<`, because only the numeric
  // types take a unit. The numbering {1, 0} covers two variables, so the third one in `'a -> 'b ->
  // 'c` has no id left.
  std::vector<Case> cases = {
      {"", {}, "expected a type at offset 0"},
      {"(List 'a", {}, "expected `,` or `)` at offset 8"},
      {"List 'a ->", {}, "expected a type at offset 10"},
      {"int int", {}, "unexpected text at offset 4"},
      {"'a -> 'b where 'c: comparison", {}, "constraint on a variable that the type does not use"},
      {"'a where 'a: ordered", {}, "expected `comparison`"},
      {"'a ->{'e} 'b ->{'f} 'c", {}, "a second effect variable"},
      {"'a ->{pure} 'b", {}, "expected an effect label or variable at offset 6"},
      {"'a ->{io 'b", {}, "expected `,` or `}`"},
      {"int<'u> -> float<'v>", {}, "a second unit variable"},
      {"int<m> -> int", {}, "expected a unit variable at offset 4"},
      {"int<'u^0>", {}, "exponent 0"},
      {"int<'u", {}, "expected a unit variable at offset 6"},
      {"bool<'u>", {}, "unexpected text at offset 4"},
      {"char -> int", {}, "unknown type name at offset 0"},
      {"'A -> int", {}, "expected a variable name after `'`"},
      {"'a -> 'b -> 'c", {1, 0}, "more type variables than numbers"},
      {deep, {}, "type nested too deeply"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_scheme_notation(c.text, c.numbering);
    // The message reads the parsed scheme, which exists in just this case: it is evaluated only
    // when the text was accepted by mistake.
    ASSERT_FALSE(parsed.ok()) << "`" << c.text << "` parsed as " << debug(*parsed);
    EXPECT_TRUE(parsed.error().starts_with(c.error_start))
        << "`" << c.text << "`: " << parsed.error();
  }
}

}  // namespace builtins_test
}  // namespace types
