#pragma once
// The interpreter a test's worker runs on: Python 3.12. A missing one fails
// the calling test, and plain python3 stands in so the test still runs.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testlib/python.h"

namespace repl_testing {

inline std::string python312() {
  std::optional<std::string> python = testing_support::python_for("3.12");
  if (!python) ADD_FAILURE() << testing_support::python_missing_message("3.12");
  return python.value_or("python3");
}

}  // namespace repl_testing
