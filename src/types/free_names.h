#pragma once
// The names an expression uses free, and the names a pattern binds. The
// grouping of top-level bindings uses them to link bindings that call one
// another, and the desugaring of composition to pick a non-capturing name.
// Walks use an explicit work list, so very deep expressions are safe.

#include <string>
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

// Every use in `body` of a name that neither the parameters nor a binder
// inside `body` enclosing the use binds, in walk order, repeats kept; each
// points at the name in the tree.
void collect_free_uses(const std::vector<parser::ast::Param>& params,
                       const parser::ast::Expr& body, std::vector<const std::string*>& uses);

// Adds the names that a pattern binds (an or-pattern: its first alternative).
void pattern_names(const parser::ast::Pattern& pattern, NameSet& names);

// The same names as a list in pattern order, repeats kept.
std::vector<std::string> pattern_name_list(const parser::ast::Pattern& pattern);

}  // namespace types
