// The target chosen from what an interpreter's `--version` printed.

#include "lib/python_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The result holds a flag that is true for 3.11 and false for anything newer. Version 4.0.0 has a
// minor number below 11 but is still accepted, so the major number has to be compared first. The
// patch number may be absent.
TEST(PythonTarget, FromTheVersionText) {
  struct Case {
    std::string printed;
    bool ok;
    bool py311;
  };
  const std::vector<Case> cases = {
      {"Python 3.12.1\n", true, false},
      {"Python 3.13.0rc1\n", true, false},
      {"Python 4.0.0\n", true, false},
      {"Python 3.11.7\n", true, true},
      {"Python 3.11\n", true, true},
      // A warning before the version line does not hide it.
      {"Could not find platform libraries\nPython 3.12.1\n", true, false},
  };
  for (const Case& c : cases) {
    auto target = orvel::python_target(c.printed);
    ASSERT_TRUE(target) << c.printed << target.error();
    EXPECT_EQ(target.value(), c.py311) << c.printed;
  }
}

// Versions are compared as numbers: 3.1 is refused although its text begins like 3.11. The message
// quotes what was printed with the surrounding whitespace removed, and blank output becomes "no
// version".
TEST(PythonTarget, OlderOrUnreadableVersionsAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Python 3.10.14\n", "Python 3.10.14"},
      {"Python 2.7.18\n", "Python 2.7.18"},
      {"Python 3.1\n", "Python 3.1"},
      {"Python 3\n", "Python 3"},
      {"Python three\n", "Python three"},
      {"  something else  \n", "something else"},
      {"", "no version"},
      {"\n\n", "no version"},
  };
  for (const auto& [printed, found] : cases) {
    auto target = orvel::python_target(printed);
    ASSERT_FALSE(target) << printed;
    EXPECT_EQ(target.error(),
              "Python 3.11 or newer is needed to run Orvel programs (found " + found + ")");
  }
}

}  // namespace
