// Ctrl-C in `orvel repl`, end to end: on a pseudo-terminal (the terminal
// signals the loop and its worker together) and as a signal sent to the
// loop's process alone. A program that is running is interrupted and
// reported, the loop and its definitions stay; at the prompt the line is
// cleared. Run with a 3.12 and a 3.11 worker.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "session_table.h"
#include "testlib/process.h"

namespace {

// `orvel repl` on a pseudo-terminal (echo and output processing off, so
// what the test reads is exactly what the loop wrote) or on pipes.
class Repl {
 public:
  Repl(const std::string& path_entry, bool terminal) {
    signal(SIGPIPE, SIG_IGN);
    int to_child = -1;
    int from_child = -1;
    int slave = -1;
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    if (terminal) {
      master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
      }
      slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
      termios modes{};
      ::tcgetattr(slave, &modes);
      modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
      modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(slave, TCSANOW, &modes);
      to_child = from_child = master_;
    } else {
      if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
      }
      to_child = in_pipe[1];
      from_child = out_pipe[0];
    }
    const std::string binary = testing_support::orvel_binary();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (terminal) {
        ::close(master_);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
      } else {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(out_pipe[1], 2);
      }
      ::putenv(const_cast<char*>(path_entry.c_str()));
      ::signal(SIGPIPE, SIG_DFL);
      ::execl(binary.c_str(), binary.c_str(), "repl", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (terminal) {
      ::close(slave);
    } else {
      ::close(in_pipe[0]);
      ::close(out_pipe[1]);
    }
    in_ = to_child;
    out_ = from_child;
  }

  ~Repl() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) {
      ::close(master_);
    } else {
      if (in_ >= 0) ::close(in_);
      if (out_ >= 0) ::close(out_);
    }
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until the output that arrives from now on ends with `tail` (a
  // generous limit turns a hang into a failure instead of a stuck test).
  ::testing::AssertionResult read_until(const std::string& tail) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const size_t start = output_.size();
    while (output_.size() < start + tail.size() ||
           output_.compare(output_.size() - tail.size(), tail.size(), tail) != 0) {
      if (std::chrono::steady_clock::now() > limit) {
        return ::testing::AssertionFailure() << "no `" << tail << "` in:\n" << output_;
      }
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 1000) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return ::testing::AssertionFailure() << "output ended:\n" << output_;
      output_.append(buf, static_cast<size_t>(n));
    }
    return ::testing::AssertionSuccess();
  }

  void interrupt() { ::kill(pid_, SIGINT); }
  void signal_loop(int signum) { ::kill(pid_, signum); }

  // How the loop ended: its exit status, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Ends the input; the loop's exit status.
  int finish(const std::string& end_of_input) {
    send(end_of_input);
    if (master_ < 0) {
      ::close(in_);
      in_ = -1;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Everything read so far, from `from` on.
  std::string output(size_t from = 0) const { return output_.substr(from); }
  size_t mark() const { return output_.size(); }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
};

class ReplSignals : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Versions, ReplSignals, testing::ValuesIn(repl_testing::kVersions));

const char* const kSleeper =
    ":{\n"
    "extern sleep : float -> unit = time.sleep\n"
    "let nap u =\n"
    "    print \"go\"\n"
    "    sleep 60.0\n"
    "let a = 41\n"
    ":}\n";

// Starts a program that prints "go" and then sleeps for a minute.
void start_sleeping(Repl& repl) {
  repl.send("nap ()\n");
  ASSERT_TRUE(repl.read_until("go\n"));
}

