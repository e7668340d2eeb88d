// `orvel compile` and the bare-file shorthand: the option scan and its
// messages, and what a compile prints or writes for single files and
// projects. The Python texts of whole programs are golden files under
// tests/programs/compile and tests/programs/project_compile.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "main/compile_cmd.h"
#include "testlib/process.h"
#include "testlib/deep_sources.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using testing_support::orvel_binary;
using testing_support::read_file;
using testing_support::run_process;


// Calls the parser in-process and compares all three fields in every row, so each row also pins
// the defaults. A repeated option takes its last value: `--target 3.11` followed by `--target
// 3.12` leaves `py311` false. After `--` even `-o` is read as a file name.
TEST(CompileArgs, Scan) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    // Empty when no output option was given, which is different from an empty path.
    std::optional<std::string> out;
    // False both for `--target 3.12` and for no `--target` at all.
    bool py311;
  };
  const std::vector<Case> cases = {
      {{"f.orvel"}, "f.orvel", std::nullopt, false},
      {{"-o", "a.py", "f.orvel", "--output", "b.py"}, "f.orvel", "b.py", false},
      {{"f.orvel", "--target", "3.11"}, "f.orvel", std::nullopt, true},
      {{"--target", "3.11", "f.orvel", "--target", "3.12"}, "f.orvel", std::nullopt, false},
      {{"--", "-x"}, "-x", std::nullopt, false},
      {{"-o", "a.py", "--", "-o"}, "-o", "a.py", false},
  };
  for (const Case& c : cases) {
    auto parsed = cli::parse_compile_args(c.args);
    // The streamed `parsed.error()` is evaluated only when the assertion fails, so it is read only
    // when there is an error to read.
    ASSERT_TRUE(parsed) << c.file << parsed.error();
    EXPECT_EQ(parsed->file, c.file);
    EXPECT_EQ(parsed->out, c.out) << c.file;
    EXPECT_EQ(parsed->py311, c.py311) << c.file;
  }
}

// The parser returns bare messages; the `error: ` in front of them is seen only in the tests that
// run the binary. A missing path is reported as `-o` even when the option was spelled `--output`.
TEST(CompileArgs, ScanErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "`compile` needs a file path"},
      {{"-o", "out"}, "`compile` needs a file path"},
      {{"f.orvel", "-o"}, "`-o` needs a path"},
      {{"f.orvel", "--output"}, "`-o` needs a path"},
      {{"f.orvel", "--target"}, "`--target` needs a version (3.11 or 3.12)"},
      {{"f.orvel", "--target", "3.10"}, "`--target` must be 3.11 or 3.12, got `3.10`"},
      {{"a.orvel", "b.orvel"}, "unexpected argument `b.orvel`"},
      {{"-x"}, "`-x` is not an option of `compile`"},
      {{"a.orvel", "--page", "p.html"}, "`--page` is not an option of `compile`"},
      {{"a.orvel", "--", "-b"}, "unexpected argument `-b`"},
      // The scan stops at the first problem.
      {{"a.orvel", "b.orvel", "--target", "2"}, "unexpected argument `b.orvel`"},
      {{"--target=3.11", "f.orvel"}, "`--target=3.11` is not an option of `compile`"},
  };
  for (const auto& [args, error] : cases) {
    auto parsed = cli::parse_compile_args(args);
    ASSERT_FALSE(parsed) << error;
    EXPECT_EQ(parsed.error(), error);
  }
}

// GoogleTest builds a new fixture object for each test, so each test works through a `ScratchDir`
// of its own.
class CompileCommand : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    return scratch_.write(name, bytes);
  }
  testing_support::ScratchDir scratch_{"orvel_compile_cmd"};
  // Has to stay below `scratch_`: members are initialised in declaration order, and this reference
  // is taken from that object.
  const fs::path& dir_ = scratch_.path();
};

