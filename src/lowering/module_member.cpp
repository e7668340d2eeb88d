// References to members of the built-in library modules, of imported project
// modules and of nested modules.
//
// A library member used as a value is a Python builtin, a small Python
// expression, or a runtime function that the module must define; the last
// are recorded in their family's set, together with the Python modules and
// runtime classes their definitions need, and the module layout later emits
// exactly the recorded definitions.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lowering/lowerer.h"
#include "runtime/name_table.h"

namespace lowering {

using namespace parser::ast;
using runtime::find_named;
using runtime::names_ascend;

namespace {

// Where a member's value comes from: a runtime-function family, or Python.
enum class Target : uint8_t { List, Collection, Decode, Async, Codec, Python };

// What a member's use needs besides its own definition.
enum Effect : uint8_t {
  // Each effect is one bit, so a member's needs combine with `|`: `kOption | kResult` is 32 | 64 =
  // 96. The first five bits each stand for a Python import.
  kItertools = 1 << 0,
  // Among the members only `Async.sleep` carries this bit. The runtime functions of the Async
  // family get the import from `record_helper` instead.
  kAsyncio = 1 << 1,
  kJson = 1 << 2,
  kDataclasses = 1 << 3,
  kFunctools = 1 << 4,
  // This bit and the two after it add no import: they set a `uses_` flag on the Lowerer.
  kOption = 1 << 5,
  kResult = 1 << 6,
  // The eighth bit fills the `uint8_t`, so a further effect needs a wider underlying type.
  kException = 1 << 7,
};

// One row of the library table. Several rows may name the same runtime function: `List.fold`,
// `Seq.fold` and `Set.fold` all map to `_ov_fold`, and all three use `Target::List`, so the
// function is recorded in a single family's set.
struct Member {
  std::string_view name;  // qualified: module, ".", member
  Target target;
  // The runtime function, or the Python text for `Target::Python`.
  std::string_view py;
  // A mask of `Effect` bits. For a Python row `lower_module_member` applies it directly. For a
  // runtime function it is applied through `helper_effects()`, which finds it by the function's
  // name, so rows that share a function must carry equal masks.
  unsigned effects;
};

// Every qualified library member but `Decode.auto` (a codec site, lowered
// with the codec descriptors), in byte order of the qualified names.
constexpr std::array<Member, 222> kMembers{{
    {"Async.catch", Target::Async, "_ov_async_catch", kResult | kException},
    {"Async.parallel", Target::Async, "_ov_async_parallel", 0},
    {"Async.race", Target::Async, "_ov_async_race", 0},
    {"Async.sleep", Target::Python, "asyncio.sleep", kAsyncio},
    {"Async.timeout", Target::Async, "_ov_async_timeout", kOption},
    {"Async.toThread", Target::Async, "_ov_async_to_thread", 0},
    {"Decode.andThen", Target::Decode, "_ov_dec_and_then", 0},
    {"Decode.bool", Target::Decode, "_ov_dec_bool", 0},
    {"Decode.decodeString", Target::Decode, "_ov_dec_decode_string", kJson | kResult | kException},
    {"Decode.fail", Target::Decode, "_ov_dec_fail", 0},
    {"Decode.field", Target::Decode, "_ov_dec_field", 0},
    {"Decode.float", Target::Decode, "_ov_dec_float", 0},
    {"Decode.int", Target::Decode, "_ov_dec_int", 0},
    {"Decode.list", Target::Decode, "_ov_dec_list", 0},
    {"Decode.map", Target::Decode, "_ov_dec_map", 0},
    {"Decode.map2", Target::Decode, "_ov_dec_map2", 0},
    {"Decode.map3", Target::Decode, "_ov_dec_map3", 0},
    {"Decode.map4", Target::Decode, "_ov_dec_map4", 0},
    {"Decode.nullable", Target::Decode, "_ov_dec_nullable", kOption},
    {"Decode.oneOf", Target::Decode, "_ov_dec_one_of", 0},
    {"Decode.string", Target::Decode, "_ov_dec_string", 0},
    {"Decode.succeed", Target::Decode, "_ov_dec_succeed", 0},
    {"Encode.auto", Target::Codec, "_ov_enc_auto", kJson | kDataclasses | kOption},
    {"Format.currency", Target::Collection, "_ov_fmt_currency", 0},
    {"Format.fixed", Target::Collection, "_ov_fmt_fixed", 0},
    {"Format.grouped", Target::Collection, "_ov_fmt_grouped", 0},
    {"Format.padLeft", Target::Collection, "_ov_fmt_pad_left", 0},
    {"Format.padRight", Target::Collection, "_ov_fmt_pad_right", 0},
    {"Format.percent", Target::Collection, "_ov_fmt_percent", 0},
    {"Format.thousands", Target::Collection, "_ov_fmt_thousands", 0},
    {"List.average", Target::Collection, "_ov_average", kOption},
    {"List.choose", Target::Collection, "_ov_choose", kOption},
    {"List.chunkBySize", Target::List, "_ov_chunk", 0},
    {"List.collect", Target::List, "_ov_collect", 0},
    {"List.concat", Target::List, "_ov_concat", 0},
    {"List.contains", Target::List, "_ov_list_contains", 0},
    {"List.countBy", Target::List, "_ov_count_by", 0},
    {"List.distinct", Target::List, "_ov_distinct", 0},
    {"List.distinctBy", Target::List, "_ov_distinct_by", 0},
    {"List.drop", Target::List, "_ov_drop", 0},
    {"List.dropWhile", Target::List, "_ov_drop_while", 0},
    {"List.exists", Target::List, "_ov_exists", 0},
    {"List.filter", Target::List, "_ov_filter", 0},
    {"List.find", Target::Collection, "_ov_list_find", kOption},
    {"List.findIndex", Target::Collection, "_ov_find_index", kOption},
    {"List.flatten", Target::List, "_ov_flatten", 0},
    {"List.fold", Target::List, "_ov_fold", 0},
    {"List.forall", Target::List, "_ov_forall", 0},
    {"List.get", Target::Collection, "_ov_list_get", kOption},
    {"List.groupBy", Target::List, "_ov_group_by", 0},
    {"List.head", Target::Collection, "_ov_head", kOption},
    {"List.indexed", Target::List, "_ov_indexed", 0},
    {"List.init", Target::List, "_ov_init", 0},
    {"List.insertAt", Target::List, "_ov_insert_at", 0},
    {"List.isEmpty", Target::List, "_ov_is_empty", 0},
    {"List.iter", Target::List, "_ov_iter", 0},
    {"List.last", Target::Collection, "_ov_last", kOption},
    {"List.len", Target::Python, "len", 0},
    {"List.map", Target::List, "_ov_map", 0},
    {"List.map2", Target::List, "_ov_map2", 0},
    {"List.max", Target::Collection, "_ov_max", kOption},
    {"List.maxBy", Target::Collection, "_ov_max_by", kOption},
    {"List.min", Target::Collection, "_ov_min", kOption},
    {"List.minBy", Target::Collection, "_ov_min_by", kOption},
    {"List.pairwise", Target::List, "_ov_pairwise", 0},
    {"List.partition", Target::List, "_ov_partition", 0},
    {"List.range", Target::List, "_ov_range", 0},
    {"List.reduce", Target::Collection, "_ov_reduce", kOption},
    {"List.removeAt", Target::List, "_ov_remove_at", 0},
    {"List.replicate", Target::List, "_ov_replicate", 0},
    {"List.rev", Target::List, "_ov_rev", 0},
    {"List.sort", Target::List, "_ov_sort", 0},
    {"List.sortBy", Target::List, "_ov_sort_by", kFunctools},
    {"List.sortByDescending", Target::List, "_ov_sort_by_desc", kFunctools},
    {"List.sortDescending", Target::List, "_ov_sort_desc", 0},
    {"List.splitAt", Target::List, "_ov_split_at", 0},
    {"List.sum", Target::Python, "sum", 0},
    {"List.sumBy", Target::List, "_ov_sum_by", 0},
    {"List.tail", Target::Collection, "_ov_tail", kOption},
    {"List.take", Target::List, "_ov_take", 0},
    {"List.takeWhile", Target::List, "_ov_take_while", 0},
    {"List.unzip", Target::List, "_ov_unzip", 0},
    {"List.updateAt", Target::List, "_ov_update_at", 0},
    {"List.windowed", Target::List, "_ov_windowed", 0},
    {"List.zip", Target::List, "_ov_zip", 0},
    {"Map.add", Target::Collection, "_ov_map_add", 0},
    {"Map.contains", Target::Collection, "_ov_map_contains", 0},
    {"Map.empty", Target::Python, "dict()", 0},
    {"Map.exists", Target::Collection, "_ov_map_exists", 0},
    {"Map.filter", Target::Collection, "_ov_map_filter", 0},
    {"Map.findOr", Target::Collection, "_ov_map_find_or", 0},
    {"Map.fold", Target::Collection, "_ov_map_fold", 0},
    {"Map.forall", Target::Collection, "_ov_map_forall", 0},
    {"Map.isEmpty", Target::Collection, "_ov_map_is_empty", 0},
    {"Map.iter", Target::Collection, "_ov_map_iter", 0},
    {"Map.keys", Target::Collection, "_ov_map_keys", 0},
    {"Map.len", Target::Python, "len", 0},
    {"Map.map", Target::Collection, "_ov_map_map", 0},
    {"Map.ofList", Target::Python, "dict", 0},
    {"Map.partition", Target::Collection, "_ov_map_partition", 0},
    {"Map.remove", Target::Collection, "_ov_map_remove", 0},
    {"Map.toList", Target::Collection, "_ov_map_to_list", 0},
    {"Map.tryFind", Target::Collection, "_ov_map_try_find", kOption},
    {"Map.union", Target::Collection, "_ov_map_union", 0},
    {"Map.values", Target::Collection, "_ov_map_values", 0},
    {"Option.bind", Target::Collection, "_ov_option_bind", kOption},
    {"Option.contains", Target::Collection, "_ov_opt_contains", kOption},
    {"Option.exists", Target::Collection, "_ov_opt_exists", kOption},
    {"Option.filter", Target::Collection, "_ov_option_filter", kOption},
    {"Option.flatten", Target::Collection, "_ov_opt_flatten", kOption},
    {"Option.forall", Target::Collection, "_ov_opt_forall", kOption},
    {"Option.isNone", Target::Collection, "_ov_option_is_none", kOption},
    {"Option.isSome", Target::Collection, "_ov_option_is_some", kOption},
    {"Option.iter", Target::Collection, "_ov_opt_iter", kOption},
    {"Option.map", Target::Collection, "_ov_option_map", kOption},
    {"Option.map2", Target::Collection, "_ov_opt_map2", kOption},
    {"Option.orElse", Target::Collection, "_ov_opt_or_else", kOption},
    {"Option.toList", Target::Collection, "_ov_opt_to_list", kOption},
    {"Option.toResult", Target::Collection, "_ov_option_to_result", kOption | kResult},
    {"Option.withDefault", Target::Collection, "_ov_option_with_default", kOption},
    {"Result.bind", Target::Collection, "_ov_result_bind", kResult},
    {"Result.contains", Target::Collection, "_ov_res_contains", kResult},
    {"Result.exists", Target::Collection, "_ov_res_exists", kResult},
    {"Result.forall", Target::Collection, "_ov_res_forall", kResult},
    {"Result.isError", Target::Collection, "_ov_result_is_error", kResult},
    {"Result.isOk", Target::Collection, "_ov_result_is_ok", kResult},
    {"Result.iter", Target::Collection, "_ov_res_iter", kResult},
    {"Result.map", Target::Collection, "_ov_result_map", kResult},
    {"Result.map2", Target::Collection, "_ov_res_map2", kResult},
    {"Result.mapError", Target::Collection, "_ov_result_map_error", kResult},
    {"Result.orElse", Target::Collection, "_ov_res_or_else", kResult},
    {"Result.toList", Target::Collection, "_ov_res_to_list", kResult},
    {"Result.toOption", Target::Collection, "_ov_result_to_option", kOption | kResult},
    {"Result.withDefault", Target::Collection, "_ov_result_with_default", kResult},
    {"Seq.collect", Target::Collection, "_ov_seq_collect", 0},
    {"Seq.concat", Target::Collection, "_ov_seq_concat", 0},
    {"Seq.contains", Target::Collection, "_ov_seq_contains", 0},
    {"Seq.distinct", Target::Collection, "_ov_seq_distinct", 0},
    {"Seq.distinctBy", Target::Collection, "_ov_seq_distinct_by", 0},
    {"Seq.drop", Target::Collection, "_ov_seq_drop", 0},
    {"Seq.dropWhile", Target::Collection, "_ov_seq_drop_while", 0},
    {"Seq.empty", Target::Python, "iter([])", 0},
    {"Seq.exists", Target::Collection, "_ov_seq_exists", 0},
    {"Seq.filter", Target::Collection, "_ov_seq_filter", 0},
    {"Seq.find", Target::Collection, "_ov_seq_find", kOption},
    {"Seq.flatten", Target::Collection, "_ov_seq_flatten", 0},
    {"Seq.fold", Target::List, "_ov_fold", 0},
    {"Seq.forall", Target::Collection, "_ov_seq_forall", 0},
    {"Seq.get", Target::Collection, "_ov_seq_get", kOption},
    {"Seq.head", Target::Collection, "_ov_seq_head", kOption},
    {"Seq.indexed", Target::Collection, "_ov_seq_indexed", 0},
    {"Seq.init", Target::Collection, "_ov_seq_init", 0},
    {"Seq.initInfinite", Target::Collection, "_ov_seq_init_inf", kItertools},
    {"Seq.isEmpty", Target::Collection, "_ov_seq_is_empty", kOption},
    {"Seq.iter", Target::Collection, "_ov_seq_iter", 0},
    {"Seq.last", Target::Collection, "_ov_seq_last", kOption},
    {"Seq.len", Target::Collection, "_ov_seq_len", 0},
    {"Seq.map", Target::Collection, "_ov_seq_map", 0},
    {"Seq.max", Target::Collection, "_ov_seq_max", kOption},
    {"Seq.min", Target::Collection, "_ov_seq_min", kOption},
    {"Seq.ofList", Target::Python, "iter", 0},
    {"Seq.pairwise", Target::Collection, "_ov_seq_pairwise", 0},
    {"Seq.range", Target::Python, "range", 0},
    {"Seq.reduce", Target::Collection, "_ov_seq_reduce", kOption},
    {"Seq.replicate", Target::Collection, "_ov_seq_replicate", kItertools},
    {"Seq.sum", Target::Collection, "_ov_seq_sum", 0},
    {"Seq.sumBy", Target::Collection, "_ov_seq_sum_by", 0},
    {"Seq.take", Target::Collection, "_ov_seq_take", 0},
    {"Seq.takeWhile", Target::Collection, "_ov_seq_take_while", 0},
    {"Seq.toList", Target::Collection, "_ov_seq_to_list", 0},
    {"Seq.unfold", Target::Collection, "_ov_seq_unfold", kOption},
    {"Seq.zip", Target::Collection, "_ov_seq_zip", 0},
    {"Set.add", Target::Collection, "_ov_set_add", 0},
    {"Set.contains", Target::Collection, "_ov_set_contains", 0},
    {"Set.difference", Target::Collection, "_ov_set_difference", 0},
    {"Set.empty", Target::Python, "set()", 0},
    {"Set.exists", Target::Collection, "_ov_set_exists", 0},
    {"Set.filter", Target::Collection, "_ov_set_filter", 0},
    {"Set.fold", Target::List, "_ov_fold", 0},
    {"Set.forall", Target::Collection, "_ov_set_forall", 0},
    {"Set.intersect", Target::Collection, "_ov_set_intersect", 0},
    {"Set.isEmpty", Target::Collection, "_ov_set_is_empty", 0},
    {"Set.isSubset", Target::Collection, "_ov_set_is_subset", 0},
    {"Set.isSuperset", Target::Collection, "_ov_set_is_superset", 0},
    {"Set.iter", Target::Collection, "_ov_set_iter", 0},
    {"Set.len", Target::Python, "len", 0},
    {"Set.map", Target::Collection, "_ov_set_map", 0},
    {"Set.max", Target::Collection, "_ov_set_max", kOption},
    {"Set.min", Target::Collection, "_ov_set_min", kOption},
    {"Set.ofList", Target::Python, "set", 0},
    {"Set.partition", Target::Collection, "_ov_set_partition", 0},
    {"Set.remove", Target::Collection, "_ov_set_remove", 0},
    {"Set.toList", Target::Python, "list", 0},
    {"Set.union", Target::Collection, "_ov_set_union", 0},
    {"String.concat", Target::Collection, "_ov_str_concat", 0},
    {"String.contains", Target::Collection, "_ov_str_contains", 0},
    {"String.endsWith", Target::Collection, "_ov_str_ends_with", 0},
    {"String.fromFloat", Target::Python, "str", 0},
    {"String.fromInt", Target::Python, "str", 0},
    {"String.get", Target::Collection, "_ov_str_get", kOption},
    {"String.isEmpty", Target::Collection, "_ov_str_is_empty", 0},
    {"String.join", Target::Collection, "_ov_str_join", 0},
    {"String.len", Target::Python, "len", 0},
    {"String.lower", Target::Collection, "_ov_str_lower", 0},
    {"String.ofList", Target::Collection, "_ov_str_of_list", 0},
    {"String.repeat", Target::Collection, "_ov_str_repeat", 0},
    {"String.replace", Target::Collection, "_ov_str_replace", 0},
    {"String.rev", Target::Collection, "_ov_str_rev", 0},
    {"String.slice", Target::Collection, "_ov_str_slice", 0},
    {"String.split", Target::Collection, "_ov_str_split", 0},
    {"String.splitLines", Target::Collection, "_ov_str_split_lines", 0},
    {"String.startsWith", Target::Collection, "_ov_str_starts_with", 0},
    {"String.strip", Target::Collection, "_ov_str_strip", 0},
    {"String.toFloat", Target::Collection, "_ov_str_to_float", kOption},
    {"String.toInt", Target::Collection, "_ov_str_to_int", kOption},
    {"String.toList", Target::Python, "list", 0},
    {"String.trimEnd", Target::Collection, "_ov_str_trim_end", 0},
    {"String.trimStart", Target::Collection, "_ov_str_trim_start", 0},
    {"String.tryIndexOf", Target::Collection, "_ov_str_index_of", kOption},
    {"String.upper", Target::Collection, "_ov_str_upper", 0},
    {"Task.scope", Target::Async, "_ov_task_scope", 0},
    {"Task.start", Target::Async, "_ov_task_start", 0},
}};

// A new row goes in at its byte-order place, where digits come before capitals and capitals before
// small letters: `Result.map`, `Result.map2`, `Result.mapError`. The array size must change with
// it. A size that is too small does not compile, and one that is too large leaves a row with an
// empty name after `Task.start`, which is out of order.
static_assert(names_ascend(kMembers));

// The effects of a runtime function, whichever member (or other area) records
// it; the same function always needs the same things.
struct HelperEffects {
  // A view of a string literal in `kMembers`, so it stays valid for the whole run.
  std::string_view name;
  unsigned effects;
};

// Inverts `kMembers`: the table there is keyed by library member, this one by runtime function,
// with one entry for each function however many members use it.
std::vector<HelperEffects> build_helper_effects() {
  std::vector<HelperEffects> out;
  for (const Member& m : kMembers) {
    // Python rows are left out because their text, such as `len` or `dict()`, is never recorded as
    // a runtime function. Their effects are applied where the member is lowered.
    if (m.target != Target::Python) out.push_back({m.py, m.effects});
  }
  // Sorting puts equal names side by side, which `std::unique` needs, and leaves the table in
  // ascending name order, like `kMembers`, for `find_named`.
  std::sort(out.begin(), out.end(),
            [](const HelperEffects& a, const HelperEffects& b) { return a.name < b.name; });
  // The three `_ov_fold` rows shrink to one here. `std::sort` does not keep the order of equal
  // elements, so which row survives is unspecified; that makes no difference as long as rows for
  // the same function have the same effects.
  out.erase(
      std::unique(out.begin(), out.end(),
                  [](const HelperEffects& a, const HelperEffects& b) { return a.name == b.name; }),
      out.end());
  return out;
}

// Built on the first call and kept until the program ends, so a pointer that `find_named` returns
// into it stays valid. Initialisation of a local static is also thread-safe.
const std::vector<HelperEffects>& helper_effects() {
  static const std::vector<HelperEffects> table = build_helper_effects();
  return table;
}

// Turns a mask into state on the Lowerer. It only adds imports and sets flags, never removes or
// clears them, so applying the same mask again changes nothing and the order in which members are
// met does not matter.
void apply_effects(Lowerer& L, unsigned effects) {
  if (effects & kItertools) L.imports.insert("itertools");
  if (effects & kAsyncio) L.imports.insert("asyncio");
  if (effects & kJson) L.imports.insert("json");
  if (effects & kDataclasses) L.imports.insert("dataclasses");
  if (effects & kFunctools) L.imports.insert("functools");
  // The flags are set only when the bit is present, rather than assigned from the mask. Otherwise
  // a later member without the bit would undo what an earlier one asked for.
  if (effects & kOption) L.uses_option = true;
  if (effects & kResult) L.uses_result = true;
  if (effects & kException) L.uses_exception = true;
}

// Maps a table row's target to the family whose set records the function. `Family::Combinator` has
// no matching target: no library member belongs to it, and callers name it directly.
Family family_of(Target target) {
  switch (target) {
    case Target::List:
      return Family::List;
    case Target::Collection:
      return Family::Collection;
    case Target::Decode:
      return Family::Decode;
    case Target::Async:
      return Family::Async;
    // Both leave the switch and give `Family::Codec`. Only `Codec` rows are meant to arrive here,
    // because `lower_module_member` returns for a Python row before it asks for a family. `Python`
    // is listed so that the switch names every target.
    case Target::Codec:
    case Target::Python:
      break;
  }
  return Family::Codec;
}

PyExpr name_of(std::string text) { return PyExpr::Name{std::move(text)}; }

// The callee is boxed because an expression node cannot hold another expression by value. Both
// parameters are taken by value and moved on, so the new node owns its whole subtree.
PyExpr call_of(PyExpr callee, std::vector<PyExpr> args) {
  return PyExpr::Call{std::make_unique<PyExpr>(std::move(callee)), std::move(args)};
}

PyExpr attribute_of(PyExpr value, std::string attr) {
  return PyExpr::Attribute{std::make_unique<PyExpr>(std::move(value)), std::move(attr)};
}

// The Python form of a member that needs no runtime function.
PyExpr python_value(std::string_view text) {
  // The texts that are not plain identifiers are matched one by one and built as proper nodes.
  // `set()` becomes a call with no arguments, while `set`, used for `Set.ofList`, falls through to
  // a bare name. A new Python row with any other compound text needs its own branch, or the whole
  // text would end up inside a single `Name`.
  if (text == "set()") return call_of(name_of("set"), {});
  if (text == "dict()") return call_of(name_of("dict"), {});
  if (text == "iter([])") {
    // The argument is pushed rather than given in a braced list, since a braced list copies its
    // elements and expression nodes own their children through `unique_ptr`.
    std::vector<PyExpr> args;
    args.push_back(PyExpr::List{});
    return call_of(name_of("iter"), std::move(args));
  }
  // The name `asyncio` resolves in the output only if the module is imported, which the `kAsyncio`
  // bit on this row takes care of.
  if (text == "asyncio.sleep") return attribute_of(name_of("asyncio"), "sleep");
  // What remains is a Python builtin such as `len`, `sum`, `range` or `str`, referred to by name,
  // so it can be passed around as a value or called by the surrounding expression.
  return name_of(std::string(text));
}

}  // namespace

// Records that the module must define the runtime function `name`, applies what that definition
// needs, and returns a reference to it. Using the returned expression is thus enough to have the
// definition emitted. The family chooses only the set; the effects depend on the name alone.
PyExpr Lowerer::record_helper(Family family, std::string_view name) {
  // An owned copy, because the set and the returned node both need a string that outlives the
  // view. The set receives a copy and the node takes the original at the end.
  std::string owned(name);
  switch (family) {
    case Family::List:
      list_helpers.insert(owned);
      break;
    case Family::Collection:
      collection_helpers.insert(owned);
      break;
    case Family::Combinator:
      combinator_helpers.insert(owned);
      break;
    case Family::Decode:
      decode_helpers.insert(owned);
      break;
    case Family::Async:
      async_helpers.insert(owned);
      // Added for the whole family here, so the Async rows in the table do not carry `kAsyncio`
      // themselves.
      imports.insert("asyncio");
      break;
    case Family::Codec:
      codec_helpers.insert(owned);
      break;
  }
  // A function that no library member uses, such as `_ov_id`, is not in the table. The lookup then
  // gives null and the function is recorded without any effects.
  if (const HelperEffects* e = find_named(helper_effects(), name)) apply_effects(*this, e->effects);
  return name_of(std::move(owned));
}

// Resolves a name by trying, in order, the library table, erased constructors, plain names without
// a dot, imported modules and finally nested modules. The first match wins, so a library member
// takes precedence over a project module's member with the same qualified name.
PyExpr Lowerer::lower_module_member(std::string_view qualified) {
  if (const Member* m = find_named(kMembers, qualified)) {
    if (m->target == Target::Python) {
      // This path does not go through `record_helper`, so the effects have to be applied here.
      // `Async.sleep` is the only Python row that has any.
      apply_effects(*this, m->effects);
      return python_value(m->py);
    }
    return record_helper(family_of(m->target), m->py);
  }

  std::string whole(qualified);
  // Tested on the whole name before it is split at the dot, so an erased constructor is caught
  // both with and without a module in front. Every such constructor shares the one runtime
  // function.
  if (erased_ctors.contains(whole)) return record_helper(Family::Combinator, "_ov_id");
  auto dot = qualified.find('.');
  // Without a dot there is no module to look up, and the name takes its ordinary spelling as a
  // value of this module.
  if (dot == std::string_view::npos) return name_of(py_value_name(qualified));
  // Only the first dot separates: for `A.B.c` the module is `A` and the rest, `B.c`, is treated as
  // the member.
  std::string module(qualified.substr(0, dot));
  if (imported_modules.contains(module)) {
    PyExpr ref = name_of(py_module_ref(module));
    std::string_view source = qualified.substr(dot + 1);
    // A singleton is read as an attribute and not called. With a `py_ctor_name` result of `Empty`,
    // the attribute is `_Empty`. This test comes before the one for nullary constructors, so a
    // name in both sets is read and not constructed.
    if (imported_singletons.contains(whole)) {
      return attribute_of(std::move(ref), "_" + py_ctor_name(source));
    }
    // A constructor without arguments stands for a value, so it is called on the spot. A bare
    // attribute would yield the constructor itself instead of an instance.
    if (imported_nullary_ctors.contains(whole)) {
      return call_of(attribute_of(std::move(ref), py_ctor_name(source)), {});
    }
    // The member as its own module spells it.
    auto known = imported_value_names.find(whole);
    // The spelling recorded for the imported module is preferred, and the general rule for plain
    // names is only a fallback. The lookup uses the full qualified name, so equal member names in
    // two modules stay apart.
    std::string attr =
        known != imported_value_names.end() ? known->second : py_plain_value_name(source);
    // A call of that module may assign its `let mut` variable.
    if (imported_mutables && imported_mutables->contains(whole))
      if (const auto* alias = std::get_if<PyExpr::Name>(&ref.node))
        mutable_reads.insert(alias->name + "." + attr);
    // The moves must come last: `alias` points into `ref`, and the entry in `mutable_reads` is
    // built from `attr`. That entry has the dotted form that appears in the output, for example
    // `m.count` for a module referred to as `m`.
    return attribute_of(std::move(ref), std::move(attr));
  }
  // A member of a nested module, flattened into this module.
  std::string flat = flat_member(module, qualified.substr(dot + 1));
  // `mutable_names` is asked for the member name without its module, but the read is recorded
  // under the flattened name, the one the returned expression uses. For `Inner.count` the test is
  // on `count` and the entry is whatever `flat_member` makes of `Inner` and `count`.
  if (mutable_names.contains(std::string(qualified.substr(dot + 1)))) mutable_reads.insert(flat);
  // `flat` is given up only here, after any entry in `mutable_reads` has been copied from it. This
  // is also the last resort: a module that is not among the imported ones is taken to be nested,
  // without a further check.
  return name_of(std::move(flat));
}

}  // namespace lowering
