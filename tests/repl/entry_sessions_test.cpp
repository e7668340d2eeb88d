// `orvel repl` end to end through pipes, one session per table: each row is
// a step (lines typed, what standard output then shows, what standard error
// then shows), and the steps run in order in a single loop, under a 3.12 and
// a 3.11 worker. An entry is read on its own, whatever the definitions before
// it end with; messages speak of the names the user wrote; a declaration
// entered again replaces the earlier one; a restarted worker does not take
// the user's input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_table.h"
#include "testlib/process.h"

namespace {

using repl_testing::matches;

struct Step {
  std::vector<std::string> input;
  std::string out;  // a line "..." matches any lines
  std::string err;  // exactly
};

const std::string kBanner = "Orvel REPL — :help for commands, :quit to exit.\n";

// Runs `steps` as one session and compares the whole of both streams.
void run_steps(const std::vector<Step>& steps, const char* version) {
  const repl_testing::PythonOnPath python(version);
  std::vector<std::string> input;
  std::string out;
  std::string err;
  for (const Step& step : steps) {
    input.insert(input.end(), step.input.begin(), step.input.end());
    out += step.out;
    err += step.err;
  }
  out += "orvel> \n";
  const testing_support::ProcessResult run = testing_support::run_process(
      {testing_support::orvel_binary(), "repl"}, repl_testing::join_lines(input),
      {python.path_entry()});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.out.substr(0, kBanner.size()), kBanner) << run.out;
  EXPECT_TRUE(matches(run.out.substr(kBanner.size()), repl_testing::split_lines(out)));
  EXPECT_EQ(run.err, err);
}

class EntrySessions : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Versions, EntrySessions, testing::ValuesIn(repl_testing::kVersions));

// Each of these entries begins with a character that, in a file, continues
// the line above.
TEST_P(EntrySessions, AnEntryThatBeginsWithAnOperatorStandsAlone) {
  run_steps(
      {
          {{"let s = \"x\""}, "orvel> s : string\n", ""},
          {{"-1"}, "orvel> -1\n", ""},
          {{"let n = 5"}, "orvel> n : int\n", ""},
          {{"-n"}, "orvel> -5\n", ""},
          {{":t -n"}, "orvel> -n : int\n", ""},
          {{"let a = 10"}, "orvel> a : int\n", ""},
          {{"?h"},
           "orvel> ",
           "error: cannot compile: unfilled hole `?h` has type `'a` (fill it in)\n"
           " --> 1:1\n  |\n1 | ?h\n  | ^^\n"},
          {{"let base = 100"}, "orvel> base : int\n", ""},
          // A block whose first line is an operator: `base` stays as it was.
          {{":{", "-1", "let b = base", ":}"}, "orvel> ...... ...... ...... b : int\n", ""},
          {{"base"}, "orvel> 100\n", ""},
          {{"b"}, "orvel> 100\n", ""},
          // A definition indented under a `let` body, then an operator line.
          {{":{", "let twice x =", "    x * 2", ":}"},
           "orvel> ...... ...... ...... twice : int<'a> -> int<'a>\n", ""},
          {{"-twice 4"}, "orvel> -8\n", ""},
          // Cut back after a failure, the definitions still read apart.
          {{":{", "-2", "let c = a // 0", ":}"},
           "orvel> ...... ...... ...... c : int\nTraceback (most recent call last):\n...\n"
           "ZeroDivisionError: integer division or modulo by zero\n",
           "(the definitions of `c` did not run to their end: they are not kept)\n"},
          {{"-a"}, "orvel> -10\n", ""},
      },
      GetParam());
}

TEST_P(EntrySessions, MessagesUseTheNamesTheUserWrote) {
  run_steps(
      {
          {{"let rate = 2"}, "orvel> rate : int\n", ""},
          {{"let rate = 10"}, "orvel> rate : int\n", ""},
          {{"let f x = x + ?h"},
           "orvel> f : int<'a> -> int<'a>\n",
           "error: cannot compile: unfilled hole `?h` has type `int<'a>` — try: x, rate — or: "
           "f ?, List.sum ?, Seq.sum ?, String.len ? (fill it in)\n"
           " --> 1:15\n  |\n1 | let f x = x + ?h\n  |               ^^\n"},
          {{"rate + ?q"},
           "orvel> ",
           "error: cannot compile: unfilled hole `?q` has type `int` — try: rate — or: "
           "List.sum ?, Seq.sum ?, String.len ?, cbrt ? (fill it in)\n"
           " --> 1:8\n  |\n1 | rate + ?q\n  |        ^^\n"},
          {{":t rate"}, "orvel> rate : int\n", ""},
          {{"let boom x = 10 // x"}, "orvel> boom : int<'a> -> int<1/'a>\n", ""},
          {{"let boom x = 10 // (x - rate)"}, "orvel> boom : int -> int\n", ""},
          // The traceback names the function as entered, not its hidden name.
          {{"boom 10"},
           "orvel> Traceback (most recent call last):\n...\n"
           "  File \"<string>\", line 2, in boom\n"
           "ZeroDivisionError: integer division or modulo by zero\n",
           ""},
          {{"boom 11"}, "orvel> 10\n", ""},
      },
      GetParam());
}

