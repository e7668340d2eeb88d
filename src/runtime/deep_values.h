#pragma once
// What lets a program run as deep as its data: the start-up line of a program
// that Python runs as its main module (a high recursion limit, the body on a
// thread with a large stack), and the structural operations of the classes of
// recursive types (equality, ordering, hashing, printing), which walk a value
// with a stack of their own instead of recursing once per level on the C stack.

#include <vector>

#include "python_emitter/py_stmt.h"

namespace runtime::deep_values {

// The one line that starts a program: run as `__main__` outside the browser, it
// raises the recursion limit, lifts the limit on an int's digits in text, runs
// the module's code again on a thread with a large stack, and ends the process
// with that run's outcome.
python_emitter::PyStmt startup_line();

// The line that starts a session of the REPL or the kernel, whose code runs in
// a process of its own making: the recursion and digit limits of a program.
python_emitter::PyStmt session_line();

// The functions that the classes of recursive types take as their `__eq__`,
// `__hash__`, `__repr__` and ordering methods.
std::vector<python_emitter::PyStmt> prelude();

}  // namespace runtime::deep_values
