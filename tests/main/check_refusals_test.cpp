// What `compile` refuses of a program that type-checks, `check` refuses too,
// with the same message at the same place: blocks and expressions nested past
// what Python accepts, functions that would need too many float versions, and
// the modules of a project that would share a file.
// Programs near those limits still check, compile and run under both Pythons.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testlib/deep_sources.h"
#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::nested_versions;
using testing_support::orvel_binary;
using testing_support::run_process;

// Generates sources of a chosen nesting depth and feeds them to `check` and `compile`, on both
// sides of the limits. The builders return program text only; the tests append `print` lines where
// a result is needed. Refused programs must fail under both commands with the same opening lines
// and leave no output file. Accepted ones are compiled for each Python version and run, so that
// their printed values are checked too. Project rows compare the two commands' whole reports.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One level is four spaces, and level 1 is the body of a top-level `let`.
std::string pad(std::size_t level) { return std::string(4 * level, ' '); }

// `let nest u =` with `depth` if blocks inside one another.
std::string nested_ifs(std::size_t depth) {
  std::string src = "let nest u =\n";
  // The `if` lines go down first, then the `else` lines come back up, innermost first, each at the
  // level of its own `if`. With depth 2 the `if`s are at levels 1 and 2, the `1` at 3, and the
  // `else`s at 2 and then 1.
  for (std::size_t d = 0; d < depth; ++d) src += pad(d + 1) + "if u then\n";
  src += pad(depth + 1) + "1\n";
  // The test comes before the decrement, so the unsigned counter runs from depth - 1 to 0, and a
  // depth of 0 skips the loop.
  for (std::size_t d = depth; d-- > 0;) src += pad(d + 1) + "else\n" + pad(d + 2) + "2\n";
  return src;
}

// `let pick n =` with `depth` matches, each in the last arm of the one above.
std::string nested_matches(std::size_t depth) {
  std::string src = "let pick n =\n";
  // Each match takes two levels, one for itself and one for its cases. Depth 50 therefore puts the
  // final `n` at level 101, as deep as the innermost `1` of `nested_ifs(100)`.
  for (std::size_t d = 0; d < depth; ++d) {
    src += pad(2 * d + 1) + "match n:\n" + pad(2 * d + 2) + "case " + std::to_string(d) +
           ": " + std::to_string(d) + "\n" + pad(2 * d + 2) + "case _:\n";
  }
  return src + pad(2 * depth + 1) + "n\n";
}

// A guard whose expression is `depth` sums deep: no statement can run before it.
std::string deep_guard(std::size_t depth) {
  // The sum equals `depth`: for 2 it is `(1 + (1 + 0))`. So `f` gives 1 for `depth` itself and 0
  // for other numbers.
  return "let f x =\n    match x:\n        case n if n == " + repeat("(1 + ", depth) + "0" +
         repeat(")", depth) + ": 1\n        case _: 0\n";
}

// A fold inside `depth` nested `for` items of a `seq`.
std::string fold_in_fors(std::size_t depth) {
  std::string src = "let deep =\n    seq {\n";
  for (std::size_t d = 0; d < depth; ++d)
    src += pad(d + 2) + "for a" + std::to_string(d) + " in [1]:\n";
  // Every loop runs over `[1]`, so there is one yield, the fold rebuilds `[1]`, and the program
  // prints `[[1]]`. The depth must be at least 1, because the fold reads `a0`.
  return src + pad(depth + 2) + "yield (List.fold (fun acc x -> List.concat acc [x]) [] [a0])\n" +
         pad(1) + "}\nprint (Seq.toList deep)\n";
}

class CheckRefusals : public testing::Test {
 protected:
  testing_support::ScratchDir scratch_{"orvel_check_refusals"};
};

