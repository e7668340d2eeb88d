#pragma once
// The built-in library's 241 members as one constant table: each row holds the
// member's environment key, its type scheme in the registry notation (parsed by
// scheme_notation.h) and its one-line documentation. The seed builders, the
// prelude signature map, the call shapes that the lowering reads (prelude.h),
// hover and completion all read this one table.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace types {

struct BuiltinMember {
  std::string_view key;     // "print", "List.map", "Encode.auto"
  std::string_view scheme;  // "('a ->{'e} 'b) -> (List 'a) ->{'e} List 'b"
  std::string_view doc;     // plain text, code in backticks
};

// The groups that the twelve seed builders insert, in the order they run.
enum class BuiltinGroup {
  Globals,
  List,
  Set,
  Map,
  String,
  Format,
  Decode,
  Async,
  Task,  // Task.scope, Task.start and Encode.auto
  Option,
  Result,
  Seq,
};

inline constexpr std::size_t BUILTIN_MEMBER_COUNT = 241;

// Every member, grouped in builder order and in insertion order within a group.
extern const std::array<BuiltinMember, BUILTIN_MEMBER_COUNT> MEMBER_DOCS;

// The rows of one group, a contiguous slice of MEMBER_DOCS.
std::span<const BuiltinMember> group_members(BuiltinGroup group);

// The documentation of the member with exactly this key; none for any other text.
std::optional<std::string_view> member_doc(std::string_view name);

}  // namespace types
