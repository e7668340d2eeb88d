// The inputs the mutation fuzzer (tools/fuzz.py) once found failing, kept
// under tests/programs/fuzz: each one `parse`, `check` and `compile` answer
// with status 0 or 1, canonical text parses back to itself, a program that
// checks compiles to Python that 3.12 accepts, and one that `check` refuses as
// nested too deeply for Python `compile` refuses alike, writing nothing.

#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<fs::path> fixtures() {
  const fs::path dir = fs::path(testing_support::source_dir()) / "tests" / "programs" / "fuzz";
  std::vector<fs::path> out;
  if (fs::exists(dir))
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".orvel") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FuzzFixtures, EveryCommandAnswersCleanly) {
  testing_support::ScratchDir scratch{"orvel_fuzz_fixtures"};
  const std::vector<fs::path> files = fixtures();
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto parsed = run_process({orvel_binary(), "parse", file.string()});
    ASSERT_TRUE(parsed.status == 0 || parsed.status == 1) << parsed.status << parsed.err;
    if (parsed.status == 0) {
      const std::string canon = scratch.write("canon.orvel", parsed.out);
      auto again = run_process({orvel_binary(), "parse", canon});
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.out, parsed.out);
    }
    auto checked = run_process({orvel_binary(), "check", file.string()});
    ASSERT_TRUE(checked.status == 0 || checked.status == 1) << checked.status << checked.err;
    const fs::path out = scratch.path() / "out.py";
    fs::remove(out);
    auto compiled = run_process({orvel_binary(), "compile", file.string(), "-o", out.string()});
    ASSERT_TRUE(compiled.status == 0 || compiled.status == 1) << compiled.status << compiled.err;
    if (checked.status == 0) {
      ASSERT_EQ(compiled.status, 0) << compiled.err;
      EXPECT_TRUE(testing_support::py_compiles("3.12", testing_support::read_file(out)));
    } else if (checked.err.find("nested too deeply for Python") != std::string::npos) {
      // `check` refuses it with the error `compile` gives, at the same place.
      EXPECT_EQ(compiled.status, 1);
      EXPECT_EQ(testing_support::first_lines(compiled.err), testing_support::first_lines(checked.err));
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

}  // namespace
