// `orvel run` among the user's own files: Python files named like standard
// modules (in the working directory or beside the source) hide nothing from
// the launcher or the runtime, Python helpers beside the source can be
// imported as with `python3 app.py`, project modules never stand in for a
// module that an `extern import` names, a program ended by a signal is
// reported as such, and no interpreter or staging directory outlives a
// killed `orvel`.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::ProcessResult;
using testing_support::run_process;

constexpr const char* kVersions[] = {"3.12", "3.11"};

class RunSurroundings : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* version : kVersions) {
      auto python = testing_support::python_for(version);
      ASSERT_TRUE(python) << testing_support::python_missing_message(version);
      const fs::path bin = bin_for(version);
      fs::create_directories(bin);
      std::ofstream(bin / "python") << "#!/bin/sh\nexec '" << *python << "' \"$@\"\n";
      ::chmod((bin / "python").c_str(), 0755);
    }
    fs::create_directories(tmp_);
  }

  fs::path bin_for(const std::string& version) const { return scratch_.path() / ("bin" + version); }

  std::string write(const fs::path& file, const std::string& bytes) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

  std::vector<std::string> env_for(const std::string& version,
                                   const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env{"PATH=" + bin_for(version).string() + ":" + std::getenv("PATH"),
                                 "TMPDIR=" + tmp_.string()};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  // `orvel args...` started in `cwd` with the interpreter of `version` as
  // `python`.
  ProcessResult orvel_in(const fs::path& cwd, const std::string& version,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, const std::string& input = "") {
    std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd.string(),
                                  orvel_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input, env_for(version, env));
  }

  bool tmp_is_empty() const { return fs::is_empty(tmp_); }

  testing_support::ScratchDir scratch_{"orvel_surroundings"};
  const fs::path tmp_ = scratch_.path() / "tmp";
};

// The top-level modules an import-time profile on standard error names.
std::set<std::string> imported_modules(const std::string& profile) {
  std::set<std::string> names;
  std::istringstream lines(profile);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("import time:", 0) != 0) continue;
    const size_t bar = line.rfind('|');
    if (bar == std::string::npos) continue;
    std::string name = line.substr(bar + 1);
    name.erase(0, name.find_first_not_of(' '));
    if (name.empty() || name.find('.') != std::string::npos || name == "package") continue;
    names.insert(name);
  }
  return names;
}

// The names in `sys.stdlib_module_names` of the interpreter of `version`.
std::set<std::string> standard_modules(const std::string& version) {
  auto r = run_process({*testing_support::python_for(version), "-c",
                        "import sys; print('\\n'.join(sys.stdlib_module_names))"});
  std::set<std::string> names;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) names.insert(line);
  return names;
}

// Every standard module that the launcher and the runtime import, found by
// running the program once with an import profile, and the ones a user is
// likely to have a file of, each get a Python file of that name that ends
// the program when imported; the run is the same with those files in the
// working directory and beside the source. (A module that is not standard,
// which the library only tries to import, is the user's to provide.)
TEST_F(RunSurroundings, UserFilesNamedLikeStandardModulesHideNothing) {
  const std::string examples = testing_support::source_dir() + "/examples";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> sources;  // copied from examples/
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"single file", {{"tour.orvel", "tour.orvel"}}, "tour.orvel"},
      {"project",
       {{"geometry/main.orvel", "main.orvel"}, {"geometry/shapes.orvel", "shapes.orvel"}},
       "main.orvel"},
  };
  for (const char* version : kVersions) {
    const std::set<std::string> standard = standard_modules(version);
    ASSERT_TRUE(standard.count("dataclasses")) << version;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(version) + ", " + c.name);
      const fs::path root = scratch_.path() / "shadow" / version / c.name;
      const fs::path src = root / "src", cwd = root / "cwd";
      for (const auto& [from, to] : c.sources)
        write(src / to, testing_support::read_file(examples + "/" + from));
      fs::create_directories(cwd);
      const std::string entry = (src / c.entry).string();

      auto plain = orvel_in(cwd, version, {"run", entry}, {"PYTHONPROFILEIMPORTTIME=1"});
      ASSERT_EQ(plain.status, 0) << plain.err;
      std::set<std::string> names = imported_modules(plain.err);
      EXPECT_TRUE(names.count("dataclasses")) << plain.err;
      names.insert({"types", "enum", "collections", "signal", "functools", "os", "sys"});
      for (const std::string& name : names) {
        if (!standard.count(name)) continue;
        const std::string text = "x = 1\nraise SystemExit('the user file " + name + ".py')\n";
        write(cwd / (name + ".py"), text);
        write(src / (name + ".py"), text);
      }
      auto shadowed = orvel_in(cwd, version, {"run", entry});
      EXPECT_EQ(shadowed.status, 0) << shadowed.err;
      EXPECT_EQ(shadowed.err, "");
      EXPECT_EQ(shadowed.out, plain.out);
      // From the source's own directory, where both kinds of file are one.
      auto beside = orvel_in(src, version, {"run", c.entry});
      EXPECT_EQ(beside.status, 0) << beside.err;
      EXPECT_EQ(beside.out, plain.out);
    }
  }
  EXPECT_TRUE(tmp_is_empty());
}

