// Projects whose imports chain far deeper than Python nests imports, run the
// two ways a user runs a project (`orvel run`, and `orvel compile` then the
// interpreter) under Python 3.12, 3.11 and 3.13. The entry loads the modules
// from the bottom up, so that no import nests another more than one level
// deep; loaded from the top, the chain stops Python 3.12 with a
// RecursionError inside its import machinery.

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

constexpr int kChain = 300;
constexpr int kDiamonds = 800;

// One project, one line of output per shape of import graph:
// - a chain of modules C0 … C299, each importing the one before;
// - diamonds stacked 800 levels deep: A{k} and B{k} both import A{k-1} and
//   B{k-1}, so every level is reached twice, and the path count doubles.
// Every import is used, so that each is an import of the compiled Python too.
void write_project(const testing_support::ScratchDir& scratch, const fs::path& dir) {
  const auto write = [&](const std::string& file, const std::string& text) {
    scratch.write((dir / file).string(), text);
  };
  write("c0.orvel", "let depth = 1\n");
  for (int k = 1; k < kChain; ++k) {
    const std::string below = "C" + std::to_string(k - 1);
    write("c" + std::to_string(k) + ".orvel",
          "import " + below + "\n\nlet depth = " + below + ".depth + 1\n");
  }
  write("a0.orvel", "let depth = 1\nlet paths = 1\n");
  write("b0.orvel", "let depth = 1\nlet paths = 1\n");
  for (int k = 1; k < kDiamonds; ++k) {
    const std::string level = std::to_string(k), below = std::to_string(k - 1);
    for (const char side : {'a', 'b'}) {
      const std::string self = (side == 'a' ? "A" : "B") + below;
      write(side + level + ".orvel", "import A" + below + "\nimport B" + below +
                                         "\n\nlet depth = " + self + ".depth + 1\nlet paths = (A" +
                                         below + ".paths + B" + below + ".paths) % 1000\n");
    }
  }
  const std::string top_chain = "C" + std::to_string(kChain - 1);
  const std::string top_a = "A" + std::to_string(kDiamonds - 1);
  const std::string top_b = "B" + std::to_string(kDiamonds - 1);
  write("main.orvel", "import " + top_chain + "\nimport " + top_a + "\nimport " + top_b +
                          "\n\nprint (\"chain\", " + top_chain + ".depth)\nprint (\"diamonds\", " +
                          top_a + ".depth, " + top_b + ".depth, " + top_a + ".paths)\n");
}

// 2^799 mod 1000: the paths from the top of the diamonds to one of the bottom
// modules, counted by the program modulo 1000.
std::string paths_mod_1000() {
  int paths = 1;
  for (int k = 1; k < kDiamonds; ++k) paths = paths * 2 % 1000;
  return std::to_string(paths);
}

class ImportChainsRun : public ::testing::TestWithParam<const char*> {};

TEST_P(ImportChainsRun, LongChainsAndDeepDiamondsRunBothWays) {
  const std::string version = GetParam();
  auto python = testing_support::python_for(version);
  // The README requires 3.12 and 3.11 only; 3.13 runs where it is found.
  if (!python && version == "3.13")
    GTEST_SKIP() << testing_support::python_missing_message(version);
  ASSERT_TRUE(python) << testing_support::python_missing_message(version);

  testing_support::ScratchDir scratch{"orvel_import_chains"};
  const fs::path dir = scratch.path() / "project";
  fs::create_directories(dir);
  write_project(scratch, dir);
  const std::string entry = (dir / "main.orvel").string();
  const std::string expected = "('chain', " + std::to_string(kChain) + ")\n('diamonds', " +
                               std::to_string(kDiamonds) + ", " + std::to_string(kDiamonds) +
                               ", " + paths_mod_1000() + ")\n";

  const std::vector<std::string> env{
      "PATH=" + testing_support::python_only_bin(scratch.path(), *python, version).string()};
  auto run = run_process({orvel_binary(), "run", entry}, "", env);
  EXPECT_EQ(run.status, 0) << "run, " << version << ": " << run.err;
  EXPECT_EQ(run.out, expected) << "run, " << version;

  const fs::path out = scratch.path() / "out";
  const std::string target = version == "3.11" ? "3.11" : "3.12";
  auto compiled =
      run_process({orvel_binary(), "compile", entry, "--target", target, "-o", out.string()});
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  auto ran = run_process({*python, (out / "main.py").string()});
  EXPECT_EQ(ran.status, 0) << "compile, " << version << ": " << ran.err;
  EXPECT_EQ(ran.out, expected) << "compile, " << version;
}

INSTANTIATE_TEST_SUITE_P(Pythons, ImportChainsRun, ::testing::Values("3.12", "3.11", "3.13"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = std::string("Python") + info.param;
                           name.erase(name.find('.'), 1);
                           return name;
                         });

}  // namespace
