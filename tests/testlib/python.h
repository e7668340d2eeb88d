#pragma once
// Locates the Python interpreters that generated code is checked against (3.12
// and 3.11) and runs them on generated text: a compile check and a plain run.
// A missing interpreter is an error with a clear message, never a silent skip.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "testlib/process.h"

namespace testing_support {

// The path of an interpreter of `version` ("3.12", "3.11"), or nothing. Looked up,
// in this order, under the pyenv root ($PYENV_ROOT, else ~/.pyenv) as
// versions/<version>.<patch>/bin/python3 (highest patch first), then as
// python<version> on PATH, then as python3 on PATH; every candidate is asked for
// its version and used only when it matches. The answer is cached per version.
std::optional<std::string> python_for(std::string_view version);

// The versions that the same generated program is run under: 3.12 and 3.11,
// or 3.12 alone in the sanitizer build. There the compiler's own memory is what
// is checked, and a second interpreter only runs the same text again; how each
// version runs it is the plain build's check.
const std::vector<const char*>& python_versions();

// The failure message for a missing interpreter of `version`.
std::string python_missing_message(std::string_view version);

// Succeeds when every text compiles with `python -m py_compile` under `version`;
// fails with the interpreter's messages and the failing texts (numbered lines),
// or with python_missing_message when there is no such interpreter.
::testing::AssertionResult py_compiles(std::string_view version,
                                       const std::vector<std::string>& sources);
::testing::AssertionResult py_compiles(std::string_view version, const std::string& source);

// Runs the program text as a script file under `version` with the given standard
// input and arguments; an error text when there is no such interpreter or the
// script cannot be written.
support::Result<ProcessResult, std::string> run_python(std::string_view version,
                                                       const std::string& source,
                                                       const std::string& input = "",
                                                       const std::vector<std::string>& args = {});

}  // namespace testing_support
