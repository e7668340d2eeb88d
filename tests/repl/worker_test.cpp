// The Python worker: its fixed script, the request/reply exchange, and what
// happens when the worker dies, garbles its reply or cannot be started.

#include "repl/worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>

#include "repl/child_process.h"
#include "repl/frame.h"
#include "testlib/python.h"
#include "worker_python.h"

namespace {

using repl::IoError;
using repl::Worker;
using repl_testing::python312;

// Signal 0 delivers nothing and only probes the pid. A dead child that has not been waited for
// still has its pid, so this turns true only once the child has been reaped, not merely killed.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

TEST(WorkerScript, CompilesUnderBothVersions) {
  EXPECT_EQ(repl::WORKER_SCRIPT.front(), '\n');
  EXPECT_EQ(repl::WORKER_SCRIPT.back(), '\n');
  EXPECT_TRUE(testing_support::py_compiles("3.12", std::string(repl::WORKER_SCRIPT)));
  EXPECT_TRUE(testing_support::py_compiles("3.11", std::string(repl::WORKER_SCRIPT)));
}

// Runs each TEST_P once per interpreter version. A missing interpreter marks the test failed but
// still yields "python3", so the body goes on instead of stopping in the helper.
class WorkerTest : public testing::TestWithParam<const char*> {
 protected:
  std::string python() {
    std::optional<std::string> path = testing_support::python_for(GetParam());
    if (!path) ADD_FAILURE() << testing_support::python_missing_message(GetParam());
    return path.value_or("python3");
  }
};

INSTANTIATE_TEST_SUITE_P(Versions, WorkerTest,
                         testing::ValuesIn(testing_support::python_versions()));

// All steps share one worker, and their order matters: the second prints 6 only because the first
// left x = 2 behind. Empty code is a valid request that succeeds and prints nothing.
TEST_P(WorkerTest, KeepsOneNamespaceAndRelaysEverythingPrinted) {
  auto worker = Worker::start(python());
  ASSERT_TRUE(worker.ok()) << worker.error().text;
  struct Step {
    std::string code;
    bool ok;
    std::string output;
  };
  const std::vector<Step> steps = {
      {"x = 2\nprint(x)\n", true, "2\n"},
      {"print(x * 3, end='')", true, "6"},
      {"", true, ""},
      {"import sys\nprint('to stderr', file=sys.stderr)\n", true, "to stderr\n"},
      {"print('h\u00e9llo \U0001F600')", true, "h\u00e9llo \U0001F600\n"},
      // Descriptor 1 is not the protocol: a subprocess may write to it, and
      // its output comes in order with the program's.
      {"import os\nprint('a')\nos.system('echo hi')\nos.write(1, b'zz')\nprint('b')\n", true,
       "a\nhi\nzzb\n"},
  };
  for (const Step& step : steps) {
    // A fresh stream for each step, so the comparison sees that step's output alone.
    std::ostringstream output;
    auto reply = worker->exchange(step.code, output);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(*reply, step.ok) << step.code;
    EXPECT_EQ(output.str(), step.output) << step.code;
  }
}

// A reply has two layers: `ok()` says the exchange itself worked, and the bool inside says whether
// the code ran without an exception. Here the first must hold while the second is false.
TEST_P(WorkerTest, ExceptionsOfTheUserCodeAreOutputNotFailures) {
  auto worker = Worker::start(python());
  ASSERT_TRUE(worker.ok());
  std::ostringstream raised_output;
  auto raised = worker->exchange("raise ValueError('boom')\n", raised_output);
  ASSERT_TRUE(raised.ok());
  EXPECT_FALSE(*raised);
  // `rfind` with position 0 can match only at the start, so this is a prefix check: nothing may
  // come before the traceback.
  EXPECT_EQ(raised_output.str().rfind("Traceback (most recent call last):\n", 0), 0u)
      << raised_output.str();
  EXPECT_NE(raised_output.str().find("ValueError: boom\n"), std::string::npos);
  // Even SystemExit stays inside the worker.
  std::ostringstream exited_output;
  auto exited = worker->exchange("import sys\nsys.exit(3)\n", exited_output);
  ASSERT_TRUE(exited.ok());
  EXPECT_FALSE(*exited);
  EXPECT_NE(exited_output.str().find("SystemExit: 3"), std::string::npos);
  std::ostringstream alive;
  ASSERT_TRUE(worker->exchange("print('alive')", alive).ok());
  EXPECT_EQ(alive.str(), "alive\n");
}

TEST_P(WorkerTest, AnyRequestAndOutputSize) {
  auto worker = Worker::start(python());
  ASSERT_TRUE(worker.ok());
  // One byte past what an eight-digit length can announce, both ways.
  const size_t size = repl::kMaxFramePayload + 2;
  // The 12 is the length of the tail, "\nx = 'done'\n". With the leading "#" that gives 1 + (size
  // - 13) + 12 = size bytes, nearly all of them a comment that Python skips.
  std::string request = "#" + std::string(size - 1 - 12, 'c') + "\nx = 'done'\n";
  ASSERT_EQ(request.size(), size);
  std::ostringstream none;
  auto sent = worker->exchange(request, none);
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  EXPECT_TRUE(*sent);
  // Gives up the large request before an output of similar size is collected.
  request.clear();
  request.shrink_to_fit();
  std::ostringstream output;
  auto printed = worker->exchange("print('y' * " + std::to_string(size - 1) + ", x)", output);
  ASSERT_TRUE(printed.ok()) << printed.error().text;
  EXPECT_TRUE(*printed);
  const std::string text = output.str();
  // size - 1 letters, the space `print` puts between arguments, the four letters of "done" and a
  // newline: size - 1 + 1 + 4 + 1 = size + 5.
  EXPECT_EQ(text.size(), size + 5);
  EXPECT_EQ(text.substr(text.size() - 7), "y done\n");
  std::ostringstream next;
  // A small exchange afterwards shows that no bytes of the large ones were left over to be taken
  // for the next reply.
  ASSERT_TRUE(worker->exchange("print(x)", next).ok());
  EXPECT_EQ(next.str(), "done\n");
}

TEST_P(WorkerTest, AWorkerThatDiesFailsTheExchangeAndTheNext) {
  auto worker = Worker::start(python());
  ASSERT_TRUE(worker.ok());
  std::ostringstream output;
  // `os._exit` ends the process at once, without an exception the worker could catch, so no reply
  // arrives. Even with exit status 0 this counts as a failed exchange.
  auto died = worker->exchange("import os\nos._exit(0)\n", output);
  ASSERT_FALSE(died.ok());
  EXPECT_EQ(died.error().kind, IoError::Kind::UnexpectedEof);
  // Its pipe has no reader now: the exchange fails instead of hanging or
  // raising SIGPIPE. Whether the write or the read notices first depends on
  // how far the child's exit has got, so either error is right.
  auto again = worker->exchange("print(1)", output);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().text == "Broken pipe" ||
              again.error().kind == IoError::Kind::UnexpectedEof)
      << again.error().text;
}

