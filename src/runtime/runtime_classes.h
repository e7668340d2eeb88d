#pragma once
// The runtime classes that stand for the built-in `Option`, `Result` and
// `Exception` values in generated Python: `Some`/`None_` (with the shared empty
// option `_None_`), `Ok`/`Error` and `_Exception`, built as class definitions.
// A single-file module gets the ones it uses at its top; a project gets all of
// them once, in the shared runtime module, which its modules import from.

#include <string_view>
#include <vector>

#include "python_emitter/py_stmt.h"

namespace runtime {

// The module name of the shared runtime module of a project (`_orvel_rt.py`).
inline constexpr std::string_view runtime_module_name = "_orvel_rt";

// `Ok` then `Error`, each with the field `_0`; ordered (Ok before Error) when
// `ordered` is set.
std::vector<python_emitter::PyStmt> result_prelude(bool ordered);

// `Some` (field `_0`) then `None_` (no field), ordered (None_ before Some) when
// `ordered` is set, followed by `_None_ = None_()` when `singleton` is set.
std::vector<python_emitter::PyStmt> option_prelude(bool ordered, bool singleton);

// `_Exception` with the fields `errorKind` and `errorMessage`; never ordered.
std::vector<python_emitter::PyStmt> exception_prelude();

// The body of the shared runtime module: every runtime class, the option and
// result classes ordered, and the shared `_None_`, whatever the modules use.
std::vector<python_emitter::PyStmt> runtime_module();

}  // namespace runtime
