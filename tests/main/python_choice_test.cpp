// `orvel run` and `orvel repl` emit Python for the interpreter they start:
// the 3.11 text under Python 3.11 (whose f-strings cannot nest quotes), the
// 3.12 text under 3.12, and a clear refusal for anything older.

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

// An f-string whose 3.12 text nests double quotes, which 3.11 rejects.
const char* const kProgram =
    "let names = [\"ann\", \"bob\"]\n"
    "print f\"names: {String.join \", \" names}\"\n";

class PythonChoice : public testing::Test {
 protected:
  // A directory holding only `python`, a link to the interpreter of `version`.
  fs::path only(const std::string& version) {
    auto python = testing_support::python_for(version);
    EXPECT_TRUE(python) << testing_support::python_missing_message(version);
    const fs::path dir = scratch_.path() / ("only" + version);
    fs::create_directories(dir);
    if (python) fs::create_symlink(*python, dir / "python");
    return dir;
  }

  // A directory whose `command` is a script with this body, which is what
  // it prints for `--version`. Started to run a program, the script reports
  // the same on the descriptor where the interpreter tells its version
  // (3), and then ends as a too old interpreter is told to.
  fs::path fake(const std::string& name, const std::string& body,
                const std::string& command = "python") {
    const fs::path dir = scratch_.path() / name;
    fs::create_directories(dir);
    std::ofstream(dir / command) << "#!/bin/sh\nif [ \"$1\" = --version ]; then\n"
                                 << body << "\nelse\n{ " << body << "\n} >&3 2>&3\nfi\n";
    ::chmod((dir / command).c_str(), 0755);
    return dir;
  }

  testing_support::ProcessResult orvel(const std::vector<std::string>& args, const fs::path& path,
                                       const std::string& input = "") {
    std::vector<std::string> argv{orvel_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input,
                       {"PATH=" + path.string(), "TMPDIR=" + tmp_.string()});
  }

  testing_support::ScratchDir scratch_{"orvel_python_choice"};
  const fs::path tmp_ = [this] {
    fs::create_directories(scratch_.path() / "tmp");
    return scratch_.path() / "tmp";
  }();
};

TEST_F(PythonChoice, TheTextFitsTheInterpreter) {
  const std::string file = scratch_.write("names.orvel", kProgram);
  // The case matters: the 3.12 text of the program is not Python 3.11.
  auto twelve = run_process({orvel_binary(), "compile", file, "--target", "3.12"});
  ASSERT_EQ(twelve.status, 0) << twelve.err;
  EXPECT_FALSE(testing_support::py_compiles("3.11", twelve.out));

  for (const std::string version : {"3.11", "3.12"}) {
    auto r = orvel({"run", file}, only(version));
    EXPECT_EQ(r.status, 0) << version << ": " << r.err;
    EXPECT_EQ(r.out, "names: ann, bob\n") << version;
    EXPECT_EQ(r.err, "") << version;
    EXPECT_TRUE(fs::is_empty(tmp_)) << version;
  }
}

TEST_F(PythonChoice, TheReplUsesTheSameChoice) {
  for (const std::string version : {"3.11", "3.12"}) {
    auto r = orvel({"repl"}, only(version),
                   "let names = [\"ann\", \"bob\"]\n"
                   "print f\"names: {String.join \", \" names}\"\n");
    EXPECT_EQ(r.status, 0) << version;
    EXPECT_NE(r.out.find("names: ann, bob\n"), std::string::npos) << version << ": " << r.out;
    EXPECT_EQ(r.err, "") << version;
  }
}

TEST_F(PythonChoice, OlderOrUnreadableInterpretersAreRefused) {
  const std::string file = scratch_.write("hello.orvel", "print \"hello\"\n");
  struct Case {
    std::string name;
    std::string body;
    std::string found;
  };
  const std::vector<Case> cases = {
      // Python 2 prints its version on standard error.
      {"py2", "echo 'Python 2.7.18' >&2", "Python 2.7.18"},
      {"py310", "echo 'Python 3.10.14'", "Python 3.10.14"},
      {"silent", "exit 0", "no version"},
  };
  for (const Case& c : cases) {
    const fs::path dir = fake(c.name, c.body);
    const std::string message =
        "Python 3.11 or newer is needed to run Orvel programs (found " + c.found + ")\n";
    auto run = orvel({"run", file}, dir);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "error: " + message) << c.name;
    EXPECT_TRUE(fs::is_empty(tmp_)) << c.name;

    auto repl = orvel({"repl"}, dir, "1\n");
    EXPECT_EQ(repl.status, 1) << c.name;
    EXPECT_EQ(repl.out, "") << c.name;
    EXPECT_EQ(repl.err, message) << c.name;
  }
}