TEST_P(ReplSignals, CtrlCOnTheTerminal) {
  const repl_testing::PythonOnPath python(GetParam());
  Repl repl(python.path_entry(), true);
  ASSERT_TRUE(repl.read_until("orvel> "));
  repl.send(kSleeper);
  ASSERT_TRUE(repl.read_until("a : int\norvel> "));

  // At the prompt: the half-typed line is dropped.
  repl.send("let partial = ");
  repl.send("\x03");
  ASSERT_TRUE(repl.read_until("\norvel> "));

  // While a program runs: it is interrupted and reported.
  start_sleeping(repl);
  size_t from = repl.mark();
  repl.send("\x03");
  ASSERT_TRUE(repl.read_until("orvel> "));
  EXPECT_NE(repl.output(from).find("KeyboardInterrupt"), std::string::npos) << repl.output(from);

  // The loop and the definitions are still there.
  from = repl.mark();
  repl.send("a + 1\n");
  ASSERT_TRUE(repl.read_until("orvel> "));
  EXPECT_EQ(repl.output(from), "42\norvel> ");
  EXPECT_EQ(repl.finish("\x04"), 0);
}

TEST_P(ReplSignals, SigintSentToTheLoopAlone) {
  const repl_testing::PythonOnPath python(GetParam());
  Repl repl(python.path_entry(), false);
  ASSERT_TRUE(repl.read_until("orvel> "));
  repl.send(kSleeper);
  ASSERT_TRUE(repl.read_until("a : int\norvel> "));

  start_sleeping(repl);
  size_t from = repl.mark();
  repl.interrupt();
  ASSERT_TRUE(repl.read_until("orvel> "));
  EXPECT_NE(repl.output(from).find("KeyboardInterrupt"), std::string::npos) << repl.output(from);

  // At the prompt: a new prompt on a new line.
  from = repl.mark();
  repl.interrupt();
  ASSERT_TRUE(repl.read_until("\norvel> "));

  from = repl.mark();
  repl.send("a + 1\n");
  ASSERT_TRUE(repl.read_until("orvel> "));
  EXPECT_EQ(repl.output(from), "42\norvel> ");
  EXPECT_EQ(repl.finish(""), 0);
}

// Whether process `pid` is gone (or a zombie nobody has reaped yet), waiting
// a little for a kill to take effect.
bool process_gone(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (;;) {
    std::FILE* file = std::fopen(stat.c_str(), "r");
    if (file == nullptr) return true;
    char state = '?';
    const int got = std::fscanf(file, "%*d (%*[^)]) %c", &state);
    std::fclose(file);
    if (got == 1 && (state == 'Z' || state == 'X')) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    ::usleep(20000);
  }
}

TEST_P(ReplSignals, NoWorkerOutlivesATerminatedLoop) {
  struct Case {
    int signum;
    bool busy;  // a program is running when the signal comes
  };
  const repl_testing::PythonOnPath python(GetParam());
  // SIGKILL gives the loop no chance to kill the worker: the worker goes by
  // itself when its parent dies.
  for (const Case& c : {Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGTERM, false},
                        Case{SIGKILL, true}, Case{SIGKILL, false}}) {
    SCOPED_TRACE(std::string(strsignal(c.signum)) + (c.busy ? ", busy" : ", idle"));
    Repl repl(python.path_entry(), false);
    ASSERT_TRUE(repl.read_until("orvel> "));
    repl.send(kSleeper);
    ASSERT_TRUE(repl.read_until("a : int\norvel> "));
    repl.send("extern getpid : unit -> int = os.getpid\n");
    ASSERT_TRUE(repl.read_until("orvel> "));
    const size_t from = repl.mark();
    repl.send("getpid ()\n");
    ASSERT_TRUE(repl.read_until("\norvel> "));
    const pid_t worker = static_cast<pid_t>(std::stol(repl.output(from)));
    ASSERT_GT(worker, 0);
    if (c.busy) start_sleeping(repl);
    repl.signal_loop(c.signum);
    EXPECT_EQ(repl.wait(), 128 + c.signum);
    EXPECT_TRUE(process_gone(worker)) << "worker " << worker << " is still running";
    if (!process_gone(worker)) ::kill(worker, SIGKILL);
  }
}

}  // namespace
