#pragma once
// Running a generated program under Python 3.12 and 3.11 (3.12 alone in the
// sanitizer build): the common standard output, or a text that says which run
// failed or how the two differ.

#include <string>

#include "testlib/python.h"

namespace lowering_tests {

inline std::string run_both(const std::string& python) {
  std::string first;
  for (const char* version : testing_support::python_versions()) {
    auto run = testing_support::run_python(version, python);
    if (!run) return "cannot run: " + run.error();
    if (run->status != 0) return std::string(version) + " failed: " + run->err;
    if (std::string(version) == "3.12") {
      first = run->out;
    } else if (run->out != first) {
      return "3.12 and 3.11 differ:\n" + first + "----\n" + run->out;
    }
  }
  return first;
}

}  // namespace lowering_tests
