// A project whose importer passes function values of another arity to an
// imported higher-order function, calls it, and uses it as a value: run by
// `orvel run` under Python 3.12 and 3.11.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

TEST(ProjectArity, ImportedFunctionsAdaptWhatTheirImportersPass) {
  testing_support::ScratchDir scratch{"orvel_project_arity"};
  scratch.write("util.orvel", "let apply f x = f x\nlet twice f x = apply f (f x)\n");
  scratch.write("main.orvel",
                "import Util\nlet add a b = a + b\nprint (Util.apply add 1 2)\n"
                "let g = Util.apply\nprint (g add 3 4)\n"
                "print (Util.twice (fun n -> n * 3) 1)\n");
  for (const char* version : {"3.12", "3.11"}) {
    auto python = testing_support::python_for(version);
    ASSERT_TRUE(python) << testing_support::python_missing_message(version);
    const fs::path bin = scratch.path() / (std::string("bin") + version);
    fs::create_directories(bin);
    fs::create_symlink(*python, bin / "python");
    auto r = run_process({orvel_binary(), "run", (scratch.path() / "main.orvel").string()}, "",
                         {"PATH=" + bin.string()});
    EXPECT_EQ(r.status, 0) << version << ": " << r.err;
    EXPECT_EQ(r.out, "3\n7\n9\n") << version;
  }
}

}  // namespace