// Declarations entered again replace the earlier ones, as a `let` does;
// definitions that used what is gone are dropped with a note, and no error
// points into an earlier entry.
TEST_P(EntrySessions, DeclarationsEnteredAgainReplaceTheEarlierOnes) {
  run_steps(
      {
          {{"type T = A | B"}, "orvel> ", ""},
          {{":{", "let f x =", "    match x:", "        case A: 1", "        case B: 2", ":}"},
           "orvel> ...... ...... ...... ...... ...... f : T -> int\n",
           ""},
          {{"let g x = f x + 10"}, "orvel> g : T -> int\n", ""},
          {{"f B"}, "orvel> 2\n", ""},
          // The same declaration again: everything keeps working.
          {{"type T = A | B"}, "orvel> ", ""},
          {{":{", "let f x =", "    match x:", "        case A: 1", "        case B: 2", ":}"},
           "orvel> ...... ...... ...... ...... ...... f : T -> int\n",
           ""},
          {{"g B"}, "orvel> 12\n", ""},
          {{":{", "module N =", "    let n = 1", "    let isB x =", "        match x:",
            "            case B: true", "            case _: false", ":}"},
           "orvel> ...... ...... ...... ...... ...... ...... ...... ", ""},
          {{"type R = { r: int }", "let one = R { r = 1 }", "type R = { r: int, s: int }",
            "(R { r = 1, s = 2 }).s"},
           "orvel> orvel> one : R\norvel> orvel> 2\n",
           "note: the earlier definition of `one` no longer checks and is dropped: "
           "record `R` is missing field(s) `s`\n"},
          {{"measure m", "measure m", "let d = 2<m>", "d"}, "orvel> orvel> orvel> d : int<m>\norvel> 2\n",
           ""},
          {{"extern sq : float -> float = math.sqrt", "extern sq : float -> float = math.floor",
            "sq 2.5"},
           "orvel> orvel> orvel> 2\n", ""},
          {{"let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd",
            "let (|Even|Odd|) n = if n % 2 == 1 then Even else Odd",
            ":{", "match 3:", "    case Even: \"even\"", "    case Odd: \"odd\"", ":}"},
           "orvel> orvel> orvel> ...... ...... ...... ...... even\n", ""},
          // Other constructors: what used the old ones goes, with a note each.
          // Of a module, only the members that used them go.
          {{"type T = A | C"},
           "orvel> ",
           "note: the earlier definition of `f` no longer checks and is dropped: unknown "
           "constructor `B`\n"
           "note: the earlier definition of `N.isB` no longer checks and is dropped: unknown "
           "constructor `B`\n"
           "note: the earlier definition of `g` no longer checks and is dropped: unbound name "
           "`f`\n"},
          {{"C"}, "orvel> C\n", ""},
          {{"N.n"}, "orvel> 1\n", ""},
          {{"f A"}, "orvel> ", "error: unbound name `f`\n --> 1:1\n  |\n1 | f A\n  | ^\n"},
      },
      GetParam());
}

// A worker that dies is replaced and the definitions are run again in the
// new one; none of them reads the user's next lines, and the session says
// what it could not run again and which `let mut` values started over (a
// module's too).
TEST_P(EntrySessions, ARestartDoesNotTakeTheUsersNextLine) {
  const std::string died = "python worker error: unexpected end of file\n";
  const std::string restarted =
      "(python worker restarted — definitions re-executed to rebuild state)\n";
  const std::string reset =
      "(the restart set `let mut` values back to their definitions: `c`, `M.hits`)\n";
  run_steps(
      {
          {{"extern exitNow : int -> unit = os._exit"}, "orvel> ", ""},
          {{"let mut c = 0"}, "orvel> c : int\n", ""},
          {{":{", "module M =", "    let mut hits = 0", "    let hit _ = hits <- hits + 1", ":}"},
           "orvel> ...... ...... ...... ...... ",
           ""},
          {{"M.hit ()"}, "orvel> ", ""},
          {{"c <- c + 5"}, "orvel> ", ""},
          {{"c"}, "orvel> 5\n", ""},
          {{"let name = input \"who? \"", "bob"}, "orvel> name : string\nwho? ", ""},
          {{"let after = name"}, "orvel> after : string\n", ""},
          {{"exitNow 3"}, "orvel> ", died},
          {{"c"},
           "orvel> who? Traceback (most recent call last):\n...\n"
           "RuntimeError: standard input is not read again when definitions are replayed\n",
           restarted + reset +
               "(could not re-execute the definitions of `name`, `after` in the new worker: "
               "they are dropped)\n"},
          {{"c"}, "orvel> 0\n", ""},
          {{"M.hits"}, "orvel> 0\n", ""},
          {{"name"}, "orvel> ", "error: unbound name `name`\n --> 1:1\n  |\n1 | name\n  | ^^^^\n"},
          {{"let z = 7"}, "orvel> z : int\n", ""},
          {{"c <- 9"}, "orvel> ", ""},
          {{"exitNow 3"}, "orvel> ", died},
          {{"z + c"}, "orvel> 7\n", restarted + reset},
      },
      GetParam());
}

}  // namespace