TEST_F(CheckRefusals, CheckRefusesWhatCompileRefuses) {
  const std::string blocks =
      " is nested too deeply for Python (its blocks need more than 99 levels of indentation) — "
      "move inner blocks into functions of their own";
  const std::string expression =
      " is nested too deeply for Python (an expression more than 150 levels deep where no "
      "temporary can hold a part) — bind inner parts with `let` to flatten it";
  const std::string versions =
      " would need more than 64 versions for the number kinds it is used at — call it, and "
      "any function it is nested in, at one number kind: all `int` or all `float`";
  struct Row {
    std::string name, source, first_line, location;
  };
  const std::vector<Row> rows = {
      {"if blocks", "let a = 1\n" + nested_ifs(120), "error: `nest`" + blocks, " --> 2:5"},
      {"just past the limit", nested_ifs(100), "error: `nest`" + blocks, " --> 1:5"},
      {"matches in statement position", nested_matches(50), "error: `pick`" + blocks, " --> 1:5"},
      {"a bare expression", "print 1\n" + nested_ifs(110) + "print (nest true)\n",
       "error: `nest`" + blocks, " --> 2:5"},
      {"a guard", deep_guard(200), "error: `f`" + expression, " --> 1:5"},
      {"versions that read the kind of the function around",
       nested_versions(7, "kind"), "error: `f6`" + versions, "  --> 12:29"},
      {"versions copied in each version around",
       nested_versions(7, "name"), "error: `f6`" + versions, "  --> 12:29"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = scratch_.write("refused.orvel", row.source);
    auto checked = run_process({orvel_binary(), "check", file});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(testing_support::first_lines(checked.err), row.first_line + "\n" + row.location) << checked.err;
    // The expected ending is nine characters long. Its leading newline makes the count a line of
    // its own, so `11 errors` or any longer number cannot match.
    EXPECT_EQ(checked.err.substr(checked.err.size() - 9), "\n1 error\n") << checked.err;
    const fs::path out = scratch_.path() / "refused.py";
    auto compiled = run_process({orvel_binary(), "compile", file, "-o", out.string()});
    EXPECT_EQ(compiled.status, 1);
    EXPECT_EQ(testing_support::first_lines(compiled.err), testing_support::first_lines(checked.err));
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(CheckRefusals, ProgramsNearTheLimitsCheckAndRun) {
  struct Row {
    std::string name, source, output;
  };
  // `pick 39` is answered by the last numbered case, while 77 matches none of the cases 0 to 39
  // and falls through to the final `n`.
  const std::vector<Row> rows = {
      {"90 if blocks", nested_ifs(90) + "print (nest true)\n", "1\n"},
      {"40 matches", nested_matches(40) + "print (pick 39, pick 77)\n", "(39, 77)\n"},
      {"a guard 100 deep", deep_guard(100) + "print (f 100, f 3)\n", "(1, 0)\n"},
      {"a shallow program", "let twice x = 2 * x\nprint (twice 21)\n", "42\n"},
      {"a fold inside 20 for items", fold_in_fors(20), "[[1]]\n"},
      {"64 versions of one function", nested_versions(6, "kind"), "(2, 3.5)\n"},
      {"64 copies of one function", nested_versions(6, "name"), "(2, 3.5)\n"},
      {"versions of 17 nested functions, each built once", nested_versions(17, ""),
       "(2, 3.5)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = scratch_.write("guard.orvel", row.source);
    auto checked = run_process({orvel_binary(), "check", file});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "ok: no type errors\n");
    for (const std::string version : {"3.12", "3.11"}) {
      const fs::path out = scratch_.path() / "guard.py";
      auto compiled =
          run_process({orvel_binary(), "compile", file, "--target", version, "-o", out.string()});
      // This must stop the test: `guard.py` is reused by each row and version, so going on could
      // run the output of an earlier compile.
      ASSERT_EQ(compiled.status, 0) << compiled.err;
      auto python = testing_support::python_for(version);
      // The interpreter path is dereferenced below, so it has to be present.
      ASSERT_TRUE(python) << testing_support::python_missing_message(version);
      auto ran = run_process({*python, out.string()});
      EXPECT_EQ(ran.out, row.output) << version << ran.err;
    }
  }
}

TEST_F(CheckRefusals, ProjectsAreRefusedAsCompileRefusesThem) {
  struct Row {
    std::string name;
    std::map<std::string, std::string> files;
    std::string start;  // how the report begins
  };
  const std::vector<Row> rows = {
      {"two modules sharing a file",
       {{"main.orvel", "import Geo\nimport GEO\nprint Geo.a\n"}, {"geo.orvel", "let a = 1\n"}},
       "error: lowering failed: modules `Geo` and `GEO` would both compile to `geo.py`; rename "
       "one of them"},
      {"a module nested too deeply",
       {{"main.orvel", "import Deep\nprint (Deep.nest true)\n"},
        {"deep.orvel", "let b = 2\n" + nested_ifs(101)}},
       "-- module `Deep` (deep.orvel) --\nerror: `nest` is nested too deeply for Python (its "
       "blocks need more than 99 levels of indentation) — move inner blocks into functions of "
       "their own\n --> 2:5"},
      {"a module whose functions need too many versions",
       {{"main.orvel", "import Deep\nprint 1\n"}, {"deep.orvel", nested_versions(7, "name")}},
       "-- module `Deep` (deep.orvel) --\nerror: `f6` would need more than 64 versions for the "
       "number kinds it is used at — call it, and any function it is nested in, at one number "
       "kind: all `int` or all `float`\n  --> 12:29"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = scratch_.path() / "project";
    // Clears the modules of the previous row, which could otherwise satisfy an import. The folder
    // is made again before the files are written into it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, text] : row.files) scratch_.write("project/" + name, text);
    const std::string entry = (dir / "main.orvel").string();
    auto checked = run_process({orvel_binary(), "check", entry});
    EXPECT_EQ(checked.status, 1);
    // Only the beginning is fixed here, which leaves out the source excerpt and the count; the
    // comparison with `compile` below covers the full text.
    EXPECT_EQ(checked.err.rfind(row.start, 0), 0u) << checked.err;
    auto compiled =
        run_process({orvel_binary(), "compile", entry, "-o", (dir / "out").string()});
    EXPECT_EQ(compiled.status, 1);
    EXPECT_EQ(compiled.err, checked.err);
  }
}

}  // namespace
