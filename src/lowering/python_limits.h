#pragma once
// CPython refuses some shapes of source that ordinary programs lower to: more
// than 200 nested brackets, expressions or `elif` ladders deep enough to
// exhaust the recursion limit of its compiler (about 3,000 levels), more
// than 99 levels of indentation, and more than 20 loops, `try` and `with`
// blocks nested in one function. `fit_python_limits` rewrites the statements of
// one item into equivalent statements within those limits, without recursion:
// deep expressions are split through temporaries (the parts evaluated before a
// split part are hoisted first, so the order of evaluation stays), deep
// conditional expressions and `and`/`or` chains become statements, deep lambdas
// become local functions and long ladders become a flat sequence of `if`s
// guarded by a flag. Statements within the limits are left exactly as they are.
// Blocks nested too deeply, in indentation or in one function, are reported,
// not rewritten: only the program can say which of its parts may become a
// function of its own.
// So is a list pattern that binds its rest after more than 255 elements.

#include <functional>
#include <span>
#include <string>

#include "lowering/lower_result.h"
#include "parser/ast/ast.h"
#include "types/outcome.h"

namespace lowering {

enum class LimitFault {
  None,
  // A block would stand at more than 99 levels of indentation.
  Blocks,
  // A loop, `try` or `with` block would stand inside more than 20 others of
  // its function.
  NestedBlocks,
  // An expression or pattern stays too deep where no statement can run first
  // (a guard, a pattern, a lambda inside a lambda).
  Expression,
  // A list pattern binds its rest after more elements than CPython unpacks
  // (255).
  StarPattern,
};

// The most loops, `try` and `with` blocks that CPython nests in one function
// (or in a module's own code); the handler of a `try` counts as two.
inline constexpr unsigned kMaxNestedBlocks = 20;

// How many of those blocks `stmts` nest, the bodies of nested functions aside.
unsigned nested_blocks(std::span<const python_emitter::PyStmt> stmts);

// At least as many blocks as the lowering of `expr` nests, by the count of
// `may_exceed_python_limits` (a fold with a named folder counts its loop
// alone); stops counting past `kMaxNestedBlocks`.
unsigned blocks_within(const parser::ast::Expr& expr);

// `fresh` returns a new temporary name on every call.
LimitFault fit_python_limits(Stmts& stmts, const std::function<std::string()>& fresh);

// Whether some item of the module nests deeply enough that its lowering might
// not fit those limits. When false, none can fail them, and a check need not
// lower the module to know that `fit_python_limits` will not refuse it.
bool may_exceed_python_limits(const parser::ast::Module& module);

// Whether some function of the module holds a local function that holds
// another: the float versions of such nests are copied inside one another,
// and `check` settles (and, for a project, lowers) them to count them.
bool nests_local_functions(const parser::ast::Module& module);

// Marks the versioned local functions of the module that the lowering may
// define once beside the function around them (`hoisted_in`), before the
// module's versions are settled.
void mark_hoistable(const parser::ast::Module& module, types::NumberVersions& versions);

}  // namespace lowering
