// `orvel check` on single files: its argument errors, the layout of its
// report (blank lines between diagnostics, the counts) and its exit status.
// The reports of whole programs are golden files under tests/programs/check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testlib/process.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

// Runs the built binary as a child process on small sources and compares its exit status and both
// output streams. Each test gets a new fixture, and with it a new scratch directory object, and
// the report is expected on standard error even when the check succeeds.
class CheckCommand : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    return scratch_.write(name, bytes);
  }

  testing_support::ScratchDir scratch_{"orvel_check_cmd"};
  // Members are initialised in declaration order, so this reference must stay below `scratch_`,
  // whose path it binds to.
  const fs::path& dir_ = scratch_.path();
};

TEST_F(CheckCommand, ArgumentAndFileErrors) {
  auto none = run_process({orvel_binary(), "check"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: `check` needs a file path\n");
  EXPECT_EQ(none.out, "");

  const std::string missing = (dir_ / "missing.orvel").string();
  auto unreadable = run_process({orvel_binary(), "check", missing});
  EXPECT_EQ(unreadable.status, 1);
  // With position 0, rfind can match only at the start, so this tests a prefix and leaves the
  // reason after the colon open.
  EXPECT_EQ(unreadable.err.rfind("error: cannot read " + missing + ": ", 0), 0u) << unreadable.err;

  // The byte 0xff occurs in no valid UTF-8 text.
  auto invalid = run_process({orvel_binary(), "check", write("bad.orvel", "let s = \"\xff\"\n")});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err.rfind("error: cannot read ", 0), 0u) << invalid.err;
}

TEST_F(CheckCommand, CleanFileAndExtraArguments) {
  auto r = run_process({orvel_binary(), "check", write("ok.orvel", "let x = 1\n"), "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "ok: no type errors\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(CheckCommand, CountsAndBlankLines) {
  auto two = run_process({orvel_binary(), "check", write("two.orvel", "let a = x\nlet b = y\n")});
  EXPECT_EQ(two.status, 1);
  // Eight characters precede the name in `let a = x`, hence column 9. A blank line follows each
  // error, the last one included.
  EXPECT_EQ(two.err,
            "error: unbound name `x`\n --> 1:9\n  |\n1 | let a = x\n  |         ^\n\n"
            "error: unbound name `y`\n --> 2:9\n  |\n2 | let b = y\n  |         ^\n\n"
            "2 errors\n");

  auto hole = run_process({orvel_binary(), "check", write("hole.orvel", "let h = ?\n")});
  EXPECT_EQ(hole.status, 1);
  // An unfilled hole alone is enough for status 1, and no blank line precedes its count.
  EXPECT_EQ(hole.err,
            "note: hole `?` has type `'a`\n --> 1:9\n  |\n1 | let h = ?\n  |         ^\n"
            "1 unfilled hole\n");
}

}  // namespace
