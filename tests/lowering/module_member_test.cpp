// References to library members, imported project members and nested-module
// members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_helpers.h"
#include "lowering/lowerer.h"
#include "runtime/async_prelude.h"
#include "runtime/codec_prelude.h"
#include "runtime/collection_prelude.h"
#include "runtime/combinator_prelude.h"
#include "runtime/decode_prelude.h"
#include "runtime/list_prelude.h"
#include "types/builtins/members.h"

namespace {

using lowering::Lowerer;
using lowering_tests::parse_module;
using lowering_tests::print_expr;

// Checks how a `Lowerer` turns a dotted member name into a Python expression and what it records
// on the way. Each test builds a `Lowerer` over a module and calls `lower_module_member`, then
// compares the printed expression or reads back the import set, the helper sets and the `uses_`
// flags. Those records pile up over the calls made on one `Lowerer`, so a test that wants to see
// the effect of a single member starts a fresh one. `listed` copies a set into a vector in the
// set's ascending order, so expected lists are written sorted, not in call order.
std::vector<std::string> listed(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

// Every library member records only names that its family's generator knows.
TEST(ModuleMember, EveryMemberRecordsANameItsGeneratorKnows) {
  parser::ast::Module empty;
  Lowerer L(empty);
  for (const auto& m : types::MEMBER_DOCS) {
    std::string q(m.key);
    // A key without a dot names no module member, and `Decode.auto` is left out by name. The
    // returned expression is dropped because this test only reads the recorded names.
    if (q.find('.') != std::string::npos && q != "Decode.auto") (void)L.lower_module_member(q);
  }
  // One `Lowerer` took in the whole table, so each set holds the union over all members lowered
  // above. The streamed name tells which entry its generator does not know.
  for (const auto& n : L.list_helpers) EXPECT_TRUE(runtime::list_prelude::is_name(n)) << n;
  for (const auto& n : L.collection_helpers) {
    EXPECT_TRUE(runtime::collection_prelude::contains(n)) << n;
  }
  for (const auto& n : L.decode_helpers) EXPECT_TRUE(runtime::decode_prelude::is_name(n)) << n;
  for (const auto& n : L.async_helpers) EXPECT_TRUE(runtime::async_prelude::is_name(n)) << n;
  for (const auto& n : L.codec_helpers) EXPECT_TRUE(runtime::codec_prelude::is_name(n)) << n;
  EXPECT_TRUE(L.combinator_helpers.empty());
  EXPECT_EQ(listed(L.codec_helpers), std::vector<std::string>{"_ov_enc_auto"});
  // An exact list, not a subset: a member that brings in a further Python module fails here until
  // the module is added at its sorted place.
  EXPECT_EQ(listed(L.imports),
            (std::vector<std::string>{"asyncio", "dataclasses", "functools", "itertools", "json"}));
}

TEST(ModuleMember, LibraryMembers) {
  struct Row {
    std::string member, expr;
  };
  // The Python spelling does not follow from the member's name: `Option.map` gives
  // `_ov_option_map` but `Option.iter` gives `_ov_opt_iter`, and `List.sum` is the builtin `sum`
  // while `Seq.sum` has its own runtime function.
  std::vector<Row> rows = {
      {"List.map", "_ov_map"},
      {"List.takeWhile", "_ov_take_while"},
      {"List.contains", "_ov_list_contains"},
      {"List.sortByDescending", "_ov_sort_by_desc"},
      {"List.chunkBySize", "_ov_chunk"},
      {"List.findIndex", "_ov_find_index"},
      {"List.get", "_ov_list_get"},
      {"List.sum", "sum"},
      {"List.len", "len"},
      {"Seq.sum", "_ov_seq_sum"},
      {"Seq.indexed", "_ov_seq_indexed"},
      {"Seq.initInfinite", "_ov_seq_init_inf"},
      {"Seq.empty", "iter([])"},
      {"Set.empty", "set()"},
      {"Map.empty", "dict()"},
      {"Map.tryFind", "_ov_map_try_find"},
      {"String.len", "len"},
      {"String.fromFloat", "str"},
      {"String.tryIndexOf", "_ov_str_index_of"},
      {"Option.map", "_ov_option_map"},
      {"Option.iter", "_ov_opt_iter"},
      {"Result.map", "_ov_result_map"},
      {"Result.iter", "_ov_res_iter"},
      {"Format.padLeft", "_ov_fmt_pad_left"},
      {"Decode.andThen", "_ov_dec_and_then"},
      {"Async.sleep", "asyncio.sleep"},
      {"Task.start", "_ov_task_start"},
      {"Encode.auto", "_ov_enc_auto"},
  };
  for (const Row& r : rows) {
    parser::ast::Module empty;
    Lowerer L(empty);
    EXPECT_EQ(print_expr(L.lower_module_member(r.member)), r.expr) << r.member;
  }
}

TEST(ModuleMember, SideEffectsOfMembers) {
  parser::ast::Module empty;
  {
    Lowerer L(empty);
    EXPECT_EQ(print_expr(L.lower_module_member("List.fold")), "_ov_fold");
    EXPECT_EQ(print_expr(L.lower_module_member("Set.fold")), "_ov_fold");
    EXPECT_EQ(print_expr(L.lower_module_member("Seq.fold")), "_ov_fold");
    // Three members share one runtime function, so it is recorded once.
    EXPECT_EQ(listed(L.list_helpers), std::vector<std::string>{"_ov_fold"});
    // The fold calls the function from a Python loop, not `functools.reduce`.
    const python_emitter::PyStmt def = runtime::list_prelude::build("_ov_fold");
    const auto& fold = std::get<python_emitter::PyStmt::FunctionDef>(def.node);
    // Fatal on purpose, since `front()` on an empty body would be undefined behaviour.
    ASSERT_EQ(fold.body.size(), 2u);
    EXPECT_TRUE(fold.body.front().is<python_emitter::PyStmt::For>());
    EXPECT_TRUE(L.imports.empty());
  }
  {
    Lowerer L(empty);
    (void)L.lower_module_member("Seq.replicate");
    (void)L.lower_module_member("Seq.map");
    EXPECT_EQ(listed(L.imports), std::vector<std::string>{"itertools"});
    // Sorted order again: `Seq.replicate` was lowered first but is listed second.
    EXPECT_EQ(listed(L.collection_helpers),
              (std::vector<std::string>{"_ov_seq_map", "_ov_seq_replicate"}));
  }
  {
    // The sort hands the keys over through `functools.partial(next, ...)`.
    Lowerer L(empty);
    EXPECT_EQ(print_expr(L.lower_module_member("List.sortByDescending")), "_ov_sort_by_desc");
    EXPECT_EQ(listed(L.imports), std::vector<std::string>{"functools"});
  }
  {
    Lowerer L(empty);
    (void)L.lower_module_member("Async.sleep");
    EXPECT_EQ(listed(L.imports), std::vector<std::string>{"asyncio"});
    // `Async.sleep` is `asyncio.sleep` itself, so it needs the import but no runtime function.
    // `Task.start`, lowered next on the same `Lowerer`, does record one.
    EXPECT_TRUE(L.async_helpers.empty());
    (void)L.lower_module_member("Task.start");
    EXPECT_EQ(listed(L.async_helpers), std::vector<std::string>{"_ov_task_start"});
    EXPECT_FALSE(L.uses_option || L.uses_result || L.uses_exception);
  }
  {
    Lowerer L(empty);
    (void)L.lower_module_member("Decode.decodeString");
    EXPECT_EQ(listed(L.decode_helpers), std::vector<std::string>{"_ov_dec_decode_string"});
    EXPECT_EQ(listed(L.imports), std::vector<std::string>{"json"});
    EXPECT_TRUE(L.uses_result && L.uses_exception);
    EXPECT_FALSE(L.uses_option);
  }
  {
    // A runtime function recorded directly brings what it needs, too.
    Lowerer L(empty);
    (void)L.record_helper(lowering::Family::Decode, "_ov_dec_nullable");
    EXPECT_TRUE(L.uses_option);
    (void)L.record_helper(lowering::Family::Async, "_ov_async_race");
    EXPECT_TRUE(L.imports.contains("asyncio"));
  }
  {
    Lowerer L(empty);
    (void)L.lower_module_member("Encode.auto");
    EXPECT_EQ(listed(L.imports), (std::vector<std::string>{"dataclasses", "json"}));
    EXPECT_TRUE(L.uses_option);
  }
}

TEST(ModuleMember, ProjectAndNestedMembers) {
  auto module = parse_module("let shapes_count = 1\n");
  Lowerer L(module);
  // The sets are filled by hand and must be in place before the first lookup, which reads them.
  L.imported_modules = {"Shapes"};
  L.imported_singletons = {"Shapes.Empty"};
  L.imported_nullary_ctors = {"Shapes.Empty", "Shapes.Blank"};
  L.erased_ctors.insert("Shapes.Meters");
  EXPECT_EQ(print_expr(L.lower_module_member("Shapes.area")), "shapes.area");
  EXPECT_EQ(print_expr(L.lower_module_member("Shapes.len")), "shapes.len_");
  // `Shapes.Empty` is in both constructor sets and the singleton entry wins, giving the shared
  // `_Empty`. `Shapes.Blank` is only a nullary constructor, so it is called.
  EXPECT_EQ(print_expr(L.lower_module_member("Shapes.Empty")), "shapes._Empty");
  EXPECT_EQ(print_expr(L.lower_module_member("Shapes.Blank")), "shapes.Blank()");
  EXPECT_EQ(print_expr(L.lower_module_member("Shapes.Meters")), "_ov_id");
  EXPECT_EQ(listed(L.imports), std::vector<std::string>{"shapes"});
  // Not imported: a nested module's member, flattened.
  EXPECT_EQ(print_expr(L.lower_module_member("Geo.area")), "Geo_area");
  // The member is respelled before the prefix is joined on: `type` becomes `type_`, then
  // `Geo_type_`, although `Geo_type` would be no keyword.
  EXPECT_EQ(print_expr(L.lower_module_member("Geo.type")), "Geo_type_");
}

}  // namespace
