// The command line as a whole: options are read wherever they stand before
// `--`, an option a command does not take is refused by name, and output
// that cannot be written makes the command fail instead of reporting
// success; `-o` never leaves a truncated file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::read_file;
using testing_support::run_process;

class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    write("x.orvel", "let double n = n * 2\nprint (double 21)\n");
    write("main.orvel", "import Util\nprint (Util.twice 4)\n");
    write("util.orvel", "let twice n = n * 2\n");
    auto python = testing_support::python_for("3.12");
    ASSERT_TRUE(python) << testing_support::python_missing_message("3.12");
    fs::create_directories(bin_);
    // With SIGIGN_TO set, the interpreter's start records the signals it
    // was given ignored, as the kernel shows them.
    std::ofstream(bin_ / "python") << "#!/bin/sh\n[ -z \"$SIGIGN_TO\" ] || grep '^SigIgn:' "
                                      "/proc/$$/status > \"$SIGIGN_TO\"\nexec '"
                                   << *python << "' \"$@\"\n";
    ::chmod((bin_ / "python").c_str(), 0755);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    return scratch_.write(name, bytes);
  }
  fs::path path(const std::string& name) const { return scratch_.path() / name; }

  // Runs the shell command in the scratch directory, with `$ORVEL` set.
  testing_support::ProcessResult shell(const std::string& command) {
    return run_process({"sh", "-c", "cd \"$0\" && " + command, scratch_.path().string()}, "",
                       {"ORVEL=" + orvel_binary(),
                        "PATH=" + bin_.string() + ":" + std::getenv("PATH")});
  }

  testing_support::ScratchDir scratch_{"orvel_options_and_writes"};
  const fs::path bin_ = scratch_.path() / "bin";
};

