// The include-layer check of tools/check-layers, run on small source trees:
// every form an include can take is resolved to the folder it names.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/scratch_dir.h"

namespace {

using testing_support::run_process;
using testing_support::ScratchDir;

// A tree whose README lists `low` before `high`; `src/low/a.h` holds the
// include under test.
testing_support::ProcessResult check_tree(const ScratchDir& dir, const std::string& include) {
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "src" / "low");
  fs::create_directories(dir.path() / "src" / "high");
  dir.write("README.md", "# t\n\n## Layout\n\n1. `low`: below\n2. `high`: above\n");
  dir.write("src/high/b.h", "#pragma once\n");
  dir.write("src/low/c.h", "#pragma once\n");
  dir.write("src/low/a.h", "#pragma once\n" + include + "\n");
  return run_process({"python3", testing_support::source_dir() + "/tools/check-layers",
                      dir.path().string()});
}

TEST(CheckLayers, EveryIncludeFormIsResolvedToItsFolder) {
  struct Case {
    const char* include;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"#include \"high/b.h\"", true},
      {"#include \"../high/b.h\"", true},
      {"#include <high/b.h>", true},
      {"#include \"../low/../high/b.h\"", true},
      {"#include \"c.h\"", false},
      {"#include \"low/c.h\"", false},
      {"#include <low/c.h>", false},
      {"#include <vector>", false},
  };
  for (const Case& c : cases) {
    ScratchDir dir("check_layers");
    auto result = check_tree(dir, c.include);
    EXPECT_EQ(result.status, c.refused ? 1 : 0) << c.include << "\n" << result.out;
    if (c.refused) {
      EXPECT_NE(result.out.find("src/low/a.h:2: includes"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("`low` may not include `high`"), std::string::npos) << result.out;
    }
  }
}

}  // namespace
