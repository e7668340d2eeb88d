// A session's bookkeeping over a real Python worker: which programs it
// compiles, which chunks it sends, what it prints, and how it recovers when
// the worker dies. Programs are compiled by a table of hand-written Python.

#include "repl/session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "fake_compiler.h"
#include "testlib/python.h"
#include "worker_python.h"

namespace {

using repl_testing::Programs;
using repl_testing::python312;

// The definition chunk announces itself, so a test sees each time it runs.
const Programs kPrograms = {
    {"\nlet x = 1", "#item\nprint('ran defs')\nx = 1\n"},
    {"\nlet x = 1\nprint (x)", "#item\nprint('ran defs')\nx = 1\n#item\nprint(x)\n"},
    {"\nlet x = 1\nprint (x + 1)",
     "#item\nprint('ran defs')\nx = 1\n#item\nimport os\nos._exit(1)\n"},
    {"\nprint (1)", "#item\nimport os\nos._exit(1)\n"},
    {"\nprint 5", "#item\nprint(5)\n"},
    {"\ntype T = A | B", "#item\n"},
};

class SessionTest : public testing::Test {
 protected:
  explicit SessionTest(std::string python = python312())
      : session_(std::move(python), out_, err_,
                 repl_testing::fake_compiler(std::make_shared<const Programs>(kPrograms))) {}

  std::string take(std::ostringstream& stream) {
    std::string text = stream.str();
    stream.str("");
    return text;
  }
  std::string out() { return take(out_); }
  std::string err() { return take(err_); }

