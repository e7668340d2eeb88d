// Generalisation, instantiation and the renaming of imported schemes: which
// variables are quantified, in which order, and which fresh ids they get.

#include <gtest/gtest.h>

#include "types/infer.h"
#include "types/show.h"

namespace types {
namespace {

const lexer::token::Span kSchemeSpan{0, 1};
using Ids = std::vector<uint32_t>;

TEST(TypesScheme, GeneralizeQuantifiesWhatTheEnvironmentDoesNotMention) {
  struct Case {
    const char* what;
    Env env;
    Ty ty;
    Ids vars;
  };
  const std::vector<Case> cases = {
      {"identity", {}, fun(var(30), var(30)), {30}},
      {"walk order", {}, fun(var(31), fun(var(30), var(31))), {31, 30}},
      {"parameter of an enclosing function",
       {{"x", Scheme::mono(var(30))}},
       fun(var(30), var(31)),
       {31}},
      {"quantified in the entry itself",
       {{"id", Scheme{.vars = {30}, .ty = fun(var(30), var(30))}}},
       fun(var(30), var(31)),
       {30, 31}},
  };
  for (const Case& c : cases) {
    Infer inf;
    Scheme s = inf.generalize(c.env, c.ty);
    EXPECT_EQ(s.vars, c.vars) << c.what;
    EXPECT_EQ(s.ty, c.ty) << c.what;
    EXPECT_FALSE(s.flag);
  }
}

TEST(TypesScheme, GeneralizeAppliesTheSubstitution) {
  Infer inf;
  // The environment mentions 'x, which is bound to List 'y: 'y is not free to quantify.
  Env env = {{"v", Scheme::mono(var(40))}};
  ASSERT_TRUE(inf.unify(var(40), con("List", {var(41)}), kSchemeSpan).ok());
  ASSERT_TRUE(inf.unify(var(42), int_ty(), kSchemeSpan).ok());
  Scheme s = inf.generalize(env, fun(var(41), fun(var(42), var(43))));
  EXPECT_EQ(s.vars, Ids{43});
  EXPECT_EQ(show(s.ty), "'a -> int -> 'b");
}

TEST(TypesScheme, GeneralizeHoldsPendingFieldsAndDecodeSites) {
  Infer inf;
  inf.pending_fields.push_back(PendingField{"name", var(50), var(51), kSchemeSpan});
  inf.decode_sites.push_back({0, kSchemeSpan, con("Decoder", {var(52)})});
  Scheme s = inf.generalize({}, tuple({var(50), var(51), var(52), var(53)}));
  EXPECT_EQ(s.vars, Ids{53});
  inf.pending_fields.clear();
  inf.decode_sites.clear();
  EXPECT_EQ(inf.generalize({}, tuple({var(50), var(52)})).vars, (Ids{50, 52}));
}

TEST(TypesScheme, GeneralizeCollectsEveryKind) {
  Infer inf;
  inf.ord_vars = {31, 99};
  Unit u;
  u.insert(Atom::var(61), 1);
  u.insert(Atom::var(60), 2);
  Env env = {{"r", Scheme::mono(fun(unit_ty(), unit_ty(), Effect::var(71)))}};
  // (num<'60^2 '61> ->{e70} 'a) ->{e71, e72} 'b
  Ty t = fun(fun(num(80, u), var(30), Effect::var(70)), var(31), Effect{{}, {71, 72}});
  Scheme s = inf.generalize(env, t);
  EXPECT_EQ(s.vars, (Ids{30, 31}));
  EXPECT_EQ(s.unit_vars, (Ids{60, 61}));
  EXPECT_EQ(s.num_vars, Ids{80});
  EXPECT_EQ(s.eff_vars, (Ids{72, 70}));  // the arrow's own row before its parameter
  EXPECT_EQ(s.ord_vars, Ids{31});
  EXPECT_EQ(inf.ord_vars.size(), 2u);  // generalisation removes nothing
}

TEST(TypesScheme, InstantiateTakesFreshIdsKindByKind) {
  Infer inf;
  Scheme s;
  s.vars = {1, 0};
  s.unit_vars = {2};
  s.num_vars = {3};
  s.eff_vars = {4};
  s.ord_vars = {0};
  // ('b ->{e4} float<'u2>) -> (num3, 'a, 'c)   with 'c (id 9) not quantified
  s.ty = fun(fun(var(1), float_ty(Unit::var(2)), Effect::var(4)), tuple({num(3), var(0), var(9)}));
  Ty t = inf.instantiate(s);
  // Type variables take 5 and 6 in list order, the unit 7, the kind 8, the effect 9.
  EXPECT_EQ(debug(t), debug(fun(fun(var(5), float_ty(Unit::var(7)), Effect::var(9)),
                                tuple({num(8), var(6), var(9)}))));
  EXPECT_EQ(inf.next_id, 10u);
  // The fresh copy of the comparison-constrained variable 0 is constrained again.
  EXPECT_TRUE(inf.ord_vars.count(6));
  EXPECT_EQ(inf.ord_vars.size(), 1u);

  Ty again = inf.instantiate(s);
  EXPECT_EQ(debug(again), debug(fun(fun(var(10), float_ty(Unit::var(12)), Effect::var(14)),
                                    tuple({num(13), var(11), var(9)}))));
}

TEST(TypesScheme, InstantiateRenamesQuantifiedEffectsInsideRows) {
  Infer inf;
  Scheme s{
      .vars = {0},
      .eff_vars = {1},
      .ty = fun(fun(var(0), unit_ty(), Effect::var(1)), unit_ty(), Effect{{EffLabel::Io}, {1}})};
  Ty t = inf.instantiate(s);
  EXPECT_EQ(debug(t), debug(fun(fun(var(5), unit_ty(), Effect::var(6)), unit_ty(),
                                Effect{{EffLabel::Io}, {6}})));
}

TEST(TypesScheme, RefreshRenamesEveryVariableAndKeepsTheLists) {
  Infer inf;
  inf.next_id = 100;
  Scheme s;
  s.vars = {7, 3};
  s.ord_vars = {3};
  s.unit_vars = {20};
  s.eff_vars = {30};
  s.flag = true;
  // 'u21 and 'e31 and type variable 9 are free in the type and not quantified.
  Unit u;
  u.insert(Atom::var(21), 1);
  u.insert(Atom::var(20), 1);
  s.ty = fun(tuple({var(9), var(3), float_ty(u)}), var(7), Effect{{}, {30, 31}});
  Scheme r = inf.refresh_scheme(s);
  // Type variables: 7, 3 (the list), then 9 (the walk): 100, 101, 102; units
  // 20, 21: 103, 104; effects 30, 31: 105, 106.
  EXPECT_EQ(r.vars, (Ids{100, 101}));
  EXPECT_EQ(r.ord_vars, Ids{101});
  EXPECT_EQ(r.unit_vars, Ids{103});
  EXPECT_TRUE(r.num_vars.empty());
  EXPECT_EQ(r.eff_vars, Ids{105});
  EXPECT_TRUE(r.flag);
  Unit fresh;
  fresh.insert(Atom::var(103), 1);
  fresh.insert(Atom::var(104), 1);
  EXPECT_EQ(debug(r.ty), debug(fun(tuple({var(102), var(101), float_ty(fresh)}), var(100),
                                   Effect{{}, {105, 106}})));
  EXPECT_EQ(inf.next_id, 107u);
}

TEST(TypesScheme, HashedVariablesAreKeptThroughEveryOperation) {
  Infer inf;
  using Hashed = std::vector<std::pair<uint32_t, HashUse>>;
  inf.hash_vars = {{31, HashUse::MapKey}, {30, HashUse::SetElement}, {40, HashUse::SetElement}};
  // 'a -> 'b -> Map 'b 'a, with variable 40 free in the environment.
  Env env = {{"x", Scheme::mono(var(40))}};
  Scheme s = inf.generalize(env, fun(var(30), fun(var(31), con("Map", {var(31), var(30)}))));
  EXPECT_EQ(s.vars, (Ids{30, 31}));
  // In quantifier order, each with its own use; the free one stays out.
  EXPECT_EQ(s.hash_vars, (Hashed{{30, HashUse::SetElement}, {31, HashUse::MapKey}}));

  // A plain instance marks its fresh variables and records no site.
  inf.next_id = 50;
  Ty plain = inf.instantiate(s);
  EXPECT_EQ(inf.hash_vars.at(50), HashUse::SetElement);
  EXPECT_EQ(inf.hash_vars.at(51), HashUse::MapKey);
  EXPECT_TRUE(inf.hash_sites.empty());

  // A use records one site holding every hashed variable, at the use.
  const lexer::token::Span use{7, 12};
  Ty used = inf.instantiate(s, &use);
  ASSERT_EQ(inf.hash_sites.size(), 1u);
  EXPECT_EQ(inf.hash_sites[0].first, use);
  EXPECT_EQ(debug(inf.hash_sites[0].second),
            debug(tuple({con("Set", {var(52)}), con("Map", {var(53), unit_ty()})})));
  EXPECT_EQ(debug(used), debug(fun(var(52), fun(var(53), con("Map", {var(53), var(52)})))));

  // A scheme without hashed variables records nothing at a use.
  inf.instantiate(Scheme{.vars = {30}, .ty = var(30)}, &use);
  EXPECT_EQ(inf.hash_sites.size(), 1u);

  // Imported schemes are renamed with their marks.
  inf.next_id = 100;
  Scheme r = inf.refresh_scheme(s);
  EXPECT_EQ(r.vars, (Ids{100, 101}));
  EXPECT_EQ(r.hash_vars, (Hashed{{100, HashUse::SetElement}, {101, HashUse::MapKey}}));
}

}  // namespace
}  // namespace types