TEST_P(WorkerTest, GarbageOnTheReplyDescriptorIsABadResponseHeader) {
  auto worker = Worker::start(python());
  ASSERT_TRUE(worker.ok());
  std::ostringstream output;
  // The process exits right after writing, yet the error must be about the malformed bytes, not
  // the end of file behind them.
  auto garbled = worker->exchange("import os\nos.write(4, b'zzzzzzzz')\nos._exit(0)\n", output);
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
    std::ostringstream output;
    ASSERT_TRUE(worker->exchange("x = 1", output).ok());
    // Shows that the probe can tell a live worker, so the opposite result after the scope ends
    // means something.
    EXPECT_FALSE(process_is_gone(pid));
  }
  // There is no waiting or retrying here, so the destructor has to have killed and reaped the
  // child before it returned.
  EXPECT_TRUE(process_is_gone(pid));
  // Reaped too: it is no longer our child.
  int status = 0;
  // With WNOHANG, 0 would mean a child still running and the pid itself one just reaped here; -1
  // means there is no such child left to wait for.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
}

// The failure comes out of `start` itself, as the system's error text, and not from a first
// exchange.
TEST(Worker, AnInterpreterThatCannotBeStartedIsAnError) {
  auto missing = Worker::start("/nonexistent/orvel-test/python");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "No such file or directory");
}

// The result holds a raw wait status, to be read with the W* macros. A command that runs and exits
// with 1 is still `ok()`; only one that could not be started is an error.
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