  std::ostringstream out_;
  std::ostringstream err_;
  repl::Session session_;
};

TEST_F(SessionTest, DefinitionsRunOnceExpressionsEveryTime) {
  session_.eval_entry("let x = 1");
  EXPECT_EQ(out(), "x : int\nran defs\n");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(session_.defs(), "\nlet x = 1");
  EXPECT_EQ(session_.worker_items(), 1u);

  // The expression is wrapped in `print` and only its own chunk is sent.
  for (int round = 0; round < 2; ++round) {
    session_.eval_entry("x");
    EXPECT_EQ(out(), "1\n");
    EXPECT_EQ(err(), "");
  }
  EXPECT_EQ(session_.defs(), "\nlet x = 1");
  EXPECT_EQ(session_.worker_items(), 1u);
}

TEST_F(SessionTest, UnitExpressionRunsWithoutAPrintWrapper) {
  // The table has no row for "\nprint (print 5)", so a wrapped program would
  // fail to compile here.
  for (int round = 0; round < 2; ++round) {
    session_.eval_entry("print 5");
    EXPECT_EQ(err(), "");
    EXPECT_EQ(out(), "5\n");
  }
  EXPECT_EQ(session_.worker_items(), 0u);
}

TEST_F(SessionTest, TypeLinesComeBeforeCompilingAndInPatternOrder) {
  session_.eval_entry("let (b, a) = (\"s\", 1)");
  EXPECT_EQ(out(), "b : string\na : int\n");
  // No row in the table: the lowering error, which has no place of its own,
  // is rendered at the start of the entry.
  EXPECT_EQ(err(),
            "error: no Python for this program\n --> 1:1\n  |\n1 | let (b, a) = (\"s\", 1)\n  | ^\n");
  EXPECT_EQ(session_.defs(), "");
  EXPECT_FALSE(session_.has_worker());
}

TEST_F(SessionTest, ErrorsAreRenderedAgainstWhatWasAnalysed) {
  session_.eval_entry("let x = 1");
  out();
  // A parse error is rendered against the entry alone.
  session_.eval_entry("let = 2");
  const std::string parse_error = err();
  EXPECT_EQ(parse_error.rfind("error: ", 0), 0u) << parse_error;
  EXPECT_NE(parse_error.find(" --> 1:5\n"), std::string::npos) << parse_error;
  // A type error is located in the entry, though the entry was analysed
  // after the definitions.
  session_.eval_entry("x + \"s\"");
  const std::string type_error = err();
  EXPECT_NE(type_error.find(" --> 1:"), std::string::npos) << type_error;
  EXPECT_NE(type_error.find("1 | x + \"s\"\n"), std::string::npos) << type_error;
  EXPECT_EQ(out(), "");
  EXPECT_EQ(session_.defs(), "\nlet x = 1");
}

TEST_F(SessionTest, WorkerKilledBetweenEntriesIsRestartedWithTheDefinitions) {
  session_.eval_entry("let x = 1");
  out();
  const std::optional<pid_t> first = session_.worker_pid();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(::kill(*first, SIGKILL), 0);

  session_.eval_entry("x");
  const std::string messages = err();
  EXPECT_EQ(messages.rfind("python worker error: ", 0), 0u) << messages;
  EXPECT_NE(
      messages.find("\n(python worker restarted — definitions re-executed to rebuild state)\n"),
      std::string::npos)
      << messages;
  // The replayed definitions' output, then the entry's.
  EXPECT_EQ(out(), "ran defs\n1\n");
  ASSERT_TRUE(session_.worker_pid().has_value());
  EXPECT_NE(*session_.worker_pid(), *first);
  EXPECT_EQ(session_.worker_items(), 1u);

  session_.eval_entry("x");
  EXPECT_EQ(out(), "1\n");
  EXPECT_EQ(err(), "");
}

TEST_F(SessionTest, AnEntryThatEndsTheWorkerIsReportedOnce) {
  session_.eval_entry("let x = 1");
  out();
  // The entry is not run a second time: it would only end the next worker too.
  session_.eval_entry("x + 1");
  EXPECT_EQ(err(), "python worker error: unexpected end of file\n");
  EXPECT_EQ(out(), "");
  EXPECT_FALSE(session_.has_worker());
  EXPECT_EQ(session_.worker_items(), 0u);
  EXPECT_EQ(session_.defs(), "\nlet x = 1");

  // The next entry starts a fresh worker that gets every definition again.
  session_.eval_entry("x");
  EXPECT_EQ(err(), "(python worker restarted — definitions re-executed to rebuild state)\n");
  EXPECT_EQ(out(), "ran defs\n1\n");
  session_.eval_entry("x");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(out(), "1\n");
}

TEST_F(SessionTest, AnEntryThatEndsAFreshWorker) {
  session_.eval_entry("1");
  EXPECT_EQ(err(), "python worker error: unexpected end of file\n");
  EXPECT_EQ(out(), "");
  EXPECT_FALSE(session_.has_worker());
}

TEST_F(SessionTest, ResetForgetsDefinitionsAndTheWorker) {
  session_.eval_entry("let x = 1");
  out();
  session_.reset();
  EXPECT_EQ(out(), "(session reset)\n");
  EXPECT_EQ(session_.defs(), "");
  EXPECT_EQ(session_.worker_items(), 0u);
  EXPECT_FALSE(session_.has_worker());
  session_.eval_entry("x");
  const std::string unbound = err();
  EXPECT_NE(unbound.find("`x`"), std::string::npos) << unbound;
  EXPECT_EQ(out(), "");
}

TEST_F(SessionTest, TypeQueriesRunNothing) {
  session_.eval_entry("let x = 1");
  out();
  struct Case {
    std::string argument;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", "usage: :type <expression>\n"},
      {"x", "x : int\n"},
      {"(x, \"a\")", "(x, \"a\") : (int, string)\n"},
      {"let y = 1", "(could not determine a type — is `let y = 1` an expression?)\n"},
  };
  for (const Case& c : cases) {
    session_.type_query(c.argument);
    EXPECT_EQ(out(), c.out) << c.argument;
    EXPECT_EQ(err(), "") << c.argument;
  }
  session_.type_query("nope");
  EXPECT_NE(err().find(" --> 1:1\n  |\n1 | nope\n"), std::string::npos);
  EXPECT_EQ(session_.defs(), "\nlet x = 1");
}

class SessionWithoutPython : public SessionTest {
 protected:
  SessionWithoutPython() : SessionTest("/nonexistent/orvel-test/python") {}
};

TEST_F(SessionWithoutPython, StartsAWorkerOnlyWhenThereIsSomethingToRun) {
  session_.eval_entry("print 5");
  EXPECT_EQ(err(), "cannot start python worker: No such file or directory\n");
  EXPECT_EQ(out(), "");
  EXPECT_FALSE(session_.has_worker());

  // This program has no chunks: no exchange, so no attempt to start a worker.
  session_.eval_entry("type T = A | B");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(out(), "");
  EXPECT_EQ(session_.defs(), "\ntype T = A | B");
}

}  // namespace