// The read-eval-print loop's worker, started in a directory of such files.
TEST_F(RunSurroundings, TheReplWorkerIgnoresTheWorkingDirectorysFiles) {
  const fs::path cwd = scratch_.path() / "repl";
  for (const char* name : {"types", "enum", "collections", "signal", "io", "traceback", "os"})
    write(cwd / (std::string(name) + ".py"), "x = 1\nraise SystemExit('the user file')\n");
  for (const char* version : kVersions) {
    SCOPED_TRACE(version);
    auto r = orvel_in(cwd, version, {"repl"}, {}, "let xs = [1, 2, 3]\nList.sum xs * 7\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("42"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("the user file"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("the user file"), std::string::npos) << r.err;
  }
}

// `extern import helpers` finds `helpers.py` beside the source from any
// working directory, as `python3 app.py` does; the staging directory is on
// the path even in safe-path mode, so a project still finds its modules.
TEST_F(RunSurroundings, PythonFilesBesideTheSourceAreImportable) {
  const fs::path app = scratch_.path() / "app";
  const std::string source = write(app / "app.orvel",
                                   "extern import helpers\n"
                                   "extern greet: string -> string = helpers.greet\n"
                                   "print (greet \"you\")\n");
  write(app / "helpers.py", "def greet(name):\n    return 'hello ' + name + ' from helpers'\n");
  const fs::path elsewhere = scratch_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path project = scratch_.path() / "safe";
  write(project / "main.orvel", "import Util\nprint (Util.twice 21)\n");
  write(project / "util.orvel", "let twice n = n * 2\n");

  struct Case {
    std::string name;
    fs::path cwd;
    std::string file;
    std::vector<std::string> env;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"from the source's directory", app, "app.orvel", {}, "hello you from helpers\n"},
      {"from elsewhere", elsewhere, source, {}, "hello you from helpers\n"},
      {"relative path", scratch_.path(), "app/app.orvel", {}, "hello you from helpers\n"},
      {"safe-path project", project, "main.orvel", {"PYTHONSAFEPATH=1"}, "42\n"},
      {"safe-path project from elsewhere", elsewhere, (project / "main.orvel").string(),
       {"PYTHONSAFEPATH=1"}, "42\n"},
  };
  for (const char* version : kVersions) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(version) + ", " + c.name);
      auto r = orvel_in(c.cwd, version, {"run", c.file}, c.env);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
    }
    // What the compiled file prints when Python runs it itself.
    auto compiled = orvel_in(app, version, {"compile", "app.orvel", "-o", "app.py"});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    auto direct = run_process({"sh", "-c", "cd \"$0\" && exec python app.py", app.string()}, "",
                              env_for(version));
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.out, "hello you from helpers\n");
  }
  EXPECT_TRUE(tmp_is_empty());
}

