#pragma once
// Closure captures: a census of one Python scope's names, taken before the
// scope is lowered, tells which binders a closure would see changed if they
// kept their plain Python name. Such binders get a fresh name (`_x`, `_x2`, ...)
// while they are lowered.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parser/ast/ast.h"

namespace lowering::captures {

class Census;

// The syntax node that introduces a binding (a let binding, a match arm, a
// parameter or a computation-expression item); compared by address only.
using BindingId = const void*;

struct Occurrence {
  enum class Kind { Free, FrameLevel, Nested };
  Kind kind = Kind::Free;
  BindingId binding = nullptr;  // null for Free
  bool in_closure = false;
  // The arguments that an application (or a pipe) gives the name as its
  // head: 0 where the name is read as a value.
  unsigned applied = 0;
};

class Frame {
 public:
  // The module scope, given the module's recursive groups (each the item
  // indices of its members, as `types::CheckOutcome::recursive_groups`).
  static Frame of_items(const std::vector<parser::ast::Item>& items,
                        const std::vector<std::vector<std::size_t>>& recursive_groups);
  // The body of a function with these parameters.
  static Frame of_body(const std::vector<parser::ast::Param>& params,
                       const parser::ast::Expr& body);
  // The function generated for a computation expression.
  static Frame of_ce(const std::vector<parser::ast::CeItem>& items);

  // This frame continued over an expression lowered inside its scope: the
  // expression's uses are added and the claimed names kept; the new frame
  // counts its own blocks from 0.
  Frame merged_with(const parser::ast::Expr& expr) const;

  // A binding made in a nested block or by a match arm needs a fresh name:
  // the scope also uses the name for a frame-level or outer binding, for an
  // enclosing arm's binding, or a closure uses another binding of it.
  bool must_rename(std::string_view name, BindingId binding) const;
  // A frame-level binder (a `let` of the top block, a computation-expression
  // binder) needs a fresh name: the scope also uses the name for a binding
  // outside the scope, or a closure reads one frame-level binding of a name
  // that the scope binds more than once. Never in the module scope.
  bool must_rename_root(std::string_view name) const;
  // The name occurs in the frame or has been handed out here.
  bool uses(std::string_view name) const;
  // The scope binds the name more than once at its own level (outside
  // closures), so its one Python variable changes while the scope runs.
  bool binds_again(std::string_view name) const;

  std::unordered_map<std::string, std::vector<Occurrence>> occurrences;
  std::unordered_map<BindingId, std::vector<BindingId>> closures;
  std::unordered_set<std::string> claimed;
  // In the module scope, where a top-level name is bound more than once: for
  // each member of a recursive group, the names of the other members. The
  // group's bodies reach those names as the group's own bindings, the last
  // of each name, even where an earlier binding of it stands in between.
  std::unordered_map<BindingId, std::vector<std::string>> group_peers;
  // In the module scope: the top-level functions whose body reads their own
  // name (which Python looks up when the function runs) other than as a call
  // with all the arguments made in the body itself: as a value, in a partial
  // application or in a closure of its own, any of which a call may hand out.
  std::unordered_set<BindingId> self_escapes;
  unsigned depth = 0;
  bool block_body = false;
  bool module_scope = false;

 private:
  // What the rename tests need of one name's occurrences, taken once per name
  // so that asking about many bindings of a name does not rescan its uses.
  struct NameSummary {
    std::size_t count = 0;  // the occurrences summarised
    bool any_free = false;
    bool any_outer = false;  // some use is free or frame-level
    bool frame_level_in_closure = false;
    // A frame-level function is read as a value (not called with all its
    // arguments) outside closures.
    bool frame_level_fn_value = false;
    std::unordered_map<BindingId, std::size_t> nested_counts;
    // Up to two distinct nested bindings of the name used inside a closure.
    std::vector<BindingId> closure_bindings;
  };
  const NameSummary* summary(std::string_view name) const;
  friend class Census;
  // Names bound more than once at frame level outside closures.
  std::unordered_set<std::string> rebound_;
  // The frame-level local functions, with their arities.
  std::unordered_map<BindingId, std::size_t> fn_arities_;
  mutable std::unordered_map<std::string, NameSummary> summaries_;
};

}  // namespace lowering::captures
