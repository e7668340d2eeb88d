// Unification: bindings, numeric kinds, unit solving, effect rows, and the
// exact messages with the expected type first and the found type second.

#include <gtest/gtest.h>

#include <limits>

#include "types/infer.h"
#include "types/show.h"
#include "units_support.h"

namespace types {
namespace {

using types::testing::m;
using types::testing::s;
using types::testing::units;

const lexer::token::Span kUnifySpan{3, 9};

Atom uv(uint32_t id) { return Atom::var(id); }

// Runs one unification on a fresh state and returns its error message ("" on success).
std::string unify_message(Infer& inf, const Ty& a, const Ty& b) {
  Status r = inf.unify(a, b, kUnifySpan);
  if (r.ok()) return "";
  EXPECT_EQ(r.error().span, kUnifySpan);
  return r.error().message;
}

TEST(TypesUnify, ReportsMismatchesExpectedFirst) {
  struct Case {
    Ty a;
    Ty b;
    std::string expected;
  };
  const Ty i = int_ty();
  const std::vector<Case> cases = {
      {i, float_ty(), "type mismatch: expected int, found float"},
      {float_ty(), i, "type mismatch: expected float, found int"},
      {str_ty(), unit_ty(), "type mismatch: expected string, found unit"},
      {bool_ty(), i, "type mismatch: expected bool, found int"},
      {num(20), bool_ty(), "type mismatch: expected int, found bool"},
      {i, con("List", {i}), "type mismatch: expected int, found List int"},
      {con("List", {i}), con("Option", {i}), "type mismatch: expected List int, found Option int"},
      {con("Pair", {i}), con("Pair", {i, i}),
       "type mismatch: expected Pair int, found Pair int int"},
      {tuple({i, i}), tuple({i, i, i}),
       "type mismatch: expected (int, int), found (int, int, int)"},
      {fun(i, i), tuple({i, i}), "type mismatch: expected int -> int, found (int, int)"},
      // Inside functions, constructors and tuples the innermost pair is named.
      {fun(i, unit_ty()), fun(bool_ty(), unit_ty(), Effect::io()),
       "type mismatch: expected int, found bool"},
      {con("Map", {str_ty(), con("List", {i})}), con("Map", {str_ty(), con("List", {str_ty()})}),
       "type mismatch: expected int, found string"},
      {tuple({i, fun(i, float_ty())}), tuple({i, fun(i, i)}),
       "type mismatch: expected float, found int"},
      {int_ty(Unit::base("m")), int_ty(Unit::base("s")),
       "type mismatch: expected int<m>, found int<s>"},
      {float_ty(Unit::base("m")), float_ty(), "type mismatch: expected float<m>, found float"},
      {fun(i, unit_ty()), fun(i, unit_ty(), Effect::io()),
       "effect mismatch: cannot unify int -> unit with int ->{io} unit"},
      {fun(i, fun(i, unit_ty(), Effect::async())), fun(i, fun(i, unit_ty(), Effect::io())),
       "effect mismatch: cannot unify int ->{async} unit with int ->{io} unit"},
      {var(30), fun(var(30), i), "cannot construct the infinite type 'a = 'a -> int"},
      // The left operand is printed first even when the variable is on the right.
      {fun(var(30), i), var(30), "cannot construct the infinite type 'a -> int = 'a"},
      {con("List", {var(31)}), var(31), "cannot construct the infinite type List 'a = 'a"},
  };
  for (const Case& c : cases) {
    Infer inf;
    EXPECT_EQ(unify_message(inf, c.a, c.b), c.expected) << show(c.a) << " / " << show(c.b);
  }
}

TEST(TypesUnify, VariablesBindOnceAndChainsApply) {
  Infer inf;
  EXPECT_EQ(unify_message(inf, var(30), var(30)), "");
  EXPECT_TRUE(inf.ty_subst.empty());

  inf.ord_vars.insert(30);
  EXPECT_EQ(unify_message(inf, var(30), var(31)), "");
  EXPECT_EQ(inf.ty_subst.at(30), var(31));
  // The comparison constraint moves to the variable it was bound to.
  EXPECT_FALSE(inf.ord_vars.count(30));
  EXPECT_TRUE(inf.ord_vars.count(31));

  EXPECT_EQ(unify_message(inf, int_ty(), var(31)), "");
  EXPECT_EQ(inf.apply(var(30)), int_ty());
  EXPECT_EQ(show(inf.apply(fun(var(30), con("List", {var(31)})))), "int -> List int");
  // Both sides already agree through the chain.
  EXPECT_EQ(unify_message(inf, var(30), int_ty()), "");
  EXPECT_EQ(unify_message(inf, var(30), str_ty()), "type mismatch: expected int, found string");
}

TEST(TypesUnify, NumericKinds) {
  Infer inf;
  // An undecided number against int decides its kind.
  EXPECT_EQ(unify_message(inf, num(40), int_ty()), "");
  EXPECT_EQ(inf.apply(num(40)), int_ty());
  EXPECT_EQ(unify_message(inf, float_ty(), num(40)), "type mismatch: expected float, found int");

  // Two undecided numbers share one kind; deciding either decides both.
  EXPECT_EQ(unify_message(inf, num(41), num(42)), "");
  EXPECT_EQ(inf.apply(num(41)), num(42));
  EXPECT_EQ(unify_message(inf, num(42), float_ty()), "");
  EXPECT_EQ(show(inf.apply(num(41, Unit::base("m")))), "float<m>");
  EXPECT_EQ(show(inf.apply(num(42, Unit::base("m")))), "float<m>");

  // A number with a unit variable is decided and its unit bound.
  EXPECT_EQ(unify_message(inf, num(43, Unit::var(44)), int_ty(Unit::base("s"))), "");
  EXPECT_EQ(show(inf.apply(num(43, Unit::var(44)))), "int<s>");
}

TEST(TypesUnify, SolvesUnits) {
  struct Case {
    Unit left;
    Unit right;
    bool ok;
    std::string var_40_after;  // show of float<'40> afterwards
  };
  const std::vector<Case> cases = {
      {Unit::base("m"), Unit::var(40), true, "float<m>"},
      {Unit::var(40), Unit::base("m"), true, "float<m>"},
      {Unit::var(40, 2), Unit::base("m", 4), true, "float<m^2>"},
      {Unit::var(40, 2), Unit::base("m", 3), false, "float<m^2 'a>"},
      {units({{uv(40), 1}, {s, 1}}), units({{m, 1}}), true, "float<m/s>"},
      {units({{uv(40), 3}, {m, -6}, {s, 3}}), Unit{}, true, "float<m^2/s>"},
      {Unit::base("m"), Unit::base("s"), false, "float<'a>"},
  };
  for (const Case& c : cases) {
    Infer inf;
    inf.next_id = 100;
    Status r = inf.unify(float_ty(c.left), float_ty(c.right), kUnifySpan);
    EXPECT_EQ(r.ok(), c.ok) << debug(c.left) << " / " << debug(c.right);
    EXPECT_EQ(show(inf.apply(float_ty(Unit::var(40)))), c.var_40_after) << debug(c.left);
  }
}

TEST(TypesUnify, UnitSolvingEliminatesTheSmallestExponentThenTheSmallestId) {
  Infer inf;
  inf.next_id = 100;
  // u41 * u40^-1: equal sizes, the smaller id goes.
  EXPECT_TRUE(inf.solve_unit(units({{uv(41), 1}, {uv(40), -1}})));
  EXPECT_TRUE(inf.unit_subst.count(40));
  EXPECT_FALSE(inf.unit_subst.count(41));
  EXPECT_EQ(inf.unit_subst.at(40), Unit::var(41));

  // u50^3 * u51^2 * m^5: u51 has the smaller exponent and is replaced through a fresh variable.
  Infer inf2;
  inf2.next_id = 100;
  EXPECT_TRUE(inf2.solve_unit(units({{uv(50), 3}, {uv(51), 2}, {m, 5}})));
  EXPECT_EQ(inf2.unit_subst.at(51), units({{uv(100), 1}, {uv(50), -1}, {m, -2}}));
  EXPECT_EQ(inf2.apply_unit(units({{uv(50), 3}, {uv(51), 2}, {m, 5}})), Unit{});
  EXPECT_GT(inf2.next_id, 100u);
}

TEST(TypesUnify, MessagesShowTheTypesAsTheFailingCallFoundThem) {
  // The unit step binds u40 to a fresh variable times m^2 before it fails; the
  // message still prints the sides as they were, and the binding stays.
  Infer inf;
  inf.next_id = 100;
  EXPECT_EQ(unify_message(inf, float_ty(Unit::var(40, 2)), float_ty(Unit::base("m", 3))),
            "type mismatch: expected float<'a^2>, found float<m^3>");
  EXPECT_EQ(show(inf.apply(float_ty(Unit::var(40)))), "float<m^2 'a>");

  // The parameters bind 'a to int before the rows fail to unify.
  Infer inf2;
  EXPECT_EQ(unify_message(inf2, fun(var(30), unit_ty()), fun(int_ty(), unit_ty(), Effect::io())),
            "effect mismatch: cannot unify 'a -> unit with int ->{io} unit");
  EXPECT_EQ(inf2.apply(var(30)), int_ty());
}

TEST(TypesUnify, EffectRows) {
  const Ty u = unit_ty();
  auto f = [&](Effect e) { return fun(u, u, std::move(e)); };
  {
    // Pure against io plus a variable: the variable closes on io; the pure side stays pure.
    Infer inf;
    EXPECT_EQ(unify_message(inf, f({}), f(Effect{{EffLabel::Io}, {50}})), "");
    EXPECT_EQ(inf.apply_eff(Effect::var(50)), Effect::io());
  }
  {
    // Against a lone variable, the variable becomes pure.
    Infer inf;
    EXPECT_EQ(unify_message(inf, f({}), f(Effect::var(50))), "");
    EXPECT_EQ(inf.apply_eff(Effect::var(50)), Effect{});
  }
  {
    // A closed io row against async plus a variable: the variable closes on both labels.
    Infer inf;
    EXPECT_TRUE(inf.unify_eff(Effect::io(), Effect{{EffLabel::Async}, {51}}));
    EXPECT_EQ(inf.apply_eff(Effect::var(51)), (Effect{{EffLabel::Io, EffLabel::Async}, {}}));
  }
  {
    // A lone variable that occurs on the other side takes the rest of that row.
    Infer inf;
    EXPECT_TRUE(inf.unify_eff(Effect::var(52), Effect{{EffLabel::Io}, {52, 53}}));
    EXPECT_EQ(inf.eff_subst.at(52), (Effect{{EffLabel::Io}, {53}}));
  }
  {
    // Two open rows with the same labels and different variables are both closed.
    Infer inf;
    EXPECT_TRUE(inf.unify_eff(Effect{{EffLabel::Io}, {54}}, Effect{{EffLabel::Io}, {55}}));
    EXPECT_EQ(inf.apply_eff(Effect::var(54)), Effect::io());
    EXPECT_EQ(inf.apply_eff(Effect::var(55)), Effect::io());
  }
  {
    Infer inf;
    EXPECT_FALSE(inf.unify_eff(Effect::io(), Effect::async()));
    EXPECT_TRUE(inf.unify_eff(Effect::io(), Effect::io()));
    EXPECT_TRUE(inf.eff_subst.empty());
  }
}

TEST(TypesUnify, WideRowsFollowLaterBindings) {
  // A row is wide when it reaches two unbound variables, or one and a
  // label. What showed a bound variable's row wide is kept; each step binds
  // one variable that an earlier answer rested on.
  auto wide = [](Infer& inf, std::initializer_list<uint32_t> vars) {
    return inf.eff_is_wide(Effect{{}, EffVarSet(vars)});
  };
  {
    Infer inf;
    inf.eff_subst[10] = Effect{{}, {11, 12}};
    EXPECT_TRUE(wide(inf, {10}));
    inf.eff_subst[11] = Effect{{}, {13, 14}};  // one witness leads to two others
    EXPECT_TRUE(wide(inf, {10}));
    inf.eff_subst[12] = Effect{};
    inf.eff_subst[13] = Effect::var(14);
    EXPECT_FALSE(wide(inf, {10}));  // 14 alone is left
    EXPECT_TRUE(wide(inf, {10, 15}));
    inf.eff_subst[14] = Effect::io();
    EXPECT_FALSE(wide(inf, {10}));
    EXPECT_TRUE(wide(inf, {10, 15}));  // io and 15
  }
  {
    // A cycle: 20 and 21 reach each other and 22; a label makes one enough.
    Infer inf;
    inf.eff_subst[20] = Effect{{}, {21, 22}};
    inf.eff_subst[21] = Effect{{EffLabel::Io}, {20}};
    EXPECT_TRUE(wide(inf, {21}));
    EXPECT_TRUE(wide(inf, {20}));
    inf.eff_subst[22] = Effect{};
    EXPECT_FALSE(wide(inf, {20}));
    EXPECT_FALSE(wide(inf, {21}));
  }
  {
    // A restore drops what was kept: 30 comes back bound to less.
    Infer inf;
    inf.eff_subst[1] = Effect{};
    SubstSnapshot snap = inf.subst_snapshot();
    inf.eff_subst[30] = Effect{{}, {31, 32}};
    EXPECT_TRUE(wide(inf, {30}));
    inf.subst_restore(snap);
    inf.eff_subst[30] = Effect::var(31);
    EXPECT_FALSE(wide(inf, {30}));
  }
  {
    // Nor does a trial that is undone keep anything.
    Infer inf;
    inf.eff_subst[1] = Effect{};
    inf.shorten_links = false;
    inf.eff_subst[40] = Effect{{}, {41, 42}};
    EXPECT_TRUE(wide(inf, {40}));
    inf.eff_subst.erase(40);
    inf.shorten_links = true;
    inf.eff_subst[40] = Effect::var(41);
    EXPECT_FALSE(wide(inf, {40}));
  }
}

TEST(TypesUnify, SnapshotRestoreKeepsCounterAndOrderingTypes) {
  Infer inf;
  inf.decls.type_ctors["Box"] = {};
  EXPECT_TRUE(inf.unify(var(30), int_ty(), kUnifySpan).ok());
  SubstSnapshot snap = inf.subst_snapshot();

  inf.ord_vars.insert(31);
  inf.next_id = 100;
  EXPECT_TRUE(inf.unify(var(31), con("Box"), kUnifySpan).ok());  // records Box for ordering
  EXPECT_FALSE(inf.unify(num(33, Unit::var(34, 2)), float_ty(Unit::base("m", 3)), kUnifySpan).ok());
  EXPECT_FALSE(inf.unit_subst.empty());

  inf.subst_restore(snap);
  EXPECT_EQ(inf.ty_subst.size(), 1u);
  EXPECT_EQ(inf.ty_subst.at(30), int_ty());
  EXPECT_TRUE(inf.unit_subst.empty());
  EXPECT_TRUE(inf.num_subst.empty());
  EXPECT_TRUE(inf.ord_vars.empty());
  EXPECT_GT(inf.next_id, 100u);
  EXPECT_EQ(inf.ord_types, std::set<std::string>{"Box"});
  // A snapshot can be restored again.
  EXPECT_TRUE(inf.unify(var(31), str_ty(), kUnifySpan).ok());
  inf.subst_restore(snap);
  EXPECT_FALSE(inf.ty_subst.count(31));
}

TEST(TypesUnify, UnitExponentOverflowIsATypeError) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  {
    // u40 is m^(2^30); squaring it leaves the range while applying.
    Infer inf;
    ASSERT_TRUE(
        inf.unify(float_ty(Unit::var(40)), float_ty(Unit::base("m", 1 << 30)), kUnifySpan).ok());
    EXPECT_EQ(unify_message(inf, float_ty(Unit::var(40, 2)), float_ty(Unit::var(41))),
              kUnitOverflowMessage);
    EXPECT_EQ(unify_message(inf, var(30), float_ty(Unit::var(40, 2))), kUnitOverflowMessage);
    EXPECT_FALSE(inf.ty_subst.count(30));
  }
  {
    // The inverse of m^-2147483648 does not fit.
    Infer inf;
    EXPECT_EQ(unify_message(inf, float_ty(Unit::var(40)), float_ty(Unit::base("m", kMin))),
              kUnitOverflowMessage);
  }
  {
    // Solving u * m^-2147483648 would bind u to m^2147483648.
    Infer inf;
    Unit q = units({{uv(40), 1}, {m, kMin}});
    EXPECT_EQ(inf.solve_unit_checked(q), Infer::UnitSolve::Overflow);
    EXPECT_FALSE(inf.solve_unit(q));
    EXPECT_TRUE(inf.unit_subst.empty());
    // While -2147483648 / -1 fits after negation.
    Unit q2 = units({{uv(40), -1}, {m, kMin}});
    EXPECT_EQ(inf.solve_unit_checked(q2), Infer::UnitSolve::Solved);
    EXPECT_EQ(inf.unit_subst.at(40), Unit::base("m", kMin));
  }
}

TEST(TypesUnify, ApplyingSharedBindingsStaysLinear) {
  // A type whose applied form doubles at every level: each variable is bound
  // to a pair of the next one. Applying shares the repeated bindings, so it
  // finishes at once instead of building 2^60 leaves.
  Infer inf;
  constexpr uint32_t kDepth = 60;
  for (uint32_t i = 0; i < kDepth; ++i) {
    ASSERT_TRUE(inf.unify(var(100 + i), tuple({var(101 + i), var(101 + i)}), kUnifySpan).ok());
  }
  ASSERT_TRUE(inf.unify(var(100 + kDepth), int_ty(), kUnifySpan).ok());
  Ty t = inf.apply(var(100));
  const Ty::Tuple* top = t.as<Ty::Tuple>();
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->items[0].same_node(top->items[1]));