TEST_F(CompileCommand, ErrorsGoToStderrWithStatusOne) {
  const std::string missing = (dir_ / "missing.orvel").string();
  // The `)` is the ninth character of the line, which gives the `1:9` expected below: columns
  // count from 1.
  const std::string broken = write("broken.orvel", "let a = )\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // a prefix of standard error
  };
  const std::vector<Case> cases = {
      {{"compile"}, "error: `compile` needs a file path\n"},
      {{"compile", "a.orvel", "b.orvel"}, "error: unexpected argument `b.orvel`\n"},
      {{"compile", "a.orvel", "--target", "3.10"},
       "error: `--target` must be 3.11 or 3.12, got `3.10`\n"},
      {{"compile", missing}, "error: cannot read " + missing + ": No such file or directory\n"},
      // The shorthand reads options in first place too.
      {{"-o", "x"}, "error: `compile` needs a file path\n"},
      {{"compile", broken},
       "error: expected an expression, found `)`\n --> 1:9\n  |\n1 | let a = )\n  |         ^\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{orvel_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 1) << c.err;
    // Compares the whole of standard error, so any extra line after the expected text fails the
    // case as well.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }
}

TEST_F(CompileCommand, ATypeErrorIsRenderedAndNothingIsWritten) {
  const std::string file = write("bad.orvel", "let a = 1\nlet b = a + \"s\"\n");
  const fs::path out = dir_ / "bad.py";
  auto r = run_process({orvel_binary(), "compile", file, "-o", out.string()});
  EXPECT_EQ(r.status, 1);
  // `rfind(text, 0)` can match only at position 0, so this is a prefix test. The wording of the
  // type error is left open; only its start and its line, 2, are pinned.
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" --> 2:"), std::string::npos) << r.err;
  // The output path was given, so this shows that the file is not even created empty when checking
  // fails.
  EXPECT_FALSE(fs::exists(out));
}

// The remaining tests run the real lowering.
TEST_F(CompileCommand, SingleFileToStdoutOrToAFile) {
  const std::string file = write("hello.orvel", "print \"hello\"\n");
  // This output is the reference for the rest of the test: the files written through the shorthand
  // and through `-o` must equal it byte for byte. A single file therefore carries no mark of a
  // written file, unlike the files of a project directory.
  auto printed = run_process({orvel_binary(), "compile", file});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  EXPECT_TRUE(testing_support::py_compiles("3.12", printed.out));

  // The shorthand takes the options of `compile`.
  const fs::path short_out = dir_ / "shorthand.py";
  auto shorthand = run_process({orvel_binary(), file, "-o", short_out.string()});
  EXPECT_EQ(shorthand.status, 0) << shorthand.err;
  EXPECT_EQ(shorthand.out, "");
  EXPECT_EQ(read_file(short_out), printed.out);

  // With two -o options the last one wins.
  const fs::path first = dir_ / "first.py", last = dir_ / "last.py";
  auto written = run_process(
      {orvel_binary(), "compile", file, "-o", first.string(), "-o", last.string()});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  // The `wrote` line goes to standard error, which keeps standard output empty whenever a file is
  // written.
  EXPECT_EQ(written.err, "wrote " + last.string() + "\n");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(read_file(last), printed.out);

  // A missing directory is not created for a single file.
  const fs::path nested = dir_ / "no" / "such" / "out.py";
  auto failed = run_process({orvel_binary(), "compile", file, "-o", nested.string()});
  EXPECT_EQ(failed.status, 1);
  // The project test below has the opposite rule: there the missing directories of the `-o` path
  // are created.
  EXPECT_EQ(failed.err, "error: cannot write " + nested.string() + ": No such file or directory\n");
}

TEST_F(CompileCommand, NotesGoToStderrBeforeTheOutput) {
  // The inner `let go` reuses the name of the function around it, which is the reason the expected
  // note gives.
  const std::string file =
      write("count.orvel",
            "let go i = async {\n    let go = fun x -> Async.sleep 0.0\n"
            "    return! if i == 0 then Async.sleep 0.0 else go (i - 1)\n}\n");
  auto r = run_process({orvel_binary(), "compile", file});
  ASSERT_EQ(r.status, 0) << r.err;
  // A note leaves the status at 0. The two streams are captured apart, so this pins that the note
  // is all of standard error, and the check after it that standard output is still valid Python.
  EXPECT_EQ(r.err,
            "note: `go` calls itself in tail position but keeps its recursive form: the body "
            "rebinds `go`\n");
  EXPECT_TRUE(testing_support::py_compiles("3.12", r.out));
}

