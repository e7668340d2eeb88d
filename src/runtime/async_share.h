#pragma once
// Async values that can be awaited more than once. A coroutine runs once and
// cannot be awaited again, while an `Async` value bound to a name may be
// awaited any number of times and always gives the result (or raises the
// exception) of its one run. Such a value is wrapped in `_ov_AsyncShared`:
// its first await starts the coroutine as a task and every await, the first
// included, waits for that task; an awaiter that gives up (a lost race, a
// timeout) does not cancel the run that others may still await. The wrapper keeps the coroutine protocol
// (`send`, `throw`, `close`), so asyncio and Python code handed the value
// (`asyncio.run`, task groups, `wait`) still take it as a coroutine; each task
// that runs it directly gets its own wait.

#include <vector>

#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"

namespace runtime::async_share {

// The runtime function that shares a value.
inline constexpr const char* kShare = "_ov_async_share";

// The definitions behind `_ov_async_share`: the class factory, the class and
// the function, which wraps a coroutine once and gives anything else back
// unchanged. The module imports `asyncio` for them.
std::vector<python_emitter::PyStmt> prelude();

// `_ov_async_share(value)`.
python_emitter::PyExpr share(python_emitter::PyExpr value);

}  // namespace runtime::async_share
