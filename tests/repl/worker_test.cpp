// The Python worker: its fixed script, the request/reply exchange, and what
// happens when the worker dies, garbles its reply or cannot be started.

#include "repl/worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <string>

#include "repl/child_process.h"
#include "testlib/python.h"

namespace {

using repl::IoError;
using repl::Worker;

std::string python312() {
  std::optional<std::string> python = testing_support::python_for("3.12");
  if (!python) ADD_FAILURE() << testing_support::python_missing_message("3.12");
  return python.value_or("python3");
}

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

TEST(WorkerScript, IsTheFixedProgram) {
  EXPECT_EQ(repl::WORKER_SCRIPT.size(), 561u);
  EXPECT_EQ(repl::WORKER_SCRIPT.front(), '\n');
  EXPECT_EQ(repl::WORKER_SCRIPT.back(), '\n');
  EXPECT_TRUE(testing_support::py_compiles("3.12", std::string(repl::WORKER_SCRIPT)));
  EXPECT_TRUE(testing_support::py_compiles("3.11", std::string(repl::WORKER_SCRIPT)));
}

TEST(Worker, KeepsOneNamespaceAndCapturesEverythingPrinted) {
  auto worker = Worker::start(python312());
  ASSERT_TRUE(worker.ok()) << worker.error().text;
  struct Step {
    std::string code;
    std::string reply;
  };
  const std::vector<Step> steps = {
      {"x = 2\nprint(x)\n", "2\n"},
      {"print(x * 3, end='')", "6"},
      {"", ""},
      {"import sys\nprint('to stderr', file=sys.stderr)\n", "to stderr\n"},
      {"print('h\u00e9llo \U0001F600')", "h\u00e9llo \U0001F600\n"},
  };
  for (const Step& step : steps) {
    auto reply = worker->exchange(step.code);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(*reply, step.reply) << step.code;
  }
}

TEST(Worker, ExceptionsOfTheUserCodeAreOutputNotFailures) {
  auto worker = Worker::start(python312());
  ASSERT_TRUE(worker.ok());
  auto raised = worker->exchange("raise ValueError('boom')\n");
  ASSERT_TRUE(raised.ok());
  EXPECT_EQ(raised->rfind("Traceback (most recent call last):\n", 0), 0u) << *raised;
  EXPECT_NE(raised->find("ValueError: boom\n"), std::string::npos) << *raised;
  // Even SystemExit stays inside the worker.
  auto exited = worker->exchange("import sys\nsys.exit(3)\n");
  ASSERT_TRUE(exited.ok());
  EXPECT_NE(exited->find("SystemExit: 3"), std::string::npos) << *exited;
  auto alive = worker->exchange("print('alive')");
  ASSERT_TRUE(alive.ok());
  EXPECT_EQ(*alive, "alive\n");
}

TEST(Worker, AWorkerThatDiesFailsTheExchangeAndTheNext) {
  auto worker = Worker::start(python312());
  ASSERT_TRUE(worker.ok());
  auto died = worker->exchange("import os\nos._exit(0)\n");
  ASSERT_FALSE(died.ok());
  EXPECT_EQ(died.error().kind, IoError::Kind::UnexpectedEof);
  // Its pipe has no reader now: the exchange fails instead of hanging or
  // raising SIGPIPE. Whether the write or the read notices first depends on
  // how far the child's exit has got, so either error is right.
  auto again = worker->exchange("print(1)");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().text == "Broken pipe" ||
              again.error().kind == IoError::Kind::UnexpectedEof)
      << again.error().text;
}

TEST(Worker, GarbageOnTheReplyStreamIsABadResponseHeader) {
  auto worker = Worker::start(python312());
  ASSERT_TRUE(worker.ok());
  auto garbled = worker->exchange("import os\nos.write(1, b'zz')\n");
  ASSERT_FALSE(garbled.ok());
  EXPECT_EQ(garbled.error().kind, IoError::Kind::InvalidData);
  EXPECT_EQ(garbled.error().text, "bad response header");
}

TEST(Worker, DroppingKillsAndReapsTheChild) {
  pid_t pid = -1;
  {
    auto worker = Worker::start(python312());
    ASSERT_TRUE(worker.ok());
    pid = worker->pid();
    ASSERT_TRUE(worker->exchange("x = 1").ok());
    EXPECT_FALSE(process_is_gone(pid));
  }
  EXPECT_TRUE(process_is_gone(pid));
  // Reaped too: it is no longer our child.
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
}

TEST(Worker, AnInterpreterThatCannotBeStartedIsAnError) {
  auto missing = Worker::start("/nonexistent/orvel-test/python");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "No such file or directory");
}

TEST(RunQuietly, ReportsWhetherTheCommandStarted) {
  auto failed = repl::run_quietly({"false"});
  ASSERT_TRUE(failed.ok()) << failed.error().text;
  EXPECT_TRUE(WIFEXITED(*failed));
  EXPECT_EQ(WEXITSTATUS(*failed), 1);
  auto quiet = repl::run_quietly({python312(), "-c", "print('discarded')"});
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(WEXITSTATUS(*quiet), 0);
  EXPECT_FALSE(repl::run_quietly({"orvel-test-no-such-command"}).ok());
}

}  // namespace
