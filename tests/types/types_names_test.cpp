// Text services of the checker (edit distance, member suggestions, qualified
// names, extern paths) and its diagnostic and export records.

#include <gtest/gtest.h>

#include <sstream>

#include "ast_build.h"
#include "types/errors.h"
#include "types/exports.h"
#include "types/names.h"

namespace types {
namespace {

using namespace types::testing;

// Runs the checker's text helpers on small literal inputs and compares whole results, so a changed
// separator or another choice among candidates fails. Several tests loop over a local table of
// cases. No state passes between tests, and std::nullopt means that the helper has no answer.
TEST(TypesNames, Levenshtein) {
  struct Case {
    const char* a;
    const char* b;
    unsigned expected;
  };
  // Swapping neighbours, as in lenght, costs 2 edits. Turning the accented five-byte word into ete
  // costs 2 replacements, where counting bytes would give 4.
  const std::vector<Case> cases = {
      {"kitten", "sitting", 3},        {"length", "lenght", 2}, {"", "abc", 3},
      {"\xc3\xa9t\xc3\xa9", "", 3},  // characters, not bytes
      {"\xc3\xa9t\xc3\xa9", "ete", 2}, {"same", "same", 0},     {"\xe2\x86\x92x", "x", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(levenshtein(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(levenshtein(c.b, c.a), c.expected) << c.b << " / " << c.a;
  }
}

TEST(TypesNames, ClosestMember) {
  Env env;
  for (const char* k :
       {"List.length", "List.map", "List.mapi", "List.filter", "Map.find", "List.Inner.deep",
        "length", "String.concat", "String.contains", "Option.ab"}) {
    env[k] = Scheme::mono(int_ty());
  }
  struct Case {
    const char* module;
    const char* member;
    std::optional<std::string> expected;
  };
  // mapp is one edit from both map and mapi, and map sorts first. filterWithIndexes is 11 edits
  // from filter, so only the prefix rule finds it.
  const std::vector<Case> cases = {
      {"List", "lenght", "length"},    // distance 2, threshold 2
      {"List", "LENGTH", "length"},    // ASCII case folded
      {"List", "fltr", "filter"},      // distance 2
      {"List", "mapp", "map"},         // distance 1; ties broken by byte order
      {"List", "deep", std::nullopt},  // nested paths are not members
      {"List", "zzzzzzzz", std::nullopt},
      {"List", "filterWithIndexes", "filter"},  // prefix rule past the threshold
      {"String", "conc", "concat"},             // distance 2
      {"Option", "xy", "ab"},                   // short names: distance 2 still counts
      {"Option", "xyz", std::nullopt},          // distance 3 > 2, and no prefix
      {"Set", "map", std::nullopt},             // no candidates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(closest_member(c.module, c.member, env), c.expected) << c.module << "." << c.member;
  }
}

// Only a single field access on a bare name with an upper-case first letter counts, and the
// two-byte accented capital is such a letter.
TEST(TypesNames, QualifiedName) {
  EXPECT_EQ(qualified_name(field(v("List"), "map")), "List.map");
  EXPECT_EQ(qualified_name(field(v("\xc3\x89t"), "x")), "\xc3\x89t.x");
  EXPECT_EQ(qualified_name(field(v("xs"), "length")), std::nullopt);
  EXPECT_EQ(qualified_name(field(field(v("A"), "B"), "c")), std::nullopt);
  EXPECT_EQ(qualified_name(v("List")), std::nullopt);
  EXPECT_EQ(qualified_name(field(app(v("F"), v("x")), "y")), std::nullopt);
}

// The cases expect the first lower-case segment between the first and the last, so two segments
// leave nothing to test. The str path is an exception: maketrans is lower case yet yields nothing.
TEST(TypesNames, UndecidableExternSegment) {
  using Segs = std::vector<std::string>;
  EXPECT_EQ(undecidable_extern_segment(Segs{"os", "path", "join"}), "path");
  EXPECT_EQ(undecidable_extern_segment(Segs{"math", "sqrt"}), std::nullopt);
  EXPECT_EQ(undecidable_extern_segment(Segs{"str", "maketrans", "x"}), std::nullopt);
  EXPECT_EQ(undecidable_extern_segment(Segs{"Foo", "Bar", "baz"}), std::nullopt);
  // The empty segment and B are passed over, and c is returned before d is reached.
  EXPECT_EQ(undecidable_extern_segment(Segs{"a", "", "B", "c", "d", "e"}), "c");
  EXPECT_EQ(undecidable_extern_segment(Segs{"a", "\xc3\xa9x", "z"}), "\xc3\xa9x");
}

TEST(TypesRecords, MismatchAndHoleMessages) {
  TypeError e = mismatch(fun(var(5), var(6)), var(5), {1, 2});
  EXPECT_EQ(e.message, "type mismatch: expected 'a -> 'b, found 'a");
  std::ostringstream out;
  // Streaming an error prints its message alone, without the span.
  out << e;
  EXPECT_EQ(out.str(), e.message);

  struct Case {
    Hole hole;
    std::string expected;
  };
  // An absent name leaves a bare question mark. Each non-empty list adds its own dash part, fits
  // before refinements, and an empty one adds nothing.
  const std::vector<Case> cases = {
      {Hole{.ty = "int", .name = "n"}, "hole `?n` has type `int`"},
      {Hole{.ty = "'a -> 'a"}, "hole `?` has type `'a -> 'a`"},
      {Hole{.ty = "int", .fits = {"x", "y"}}, "hole `?` has type `int` \u2014 try: x, y"},
      {Hole{.ty = "int", .fits = {"x"}, .refinements = {"f ?", "g ? ?"}, .name = "h"},
       "hole `?h` has type `int` \u2014 try: x \u2014 or: f ?, g ? ?"},
      {Hole{.ty = "int", .refinements = {"f ?"}}, "hole `?` has type `int` \u2014 or: f ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hole::message(c.hole), c.expected);
}

TEST(TypesRecords, ExportHelpers) {
  std::unordered_map<std::string, CtorInfo> ctors = {
      {"A", CtorInfo{Scheme::mono(con("T")), 0}},
      {"B", CtorInfo{Scheme::mono(fun(int_ty(), con("T"))), 1}}};
  // The result follows the order of the requested names, since the map has none, and a name
  // without a constructor is dropped without an error.
  auto listed = collect_exported_types({"B", "Missing", "A"}, ctors);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].first, "B");
  EXPECT_EQ(listed[0].second.arity, 1u);
  EXPECT_EQ(listed[1].first, "A");
}

}  // namespace
}  // namespace types
