#pragma once
// The module checker's result: every type error in discovery order, the hover
// records, the exports, the unfilled holes, the declared types that must
// support ordering, the JSON codecs of the module's decode sites and the
// recursive groups of its top-level bindings.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/expr.h"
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
// kinds: one digit per kind, '1' where that kind is `float`.
//
// The check records what each module reads; `settle_versions` then decides,
// for the modules of a program together, which versions are built.
struct NumberVersions {
  static constexpr uint32_t kIntKind = UINT32_MAX;
  static constexpr uint32_t kFloatKind = UINT32_MAX - 1;
  // Reads of `List.sumBy` and `Seq.sumBy`, which name no binding.
  static constexpr uint32_t kBuiltin = UINT32_MAX;
  // A target with this bit set is the index of an entry of `imported`.
  static constexpr uint32_t kImported = uint32_t{1} << 31;
  // The integer literals of a binding's literal kind, by node.
  std::vector<std::pair<parser::ast::NodeId, uint32_t>> literals;
  // The reads of versioned bindings (and of `List.sumBy` and `Seq.sumBy`),
  // by node: the kind of this use at the target's literal kinds that are not
  // `kIntKind` here (the place of each among the target's `width` kinds, in
  // ascending order), and the target (a binding's key, `kImported` with an
  // index, or `kBuiltin`). A read of one name of a wide pattern lists only
  // that name's kinds. The span places the read among the bindings' bodies
  // and the items.
  struct Read {
    parser::ast::NodeId node = 0;
    lexer::token::Span span;
    std::vector<std::pair<uint32_t, uint32_t>> kinds;
    uint32_t width = 0;
    uint32_t target = kBuiltin;
  };
  std::vector<Read> reads;
  // The versions of a binding built where the bindings around it are in
  // the versions `within` (outermost first; empty at the top): the masks in
  // ascending order, and for each the item that first needs it.
  struct Built {
    std::vector<std::string> within;
    std::vector<std::string> masks;
    std::vector<std::size_t> items;
  };
  // The bindings, by the id of their body's node, with the spans of their
  // target and body (which place them, as a read's span does) and the key
  // that reads name them by.
  struct Binding {
    parser::ast::NodeId node = 0;
    lexer::token::Span span;
    lexer::token::Span body;
    uint32_t key = 0;
    std::vector<uint32_t> kinds;
    // The name it binds (a pattern's first), for messages.
    std::string name;
    // The kinds of other bindings that its body reaches, ascending: where
    // one is a kind of a binding around it, its code depends on the version
    // of that binding being lowered.
    std::vector<uint32_t> outer;
    std::vector<Built> built;
    // The body of the function that the lowering may define it beside
    // (once for all that function's versions), or 0.
    parser::ast::NodeId hoisted_in = 0;
    // Whether its versions are built once for every version of the
    // bindings around it (`within` empty): it may be defined beside the
    // function around it, and reads nothing of the versions around it.
    bool shared = false;
    // The index in `built` of each `within`, by `within_key`.
    std::unordered_map<std::string, std::size_t> built_index;
    // The versions built inside the versions `within`, or null.
    const Built* built_within(const std::vector<std::string>& within) const;
  };
  // The masks of `within` in one key.
  static std::string within_key(const std::vector<std::string>& within);
  std::vector<Binding> bindings;
  // Imported bindings that reads name: (module, the binding's key there).
  std::vector<std::pair<std::string, uint32_t>> imported;
};

// What the lowering reads of a check, the nodes by id (`parser::ast::NodeId`).
struct LoweringFacts {
  // The name and field reads, heads and arguments whose type may be a function.
  std::vector<CalleeShape> callee_shapes;
  // The integer literals and `**` operations whose type is `float`.
  std::vector<parser::ast::NodeId> floats;
  // The float versions of bindings.
  NumberVersions versions;
  // The expressions of type `Async`, and the names bound to such values (by
  // the id of the pattern binder).
  std::vector<parser::ast::NodeId> async_values;
  std::vector<parser::ast::NodeId> async_binders;
  // The arguments of type `Async` (or functions giving one) that a generic
  // callee is given where its parameter is a type variable.
  std::vector<parser::ast::NodeId> async_args;
  // The expansions the check read of operator sections, compositions and
  // computation expressions of user builders, by the node expanded.
  std::unordered_map<parser::ast::NodeId, std::shared_ptr<const parser::ast::Expr>> expansions;
};

struct CheckOutcome {
  std::vector<TypeError> errors;
  std::vector<TypeSpan> type_spans;
  LoweringFacts lowering;
  ModuleExports exports;
  std::vector<Hole> holes;
  std::set<std::string> ord_types;
  Codecs codecs;
  // The lowering defines the members of a group together and lets their
  // bodies reach one another, as the check did.
  RecursiveGroups recursive_groups;
};

}  // namespace types
