#pragma once
// Closure captures: a census of one Python scope's names, taken before the
// scope is lowered, tells which binders a closure would see changed if they
// kept their plain Python name. Such binders get a fresh name (`_x`, `_x2`, ...)
// while they are lowered.

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parser/ast/ast.h"

namespace lowering::captures {

// The syntax node that introduces a binding (a let binding, a match arm, a
// parameter or a computation-expression item); compared by address only.
using BindingId = const void*;

struct Occurrence {
  enum class Kind { Free, FrameLevel, Nested };
  Kind kind = Kind::Free;
  BindingId binding = nullptr;  // null for Free
  bool in_closure = false;
};

class Frame {
 public:
  // The module scope.
  static Frame of_items(const std::vector<parser::ast::Item>& items);
  // The body of a function with these parameters.
  static Frame of_body(const std::vector<parser::ast::Param>& params,
                       const parser::ast::Expr& body);
  // The function generated for a computation expression.
  static Frame of_ce(const std::vector<parser::ast::CeItem>& items);

  // This frame continued over an expression lowered inside its scope; the
  // frame's state (claimed names, depth) is kept.
  Frame merged_with(const parser::ast::Expr& expr) const;

  bool must_rename(std::string_view name, BindingId binding) const;
  bool must_rename_root(std::string_view name) const;
  // The name occurs in the frame or has been handed out here.
  bool uses(std::string_view name) const;

  std::unordered_map<std::string, std::vector<Occurrence>> occurrences;
  std::unordered_map<BindingId, std::vector<BindingId>> closures;
  std::unordered_set<std::string> claimed;
  unsigned depth = 0;
  bool block_body = false;
  bool module_scope = false;
};

}  // namespace lowering::captures