TEST_F(CompileCommand, ProjectToStdoutOrToADirectory) {
  // Only `main.orvel` is named on the command line; `Util` is found through the import, as
  // `util.orvel` in the same directory.
  write("main.orvel", "import Util\nprint (Util.first [1, 2])\n");
  write("util.orvel", "let first xs = List.head xs\n");
  const std::string entry = (dir_ / "main.orvel").string();
  auto printed = run_process({orvel_binary(), "compile", entry});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  // The imported module comes before the module that imports it, and the runtime comes last.
  const std::vector<std::string> headers = {"# ==== util.py ====\n", "# ==== main.py ====\n",
                                            "# ==== _orvel_rt.py ====\n"};
  size_t at = 0;
  for (const std::string& h : headers) {
    // Each search starts where the previous header ended, so headers in another order fail even if
    // all of them are present.
    const size_t found = printed.out.find(h, at);
    ASSERT_NE(found, std::string::npos) << h << printed.out;
    at = found + h.size();
  }
  EXPECT_EQ(printed.out.rfind("# ==== util.py ====\n", 0), 0u);

  // Neither `build` nor `build/py` exists yet, so the compile has to create both levels.
  const fs::path out = dir_ / "build" / "py";
  auto written = run_process({orvel_binary(), "compile", entry, "-o", out.string()});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.err, "wrote 3 files to " + out.string() + "\n");
  EXPECT_EQ(written.out, "");
  // Each file is what the compile prints, with the mark of a written file
  // as its last line.
  const std::string mark =
      "# Generated by `orvel compile`: a later compile into this directory replaces this file\n";
  for (const char* name : {"util.py", "main.py", "_orvel_rt.py"}) {
    std::string text = read_file(out / name);
    // The newline in front of the mark proves that the mark starts a line of its own.
    ASSERT_TRUE(text.ends_with("\n" + mark)) << name;
    text.resize(text.size() - mark.size());
    // With the mark cut off, `text` still ends in its own newline, so the one added here is the
    // empty line that closes a section in the printed form.
    EXPECT_NE(printed.out.find("# ==== " + std::string(name) + " ====\n" + text + "\n"),
              std::string::npos)
        << name;
  }
  // Python puts the directory of the script on its import path, so `main.py` finds the modules
  // written next to it. `List.head [1, 2]` gives the `Some(1)` expected below.
  auto ran = run_process({testing_support::python_for("3.12").value_or("python3"),
                          (out / "main.py").string()});
  EXPECT_EQ(ran.out, "Some(1)\n") << ran.err;

  // An output path that is a file cannot become the directory.
  const std::string blocker = write("blocker", "");
  auto blocked = run_process({orvel_binary(), "compile", entry, "-o", blocker});
  EXPECT_EQ(blocked.status, 1);
  // Stops before the reason, which is not pinned.
  EXPECT_EQ(blocked.err.rfind("error: cannot create " + blocker + ": ", 0), 0u) << blocked.err;
}

