#pragma once
// The asyncio family of runtime functions: the Python forms of `Async.catch`,
// `Async.parallel`, `Async.race`, `Async.timeout`, `Async.toThread`,
// `Task.scope` and `Task.start`. The module layout hands over the ordered set
// of asyncio names a module used and the module's singleton flag (set when the
// module has the shared empty option `_None_`) and gets one definition per
// name, in the set's order. The module imports `asyncio` for all of them.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"

namespace runtime::async_prelude {

// The family's 7 names, in byte order.
std::vector<std::string_view> names();

// Whether `name` is one of the family's names.
bool is_name(std::string_view name);

// The definition of one asyncio function; only `_ov_async_timeout` depends on
// `singleton`. A name outside the family is a compiler bug and aborts.
python_emitter::PyStmt build(std::string_view name, bool singleton);

// The definitions of `names`, one per name in the set's order; this is the
// family's entry point for the module layout.
std::vector<python_emitter::PyStmt> generate(const std::set<std::string>& names, bool singleton);

// `value.attribute`.
python_emitter::PyExpr attr(python_emitter::PyExpr value, std::string_view attribute);

}  // namespace runtime::async_prelude
