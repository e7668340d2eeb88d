// The commands that compile a project (`compile`, `run`, `bundle`) report its
// problems alike: an unfilled hole in a module stops them with a diagnostic
// in that module's file, and every diagnostic of a project follows a header
// naming the module's file. A capitalised entry file runs as a lower-case
// one does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/runs_both_ways.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

// Holds one scratch directory that serves both as the project folder and as the home of `bin_`,
// the directory used as the child's entire PATH. A test calls `write` to lay down a project and
// then `expect_all` to compare the three commands on it.
class ProjectFailures : public testing::Test {
 protected:
  // The fatal assertion guards the dereference below it, and a fatal failure here also keeps the
  // test body from running.
  void SetUp() override {
    auto python = testing_support::python_for("3.12");
    ASSERT_TRUE(python) << testing_support::python_missing_message("3.12");
    bin_ = testing_support::python_only_bin(scratch_.path(), *python, "3.12");
  }

  // Replaces the whole project, so that no module of an earlier step in the same test can be
  // imported by a later one. `bin_` is spared because the commands still need its interpreter.
  void write(const std::map<std::string, std::string>& files) {
    for (const auto& entry : fs::directory_iterator(scratch_.path()))
      if (entry.path() != bin_) fs::remove_all(entry.path());
    for (const auto& [name, text] : files) scratch_.write(name, text);
  }

  // compile, run and bundle of `entry`, each with the same standard error
  // and status; the bundle writes nothing.
  void expect_all(const std::string& entry, int status, const std::string& err,
                  const std::string& what) {
    const std::string path = (scratch_.path() / entry).string();
    const fs::path site = scratch_.path() / "site";
    const std::vector<std::vector<std::string>> commands = {
        {"compile", path}, {"run", path}, {"bundle", path, "-o", site.string()}};
    // Each command is copied, since the binary's path is inserted in front of it and the list is
    // const. After that insertion `args[1]` is the subcommand, which labels the failures.
    for (std::vector<std::string> args : commands) {
      args.insert(args.begin(), orvel_binary());
      auto r = run_process(args, "", {"PATH=" + bin_.string()});
      EXPECT_EQ(r.status, status) << what << ": " << args[1];
      EXPECT_EQ(r.err, err) << what << ": " << args[1];
      // Checked after each of the three commands, so `site` must be absent before the first one
      // too.
      EXPECT_FALSE(fs::exists(site)) << what;
    }
  }

  testing_support::ScratchDir scratch_{"orvel_project_failures"};
  fs::path bin_;
};

TEST_F(ProjectFailures, EachDiagnosticIsLocatedInItsModulesFile) {
  write({{"main.orvel", "import A\nprint (A.f 1)\n"}, {"a.orvel", "let f x = ?todo + x\n"}});
  expect_all("main.orvel", 1,
             "-- module `A` (a.orvel) --\n"
             "error: cannot compile: unfilled hole `?todo` has type `int<'a>` \u2014 try: x \u2014 "
             "or: f ?, List.sum ?, Seq.sum ?, "
       "String.len ? (fill it in)\n"
             " --> 1:11\n  |\n1 | let f x = ?todo + x\n  |           ^^^^^\n"
             "\n1 error\n",
             "a hole");

  // The source ends after its newline, so the error is placed at 2:1, on an empty second line.
  write({{"main.orvel", "import A\nprint (A.f 1)\n"}, {"a.orvel", "let f x =\n"}});
  expect_all("main.orvel", 1,
             "-- module `A` (a.orvel) --\n"
             "error: expected an expression, found end of input\n"
             " --> 2:1\n  |\n2 | \n  | ^\n",
             "a syntax error");

  write({{"main.orvel", "import A\nprint (A.f 1)\n"}, {"a.orvel", "let f x = x + \"s\"\n"}});
  auto check = run_process({orvel_binary(), "check", (scratch_.path() / "main.orvel").string()});
  ASSERT_EQ(check.status, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // type error's wording is left open: whatever `check` printed becomes the exact text expected of
  // the other commands.
  EXPECT_EQ(check.err.rfind("-- module `A` (a.orvel) --\nerror: ", 0), 0u) << check.err;
  expect_all("main.orvel", 1, check.err, "a type error");
}

TEST_F(ProjectFailures, ACapitalisedEntryRunsLikeALowerCaseOne) {
  write({{"Main.orvel", "import Greet\nprint (Greet.hello \"you\")\n"},
         {"greet.orvel", "let hello name = f\"hello {name}\"\n"}});
  auto r = run_process({orvel_binary(), "run", (scratch_.path() / "Main.orvel").string()}, "",
                       {"PATH=" + bin_.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello you\n");
  auto c = run_process({orvel_binary(), "compile", (scratch_.path() / "Main.orvel").string()});
  EXPECT_EQ(c.status, 0) << c.err;
  // Without `-o` the project goes to standard output, where the header must give the entry's
  // module in lower case although its source is `Main.orvel`.
  EXPECT_NE(c.out.find("# ==== main.py ====\n"), std::string::npos) << c.out;
}

}  // namespace
