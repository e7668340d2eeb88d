#pragma once
// The names an expression uses free, and the names a pattern binds. The
// grouping of top-level bindings uses them to link bindings that call one
// another, and the desugaring of composition to pick a non-capturing name.
// Walks use an explicit work list, so very deep expressions are safe.
//
// They read nothing but the syntax tree and so live beside it, where the
// desugaring, which comes before the checker, can use them; they keep the
// `types` namespace they are known by.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parser/ast/expr.h"
#include "parser/ast/pattern.h"

namespace types {

using NameSet = std::unordered_set<std::string>;

// Adds to `out` every name that `expr` uses and that neither `bound` nor a
// binder inside `expr` enclosing the use binds. `bound` is not changed.
void collect_free(const parser::ast::Expr& expr, const NameSet& bound, NameSet& out);

// The same for the items of a computation expression, whose `let!`, `let` and
// `for` patterns bind names for the items after them (a `for`: its body only).
void collect_free_ce_items(const std::vector<parser::ast::CeItem>& items, const NameSet& bound,
                           NameSet& out);

// The same two walks, where the target of an assignment (`x <- v`) also
// counts as a use of `x`: the code generator's loop rewrites need the names a
// body reads or writes.
void collect_free_or_assigned(const parser::ast::Expr& expr, const NameSet& bound, NameSet& out);
void collect_free_or_assigned_ce_items(const std::vector<parser::ast::CeItem>& items,
                                       const NameSet& bound, NameSet& out);

// The free uses of a fixed set of names (the module's top-level bindings) in
// many bodies, one after another: `find` appends the index of every watched
// name that `body` uses and that neither the parameters nor a binder inside
// `body` enclosing the use binds, in walk order, repeats kept. The watched
// map's keys are views that must outlive the finder; its values are the
// indices reported, any non-negative numbers.
class FreeUseFinder {
 public:
  using Watched = std::unordered_map<std::string_view, std::size_t>;
  explicit FreeUseFinder(const Watched& watched);
  ~FreeUseFinder();
  FreeUseFinder(const FreeUseFinder&) = delete;
  FreeUseFinder& operator=(const FreeUseFinder&) = delete;

  void find(const std::vector<parser::ast::Param>& params, const parser::ast::Expr& body,
            std::vector<std::size_t>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Adds the names that a pattern binds (an or-pattern: its first alternative).
void pattern_names(const parser::ast::Pattern& pattern, NameSet& names);

// The same names as a list in pattern order, repeats kept.
std::vector<std::string> pattern_name_list(const parser::ast::Pattern& pattern);

}  // namespace types