  // A type whose halves are one node at every level, over a bound variable:
  // applied, its halves stay one node.
  Ty shared = var(300);
  for (int i = 0; i < 16; ++i) shared = tuple({shared, shared});
  ASSERT_TRUE(inf.unify(var(300), con("List", {var(301)}), kUnifySpan).ok());
  Ty applied = inf.apply(shared);
  for (const Ty* at = &applied; const Ty::Tuple* tu = at->as<Ty::Tuple>(); at = &tu->items[0])
    ASSERT_TRUE(tu->items[0].same_node(tu->items[1]));
}

TEST(TypesUnify, HashingMarksMoveToWhatAVariableIsBoundTo) {
  Infer inf;
  // type Pair a = { x: a, fn: a -> int, xs: List a }
  inf.decls.records["Pair"] = RecordInfo{
      {{"x", var(0)}, {"fn", fun(var(0), int_ty())}, {"xs", con("List", {var(0)})}}, 1};
  inf.hash_vars = {{30, HashUse::MapKey}};
  EXPECT_EQ(unify_message(inf, var(30), var(31)), "");
  EXPECT_FALSE(inf.hash_vars.count(30));
  EXPECT_EQ(inf.hash_vars.at(31), HashUse::MapKey);

  // Through tuples and a record's fields, keeping the first use of each.
  inf.hash_vars[33] = HashUse::SetElement;
  Ty bound = tuple({var(32), con("Pair", {var(33)}), fun(var(34), var(35)), con("List", {var(36)})});
  EXPECT_EQ(unify_message(inf, var(31), bound), "");
  EXPECT_EQ(inf.hash_vars.at(32), HashUse::MapKey);
  EXPECT_EQ(inf.hash_vars.at(33), HashUse::SetElement);
  // A function is hashed as it is; a list cannot be, whatever it holds.
  EXPECT_FALSE(inf.hash_vars.count(34) || inf.hash_vars.count(35) || inf.hash_vars.count(36));
  EXPECT_FALSE(inf.hash_vars.count(31));
}

}  // namespace
}  // namespace types
