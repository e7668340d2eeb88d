// `orvel run`: the program's arguments, its exit status, the interpreter
// lookup and the private staging directory, which never outlives the run and
// is never taken over when its name exists already.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

class RunCommand : public testing::Test {
 protected:
  void SetUp() override {
    auto python = testing_support::python_for("3.12");
    ASSERT_TRUE(python) << testing_support::python_missing_message("3.12");
    // `python` on the PATH is a shim that records nothing and runs 3.12.
    fs::create_directories(bin_);
    std::ofstream(bin_ / "python") << "#!/bin/sh\nexec '" << *python << "' \"$@\"\n";
    ::chmod((bin_ / "python").c_str(), 0755);
    fs::create_directories(tmp_);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    return scratch_.write(name, bytes);
  }

  // Runs orvel with the shim first on the PATH and a temporary directory of
  // the test's own.
  testing_support::ProcessResult orvel(std::vector<std::string> args,
                                       const std::string& path_dirs = "") {
    args.insert(args.begin(), orvel_binary());
    const std::string path =
        path_dirs.empty() ? bin_.string() + ":" + std::getenv("PATH") : path_dirs;
    return run_process(args, "", {"PATH=" + path, "TMPDIR=" + tmp_.string()});
  }

  bool tmp_is_empty() const { return fs::is_empty(tmp_); }

  testing_support::ScratchDir scratch_{"orvel_run_cmd"};
  const fs::path bin_ = scratch_.path() / "bin";
  const fs::path tmp_ = scratch_.path() / "tmp";
};

TEST_F(RunCommand, ArgumentErrors) {
  auto none = orvel({"run"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: `run` needs a file path\n");

  const std::string missing = (scratch_.path() / "gone.orvel").string();
  auto unreadable = orvel({"run", missing});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "error: cannot read " + missing + ": No such file or directory\n");

  const std::string broken = write("broken.orvel", "let a = )\n");
  auto bad = orvel({"run", broken});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("error: expected an expression, found `)`\n", 0), 0u) << bad.err;
  EXPECT_TRUE(tmp_is_empty());
}

// The remaining tests run the real lowering.
TEST_F(RunCommand, ProgramArgumentsAndExitStatus) {
  const std::string file = write("args.orvel",
                                 "extern import sys\n"
                                 "extern argv: unit -> List string = sys.argv.copy\n"
                                 "print (List.tail (argv ()))\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, "Some([])\n"},
      {{"--", "-x"}, "Some(['-x'])\n"},
      {{"a", "--", "b"}, "Some(['a', '--', 'b'])\n"},
      {{"--", "--"}, "Some(['--'])\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"run", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = orvel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, AFailingProgramExitsWithOneAndItsDirectoryIsGone) {
  const std::string file = write("exit3.orvel",
                                 "extern import sys\n"
                                 "extern quit: int ->{io} unit = sys.exit\n"
                                 "print \"bye\"\n"
                                 "quit 3\n");
  auto r = orvel({"run", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "bye\n");
  EXPECT_TRUE(tmp_is_empty());

  const std::string killed = write("killed.orvel",
                                   "extern import os\n"
                                   "extern pid: unit -> int = os.getpid\n"
                                   "extern kill: int -> int ->{io} unit = os.kill\n"
                                   "kill (pid ()) 9\n");
  auto k = orvel({"run", killed});
  EXPECT_EQ(k.status, 1) << k.err;
  EXPECT_EQ(k.err, "");  // no compile error: the program was killed
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, ProjectsRunTheirEntryModule) {
  write("main.orvel", "import Greet\nprint (Greet.hello \"you\")\n");
  write("greet.orvel", "let hello name = f\"hello {name}\"\n");
  auto r = orvel({"run", (scratch_.path() / "main.orvel").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello you\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, NoInterpreterOnThePath) {
  const std::string file = write("hello.orvel", "print \"hello\"\n");
  const fs::path empty = scratch_.path() / "empty";
  fs::create_directories(empty);
  auto r = orvel({"run", file}, empty.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no Python interpreter found on PATH (tried `python`, `python3`)\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, AnExistingStagingDirectoryIsNeitherUsedNorRemoved) {
  const std::string file = write("hello.orvel", "print \"hello\"\n");
  // `exec` keeps the shell's process id, which names the staging directory.
  auto r = run_process(
      {"sh", "-c", "mkdir \"$TMPDIR/orvel_run_$$\" && exec \"$0\" run \"$1\"", orvel_binary(),
       file},
      "", {"PATH=" + bin_.string() + ":" + std::getenv("PATH"), "TMPDIR=" + tmp_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: cannot create temp dir: File exists\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(tmp_is_empty());
}

TEST_F(RunCommand, TheTourExampleRuns) {
  auto r = orvel({"run", testing_support::source_dir() + "/examples/tour.orvel"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "7 is odd\n9.14159\n1.5\n10.438413361169102\nSome((1, 2))\n[0, 1, 4, 9, 16]\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, TheProjectExampleRuns) {
  auto r = orvel({"run", testing_support::source_dir() + "/examples/geometry/main.orvel"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "['Circle(1.0) has area 3.14159', 'Rect(2.0, 3.0) has area 6.0']\n"
            "Some(Rect(2.0, 3.0))\n");
}

}  // namespace
