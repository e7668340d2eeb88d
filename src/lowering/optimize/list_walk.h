#pragma once
// A self-tail-recursive walk over a list, `match xs: case [x, *rest]: f rest`,
// loops over an index instead of the list. Python's `*rest` copies the rest of
// the list, so a loop that rebinds the parameter to it copies on every round;
// where the rest is only matched again or passed on in a self tail call, the
// loop keeps the list it started from and moves an index along it. A rest that
// goes anywhere else is still made, as a slice, where its case begins.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_stmt.h"

namespace lowering::list_walk {

// `body` is the lowered body of `def name(params):` after its leading
// declarations, about to become the body of a `while True:` loop. When some
// parameter can be walked by index, returns what replaces it: the start of
// each index (`fresh_tmp` names them) and the loop, its self tail calls
// rebinding the parameters and the indexes. Otherwise nullopt, and `body` is
// left as it was.
std::optional<std::vector<python_emitter::PyStmt>> index_loop(
    std::string_view name, const std::vector<std::string>& params,
    std::vector<python_emitter::PyStmt>& body, const std::function<std::string()>& fresh_tmp);

}  // namespace lowering::list_walk
