#pragma once
// The module checker's result: every type error in discovery order, the hover
// records, the exports, the unfilled holes, the declared types that must
// support ordering, the JSON codecs of the module's decode sites and the
// recursive groups of its top-level bindings.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lexer/span.h"
#include "types/codec.h"
#include "types/errors.h"
#include "types/exports.h"

namespace types {

// Top-level function bindings that call one another, checked together: each
// group the item indices of its members, ascending, the groups in the order
// of their first members.
using RecursiveGroups = std::vector<std::vector<std::size_t>>;

// The float versions of bindings whose quantified number kinds reach a
// literal (see `Scheme::literal_kinds`). A kind below is `kIntKind`,
// `kFloatKind`, or a binding's literal kind, which the version of that
// binding being lowered decides. A version is a mask over the binding's
// kinds: bit i set where kind i is `float`.
struct NumberVersions {
  static constexpr uint32_t kIntKind = UINT32_MAX;
  static constexpr uint32_t kFloatKind = UINT32_MAX - 1;
  // The integer literals of a binding's literal kind.
  std::vector<std::pair<lexer::token::Span, uint32_t>> literals;
  // The reads of versioned bindings (and of `List.sumBy` and `Seq.sumBy`):
  // the kind of this use at each of the binding's literal kinds.
  std::vector<std::pair<lexer::token::Span, std::vector<uint32_t>>> reads;
  // The bindings, by the span of their target, with the versions to build,
  // ascending.
  struct Binding {
    lexer::token::Span span;
    std::vector<uint32_t> kinds;
    std::vector<uint64_t> masks;
  };
  std::vector<Binding> bindings;
};

struct CheckOutcome {
  std::vector<TypeError> errors;
  std::vector<TypeSpan> type_spans;
  // Kept with the literal records that the lowering reads.
  std::vector<CalleeShape> callee_shapes;
  // Kept with them too: the float versions of bindings.
  NumberVersions number_versions;
  // Kept with them too: the expressions and bound names of type `Async`.
  std::vector<lexer::token::Span> async_values;
  // And the arguments of type `Async` (or functions giving one) that a
  // generic callee is given where its parameter is a type variable.
  std::vector<lexer::token::Span> async_args;
  ModuleExports exports;
  std::vector<Hole> holes;
  std::set<std::string> ord_types;
  Codecs codecs;
  // The lowering defines the members of a group together and lets their
  // bodies reach one another, as the check did.
  RecursiveGroups recursive_groups;
};

}  // namespace types