TEST_F(PythonChoice, CompileErrorsComeBeforeTheInterpreterCheck) {
  const std::string file = scratch_.write("broken.orvel", "let a = )\n");
  auto r = orvel({"run", file}, fake("py2", "echo 'Python 2.7.18' >&2"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: expected an expression, found `)`\n", 0), 0u) << r.err;
}

// Where `python` is still Python 2 (or too old) and `python3` fits, both
// commands use `python3`; when neither fits, the refusal names both.
TEST_F(PythonChoice, Python3IsUsedWhenPythonIsTooOld) {
  const std::string file = scratch_.write("names.orvel", kProgram);
  auto eleven = testing_support::python_for("3.11");
  ASSERT_TRUE(eleven) << testing_support::python_missing_message("3.11");
  const fs::path dir = fake("py2_and_311", "echo 'Python 2.7.18' >&2");
  fs::create_symlink(*eleven, dir / "python3");
  // The 3.12 text of the program does not run under 3.11: the output shows
  // that `python3` ran the 3.11 text.
  auto run = orvel({"run", file}, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "names: ann, bob\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_empty(tmp_));
  auto repl = orvel({"repl"}, dir, "let names = [\"ann\", \"bob\"]\n"
                                   "print f\"names: {String.join \", \" names}\"\n");
  EXPECT_EQ(repl.status, 0) << repl.err;
  EXPECT_NE(repl.out.find("names: ann, bob\n"), std::string::npos) << repl.out;

  const fs::path neither = fake("py2_and_310", "echo 'Python 2.7.18' >&2");
  fake("py2_and_310", "echo 'Python 3.10.14'", "python3");
  const std::string message =
      "Python 3.11 or newer is needed to run Orvel programs (found Python 2.7.18 for `python`, "
      "Python 3.10.14 for `python3`)\n";
  auto refused = orvel({"run", file}, neither);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: " + message);
  auto refused_repl = orvel({"repl"}, neither, "1\n");
  EXPECT_EQ(refused_repl.status, 1);
  EXPECT_EQ(refused_repl.err, message);

  // Only `python3`, too old: the message is the one for a single interpreter.
  const fs::path only3 = fake("only310", "echo 'Python 3.10.14'", "python3");
  auto single = orvel({"run", file}, only3);
  EXPECT_EQ(single.err,
            "error: Python 3.11 or newer is needed to run Orvel programs (found Python 3.10.14)\n");
}

// A `python` that fails before it runs anything (a version manager's shim
// for a version without it) says why on its standard error: that text is
// what was found, shown only when no candidate runs the program.
TEST_F(PythonChoice, AFailingCandidatesMessageIsItsVersionText) {
  const std::string file = scratch_.write("hello.orvel", "print \"hello\"\n");
  const fs::path dir = scratch_.path() / "shim";
  fs::create_directories(dir);
  std::ofstream(dir / "python") << "#!/bin/sh\necho 'shim: python: command not found' >&2\nexit 127\n";
  ::chmod((dir / "python").c_str(), 0755);
  auto alone = orvel({"run", file}, dir);
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err,
            "error: Python 3.11 or newer is needed to run Orvel programs (found shim: python: "
            "command not found)\n");

  auto eleven = testing_support::python_for("3.11");
  ASSERT_TRUE(eleven) << testing_support::python_missing_message("3.11");
  fs::create_symlink(*eleven, dir / "python3");
  auto run = orvel({"run", file}, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "hello\n");
  EXPECT_EQ(run.err, "");
  // The program's own errors still reach standard error.
  const std::string failing = scratch_.write("fails.orvel", "print (1 / 0)\n");
  auto failed = orvel({"run", failing}, dir);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("ZeroDivisionError: division by zero"), std::string::npos) << failed.err;
}

// `run` starts the interpreter once: it learns the version in the start
// that runs the program (each start through a version manager's shim is
// slow).
TEST_F(PythonChoice, RunStartsTheInterpreterOnce) {
  auto twelve = testing_support::python_for("3.12");
  ASSERT_TRUE(twelve) << testing_support::python_missing_message("3.12");
  const fs::path dir = scratch_.path() / "counted";
  fs::create_directories(dir);
  const fs::path log = scratch_.path() / "starts.log";
  std::ofstream(dir / "python") << "#!/bin/sh\necho start >> '" << log.string() << "'\nexec '"
                                << *twelve << "' \"$@\"\n";
  ::chmod((dir / "python").c_str(), 0755);
  const std::string file = scratch_.write("traced.orvel",
                                          "extern import sys\n"
                                          "extern argv: unit -> List string = sys.argv.copy\n"
                                          "print (List.tail (argv ()))\n"
                                          "print (List.len (List.range 0 3))\n");
  auto r = orvel({"run", file, "a", "-c"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Some(['a', '-c'])\n3\n");
  EXPECT_EQ(testing_support::read_file(log), "start\n");
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// The program runs as a script would: its traceback shows its own frames
// only, and a syntax error of the file is reported as Python reports it.
TEST_F(PythonChoice, TheProgramRunsAsAScript) {
  const std::string file = scratch_.write("raises.orvel",
                                          "extern import json\n"
                                          "extern parse: string -> int = json.loads\n"
                                          "print (parse \"nope\")\n");
  auto r = orvel({"run", file}, only("3.12"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Traceback (most recent call last):\n  File \"", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("_orvel_main.py\", line "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("<string>"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("json.decoder.JSONDecodeError"), std::string::npos) << r.err;
}

}  // namespace