TEST_F(CommandLine, OptionsAreReadWhereverTheyStandAndUnknownOnesAreRefused) {
  const std::string python = "def double(n):";
  struct Case {
    std::string args;   // after "$ORVEL"
    int status;
    std::string err;    // exact standard error
    std::string out;    // a text standard output contains; empty: none at all
    std::string wrote;  // the file the command must have written, if any
  };
  const std::vector<Case> cases = {
      // The shorthand is `compile`, options included.
      {"x.orvel -o out.py", 0, "wrote out.py\n", "", "out.py"},
      {"-o out.py x.orvel", 0, "wrote out.py\n", "", "out.py"},
      {"x.orvel --target 3.11 -o out.py", 0, "wrote out.py\n", "", "out.py"},
      {"compile x.orvel -o out.py --target 3.11", 0, "wrote out.py\n", "", "out.py"},
      {"compile -- -o", 1, "error: cannot read -o: No such file or directory\n", "", ""},
      {"compile x.orvel --page p.html", 1, "error: `--page` is not an option of `compile`\n",
       "", ""},
      {"x.orvel -x", 1, "error: `-x` is not an option of `compile`\n", "", ""},
      {"--page x.orvel", 1, "error: `--page` is not an option of `compile`\n", "", ""},
      // After the file, every argument is the program's.
      {"run x.orvel --page p.html", 0, "", "42\n", ""},
      {"run --target 3.11 x.orvel", 1, "error: `--target` is not an option of `run`\n", "", ""},
      {"run x.orvel a -o b", 0, "", "42\n", ""},
      {"run x.orvel -- -o b", 0, "", "42\n", ""},
      {"run -- x.orvel", 0, "", "42\n", ""},
      {"check x.orvel --strict", 1, "error: `--strict` is not an option of `check`\n", "", ""},
      {"check --strict x.orvel", 1, "error: `--strict` is not an option of `check`\n", "", ""},
      {"check -- x.orvel", 0, "ok: no type errors\n", "", ""},
      {"parse -o out.py x.orvel", 1, "error: `-o` is not an option of `parse`\n", "", ""},
      {"parse x.orvel", 0, "", "let double n = (n * 2)", ""},
      {"compile x.orvel", 0, "", python, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(path("out.py"));
    auto r = shell("\"$ORVEL\" " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.wrote.empty()) {
      EXPECT_FALSE(fs::exists(path("out.py")));
    } else {
      EXPECT_NE(read_file(path(c.wrote)).find(python), std::string::npos);
    }
  }
}

TEST_F(CommandLine, OutputThatCannotBeWrittenIsAFailure) {
  struct Case {
    std::string command;
    std::string err;  // exact standard error
  };
  const std::vector<Case> cases = {
      {"\"$ORVEL\" compile x.orvel > /dev/full",
       "error: cannot write standard output: No space left on device\n"},
      {"\"$ORVEL\" x.orvel > /dev/full",
       "error: cannot write standard output: No space left on device\n"},
      {"\"$ORVEL\" compile main.orvel > /dev/full",
       "error: cannot write standard output: No space left on device\n"},
      {"\"$ORVEL\" parse x.orvel > /dev/full",
       "error: cannot write standard output: No space left on device\n"},
      {"\"$ORVEL\" --version > /dev/full",
       "error: cannot write standard output: No space left on device\n"},
      {"\"$ORVEL\" compile x.orvel -o /dev/full",
       "error: cannot write /dev/full: No space left on device\n"},
      // A file size limit is a full disk too, not a silent death by SIGXFSZ.
      {"ulimit -f 0; exec \"$ORVEL\" compile x.orvel > limited.py",
       "error: cannot write standard output: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = shell(c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// A disk that fills up while the output is written, or a file size limit
// (`ulimit -f`, whose signal would otherwise kill the command mid-write): the
// command fails, the old file is still whole (and so is every file beside
// it: a bundle's earlier page keeps working), and no partial or temporary
// file is left; the next command without the limit writes over what is left,
// for `compile` and `bundle` alike. A run's staging fails the same way and
// leaves no staging directory, and the program's interpreter starts with the
// signal's default action, as it would from the shell.
TEST_F(CommandLine, AFailedOutputFileLeavesNoTruncatedFile) {
  // Enough definitions that the Python text is well over the limit, which
  // the bundle's loader and page stay under.
  std::string big;
  for (int i = 0; i < 400; ++i)
    big += "let value" + std::to_string(i) + " n = n * " + std::to_string(i) + " + 1\n";
  write("big.orvel", big);
  write("bigmain.orvel", "import Bigmod\nprint (Bigmod.value3 1)\n");
  write("bigmod.orvel", big);
  write("data.txt", "data\n");
  write("big.bin", std::string(30000, 'b'));
  const std::string limited = "ulimit -f 24; exec ";
  fs::create_directories(path("tmp"));
  struct Case {
    std::string name;
    std::string command;  // after `$ORVEL`
    std::string earlier;  // run first without the limit, if any
    std::string target;   // the file that must stay as it was
    std::string err;
  };
  const std::vector<Case> cases = {
      {"new file", "compile big.orvel -o new.py", "", "new.py",
       "error: cannot write new.py: File too large\n"},
      {"old file", "compile big.orvel -o old.py", "compile x.orvel -o old.py", "old.py",
       "error: cannot write old.py: File too large\n"},
      {"new project", "compile bigmain.orvel -o newproj", "", "newproj/bigmod.py",
       "error: cannot write newproj/bigmod.py: File too large\n"},
      {"old project", "compile bigmain.orvel -o proj", "compile bigmain.orvel -o proj",
       "proj/bigmod.py", "error: cannot write proj/bigmod.py: File too large\n"},
      {"new bundle", "bundle bigmain.orvel -o newsite", "", "newsite/bigmod.py",
       "error: cannot write bigmod.py: File too large\n"},
      {"old bundle", "bundle bigmain.orvel -o site", "bundle bigmain.orvel -o site",
       "site/bigmod.py", "error: cannot write bigmod.py: File too large\n"},
      // The earlier page stays whole: no loader that names a module or an
      // asset it does not have.
      {"bundle of a new module over another program", "bundle bigmain.orvel -o other",
       "bundle x.orvel -o other", "other/orvel-bundle.js",
       "error: cannot write bigmod.py: File too large\n"},
      {"bundle with a new asset", "bundle x.orvel -o assets --asset data.txt --asset big.bin",
       "bundle x.orvel -o assets --asset data.txt", "assets/orvel-bundle.js",
       "error: cannot copy big.bin: File too large\n"},
      {"run", "run big.orvel", "", "tmp/none",
       "error: cannot stage _orvel_main.py: File too large\n"},
  };
  // The files of a folder with their contents.
  const auto files_in = [](const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file())
        files[entry.path().filename().string()] = read_file(entry.path());
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.earlier.empty()) {
      ASSERT_EQ(shell("\"$ORVEL\" " + c.earlier).status, 0);
    }
    const bool existed = fs::exists(path(c.target));
    const std::string before = read_file(path(c.target));
    const auto beside = files_in(path(c.target).parent_path());
    auto r = shell(limited + "env TMPDIR=tmp \"$ORVEL\" " + c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(path(c.target)), existed);
    EXPECT_EQ(read_file(path(c.target)), before);
    EXPECT_EQ(files_in(path(c.target).parent_path()), beside) << "the files beside it changed";
    for (const auto& entry : fs::directory_iterator(path(c.target).parent_path()))
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << "a staging directory is left";
    // Without the limit the same command writes whole files over what the
    // failed one left.
    auto whole = shell("\"$ORVEL\" " + c.command);
    EXPECT_EQ(whole.status, 0) << whole.err;
  }
  EXPECT_NE(read_file(path("old.py")).find("def value399(n):"), std::string::npos);
  EXPECT_NE(read_file(path("site/bigmod.py")).find("def value399(n):"), std::string::npos);

  // A run under the limit that stages its program: the interpreter is not
  // given the signal ignored (its bit in the kernel's mask), whatever orvel does
  // with it for itself.
  auto small = shell(limited + "env TMPDIR=tmp SIGIGN_TO=sigign.txt \"$ORVEL\" run x.orvel");
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.out, "42\n");
  const std::string mask = read_file(path("sigign.txt"));
  ASSERT_EQ(mask.rfind("SigIgn:\t", 0), 0u) << mask;
  EXPECT_EQ(std::stoull(mask.substr(8), nullptr, 16) & (1ull << (SIGXFSZ - 1)), 0u) << mask;
}

}  // namespace