// A project's compile into a directory replaces only the files an earlier
// compile wrote there: a hand-written file of an output's name stops it
// before anything is written. A single file's explicit `-o FILE` replaces
// what it names.
TEST_F(CompileCommand, NeverReplacesAFileItDidNotWrite) {
  write("main.orvel", "import Util\nprint (Util.first [1, 2])\n");
  write("util.orvel", "let first xs = List.head xs\n");
  const std::string entry = (dir_ / "main.orvel").string();
  struct Case {
    std::string name;
    std::string foreign;  // the file in the output directory that is not the compile's
    // Receives the full path to create, and runs once the output directory exists.
    std::function<void(const fs::path&)> make;
  };
  const auto text = [](const std::string& bytes) {
    // Copies `bytes` because the returned lambda is called after the parameter it came from is
    // gone.
    return [bytes](const fs::path& at) { std::ofstream(at, std::ios::binary) << bytes; };
  };
  // The dangling link is a name that is taken although its target does not exist: an existence
  // test that follows links would call it free, and writing through it would create `nowhere.py`.
  const std::vector<Case> cases = {
      {"hand-written module", "util.py", text("def first(xs): return xs[0]\n")},
      {"hand-written entry", "main.py", text("print('mine')\n")},
      {"runtime module", "_orvel_rt.py", text("")},
      // The mark must be a line of its own, not text inside another line.
      {"mark inside a line", "util.py",
       text("x = 1  # Generated by `orvel compile`: a later compile into this directory "
            "replaces this file\n")},
      {"directory", "main.py", [](const fs::path& at) { fs::create_directories(at); }},
      {"dangling link", "util.py",
       [](const fs::path& at) { fs::create_symlink(at.parent_path() / "nowhere.py", at); }},
      // Looked at without being opened: opening a pipe waits for a writer.
      {"pipe", "util.py", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A directory per case, `out0` to `out6`, so nothing left by one case can stop or satisfy the
    // next.
    const fs::path out = dir_ / ("out" + std::to_string(i));
    fs::create_directories(out);
    c.make(out / c.foreign);
    // (The test reads no pipe: that would wait for ever.)
    const auto contents = [&] {
      return fs::is_fifo(out / c.foreign) ? std::string("a pipe") : read_file(out / c.foreign);
    };
    const std::string before = contents();
    // `timeout` ends a compile that blocks, for instance on the pipe, with a status other than 1,
    // so the case fails instead of hanging the test.
    auto r = run_process({"timeout", "60", orvel_binary(), "compile", entry, "-o", out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + (out / c.foreign).string() +
                         " exists and was not written by `orvel compile`: move it away or "
                         "choose another output directory\n");
    EXPECT_EQ(contents(), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
    // With `main.py` as the foreign file this also shows that `util.py` was not written first: all
    // names are looked at before the first write. One expected name makes the unspecified order of
    // the directory listing harmless.
    EXPECT_EQ(names, std::vector<std::string>{c.foreign}) << "nothing else is written";
  }

  // Its own earlier output is replaced, also by the compile of another
  // project, and files of other names stay; so does `-o FILE` over a file.
  const fs::path out = dir_ / "out";
  ASSERT_EQ(run_process({orvel_binary(), "compile", entry, "-o", out.string()}).status, 0);
  std::ofstream(out / "notes.txt") << "mine\n";
  const std::string util = read_file(out / "util.py");
  // The added binding makes the new `util.py` differ from the saved text, which is how the
  // replacement is noticed.
  write("util.orvel", "let first xs = List.head xs\nlet second = 2\n");
  auto again = run_process({orvel_binary(), "compile", entry, "-o", out.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "wrote 3 files to " + out.string() + "\n");
  EXPECT_NE(read_file(out / "util.py"), util);
  EXPECT_EQ(read_file(out / "notes.txt"), "mine\n");
  write("other.orvel", "import Util\nprint (Util.first [3])\n");
  // `util.py` and `_orvel_rt.py` in this directory came from the compile of `main.orvel`. They may
  // be replaced because the mark names the command, not the project.
  auto other = run_process({orvel_binary(), "compile", (dir_ / "other.orvel").string(), "-o",
                            out.string()});
  EXPECT_EQ(other.status, 0) << other.err;
  const std::string single = write("single.orvel", "print 1\n");
  const std::string mine = write("mine.py", "print('mine')\n");
  auto file = run_process({orvel_binary(), "compile", single, "-o", mine});
  EXPECT_EQ(file.status, 0) << file.err;
  // The hand-written file is replaced without a refusal, and the result bears no mark.
  EXPECT_EQ(read_file(mine).find("Generated by"), std::string::npos);
  EXPECT_NE(read_file(mine), "print('mine')\n");
}

// Three failures from different steps: finding an import, lowering to Python, and checking types.
// Each rewrites `main.orvel` for its own project, and each must leave standard output empty, with
// no part of the Python printed.
TEST_F(CompileCommand, ProjectErrorsAreReportedByTheDriverSteps) {
  write("main.orvel", "import Gone\nlet x = 1\n");
  auto missing = run_process({orvel_binary(), "compile", (dir_ / "main.orvel").string()});
  EXPECT_EQ(missing.status, 1);
  // No module header here, unlike the two errors below, which are located inside a module's
  // source.
  EXPECT_EQ(missing.err,
            "error: cannot find module `Gone` (expected `gone.orvel`), imported by `Main`\n");
  EXPECT_EQ(missing.out, "");

  write("main.orvel", "import Guard\nlet x = Guard.nest true\n");
  write("guard.orvel", testing_support::too_deep_for_python());
  auto lowering = run_process({orvel_binary(), "compile", (dir_ / "main.orvel").string()});
  EXPECT_EQ(lowering.status, 1);
  // Located in the module it belongs to, as in a single file.
  EXPECT_EQ(lowering.err,
            "-- module `Guard` (guard.orvel) --\n"
            "error: `nest` is nested too deeply for Python (its blocks need more than 99 levels "
            "of indentation) — move inner blocks into functions of their own\n"
            " --> 1:5\n  |\n1 | let nest u =\n  |     ^^^^\n");
  EXPECT_EQ(lowering.out, "");

  write("main.orvel", "import A\nlet x = A.nope\n");
  write("a.orvel", "let a = 1\n");
  auto typed = run_process({orvel_binary(), "compile", (dir_ / "main.orvel").string()});
  EXPECT_EQ(typed.status, 1);
  // The header names `Main`, where `A.nope` is used, and not `A`, which lacks the name.
  EXPECT_EQ(typed.err.rfind("-- module `Main` (main.orvel) --\n", 0), 0u) << typed.err;
  EXPECT_EQ(typed.out, "");
}

}  // namespace