// A project module whose Python name an `extern import` of the project names
// compiles under another name, and the import gets the user's module.
TEST_F(RunSurroundings, ProjectModulesNeverStandInForExternImports) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"import in the entry",
       {{"main.orvel",
         "import Helpers\n"
         "extern import helpers\n"
         "extern shout: string -> string = helpers.shout\n"
         "print (shout Helpers.name)\n"},
        {"helpers.orvel", "let name = \"orvel\"\n"},
        {"helpers.py", "def shout(s):\n    return s.upper() + '!'\n"}},
       "ORVEL!\n"},
      {"import in the module itself",
       {{"main.orvel", "import Tools\nprint (Tools.size [1, 2, 3])\n"},
        {"tools.orvel",
         "extern import tools.counting\n"
         "extern count: List int -> int = tools.counting.count\n"
         "let size xs = count xs + 100\n"},
        {"tools/__init__.py", ""},
        {"tools/counting.py", "def count(xs):\n    return len(xs)\n"}},
       "103\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch_.path() / "clash" / c.name;
    for (const auto& [name, text] : c.files) write(dir / name, text);
    auto checked = orvel_in(dir, "3.12", {"check", "main.orvel"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    for (const char* version : kVersions) {
      auto r = orvel_in(dir, version, {"run", "main.orvel"});
      EXPECT_EQ(r.status, 0) << version << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << version;
    }
  }
  EXPECT_TRUE(tmp_is_empty());
}

// A program ended by a signal: one line naming it, and the status a shell
// gives, 128 + its number.
TEST_F(RunSurroundings, AProgramEndedByASignalSaysSo) {
  struct Case {
    int signal;
    std::string name;
  };
  const std::vector<Case> cases = {
      {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}};
  const fs::path dir = scratch_.path() / "signals";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write(dir / (c.name + ".orvel"),
                                   "extern import os\n"
                                   "extern pid: unit -> int = os.getpid\n"
                                   "extern kill: int -> int ->{io} unit = os.kill\n"
                                   "print \"before\"\n"
                                   "kill (pid ()) " +
                                       std::to_string(c.signal) + "\n");
    auto r = orvel_in(dir, "3.12", {"run", file});
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.err, "error: the program was ended by signal " + c.name + "\n");
  }
  EXPECT_TRUE(tmp_is_empty());
}

// Whether the process is gone (or a zombie nobody has reaped yet).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// `kill -KILL` of `orvel run` leaves no interpreter running, and the staging
// directory it left is removed by the next run, which leaves another run's
// directory alone.
TEST_F(RunSurroundings, AKilledRunLeavesNothingBehind) {
  const fs::path dir = scratch_.path() / "killed";
  const std::string looping = write(dir / "loop.orvel",
                                    "extern import os\n"
                                    "extern import sys\n"
                                    "extern import time\n"
                                    "extern pid: unit -> int = os.getpid\n"
                                    "extern flush: unit ->{io} unit = sys.stdout.flush\n"
                                    "extern sleep: float ->{io} unit = time.sleep\n"
                                    "print (pid ())\n"
                                    "flush ()\n"
                                    "sleep 120.0\n");
  const std::string hello = write(dir / "hello.orvel", "print \"hello\"\n");

  const testing_support::Spawned spawned =
      testing_support::spawn_until_first_line({orvel_binary(), "run", looping}, env_for("3.12"));
  ASSERT_GT(spawned.pid, 0);
  const pid_t orvel_pid = spawned.pid;
  ASSERT_FALSE(spawned.first_line.empty()) << "the program printed nothing";
  const pid_t python_pid = std::stoi(spawned.first_line);

  ASSERT_EQ(::kill(orvel_pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(orvel_pid, &status, 0), orvel_pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!process_gone(python_pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(process_gone(python_pid)) << "the interpreter outlived orvel";
  EXPECT_FALSE(tmp_is_empty()) << "a killed run has no chance to clean up";

  // A fresh, still empty staging directory and a name-alike that is not one
  // stay.
  fs::create_directories(tmp_ / "orvel_run_Empty1");
  ::chmod((tmp_ / "orvel_run_Empty1").c_str(), 0700);
  fs::create_directories(tmp_ / "orvel_run_data");
  std::ofstream(tmp_ / "orvel_run_data" / "kept.txt") << "kept\n";
  auto next = orvel_in(dir, "3.12", {"run", hello});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, "hello\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp_)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"orvel_run_Empty1", "orvel_run_data"}));
  EXPECT_EQ(testing_support::read_file(tmp_ / "orvel_run_data" / "kept.txt"), "kept\n");
}

}  // namespace
