// What a new user meets first with the batch commands: a program read from a
// pipe is read once, no command writes over a file it reads, every command
// answers `--help`, and a module that is there but cannot be read is named as
// such.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "main/dispatch.h"
#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/runs_both_ways.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::read_file;
using testing_support::run_process;

class CommandSafety : public testing::Test {
 protected:
  void SetUp() override {
    auto python = testing_support::python_for("3.12");
    ASSERT_TRUE(python) << testing_support::python_missing_message("3.12");
    bin_ = testing_support::python_only_bin(scratch_.path(), *python, "3.12");
    fs::create_directories(tmp_);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    fs::create_directories((scratch_.path() / name).parent_path());
    return scratch_.write(name, bytes);
  }

  std::string path(const std::string& name) const { return (scratch_.path() / name).string(); }

  testing_support::ProcessResult orvel(std::vector<std::string> args,
                                       const std::string& input = "") {
    args.insert(args.begin(), orvel_binary());
    return run_process(args, input,
                       {"PATH=" + bin_.string() + ":/usr/bin:/bin", "TMPDIR=" + tmp_.string()});
  }

  // A shell command line run in the scratch directory with `orvel` at hand.
  testing_support::ProcessResult shell(const std::string& script) {
    return run_process({"sh", "-c", "cd \"$1\" && " + script, "sh", scratch_.path().string()}, "",
                       {"PATH=" + bin_.string() + ":/usr/bin:/bin", "TMPDIR=" + tmp_.string(),
                        "ORVEL=" + orvel_binary()});
  }

  testing_support::ScratchDir scratch_{"orvel_command_safety"};
  fs::path bin_;
  const fs::path tmp_ = scratch_.path() / "tmp";
};

