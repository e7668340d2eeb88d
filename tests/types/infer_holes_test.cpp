// Typed holes: the names that fit a hole, the one- and two-argument
// applications that would, their ranking and limits, and the guarantee that
// trying candidates leaves the substitution exactly as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "infer_harness.h"

namespace types::testing {
namespace {

struct Suggestions {
  std::string type;
  std::vector<std::string> fits;
  std::vector<std::string> refinements;
};

// The suggestions of every hole of the program, computed after all items as
// the checker does.
std::vector<Suggestions> suggestions(Program& p) {
  std::vector<Suggestions> out;
  for (const HoleSite& h : p.inf.holes) {
    Suggestions s;
    s.type = show(p.inf.apply(h.ty));
    s.fits = p.inf.hole_fits(h.env, h.ty);
    s.refinements = p.inf.hole_refinements(h.env, h.ty, s.fits);
    out.push_back(std::move(s));
  }
  return out;
}

using Names = std::vector<std::string>;

TEST(InferHoles, FitsAndRefinementsAreRankedAndLimited) {
  struct Row {
    std::string source;
    std::string type;
    Names fits;
    Names refinements;
  };
  const std::vector<Row> rows = {
      // An open hole gets nothing.
      {"let a = ?", "'a", {}, {}},
      // A monomorphic local comes first; the enclosing function is a one-hole
      // refinement; bare names before qualified ones at equal rank.
      {"let f xs =\n    let n = List.len xs\n    n + ?",
       "int",
       {"n"},
       {"f ?", "List.sum ?", "Seq.sum ?", "String.len ?"}},
      // Generic fits after monomorphic ones, six at most.
      {"let b = [1.5] |> List.map ?",
       "float -> 'a",
       {"Async.sleep", "String.fromFloat", "Some", "cbrt", "ceil", "floor"},
       {"Format.fixed ?", "Format.percent ?", "Format.thousands ?", "List.insertAt ?"}},
      {"let a = String.len ?",
       "string",
       {},
       {"input ?", "String.fromFloat ?", "String.fromInt ?", "String.lower ?"}},
      // Two holes are offered after one; three never; a function whose
      // result is a bare variable (id, fst, const) never.
      {"type R = { v: int }\n"
       "let r0 = R { v = 1 }\n"
       "let one n = R { v = n }\n"
       "let two n s = R { v = n + String.len s }\n"
       "let three a b c = R { v = a + b + c }\n"
       "let pick = [r0, ?]",
       "R",
       {"r0"},
       {"one ?", "two ? ?"}},
      // More fits than are kept, with names that fail among them, and
      // two-hole candidates ranked before one-hole ones by name: the search
      // still keeps the best by the full ranking.
      {"type R = { v: int }\n"
       "let a0 = R { v = 0 }\n"
       "let a1 = 1\n"
       "let a2 = R { v = 2 }\n"
       "let a3 = R { v = 3 }\n"
       "let b0 n s = R { v = n + String.len s }\n"
       "let b1 n s = R { v = n + s }\n"
       "let c0 n = R { v = n }\n"
       "let c1 = 5\n"
       "let c2 = R { v = 6 }\n"
       "let c3 = R { v = 7 }\n"
       "let c4 = R { v = 8 }\n"
       "let c5 = R { v = 9 }\n"
       "let pick = [a0, ?]",
       "R",
       {"a0", "a2", "a3", "c2", "c3", "c4"},
       {"c0 ?", "b0 ? ?", "b1 ? ?"}},
  };
  for (const Row& row : rows) {
    auto p = infer_program(row.source);
    ASSERT_EQ(p->first_error(), "") << row.source;
    std::vector<Suggestions> got = suggestions(*p);
    ASSERT_EQ(got.size(), 1u) << row.source;
    EXPECT_EQ(got[0].type, row.type) << row.source;
    EXPECT_EQ(got[0].fits, row.fits) << row.source;
    EXPECT_EQ(got[0].refinements, row.refinements) << row.source;
  }
}

TEST(InferHoles, ANameIsNeverBothAFitAndARefinement) {
  // `h` has no quantifier, so it ranks first among the fits.
  auto p = infer_program("let h n = fun m -> n + m + List.len []\nlet k = List.map ? [1]\n");
  ASSERT_EQ(p->first_error(), "");
  const HoleSite& hole = p->inf.holes.at(0);
  Names fits = p->inf.hole_fits(hole.env, hole.ty);
  ASSERT_NE(std::find(fits.begin(), fits.end(), "h"), fits.end());
  // Without the exclusion `h ?` would be offered too.
  Names all = p->inf.hole_refinements(hole.env, hole.ty, {});
  EXPECT_NE(std::find(all.begin(), all.end(), "h ?"), all.end());
  Names refinements = p->inf.hole_refinements(hole.env, hole.ty, fits);
  for (const std::string& r : refinements) {
    std::string name = r.substr(0, r.find(' '));
    EXPECT_EQ(std::find(fits.begin(), fits.end(), name), fits.end()) << r;
  }
}

TEST(InferHoles, TryingCandidatesLeavesTheSubstitutionAsItWas) {
  // The holes' types mention a variable that must support comparison, a
  // unit variable and an effect variable; trial unifications bind them (and
  // move the comparison mark), and all of it must be undone.
  auto p = infer_program(
      "let f x =\n    let c = x < x\n    let l = [[x], ?]\n    c\n"
      "let g y =\n    [y * 2.0, ?]\n"
      "let h k =\n    let r = k 1\n    [k, ?]\n");
  ASSERT_EQ(p->first_error(), "");
  ASSERT_EQ(p->inf.holes.size(), 3u);
  SubstSnapshot before = p->inf.subst_snapshot();
  std::vector<Suggestions> got = suggestions(*p);
  EXPECT_EQ(got[0].type, "List 'a");
  EXPECT_EQ(got[1].type, "float<'a>");
  EXPECT_EQ(got[2].type, "int -> 'a");
  for (const Suggestions& s : got) EXPECT_FALSE(s.refinements.empty()) << s.type;
  SubstSnapshot after = p->inf.subst_snapshot();
  EXPECT_EQ(after.ty_subst, before.ty_subst);
  EXPECT_EQ(after.unit_subst, before.unit_subst);
  EXPECT_EQ(after.num_subst, before.num_subst);
  EXPECT_EQ(after.ord_vars, before.ord_vars);
  EXPECT_EQ(after.eff_subst, before.eff_subst);
}

TEST(InferHoles, TryingCandidatesKeepsTheHashingMarks) {
  // The hole's type holds a variable that Python hashes (a set's element);
  // trials bind it to candidates' variables, which would move its mark.
  auto p = infer_program("let f x =\n    let s = Set.ofList [x]\n    [[x], ?]\n");
  ASSERT_EQ(p->first_error(), "");
  ASSERT_EQ(p->inf.holes.size(), 1u);
  SubstSnapshot before = p->inf.subst_snapshot();
  ASSERT_FALSE(before.hash_vars.empty());
  std::vector<Suggestions> got = suggestions(*p);
  EXPECT_EQ(got[0].type, "List 'a");
  EXPECT_FALSE(got[0].fits.empty() && got[0].refinements.empty());
  SubstSnapshot after = p->inf.subst_snapshot();
  EXPECT_EQ(after.hash_vars, before.hash_vars);
  EXPECT_EQ(after.ty_subst, before.ty_subst);
}

// The suggestions of every hole through one index built from all their
// environments, as the checker computes them.
std::vector<Suggestions> shared_suggestions(Program& p) {
  std::vector<const Env*> envs;
  for (const HoleSite& h : p.inf.holes) envs.push_back(&h.env);
  const HoleIndex index(envs);
  std::vector<Suggestions> out;
  for (const HoleSite& h : p.inf.holes) {
    Suggestions s;
    s.type = show(p.inf.apply(h.ty));
    s.fits = p.inf.hole_fits(index, h.env, h.ty);
    s.refinements = p.inf.hole_refinements(index, h.env, h.ty, s.fits);
    out.push_back(std::move(s));
  }
  return out;
}

// Many top-level integers, between a hole that sees none of them and one
// that sees them all: the first hole's share of the index is many times
// larger than its environment, so it scans the environment instead.
std::string ints_between_holes() {
  auto probe = infer_program("let h0 = 1 + ?\n");
  std::string s = "let h0 = 1 + ?\n";
  for (std::size_t i = 0; i < 9 * probe->inf.holes.at(0).env.size(); ++i)
    s += "let v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return s + "let h1 = 1 + ?\n";
}

TEST(InferHoles, OneIndexForAllHolesOffersWhatEachEnvironmentHolds) {
  struct Row {
    std::string source;
    // The fits and refinements of each hole, in order.
    std::vector<std::pair<Names, Names>> expected;
  };
  const std::vector<Row> rows = {
      // A name bound again with another numeric type: each hole sees its own
      // `v` only, once.
      {"let f x =\n    let w = x and true\n    let v = 1\n    let a = v + ?\n    let v = 2.5\n"
       "    let b = v + ?\n    (a, b)\n",
       {{{"v"}, {"List.sum ?", "Seq.sum ?", "String.len ?", "cbrt ?"}},
        {{"v", "a"}, {"cbrt ?", "sqrt ?", "abs ?", "max ? ?"}}}},
      // A function bound after the first hole refines only the second.
      {"let a = String.concat ? \"s\"\nlet g n = String.fromInt (n + 1)\nlet b = String.concat ? \"u\"\n",
       {{{}, {"input ?", "String.fromFloat ?", "String.fromInt ?", "String.lower ?"}},
        {{"a"}, {"g ?", "input ?", "String.fromFloat ?", "String.fromInt ?"}}}},
      // `const` gives a function and a variable: offered once.
      {"let z = List.map ? [\"a\"] |> List.map (fun s -> s + 1)\n",
       {{{"String.len"}, {"const ?", "flip ? ?"}}}},
      {ints_between_holes(),
       {{{}, {"List.sum ?", "Seq.sum ?", "String.len ?", "cbrt ?"}},
        {{"h0", "v0", "v1", "v10", "v100", "v1000"},
         {"List.sum ?", "Seq.sum ?", "String.len ?", "cbrt ?"}}}},
  };
  for (const Row& row : rows) {
    auto p = infer_program(row.source);
    ASSERT_EQ(p->first_error(), "") << row.source;
    std::vector<Suggestions> own = suggestions(*p);
    std::vector<Suggestions> shared = shared_suggestions(*p);
    ASSERT_EQ(shared.size(), own.size()) << row.source;
    for (std::size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(shared[i].fits, own[i].fits) << row.source << " hole " << i;
      EXPECT_EQ(shared[i].refinements, own[i].refinements) << row.source << " hole " << i;
    }
    for (std::size_t i = 0; i < row.expected.size() && i < own.size(); ++i) {
      EXPECT_EQ(own[i].fits, row.expected[i].first) << row.source << " hole " << i;
      EXPECT_EQ(own[i].refinements, row.expected[i].second) << row.source << " hole " << i;
    }
  }
}

TEST(InferHoles, AHoleRemembersTheEnvironmentInForceWhereItStands) {
  auto p = infer_program("let f a =\n    let inner = 1\n    (?here, a)\nlet later = 2\n");
  ASSERT_EQ(p->first_error(), "");
  const HoleSite& hole = p->inf.holes.at(0);
  EXPECT_EQ(hole.name, std::optional<std::string>("here"));
  EXPECT_TRUE(hole.env.contains("inner"));
  EXPECT_TRUE(hole.env.contains("a"));
  EXPECT_TRUE(hole.env.contains("f"));
  EXPECT_FALSE(hole.env.contains("later"));
  EXPECT_EQ(p->text(hole.span), "?here");
}

}  // namespace
}  // namespace types::testing
