// Recursion past what the machine holds, run the two ways a user runs a
// program (`orvel run`, and `orvel compile` then the interpreter) under
// Python 3.12 and 3.11: each ends in Python's `RecursionError` with exit
// status 1 and a traceback that starts at the program's own frame, after
// printing what came before, never in a crash or a hang.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/runs_both_ways.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

struct ExhaustedCase {
  const char* name;
  const char* source;
  const char* out;
  const char* last_err_line;
  bool whole;
};

// `whole` marks a traceback short enough to show every frame (Python shows the
// last 1,000 only).
const std::vector<ExhaustedCase> kExhausted = {
    {"non-tail self recursion 10^8 deep",
     "let down n = if n == 0 then 0 else 1 + down (n - 1)\nprint \"before\"\nprint (down 100000000)\n",
     "before\n", "RecursionError: maximum recursion depth exceeded", false},
    {"a failure a few levels deep",
     "let down n = if n == 0 then 1 / n else 1 + down (n - 1)\nprint \"before\"\nprint (down 3)\n",
     "before\n", "ZeroDivisionError: division by zero", true},
};

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const std::size_t at = t.rfind('\n');
  return at == std::string::npos ? t : t.substr(at + 1);
}

TEST(RecursionLimitsRun, RunningOutIsARecursionErrorWithStatusOne) {
  testing_support::ScratchDir scratch{"orvel_recursion_limits"};
  for (const char* version : {"3.12", "3.11"}) {
    auto python = testing_support::python_for(version);
    ASSERT_TRUE(python) << testing_support::python_missing_message(version);
    const std::vector<std::string> env{
        "PATH=" + testing_support::python_only_bin(scratch.path(), *python, version).string()};
    for (std::size_t i = 0; i < kExhausted.size(); ++i) {
      const ExhaustedCase& c = kExhausted[i];
      const fs::path dir = scratch.path() / ("p" + std::to_string(i) + "_" + version);
      fs::create_directories(dir);
      const std::string entry = (dir / "main.orvel").string();
      scratch.write(entry, c.source);
      const fs::path compiled = dir / "main.py";
      auto compile =
          run_process({orvel_binary(), "compile", entry, "--target", version, "-o", compiled.string()});
      ASSERT_EQ(compile.status, 0) << c.name << ": " << compile.err;
      for (const auto& [way, run] :
           {std::pair{"run", run_process({orvel_binary(), "run", entry}, "", env)},
            std::pair{"compile", run_process({*python, compiled.string()})}}) {
        const std::string where = std::string(c.name) + " (" + way + ", " + version + ")";
        EXPECT_EQ(run.status, 1) << where << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << where;
        EXPECT_EQ(last_line(run.err), c.last_err_line) << where;
        if (!c.whole) continue;
        // The traceback starts at the program's own frame, not at those of
        // the thread that runs it.
        EXPECT_EQ(run.err.find("threading.py"), std::string::npos) << where << ": " << run.err;
        EXPECT_NE(run.err.find("in <module>"), std::string::npos) << where << ": " << run.err;
      }
    }
  }
}

}  // namespace
