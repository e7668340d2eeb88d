// Comparison constraints: which types support `<`, which declared types get
// recorded for ordering, and how constraints on variables are carried.

#include <gtest/gtest.h>

#include "types/infer.h"
#include "types/show.h"

namespace types {
namespace {

// Differs from the bind_span used further down, so a test can tell whether an error points at the
// comparison or at a later binding.
const lexer::token::Span kCompareSpan{5, 7};

// Fills both tables a declared sum needs: each constructor with its scheme and arity in ctors, and
// the constructor names, in the order given, under the type's name in type_ctors.
void add_sum(Decls& d, const std::string& name, std::vector<std::pair<std::string, Scheme>> ctors) {
  std::vector<std::string> names;
  for (auto& [ctor, scheme] : ctors) {
    unsigned arity = 0;
    // The arity is the number of arrows met when following results: 'a -> Option 'a has one, so
    // Some gets 1, and the bare Option 'a of None gives 0.
    for (const Ty* t = &scheme.ty; const Ty::Fun* f = t->as<Ty::Fun>(); t = &f->result) ++arity;
    d.ctors[ctor] = CtorInfo{scheme, arity};
    names.push_back(ctor);
  }
  d.type_ctors[name] = names;
}

// A module's tables with Option, a recursive IntList, a record holding a map,
// a two-parameter record, and Deep 'a = Deep (Deep (List 'a)), which has
// endlessly many distinct instances.
Decls sample_decls() {
  Decls d;
  add_sum(d, "Option",
          {{"Some", Scheme{.vars = {0}, .ty = fun(var(0), con("Option", {var(0)}))}},
           {"None", Scheme{.vars = {0}, .ty = con("Option", {var(0)})}}});
  add_sum(d, "IntList",
          {{"Cons", Scheme{.ty = fun({int_ty(), con("IntList")}, con("IntList"))}},
           {"Nil", Scheme{.ty = con("IntList")}}});
  // Each step into the payload wraps the argument in one more List: Deep int needs Deep (List
  // int), which needs Deep (List (List int)), and so on without repeating.
  add_sum(
      d, "Deep",
      {{"Deep", Scheme{.vars = {0},
                       .ty = fun(con("Deep", {con("List", {var(0)})}), con("Deep", {var(0)}))}}});
  // The trailing number is the count of type parameters: 0 here, 2 for Pair, whose fields refer to
  // them as var(0) and var(1).
  d.records["Index"] =
      RecordInfo{{{"name", str_ty()}, {"table", con("Map", {str_ty(), int_ty()})}}, 0};
  d.records["Pair"] = RecordInfo{{{"first", var(0)}, {"second", var(1)}}, 2};
  return d;
}

TEST(TypesCompare, AcceptsOrderedTypesAndRecordsDeclaredOnes) {
  struct Case {
    Ty ty;
    std::set<std::string> recorded;
  };
  // Only names from the declaration tables are expected in the recorded set. List and the tuple
  // are looked through without being recorded, so a List of (int, string) leaves the set empty.
  const std::vector<Case> cases = {
      {int_ty(), {}},
      {float_ty(Unit::base("m")), {}},
      {str_ty(), {}},
      {num(40), {}},
      {con("List", {tuple({int_ty(), str_ty()})}), {}},
      {con("Option", {int_ty()}), {"Option"}},
      {con("IntList"), {"IntList"}},
      {con("Pair", {int_ty(), con("Option", {str_ty()})}), {"Pair", "Option"}},
  };
  for (const Case& c : cases) {
    // A fresh Infer for each case, because ord_types collects names across calls and the
    // comparison below is for the exact set.
    Infer inf;
    inf.decls = sample_decls();
    EXPECT_TRUE(inf.require_ord(c.ty, kCompareSpan).ok()) << show(c.ty);
    EXPECT_EQ(inf.ord_types, c.recorded) << show(c.ty);
  }
}

TEST(TypesCompare, RejectsTypesWithoutOrderingNamingTheFailingPart) {
  struct Case {
    Ty ty;
    std::string message;
  };
  // The message names the innermost part that fails, not the type asked about: (int, bool) reports
  // bool, and Index reports the Map string int of its table field. Widget is in no table and is
  // rejected under its own name.
  auto no = [](const std::string& t) { return "type " + t + " does not support comparison (`<`)"; };
  const std::vector<Case> cases = {
      {bool_ty(), no("bool")},
      {unit_ty(), no("unit")},
      {fun(int_ty(), int_ty()), no("int -> int")},
      {tuple({int_ty(), bool_ty()}), no("bool")},
      {con("List", {con("Set", {int_ty()})}), no("Set int")},
      {con("Seq", {int_ty()}), no("Seq int")},
      {con("Exception"), no("Exception")},
      {con("Async", {int_ty()}), no("Async int")},
      {con("Scope"), no("Scope")},
      {con("Widget"), no("Widget")},
      {con("Index"), no("Map string int")},
      {con("Option", {fun(int_ty(), unit_ty(), Effect::io())}), no("int ->{io} unit")},
      {con("List", {int_ty(), int_ty()}), no("List int int")},
  };
  for (const Case& c : cases) {
    Infer inf;
    inf.decls = sample_decls();
    Status r = inf.require_ord(c.ty, kCompareSpan);
    ASSERT_FALSE(r.ok()) << show(c.ty);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().span, kCompareSpan);
  }
}

TEST(TypesCompare, CountsDistinctInstancesUpToAHundred) {
  Infer inf;
  inf.decls = sample_decls();
  Status r = inf.require_ord(con("Deep", {int_ty()}), kCompareSpan);
  ASSERT_FALSE(r.ok());
  // The 101st distinct instance is Deep with 100 nested Lists.
  std::string inner = "int";
  // Deep int is instance 1 and has no List, so instance k has k - 1 of them and the 101st has 100.
  for (int i = 0; i < 100; ++i) inner = "(List " + inner + ")";
  EXPECT_EQ(r.error().message,
            "type Deep " + inner + " is too deeply nested to check for comparison");

  // A chain of exactly 100 record types passes; 101 fail at the last one.
  for (int n : {100, 101}) {
    Infer chain;
    for (int i = 0; i < n; ++i) {
      // Each record points to the next and the last holds an int, which ends the chain. With n =
      // 100 the names run from R0 to R99; with n = 101 the extra R100 is the one refused.
      Ty field = i + 1 < n ? con("R" + std::to_string(i + 1)) : int_ty();
      chain.decls.records["R" + std::to_string(i)] = RecordInfo{{{"next", field}}, 0};
    }
    Status cr = chain.require_ord(con("R0"), kCompareSpan);
    if (n == 100) {
      EXPECT_TRUE(cr.ok());
      EXPECT_EQ(chain.ord_types.size(), 100u);
    } else {
      ASSERT_FALSE(cr.ok());
      EXPECT_EQ(cr.error().message, "type R100 is too deeply nested to check for comparison");
    }
  }
}

TEST(TypesCompare, ConstrainedVariablesAreCheckedWhenBound) {
  Infer inf;
  inf.decls = sample_decls();
  // An unbound variable is not refused. Its constraint is kept in ord_vars, also when the variable
  // sits inside a tuple or a List.
  ASSERT_TRUE(inf.require_ord(tuple({var(40), con("List", {var(41)})}), kCompareSpan).ok());
  EXPECT_TRUE(inf.ord_vars.count(40));
  EXPECT_TRUE(inf.ord_vars.count(41));

  const lexer::token::Span bind_span{20, 30};
  // Binding var(40) to a function breaks the constraint stored above, and the error carries the
  // span of this binding rather than kCompareSpan.
  Status r = inf.unify(var(40), fun(int_ty(), int_ty()), bind_span);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "type int -> int does not support comparison (`<`)");
  EXPECT_EQ(r.error().span, bind_span);
  // The binding stays and the constraint is gone.
  EXPECT_EQ(show(inf.apply(var(40))), "int -> int");
  EXPECT_FALSE(inf.ord_vars.count(40));

  // Binding to a declared type records it.
  ASSERT_TRUE(inf.unify(var(41), con("IntList"), bind_span).ok());
  // The set holds IntList alone, so neither the earlier require_ord nor the failed binding
  // recorded a name.
  EXPECT_EQ(inf.ord_types, std::set<std::string>{"IntList"});
}

TEST(TypesCompare, FieldTypesSubstituteTheArguments) {
  Infer inf;
  inf.decls = sample_decls();
  EXPECT_EQ(inf.ord_field_types("Pair", {int_ty(), str_ty()}),
            (std::vector<Ty>{int_ty(), str_ty()}));
  EXPECT_EQ(inf.ord_field_types("Option", {bool_ty()}), std::vector<Ty>{bool_ty()});
  // The payload types of all constructors are joined and result types are left out: Cons gives int
  // and IntList, Nil gives nothing.
  EXPECT_EQ(inf.ord_field_types("IntList", {}), (std::vector<Ty>{int_ty(), con("IntList")}));
  // An undeclared name yields an empty list, not a failure.
  EXPECT_TRUE(inf.ord_field_types("Nope", {int_ty()}).empty());
  EXPECT_EQ(inf.next_id, 5u);  // no fresh ids
}

}  // namespace
}  // namespace types
