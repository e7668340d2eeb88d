// Function values whose Python shape the call does not see: built-in
// functions, constructors and library members chosen at run time, `let mut`
// function variables given a function of another arity, externs with thunk
// parameters used as values, and pipes whose two sides have effects. Each
// program runs by `orvel run` and by `orvel compile` and then the
// interpreter, under Python 3.12 and 3.11, and prints exactly what its
// source says.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

struct Program {
  std::string name;
  std::string source;
  std::string output;
};

void expect_runs(const std::string& suite, const std::vector<Program>& programs) {
  testing_support::ScratchDir scratch{"orvel_fnvalues_" + suite};
  for (const char* version : {"3.12", "3.11"}) {
    auto python = testing_support::python_for(version);
    ASSERT_TRUE(python) << testing_support::python_missing_message(version);
    // `run` starts the first `python` on the PATH: this version's.
    const fs::path bin = scratch.path() / (std::string("bin") + version);
    fs::create_directories(bin);
    fs::create_symlink(*python, bin / "python");
    const std::vector<std::string> env{"PATH=" + bin.string()};
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const Program& p = programs[i];
      const std::string stem = "p" + std::to_string(i);
      const std::string file = scratch.write(stem + ".orvel", p.source);
      auto run = run_process({orvel_binary(), "run", file}, "", env);
      EXPECT_EQ(run.status, 0) << p.name << " (run, " << version << "): " << run.err;
      EXPECT_EQ(run.out, p.output) << p.name << " (run, " << version << ")";

      const std::string py = (scratch.path() / (stem + "_" + version + ".py")).string();
      auto compiled =
          run_process({orvel_binary(), "compile", file, "--target", version, "-o", py});
      ASSERT_EQ(compiled.status, 0) << p.name << ": " << compiled.err;
      auto ran = run_process({*python, py});
      EXPECT_EQ(ran.status, 0) << p.name << " (compile, " << version << "): " << ran.err;
      EXPECT_EQ(ran.out, p.output) << p.name << " (compile, " << version << ")";
    }
  }
}

}  // namespace
