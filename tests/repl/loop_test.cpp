// The loop's dialogue: prompts, commands, multi-line blocks, the end of
// input and input errors; and the interpreter probe.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "fake_compiler.h"
#include "fd_pipe.h"
#include "repl/repl.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using repl_testing::InputPipe;
using repl_testing::Programs;

// Compared character by character, so a changed space in the loop's help fails here. It holds no
// prompt: the tests put `orvel> ` before and after it.
const char* const kHelp =
    "Commands:\n"
    "  :type <expr>   show an expression's inferred type (no evaluation)\n"
    "  :{ … :}        enter a multi-line block (e.g. mutually-recursive defs)\n"
    "  :reset         forget all definitions entered this session\n"
    "  :help          show this help\n"
    "  :quit          exit (or Ctrl-D)\n"
    "Enter a `let`/`type`/`extern` definition to remember it, or an\n"
    "expression to evaluate it.\n";

struct Dialogue {
  std::string out;
  std::string err;
};

// Runs one whole session in this process and returns when the loop does. `programs` maps a
// session's source to the Python it compiles to; with none given, an entry that has to be compiled
// ends in an error.
Dialogue converse(const std::string& input, const Programs& programs = {}) {
  std::optional<std::string> python = testing_support::python_for("3.12");
  // ADD_FAILURE does not leave the function, which has a value to return, so the session is still
  // built, with a fallback name, in a test that has already failed.
  if (!python) ADD_FAILURE() << testing_support::python_missing_message("3.12");
  std::ostringstream out;
  std::ostringstream err;
  repl::Session session(python.value_or("python3"), out, err,
                        repl_testing::fake_compiler(std::make_shared<const Programs>(programs)));
  InputPipe in(input);
  repl::LineReader reader(in.fd());
  repl::run_loop(session, reader, out, err);
  return {out.str(), err.str()};
}

TEST(Loop, CommandsAndBlankLines) {
  const Dialogue d = converse(
      ":help\n"
      "\n"
      "   \t\n"
      ":\n"
      ": ignored\n"
      ":}\n"
      ":{ x\n"
      ":frobnicate now\n"
      ":t\n"
      ":type   \n"
      ":h\n"
      ":q\n"
      "never read\n");
  // The pipe echoes nothing, so prompts without an answer run together: the empty line, the blank
  // one, `:` and `: ignored` leave four in a row. `:{ x` opens no block, since text follows the
  // `:{`. `:q` ends the output right after its prompt, and the line behind it gets none.
  EXPECT_EQ(d.out, std::string("orvel> ") + kHelp +
                       "orvel> orvel> orvel> orvel> "
                       "orvel> unknown command `:}` — :help for the list\n"
                       "orvel> unknown command `:{` — :help for the list\n"
                       "orvel> unknown command `:frobnicate` — :help for the list\n"
                       "orvel> usage: :type <expression>\n"
                       "orvel> usage: :type <expression>\n"
                       "orvel> " +
                       kHelp + "orvel> ");
  EXPECT_EQ(d.err, "");
}

TEST(Loop, QuitWordsAndTheEndOfInput) {
  for (const char* quit : {":q\n", ":quit\n", "  :exit  \n"}) {
    EXPECT_EQ(converse(quit).out, "orvel> ") << quit;
  }
  // The end of input, unlike a quit word, adds a newline after the prompt it meets.
  EXPECT_EQ(converse("").out, "orvel> \n");
  EXPECT_EQ(converse("\n\n").out, "orvel> orvel> orvel> \n");
}

TEST(Loop, TypeCommandAnswersOnStandardOutput) {
  // No program is supplied, so an answer without an error shows that `:type` needs no compiled
  // Python.
  const Dialogue d = converse(":t 1 + 2\n:type  \"a\"  \n:type let y = 1\n");
  EXPECT_EQ(d.out,
            "orvel> 1 + 2 : int\n"
            "orvel> \"a\" : string\n"
            "orvel> (could not determine a type — is `let y = 1` an expression?)\n"
            "orvel> \n");
  EXPECT_EQ(d.err, "");
}

