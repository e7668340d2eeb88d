// The member table, assembled at compile time from one .def file per builder
// group, so each member is written exactly once.

#include "types/builtins/members.h"

#include <algorithm>

namespace types {
namespace {

// Each row expands to an initializer with its own trailing comma, so an included list can fill the
// braces of an array directly. The macro must be defined before the first include below.
#define BUILTIN(key, scheme, doc) BuiltinMember{key, scheme, doc},

constexpr BuiltinMember GLOBAL_ROWS[] = {
#include "types/builtins/globals.def"
};
constexpr BuiltinMember LIST_ROWS[] = {
#include "types/builtins/list.def"
};
constexpr BuiltinMember SET_ROWS[] = {
#include "types/builtins/set.def"
};
constexpr BuiltinMember MAP_ROWS[] = {
#include "types/builtins/map.def"
};
constexpr BuiltinMember STRING_ROWS[] = {
#include "types/builtins/string.def"
};
constexpr BuiltinMember FORMAT_ROWS[] = {
#include "types/builtins/format.def"
};
constexpr BuiltinMember DECODE_ROWS[] = {
#include "types/builtins/decode.def"
};
constexpr BuiltinMember ASYNC_ROWS[] = {
#include "types/builtins/async.def"
};
constexpr BuiltinMember TASK_ROWS[] = {
#include "types/builtins/task.def"
};
constexpr BuiltinMember OPTION_ROWS[] = {
#include "types/builtins/option.def"
};
constexpr BuiltinMember RESULT_ROWS[] = {
#include "types/builtins/result.def"
};
constexpr BuiltinMember SEQ_ROWS[] = {
#include "types/builtins/seq.def"
};

#undef BUILTIN

// The group sizes in builder order; the slices of MEMBER_DOCS follow from them.
constexpr std::size_t GROUP_SIZES[] = {
    std::size(GLOBAL_ROWS), std::size(LIST_ROWS),   std::size(SET_ROWS),
    std::size(MAP_ROWS),    std::size(STRING_ROWS), std::size(FORMAT_ROWS),
    std::size(DECODE_ROWS), std::size(ASYNC_ROWS),  std::size(TASK_ROWS),
    std::size(OPTION_ROWS), std::size(RESULT_ROWS), std::size(SEQ_ROWS),
};

template <std::size_t... N>
constexpr auto concat(const BuiltinMember (&... parts)[N]) {
  std::array<BuiltinMember, (N + ...)> out{};
  // The fold over the comma operator runs left to right, so `at` is the number of rows already
  // copied: parts of 3, 2 and 4 rows start at 0, 3 and 5.
  std::size_t at = 0;
  ((std::copy(std::begin(parts), std::end(parts), out.begin() + at), at += N), ...);
  return out;
}

}  // namespace

// The arguments must keep the order of `GROUP_SIZES` and `BuiltinGroup`, or the slices would cover
// the wrong rows. The declared length must equal the sum of the parts, so a row added without
// raising `BUILTIN_MEMBER_COUNT` does not compile.
constinit const std::array<BuiltinMember, BUILTIN_MEMBER_COUNT> MEMBER_DOCS =
    concat(GLOBAL_ROWS, LIST_ROWS, SET_ROWS, MAP_ROWS, STRING_ROWS, FORMAT_ROWS, DECODE_ROWS,
           ASYNC_ROWS, TASK_ROWS, OPTION_ROWS, RESULT_ROWS, SEQ_ROWS);

// The enumerator's value is the index into `GROUP_SIZES`, and the slice starts after the sizes of
// the groups before it. `Set` has value 2, so its start is the global rows plus the list rows.
std::span<const BuiltinMember> group_members(BuiltinGroup group) {
  auto index = static_cast<std::size_t>(group);
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start += GROUP_SIZES[i];
  return std::span<const BuiltinMember>(MEMBER_DOCS).subspan(start, GROUP_SIZES[index]);
}

// A linear scan that compares whole keys, so `map` does not find `List.map`.
std::optional<std::string_view> member_doc(std::string_view name) {
  for (const BuiltinMember& row : MEMBER_DOCS) {
    if (row.key == name) return row.doc;
  }
  return std::nullopt;
}

}  // namespace types
