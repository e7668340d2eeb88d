// `orvel kernel-engine` end to end, one session per table: each row is a
// cell (or a step of the test front end, such as installing a module) and
// the part of the front end's transcript it adds; the rows run in order
// against a single engine, under a 3.12 and a 3.11 front end, which executes
// every reply's Python in one namespace and reports the line that raised.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../repl/session_table.h"
#include "testlib/process.h"
#include "testlib/python.h"

namespace {

struct Cell {
  std::string cell;
  std::string transcript;  // a line "..." matches any lines
};

void run_cells(const std::vector<Cell>& cells, const char* version) {
  const std::optional<std::string> python = testing_support::python_for(version);
  ASSERT_TRUE(python.has_value()) << testing_support::python_missing_message(version);
  std::vector<std::string> argv = {*python,
                                   testing_support::source_dir() + "/tests/kernel/front_end.py",
                                   testing_support::orvel_binary()};
  std::string transcript;
  for (const Cell& cell : cells) {
    argv.push_back(cell.cell);
    transcript += cell.transcript;
  }
  transcript += "exit 0\n";
  const testing_support::ProcessResult run = testing_support::run_process(argv);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(repl_testing::matches(run.out, repl_testing::split_lines(transcript)));
}

class CellSessions : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Versions, CellSessions, testing::ValuesIn(repl_testing::kVersions));

TEST_P(CellSessions, ACellThatBeginsWithAnOperatorStandsAlone) {
  run_cells(
      {
          {"let s = \"x\"", "[ok]\ns : string\n"},
          {"-1", "[ok]\n-1\n"},
          {"let n = 5", "[ok]\nn : int\n"},
          {"-n", "[ok]\n-5\n"},
          {"let a = 10", "[ok]\na : int\n"},
          {"?h",
           "[error]\nerror: cannot compile: unfilled hole `?h` has type `'a` (fill it in)\n"
           " --> 1:1\n  |\n1 | ?h\n  | ^^"},
          {"let base = 100", "[ok]\nbase : int\n"},
          {"-1\nlet b = base", "[ok]\nb : int\n"},
          {"base", "[ok]\n100\n"},
          {"let twice x =\n    x * 2\n-twice b", "[ok]\ntwice : int<'a> -> int<'a>\n-200\n"},
      },
      GetParam());
}

TEST_P(CellSessions, MessagesUseTheNamesTheUserWrote) {
  run_cells(
      {
          {"let rate = 2", "[ok]\nrate : int\n"},
          {"let rate = 10", "[ok]\nrate : int\n"},
          {"let f x = x + ?h",
           "[error]\nerror: cannot compile: unfilled hole `?h` has type `int<'a>` — try: x, "
           "rate — or: f ?, List.sum ?, Seq.sum ?, String.len ? (fill it in)\n"
           " --> 1:15\n  |\n1 | let f x = x + ?h\n  |               ^^"},
          {"rate + ?q",
           "[error]\nerror: cannot compile: unfilled hole `?q` has type `int` — try: rate — or: "
           "List.sum ?, Seq.sum ?, String.len ?, cbrt ? (fill it in)\n"
           " --> 1:8\n  |\n1 | rate + ?q\n  |        ^^"},
          {"rate", "[ok]\n10\n"},
      },
      GetParam());
}

// The front end reports the line that raised; what did not run is not kept.
TEST_P(CellSessions, AFailedImportOrDefinitionCanBeRetried) {
  run_cells(
      {
          {"extern import kernel_test_mod", "[ok]\n"},
          {"extern v : int = kernel_test_mod.value", "[ok]\n"},
          {"v + 1", "[ok]\nModuleNotFoundError\n"},
          {"v + 2", "[ok]\nModuleNotFoundError\n"},
          {"!install kernel_test_mod 40", ""},
          {"v + 1", "[ok]\n41\n"},
          {"extern import kernel_test_mod", "[ok]\n"},
          {"v + 2", "[ok]\n42\n"},
          {"let d = 10 // 0", "[ok]\nd : int\nZeroDivisionError\n"
                               "(the definitions of `d` did not run to their end: they are "
                               "not kept)\n"},
          {"let e = d + 1",
           "[error]\nerror: unbound name `d`\n --> 1:9\n  |\n1 | let e = d + 1\n  |         ^\n"},
          // Of a cell that fails part-way, the definitions before the failing
          // one stay.
          {"let g = 1\nlet h = g // 0\nlet k = 3",
           "[ok]\ng : int\nh : int\nk : int\nZeroDivisionError\n"
           "(the definitions of `h`, `k` did not run to their end: they are not kept)\n"},
          {"g", "[ok]\n1\n"},
          {"k", "[error]\nerror: unbound name `k`\n --> 1:1\n  |\n1 | k\n  | ^\n"},
          {"let d = 10 // 5\nd + g", "[ok]\nd : int\n3\n"},
          // A cell that declares a type again and whose import fails leaves
          // the session as it was.
          {"type C = | Red | Green\nlet cv = Red", "[ok]\ncv : C\n"},
          {"extern import kernel_absent_mod\nextern mv : int = kernel_absent_mod.value\n"
           "type C = | Red | Green | Blue\nlet mw = mv + 1",
           "[ok]\nmw : int\n(declaring `C` again ran the definitions of `cv` again)\n"
           "ModuleNotFoundError\n"
           "(the definitions of `mw` did not run to their end: they are not kept)\n"},
          {"cv", "[ok]\nRed\n"},
          {"Blue", "[error]\nerror: unbound name `Blue`\n --> 1:1\n  |\n1 | Blue\n  | ^^^^\n"},
          // One whose own definition fails keeps the type it declared again.
          {"let zq = 1 // 0\ntype C = | Red | Green | Blue",
           "[ok]\nzq : int\n(declaring `C` again ran the definitions of `cv` again)\n"
           "ZeroDivisionError\n"
           "(the definitions of `zq` did not run to their end: they are not kept)\n"},
          {"(cv, Blue)", "[ok]\n(Red, Blue)\n"},
      },
      GetParam());
}

// A notebook's cells, run twice in a row ("Run all" twice): the second run
// shows what the first did.
const std::vector<Cell> kNotebook = {
    {"type T = A | B\ntype R = { r: int }\nmeasure m",
     "[ok]\n"},
    {"extern sq : float -> float = math.sqrt\n"
     "let (|Small|Big|) n = if n < 10 then Small else Big",
     "[ok]\n"},
    {"let f x =\n    match x:\n        case A: 1\n        case B: 2\nlet g = R { r = f B }",
     "[ok]\nf : T -> int\ng : R\n"},
    {"match g.r * 10:\n    case Small: sq 4.0\n    case Big: sq 9.0", "[ok]\n3.0\n"},
    {"let d = 3<m>\nd", "[ok]\nd : int<m>\n3\n"},
};

TEST_P(CellSessions, ANotebookRunsTwice) {
  std::vector<Cell> cells = kNotebook;
  cells.insert(cells.end(), kNotebook.begin(), kNotebook.end());
  // Other constructors: what used the old ones is dropped, with a note.
  cells.push_back({"type T = A | C",
                   "[ok]\nnote: the earlier definition of `f` no longer checks and is dropped: "
                   "unknown constructor `B`\n"
                   "note: the earlier definition of `g` no longer checks and is dropped: "
                   "unbound name `B`\n"});
  cells.push_back({"C", "[ok]\nC\n"});
  cells.push_back(
      {"g.r", "[error]\nerror: unbound name `g`\n --> 1:1\n  |\n1 | g.r\n  | ^\n"});
  run_cells(cells, GetParam());
}

}  // namespace
