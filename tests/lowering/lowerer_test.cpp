// The per-module state built from a module's items, the options read from
// the environment, and the two entry points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core_helpers.h"
#include "lowering/lowerer.h"

namespace {

using lowering::Lowerer;
using lowering_tests::parse_module;

std::vector<std::string> sorted(const lowering::NameSet& s) {
  std::vector<std::string> out(s.begin(), s.end());
  // The result is sorted so that comparisons do not depend on the set's iteration order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LowererTables, AritiesOfFunctionsExternsAndBuiltins) {
  auto module = parse_module(
      "let min x = x\n"
      "let add a b = a + b\n"
      "let mut f = fun a b -> a + b\n"
      "let g = fun a b -> a * b\n"
      "let three = 3\n"
      "extern now : unit -> float = time.time\n"
      "extern pi : float = math.pi\n"
      "extern apply3 : int -> (unit -> int) -> unit -> int = m.apply3\n"
      "module List =\n"
      "    let map x = x\n"
      "    let twice = fun a b -> a\n");
  // Construction alone fills the tables checked here; no item is lowered.
  Lowerer L(module);
  EXPECT_EQ(L.arities.at("min"), 1u);  // the module's own binding wins
  EXPECT_EQ(L.arities.at("max"), 2u);
  EXPECT_EQ(L.arities.at("add"), 2u);
  EXPECT_EQ(L.arities.at("f"), 2u);
  EXPECT_EQ(L.arities.at("g"), 2u);
  // A plain value has no arity entry at all, unlike the extern `pi` below, which is recorded with
  // 0.
  EXPECT_FALSE(L.arities.contains("three"));
  // `unit` counts as a parameter, so `unit -> float` has arity 1.
  EXPECT_EQ(L.arities.at("now"), 1u);
  EXPECT_EQ(L.arities.at("pi"), 0u);
  // Only the top-level arrows count: `int`, `(unit -> int)` and `unit` make 3, with the
  // parenthesised function type as one parameter.
  EXPECT_EQ(L.arities.at("apply3"), 3u);
  EXPECT_EQ(L.arities.at("List.map"), 1u);  // a nested module keeps its own entries
  EXPECT_EQ(L.arities.at("List.twice"), 2u);
  // Declaring a module `List` replaces just the names it defines; the builtin `List.fold` is still
  // known beside the new `List.map`.
  EXPECT_EQ(L.arities.at("List.fold"), 3u);
  EXPECT_EQ(L.arities.at("Encode.auto"), 1u);
  // Slots are zero-based, so 1 is the `(unit -> int)` parameter. `now` takes a unit itself but has
  // no parameter of that function type, so it gets no entry.
  EXPECT_EQ(L.extern_thunk_slots.at("apply3"), std::vector<unsigned>{1});
  EXPECT_FALSE(L.extern_thunk_slots.contains("now"));
  EXPECT_EQ(L.extern_paths.at("now"), (std::vector<std::string>{"time", "time"}));

  // Fold and decoder rewrites may inline these by name.
  EXPECT_TRUE(L.module_fns.contains("add"));
  EXPECT_FALSE(L.module_fns.contains("f"));  // mutable
  ASSERT_TRUE(L.module_fns.contains("g"));
  EXPECT_EQ(L.module_fns.at("g").params->size(), 2u);
  EXPECT_TRUE(L.module_values.contains("g"));
  EXPECT_TRUE(L.module_values.contains("three"));
  // A mutable binding stays out of both tables because a later assignment could change what the
  // name stands for, even though its arity is recorded above.
  EXPECT_FALSE(L.module_values.contains("f"));
  // Externs and the members of nested modules are not counted as top-level names.
  EXPECT_EQ(sorted(L.top_level_names), (std::vector<std::string>{"add", "f", "g", "min", "three"}));
}

TEST(LowererTables, ConstructorsRecordsAndSingletons) {
  auto module = parse_module(
      "type Color = Red | Green | Blue\n"
      "type Shape = Circle float | Empty\n"
      "type A = { name: string, x: int }\n"
      "type B = { name: string, y: int }\n"
      "opaque type Meters = float\n"
      "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
      "let _Green = 1\n");
  Lowerer L(module);
  EXPECT_EQ(L.ctor_arities.at("Circle"), 1u);
  EXPECT_EQ(L.ctor_arities.at("Red"), 0u);
  // An opaque type acts as a constructor of one argument, and its place in `erased_ctors` says
  // that no wrapper exists at run time.
  EXPECT_EQ(L.ctor_arities.at("Meters"), 1u);
  EXPECT_EQ(L.ctor_arities.at("Even"), 0u);
  EXPECT_EQ(L.ctor_arities.at("None"), 0u);
  EXPECT_EQ(L.ctor_arities.at("Some"), 1u);
  EXPECT_TRUE(L.erased_ctors.contains("Meters"));
  // Both records have a field `name`, and this table holds one owner per field.
  EXPECT_EQ(L.field_owners.at("name"), "B");  // the later record wins
  EXPECT_EQ(L.field_owners.at("errorKind"), "Exception");
  EXPECT_EQ(L.record_fields.at("A"), (std::vector<std::string>{"name", "x"}));
  EXPECT_EQ(L.record_fields.at("Exception"),
            (std::vector<std::string>{"errorKind", "errorMessage"}));
  // Each case points to the one function shared by the whole pattern, named after its cases in
  // order. The matched value `n` is not counted in `params`, and the pattern is total because it
  // has no `_` case.
  EXPECT_EQ(L.ap_uses.at("Odd").py_fn, "_ap_Even_Odd");
  EXPECT_EQ(L.ap_uses.at("Odd").params, 0u);
  EXPECT_TRUE(L.ap_uses.at("Odd").total);
  // `_Green` is bound, active-pattern cases never are singletons.
  EXPECT_EQ(sorted(L.singleton_ctors), (std::vector<std::string>{"Blue", "Empty", "None", "Red"}));
}

TEST(LowererTables, BindingTheSharedEmptyOptionNameDropsItsSingleton) {
  auto module = parse_module("let _None_ = 1\n");
  Lowerer L(module);
  // `_None_` is the Python name of the shared empty option, so once the module binds it, the name
  // can no longer stand for that instance.
  EXPECT_FALSE(L.singleton_ctors.contains("None"));
}

TEST(LowererTables, ModuleBinderNames) {
  auto module = parse_module(
      "let f (a, b) =\n    let y = a\n    y\n"
      "let (|Big|_|) n = if n > 10 then Some n else None\n");
  Lowerer L(module);
  // The tuple parameter appears under its generated name `_ov_arg0`, and its parts `a` and `b` are
  // not listed. The block's local `y` and the active pattern's parameter `n` are.
  EXPECT_EQ(sorted(L.module_binders), (std::vector<std::string>{"_ov_arg0", "f", "n", "y"}));
}

// Presence alone switches a rewrite off, whatever the value.
TEST(LowererOptions, EnvironmentSwitches) {
  parser::ast::Module empty;
  ::unsetenv("ORVEL_NO_FOLD_OPT");
  ::unsetenv("ORVEL_NO_DECODE_OPT");
  {
    // The switches are read when a Lowerer is constructed, so each check builds a new one after
    // changing the environment. Both variables are cleared first so that the caller's shell cannot
    // affect the result, and cleared again afterwards for later tests in the process.
    Lowerer L(empty);
    EXPECT_TRUE(L.fold_opt);
    EXPECT_TRUE(L.decode_opt);
  }
  ::setenv("ORVEL_NO_FOLD_OPT", "", 1);
  {
    Lowerer L(empty);
    EXPECT_FALSE(L.fold_opt);
    EXPECT_TRUE(L.decode_opt);
  }
  ::unsetenv("ORVEL_NO_FOLD_OPT");
  ::setenv("ORVEL_NO_DECODE_OPT", "0", 1);
  {
    Lowerer L(empty);
    EXPECT_TRUE(L.fold_opt);
    EXPECT_FALSE(L.decode_opt);
  }
  ::unsetenv("ORVEL_NO_DECODE_OPT");
}

TEST(LowererEntry, EmptyModules) {
  parser::ast::Module empty;
  auto file = lowering::lower_collecting(empty, {}, {}, {});
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_TRUE(file->stmts.empty());
  EXPECT_TRUE(file->notes.empty());

  auto project = lowering::lower_in_project(empty, {}, {}, {});
  ASSERT_TRUE(project) << project.error().message;
  EXPECT_TRUE(project->stmts.empty());
  // With nothing lowered, the project has no need of the shared runtime module.
  EXPECT_FALSE(project->uses_runtime);
}

TEST(LowererEntry, ProjectContextNeverOverridesTheModulesOwnEntries) {
  auto module = parse_module(
      "type P = { x: int }\n"
      "let p = P { x = 1 }\n"
      "print (Some p.x)\n");
  lowering::ImportContext ctx;
  ctx.modules = {"Geo"};
  // `print`, `P` and `x` deliberately contradict the builtin and the module's own record; the
  // `Geo` entries are qualified and clash with nothing.
  ctx.arities = {{"print", 3}, {"Geo.area", 1}};
  ctx.record_fields = {{"P", {"z", "x"}}, {"Geo.R", {"a"}}};
  ctx.field_owners = {{"x", "Geo.R"}};
  auto project = lowering::lower_in_project(module, ctx, {}, {});
  ASSERT_TRUE(project) << project.error().message;
  std::string text = lowering_tests::print(std::move(project->stmts));
  EXPECT_NE(text.find("from _orvel_rt import Some, None_, _None_\n"), std::string::npos) << text;
  // `P` is built from its own single field. The context's list `z, x` would ask for a value of `z`
  // that the source does not give.
  EXPECT_NE(text.find("p = P(1)\n"), std::string::npos) << text;
  // The one-argument call stays a complete call even though the context says `print` takes 3.
  EXPECT_NE(text.find("print(Some(p.x))\n"), std::string::npos) << text;
  EXPECT_TRUE(project->uses_runtime);
}

}  // namespace
