// `orvel check` on a project entry: the cases that the golden projects under
// tests/programs/projects cannot express (file names that differ only in
// case, an entry that fails before the project is loaded, absolute paths,
// unfilled holes in modules, non-ASCII module names).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "testlib/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

// Runs one table of small projects through the built binary, in a directory that lives as long as
// the test. For each row the directory is emptied, the row's files are written, the entry is
// checked, and the exit status and both streams are compared. The reports are compared whole, so a
// change of wording, spacing, module order or counts shows up here. Rows share the directory but
// must not depend on one another.
class CheckProject : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the directories of tests that run at the same time
    // apart.
    dir_ = fs::temp_directory_path() /
           ("orvel_check_project_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::map<std::string, std::string>& files) {
    // Each stream is a temporary that closes at the end of its statement, so the text is written
    // out before the child process starts. Binary mode keeps the newlines unchanged. Names must be
    // plain file names, since no subdirectories are created here.
    for (const auto& [name, text] : files) std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  testing_support::ProcessResult check(const std::string& file) {
    return run_process({orvel_binary(), "check", (dir_ / file).string()});
  }

  fs::path dir_;
};

TEST_F(CheckProject, Outcomes) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;
    std::string entry;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a clean project counts its modules",
       {{"main.orvel", "import A\nlet x = A.a\n"}, {"a.orvel", "let a = 1\n"}},
       "main.orvel",
       0,
       "ok: no type errors (2 modules)\n"},
      {"an entry that imports itself closes a cycle",
       {{"main.orvel", "import Main\n"}},
       "main.orvel",
       1,
       "error: import cycle: Main -> Main\n"},
      {"a capitalised entry is read from its own file",
       {{"Main.orvel", "import A\n"}, {"a.orvel", ""}},
       "Main.orvel",
       0,
       "ok: no type errors (2 modules)\n"},
      {"a capitalised entry's diagnostics name its own file",
       {{"Main.orvel", "import A\nlet x = y\n"}, {"a.orvel", ""}},
       "Main.orvel",
       1,
       "-- module `Main` (Main.orvel) --\n"
       "error: unbound name `y`\n --> 2:9\n  |\n2 | let x = y\n  |         ^\n"
       "\n1 error\n"},
      {"a non-ASCII entry is read from its own file, and named in its diagnostics",
       {{"Ärger.orvel", "import Fehlt\n"}},
       "Ärger.orvel",
       1,
       "error: cannot find module `Fehlt` (expected `fehlt.orvel`), imported by `Ärger`\n"},
      {"an entry whose name does not lower-case back to its file",
       {{"ßtraße.orvel", "import A\nlet x = y\n"}, {"a.orvel", ""}},
       "ßtraße.orvel",
       1,
       "-- module `SStraße` (ßtraße.orvel) --\n"
       "error: unbound name `y`\n --> 2:9\n  |\n2 | let x = y\n  |         ^\n"
       "\n1 error\n"},
      {"an entry that does not lex fails before any module is loaded",
       {{"main.orvel", "import Gone\nlet s = \"x"}},
       "main.orvel",
       1,
       "error: unterminated string literal\n --> 2:9\n  |\n2 | let s = \"x\n  |         ^^\n"},
      {"a broken module is rendered over its own file, named before it",
       {{"main.orvel", "import A\n"}, {"a.orvel", "let a = 1\nlet b = )\n"}},
       "main.orvel",
       1,
       "-- module `A` (a.orvel) --\n"
       "error: expected an expression, found `)`\n --> 2:9\n  |\n2 | let b = )\n  |         ^\n"},
      {"an unfilled hole in a module is a note under its header",
       {{"main.orvel", "import A\nlet y = A.f 1\n"}, {"a.orvel", "let f x = ?todo + x\n"}},
       "main.orvel",
       1,
       "-- module `A` (a.orvel) --\n"
       "note: hole `?todo` has type `int<'a>` \u2014 try: x \u2014 or: f ?, List.sum ?, Seq.sum ?, "
       "String.len ?\n --> 1:11\n  |\n1 | let f x = ?todo + x\n"
       "  |           ^^^^^\n"
       "1 unfilled hole\n"},
      {"type errors and holes are counted apart",
       {{"main.orvel", "import A\nlet y = z\n"}, {"a.orvel", "let f x = ?todo + x\n"}},
       "main.orvel",
       1,
       "-- module `A` (a.orvel) --\n"
       "note: hole `?todo` has type `int<'a>` \u2014 try: x \u2014 or: f ?, List.sum ?, Seq.sum ?, "
       "String.len ?\n --> 1:11\n  |\n1 | let f x = ?todo + x\n"
       "  |           ^^^^^\n"
       "-- module `Main` (main.orvel) --\n"
       "error: unbound name `z`\n --> 2:9\n  |\n2 | let y = z\n  |         ^\n"
       "\n1 error\n1 unfilled hole\n"},
      {"type errors: a header per module, no blank line between diagnostics",
       {{"main.orvel", "import A\nlet x = A.missing\n"},
        {"a.orvel", "let a = 1\nlet b = c\nlet d = e\n"}},
       "main.orvel",
       1,
       "-- module `A` (a.orvel) --\n"
       "error: unbound name `c`\n --> 2:9\n  |\n2 | let b = c\n  |         ^\n"
       "error: unbound name `e`\n --> 3:9\n  |\n3 | let d = e\n  |         ^\n"
       "-- module `Main` (main.orvel) --\n"
       "error: `missing` is not a member of `A`\n --> 2:9\n  |\n"
       "2 | let x = A.missing\n  |         ^^^^^^^^^\n"
       "\n3 errors\n"},
  };
  for (const Case& c : cases) {
    // Without this, the `Main.orvel` rows would run beside the `main.orvel` of an earlier row, and
    // an old `a.orvel` could satisfy an import.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    write(c.files);
    auto r = check(c.entry);
    // These checks do not stop the test, so the remaining rows still run, and the row's
    // description tells which one failed.
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

}  // namespace