// A program on standard input is read once: what is checked is what is
// compiled and run, and a project entry on a pipe finds (or misses) its
// modules as a file would. A device is refused before it is read: one such
// as `/dev/zero` never ends.
TEST_F(CommandSafety, AnEntryOnAPipeIsReadOnceAndADeviceIsRefused) {
  write("util.orvel", "let twice x = x * 2\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  const std::string missing = "import Missing\nprint 1\n";
  const std::string refused =
      "error: cannot find module `Missing` (expected `missing.orvel`), imported by `Stdin`\n";
  const std::vector<Case> cases = {
      {{"check", "/dev/stdin"}, missing, 1, "", refused},
      {{"run", "/dev/stdin"}, missing, 1, "", refused},
      {{"compile", "/dev/stdin"}, missing, 1, "", refused},
      {{"bundle", "/dev/stdin", "-o", path("never")}, missing, 1, "", refused},
      {{"run", "/dev/stdin"}, "print \"from the pipe\"\n", 0, "from the pipe\n", ""},
      {{"check", "/dev/stdin"}, "print \"fine\"\n", 0, "", "ok: no type errors\n"},
      {{"parse", "/dev/stdin"}, "let  x = 1\n", 0, "let x = 1\n", ""},
      {{"check", "/dev/null"}, "", 1, "", "error: cannot read /dev/null: not a regular file\n"},
      {{"run", "/dev/null"}, "", 1, "", "error: cannot read /dev/null: not a regular file\n"},
      {{"compile", "/dev/null"}, "", 1, "", "error: cannot read /dev/null: not a regular file\n"},
      {{"parse", "/dev/null"}, "", 1, "", "error: cannot read /dev/null: not a regular file\n"},
  };
  for (const Case& c : cases) {
    auto r = orvel(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  EXPECT_FALSE(fs::exists(path("never")));

  // A project entry on a FIFO with one writer: a second opening would wait
  // for a writer that never comes (and `timeout` would end it).
  auto fifo = shell(
      "mkfifo main.orvel && (printf 'import Util\\nprint (Util.twice 21)\\n' > main.orvel &) && "
      "timeout 30 \"$ORVEL\" run main.orvel");
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_EQ(fifo.out, "42\n");
  // A pipe the shell names (`<(...)` in bash) reads as standard input does.
  auto named = run_process({"bash", "-c", "\"$1\" run <(printf 'print 6\\n')", "bash",
                            orvel_binary()});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "6\n");
}

// No output path that reaches a file the command reads is written: not the
// entry, not a module, not through a link, a `..` path or a hard link.
TEST_F(CommandSafety, OutputsNeverReplaceASource) {
  const std::string single = "print \"single\"\n";
  const std::string entry = "import Util\nprint (Util.twice 2)\n";
  const std::string util = "let twice x = x * 2\n";
  write("one/f.orvel", single);
  write("proj/main.orvel", entry);
  write("proj/util.orvel", util);
  fs::create_symlink("f.orvel", path("one/link.py"));
  fs::create_hard_link(path("one/f.orvel"), path("one/hard.py"));
  fs::create_directories(path("linked"));
  fs::create_symlink(path("proj/util.orvel"), path("linked/util.py"));
  fs::create_directories(path("bundled"));
  fs::create_symlink(path("proj/main.orvel"), path("bundled/index.html"));
  write("page/index.html", "<p>fragment</p>\n");

  struct Case {
    std::vector<std::string> args;
    std::string target;  // the output path named in the refusal
    std::string source;  // the source it would have replaced
  };
  const std::vector<Case> cases = {
      {{"compile", path("one/f.orvel"), "-o", path("one/f.orvel")}, path("one/f.orvel"),
       path("one/f.orvel")},
      {{"compile", path("one/f.orvel"), "-o", path("proj/../one/f.orvel")},
       path("proj/../one/f.orvel"), path("one/f.orvel")},
      {{"compile", path("one/f.orvel"), "-o", path("one/link.py")}, path("one/link.py"),
       path("one/f.orvel")},
      {{"compile", path("one/f.orvel"), "-o", path("one/hard.py")}, path("one/hard.py"),
       path("one/f.orvel")},
      {{"compile", path("proj/main.orvel"), "-o", path("proj/main.orvel")},
       path("proj/main.orvel"), path("proj/main.orvel")},
      {{"compile", path("proj/main.orvel"), "-o", path("linked")}, path("linked/util.py"),
       path("proj/util.orvel")},
      {{"bundle", path("proj/main.orvel"), "-o", path("linked")}, path("linked/util.py"),
       path("proj/util.orvel")},
      {{"bundle", path("proj/main.orvel"), "-o", path("bundled")}, path("bundled/index.html"),
       path("proj/main.orvel")},
      {{"bundle", path("one/f.orvel"), "-o", path("page"), "--page", path("page/index.html")},
       path("page/index.html"), path("page/index.html")},
  };
  for (const Case& c : cases) {
    auto r = orvel(c.args);
    EXPECT_EQ(r.status, 1) << c.args[2] << " " << c.args[3];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: refusing to write " + c.target + ": it is the source file " + c.source + "\n");
  }
  EXPECT_EQ(read_file(path("one/f.orvel")), single);
  EXPECT_EQ(read_file(path("proj/main.orvel")), entry);
  EXPECT_EQ(read_file(path("proj/util.orvel")), util);
  EXPECT_EQ(read_file(path("page/index.html")), "<p>fragment</p>\n");
  // Nothing else was written before the refusal.
  EXPECT_FALSE(fs::exists(path("linked/main.py")));
  EXPECT_FALSE(fs::exists(path("bundled/main.py")));
  EXPECT_FALSE(fs::exists(path("page/main.py")));

  // Writing beside the sources, under other names, still works; an asset
  // that already lies in the output directory stays as it is.
  write("proj/data.txt", "kept\n");
  auto beside = orvel({"compile", path("one/f.orvel"), "-o", path("one/f.py")});
  EXPECT_EQ(beside.status, 0) << beside.err;
  auto in_place = orvel({"bundle", path("proj/main.orvel"), "-o", path("proj"), "--asset",
                         path("proj/data.txt")});
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  EXPECT_EQ(read_file(path("proj/data.txt")), "kept\n");
  EXPECT_EQ(read_file(path("proj/util.orvel")), util);
}

// Every command prints the usage for -h and --help instead of taking it for
// a file or starting a server, wherever it stands before `--`; after `--`
// it is the program's.
TEST_F(CommandSafety, EveryCommandAnswersHelp) {
  const std::string usage = std::string("orvel 0.8.1\n\n") + cli::kUsage;
  for (const char* command :
       {"check", "compile", "run", "parse", "bundle", "repl", "lsp", "kernel-engine"}) {
    for (const char* flag : {"--help", "-h"}) {
      auto r = orvel({command, flag});
      EXPECT_EQ(r.status, 0) << command << " " << flag;
      EXPECT_EQ(r.out, "") << command << " " << flag;
      EXPECT_EQ(r.err, usage) << command << " " << flag;
    }
  }
  const std::string file = write("f.orvel", "print \"f\"\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"check", file, "--help"}, {"compile", file, "--target", "3.11", "-h"},
           {"bundle", file, "-h", "-o", path("x")}, {"run", "--help", file}}) {
    auto r = orvel(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, usage) << args[0];
  }
  EXPECT_FALSE(fs::exists(path("x")));

  // An option's value is a name, not a request for help.
  auto named = shell("\"$ORVEL\" compile f.orvel -o --help");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.err, "wrote --help\n");
  EXPECT_TRUE(fs::exists(path("--help")));

  const std::string args = write("args.orvel",
                                 "extern import sys\n"
                                 "extern argv: unit -> List string = sys.argv.copy\n"
                                 "print (List.tail (argv ()))\n");
  // After the file of `run`, help is the program's.
  for (const std::vector<std::string>& rest : std::vector<std::vector<std::string>>{
           {"--", "--help"}, {"--", "-h"}, {"--help"}, {"a", "-h"}}) {
    std::vector<std::string> argv{"run", args};
    argv.insert(argv.end(), rest.begin(), rest.end());
    auto r = orvel(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string listed;
    for (const std::string& arg : rest)
      if (arg != "--") listed += (listed.empty() ? "'" : ", '") + arg + "'";
    EXPECT_EQ(r.out, "Some([" + listed + "])\n");
  }
}

// A module file that is there but cannot be read is reported as that, with
// the reason, not as missing.
TEST_F(CommandSafety, UnreadableModulesAreNamedAsSuch) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> make;  // makes util.orvel
    std::string message;
  };
  std::vector<Case> cases = {
      {"directory", [](const fs::path& dir) { fs::create_directories(dir / "util.orvel"); },
       "cannot read module file `util.orvel`: is a directory"},
      {"latin1",
       [](const fs::path& dir) { std::ofstream(dir / "util.orvel") << "let caf\xe9 = 1\n"; },
       "module file `util.orvel` is not valid UTF-8"},
      {"dangling",
       [](const fs::path& dir) { fs::create_symlink(dir / "nowhere.orvel", dir / "util.orvel"); },
       "cannot find module `Util` (expected `util.orvel`)"},
      {"device", [](const fs::path& dir) { fs::create_symlink("/dev/null", dir / "util.orvel"); },
       "cannot read module file `util.orvel`: not a regular file"},
  };
  if (::geteuid() != 0)  // the superuser reads any file
    cases.push_back({"private",
                     [](const fs::path& dir) {
                       std::ofstream(dir / "util.orvel") << "let x = 1\n";
                       ::chmod((dir / "util.orvel").c_str(), 0);
                     },
                     "cannot read module file `util.orvel`: permission denied"});
  for (const Case& c : cases) {
    const fs::path dir = scratch_.path() / c.name;
    fs::create_directories(dir);
    c.make(dir);
    std::ofstream(dir / "main.orvel") << "import Util\nprint 1\n";
    for (const char* command : {"check", "run", "compile"}) {
      auto r = orvel({command, (dir / "main.orvel").string()});
      EXPECT_EQ(r.status, 1) << c.name << " " << command;
      EXPECT_EQ(r.err, "error: " + c.message + ", imported by `Main`\n") << c.name << " " << command;
    }
  }
}

// An entry reached through a symbolic link finds its modules beside the file
// the link names.
TEST_F(CommandSafety, ALinkedEntryFindsItsModulesBesideItsTarget) {
  write("src/main.orvel", "import Util\nprint (Util.twice 4)\n");
  write("src/util.orvel", "let twice x = x * 2\n");
  fs::create_directories(path("elsewhere"));
  fs::create_symlink(path("src/main.orvel"), path("elsewhere/app.orvel"));
  auto run = orvel({"run", path("elsewhere/app.orvel")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "8\n");
  auto check = orvel({"check", path("elsewhere/app.orvel")});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "ok: no type errors (2 modules)\n");
}

}  // namespace
