#pragma once
// A walk over a list, `match xs: case [x, *rest]: ... f rest`, moves an index
// along the list instead of taking its rest. Python's `*rest` copies the rest
// of the list, so a walk that passes the rest on copies on every step: the
// whole walk costs the square of the list's length. Where the rest is only
// matched again or passed on to the function's own calls (in the place of a
// parameter that is itself only matched or passed on), the walk keeps the
// list it started from and passes an index along it: a self tail call
// rebinds the list and the index in a loop, another self call passes both
// to a function of its own that takes the indexes after the parameters. A
// rest that goes anywhere else is still made, as a slice, where its case
// begins.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_stmt.h"

namespace lowering::list_walk {

// Fresh temporary and function names, taken only when the walk applies.
struct Fresh {
  std::function<std::string()> tmp;
  std::function<std::string()> fn;
};

// `body` is the lowered body of `def name(params):` after its leading
// `declarations` (`nonlocal`, `global`). With `loop`, it is about to become
// the body of a `while True:` loop that its self tail calls continue;
// without, it has no self tail call. When some parameter can be walked by
// index, returns what replaces the body: the start of each index and the
// loop, or, when a self call outside tail position passes on a walked list,
// the definition of the walk's own function (declaring what the function
// declares) and the return of its call at the front of the lists.
// Otherwise nullopt, and `body` is left as it was.
std::optional<std::vector<python_emitter::PyStmt>> index_walk(
    std::string_view name, const std::vector<std::string>& params,
    std::span<const python_emitter::PyStmt> declarations,
    std::vector<python_emitter::PyStmt>& body, bool loop, const Fresh& fresh);

}  // namespace lowering::list_walk