TEST(Loop, BlocksAreOneEntry) {
  // The keys are the source that the session has to compile: a newline before each entry, the
  // earlier definitions in front, and the bare `even 10` wrapped in `print`. In the Python,
  // `#item` opens each item.
  const Programs programs = {
      {"\nlet even n = if n == 0 then true else odd (n - 1)\n"
       "let odd n = if n == 0 then false else even (n - 1)\n",
       "#item\ndef even(n):\n    return n == 0 or odd(n - 1)\n\n#item\ndef odd(n):\n    return n != 0 "
       "and even(n - 1)\n"},
      {"\nlet even n = if n == 0 then true else odd (n - 1)\n"
       "let odd n = if n == 0 then false else even (n - 1)\n"
       "\nprint (even 10)",
       "#item\ndef even(n):\n    return n == 0 or odd(n - 1)\n\n#item\ndef odd(n):\n    return n != 0 "
       "and even(n - 1)\n"
       "#item\nprint(even(10))\n"},
  };
  const Dialogue d = converse(
      ":{\n"
      "let even n = if n == 0 then true else odd (n - 1)\n"
      "let odd n = if n == 0 then false else even (n - 1)\n"
      "  :}  \n"
      "even 10\n",
      programs);
  EXPECT_EQ(d.err, "");
  // One `......` for each line read after `:{`, the indented `:}` included, makes three.
  EXPECT_EQ(d.out,
            "orvel> ...... ...... ...... "
            "even : int -> bool\nodd : int -> bool\n"
            "orvel> True\n"
            "orvel> \n");
}

TEST(Loop, BlankBlocksAndBlocksCutByTheEndOfInput) {
  EXPECT_EQ(converse(":{\n\n   \n:}\n").out, "orvel> ...... ...... ...... orvel> \n");
  // The lines collected so far are evaluated; then the loop sees the end.
  const Dialogue cut = converse(":{\nlet x = 1\n");
  // The second `......` is the prompt that meets the end of input. The type is shown although the
  // compile then fails for want of a program.
  EXPECT_EQ(cut.out, "orvel> ...... ...... x : int\norvel> \n");
  EXPECT_EQ(cut.err, "error: no Python for this program\n --> 1:1\n  |\n1 | let x = 1\n  | ^\n");
}

TEST(Loop, InvalidUtf8CostsOneEntry) {
  const Dialogue d = converse(":help\n\xff\n:help\n");
  EXPECT_EQ(d.out, std::string("orvel> ") + kHelp + "orvel> orvel> " + kHelp + "orvel> \n");
  EXPECT_EQ(d.err, "input error: input is not valid UTF-8\n");
  // Inside a block it costs the block: its other lines are not taken for
  // entries or commands.
  const Dialogue block = converse(":{\n\xff\n:q\n:}\n:help\n");
  // The three lines after `:{` are still read as the block's, so `:q` does not quit and `:help` is
  // the next entry.
  EXPECT_EQ(block.out, std::string("orvel> ...... ...... ...... orvel> ") + kHelp + "orvel> \n");
  EXPECT_EQ(block.err, "input error: input is not valid UTF-8\n");
}

// Restores PATH when a probe test ends.
class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = ::getenv("PATH")) saved_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() {
    // An unset PATH is not the same as an empty one, so it is removed again rather than set.
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Probe, PrefersPythonThenPython3) {
  std::optional<std::string> python = testing_support::python_for("3.12");
  ASSERT_TRUE(python.has_value());
  testing_support::ScratchDir scratch("orvel_repl_probe");
  const fs::path both = scratch.path() / "both";
  const fs::path only3 = scratch.path() / "only3";
  const fs::path none = scratch.path() / "none";
  for (const fs::path& dir : {both, only3, none}) fs::create_directories(dir);
  fs::create_symlink(*python, both / "python");
  fs::create_symlink(*python, both / "python3");
  fs::create_symlink(*python, only3 / "python3");
  // A file that is not executable cannot be started, so it does not count.
  scratch.write("none/python", "not a program");

  {
    PathOverride path(both.string());
    EXPECT_EQ(repl::probe_python(), "python");
  }
  {
    PathOverride path(only3.string());
    EXPECT_EQ(repl::probe_python(), "python3");
  }
  {
    PathOverride path(none.string());
    EXPECT_EQ(repl::probe_python(), std::nullopt);
    // run() writes to the process's own standard error, not to a stream passed in, so the text has
    // to be captured.
    testing::internal::CaptureStderr();
    EXPECT_EQ(repl::run(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "no Python interpreter found on PATH (tried `python`, `python3`)\n");
  }
}

}  // namespace
