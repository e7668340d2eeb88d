// `orvel run`: the program's arguments, its exit status, the interpreter
// lookup and the private staging directory, which has a fresh unpredictable
// name and never outlives the run, not even one ended by a stop signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "main/run_cmd.h"
#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

class RunCommand : public testing::Test {
 protected:
  void SetUp() override {
    auto python = testing_support::python_for("3.12");
    ASSERT_TRUE(python) << testing_support::python_missing_message("3.12");
    // `python` on the PATH is a shim that records nothing and runs 3.12.
    fs::create_directories(bin_);
    std::ofstream(bin_ / "python") << "#!/bin/sh\nexec '" << *python << "' \"$@\"\n";
    ::chmod((bin_ / "python").c_str(), 0755);
    fs::create_directories(tmp_);
  }

  std::string write(const std::string& name, const std::string& bytes) {
    return scratch_.write(name, bytes);
  }

  // Runs orvel with the shim first on the PATH and a temporary directory of
  // the test's own.
  testing_support::ProcessResult orvel(std::vector<std::string> args,
                                       const std::string& path_dirs = "") {
    args.insert(args.begin(), orvel_binary());
    const std::string path =
        path_dirs.empty() ? bin_.string() + ":" + std::getenv("PATH") : path_dirs;
    return run_process(args, "", {"PATH=" + path, "TMPDIR=" + tmp_.string()});
  }

  bool tmp_is_empty() const { return fs::is_empty(tmp_); }

  testing_support::ScratchDir scratch_{"orvel_run_cmd"};
  const fs::path bin_ = scratch_.path() / "bin";
  const fs::path tmp_ = scratch_.path() / "tmp";
};

TEST_F(RunCommand, ArgumentErrors) {
  auto none = orvel({"run"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: `run` needs a file path\n");

  const std::string missing = (scratch_.path() / "gone.orvel").string();
  auto unreadable = orvel({"run", missing});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "error: cannot read " + missing + ": No such file or directory\n");

  const std::string broken = write("broken.orvel", "let a = )\n");
  auto bad = orvel({"run", broken});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("error: expected an expression, found `)`\n", 0), 0u) << bad.err;
  EXPECT_TRUE(tmp_is_empty());
}

// The remaining tests run the real lowering.
TEST_F(RunCommand, ProgramArgumentsAndExitStatus) {
  const std::string file = write("args.orvel",
                                 "extern import sys\n"
                                 "extern argv: unit -> List string = sys.argv.copy\n"
                                 "print (List.tail (argv ()))\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Every argument after the file is the program's, whatever it looks
  // like; only a `--` directly after the file is dropped.
  const std::vector<Case> cases = {
      {{}, "Some([])\n"},
      {{"--", "-x"}, "Some(['-x'])\n"},
      {{"a", "--", "b"}, "Some(['a', '--', 'b'])\n"},
      {{"a", "--", "-b", "--"}, "Some(['a', '--', '-b', '--'])\n"},
      {{"--", "--"}, "Some(['--'])\n"},
      {{"--", "--", "x"}, "Some(['--', 'x'])\n"},
      {{"a", "--help"}, "Some(['a', '--help'])\n"},
      {{"--help"}, "Some(['--help'])\n"},
      {{"a", "-v"}, "Some(['a', '-v'])\n"},
      {{"-o", "out", "--target", "3.11"}, "Some(['-o', 'out', '--target', '3.11'])\n"},
      {{"-h", "--"}, "Some(['-h', '--'])\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"run", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = orvel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Before the file stand `run`'s own options (it takes none) and help.
  auto option = orvel({"run", "-v", file});
  EXPECT_EQ(option.status, 1);
  EXPECT_EQ(option.err, "error: `-v` is not an option of `run`\n");
  auto help = orvel({"run", "--help", file, "a"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.rfind("orvel 0.8.1\n\nusage:\n", 0), 0u) << help.err;
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, AFailingProgramExitsWithOneAndItsDirectoryIsGone) {
  const std::string file = write("exit3.orvel",
                                 "extern import sys\n"
                                 "extern quit: int ->{io} unit = sys.exit\n"
                                 "print \"bye\"\n"
                                 "quit 3\n");
  auto r = orvel({"run", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "bye\n");
  EXPECT_TRUE(tmp_is_empty());

  const std::string killed = write("killed.orvel",
                                   "extern import os\n"
                                   "extern pid: unit -> int = os.getpid\n"
                                   "extern kill: int -> int ->{io} unit = os.kill\n"
                                   "kill (pid ()) 9\n");
  auto k = orvel({"run", killed});
  EXPECT_EQ(k.status, 128 + 9) << k.err;
  EXPECT_EQ(k.err, "error: the program was ended by signal SIGKILL\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, ProjectsRunTheirEntryModule) {
  write("main.orvel", "import Greet\nprint (Greet.hello \"you\")\n");
  write("greet.orvel", "let hello name = f\"hello {name}\"\n");
  auto r = orvel({"run", (scratch_.path() / "main.orvel").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello you\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, NoInterpreterOnThePath) {
  const std::string file = write("hello.orvel", "print \"hello\"\n");
  const fs::path empty = scratch_.path() / "empty";
  fs::create_directories(empty);
  auto r = orvel({"run", file}, empty.string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no Python interpreter found on PATH (tried `python`, `python3`)\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, AnotherUsersEntryCannotBlockTheRun) {
  const std::string file = write("hello.orvel", "print \"hello\"\n");
  // The old predictable name, taken first: the run does not care and leaves
  // it alone. `exec` keeps the shell's process id.
  auto r = run_process(
      {"sh", "-c", "mkdir \"$TMPDIR/orvel_run_$$\" && exec \"$0\" run \"$1\"", orvel_binary(),
       file},
      "", {"PATH=" + bin_.string() + ":" + std::getenv("PATH"), "TMPDIR=" + tmp_.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\n");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(tmp_)) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].filename().string().rfind("orvel_run_", 0), 0u);

  // Where no directory can be made, the run fails before anything starts.
  auto blocked = run_process({orvel_binary(), "run", file}, "",
                             {"PATH=" + bin_.string() + ":" + std::getenv("PATH"),
                              "TMPDIR=" + (scratch_.path() / "no" / "such").string()});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "error: cannot create temp dir: No such file or directory\n");
  EXPECT_EQ(blocked.out, "");
}

// A program that prints its process id, then waits to be stopped.
const char* const kWaiting =
    "extern import os\n"
    "extern import sys\n"
    "extern import time\n"
    "extern pid: unit -> int = os.getpid\n"
    "extern flush: unit ->{io} unit = sys.stdout.flush\n"
    "extern sleep: float ->{io} unit = time.sleep\n"
    "print (pid ())\n"
    "flush ()\n"
    "sleep 120.0\n";

// SIGTERM, SIGHUP or SIGINT sent to orvel alone (not to its process group)
// reaches the program; orvel waits for it, removes the staging directory,
// which is private and freshly named, and ends by the same signal.
TEST_F(RunCommand, StopSignalsEndTheProgramAndRemoveTheDirectory) {
  const std::string file = write("wait.orvel", kWaiting);
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const testing_support::Spawned spawned = testing_support::spawn_until_first_line(
        {orvel_binary(), "run", file},
        {"PATH=" + bin_.string() + ":" + std::getenv("PATH"), "TMPDIR=" + tmp_.string()});
    ASSERT_GT(spawned.pid, 0);
    const pid_t orvel_pid = spawned.pid;
    ASSERT_FALSE(spawned.first_line.empty()) << "the program printed nothing";
    const pid_t python_pid = std::stoi(spawned.first_line);

    std::vector<fs::path> staged;
    for (const auto& entry : fs::directory_iterator(tmp_)) staged.push_back(entry.path());
    ASSERT_EQ(staged.size(), 1u);
    const std::string name = staged[0].filename().string();
    EXPECT_EQ(name.rfind("orvel_run_", 0), 0u) << name;
    EXPECT_NE(name, "orvel_run_" + std::to_string(orvel_pid));
    struct stat info {};
    ASSERT_EQ(::stat(staged[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_EQ(::kill(orvel_pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(orvel_pid, &status, 0), orvel_pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "orvel exited " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(tmp_is_empty());
    // The program was ended and reaped, not left running without a parent.
    EXPECT_EQ(::kill(python_pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// `orvel run` started as a shell starts a command, on a terminal of its own:
// it leads its own session and process group, so a Ctrl-C typed on the
// terminal, or a signal sent to the group, reaches orvel and the program
// together. Everything both print is read from the terminal.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(master_);
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(slave);
  }
  ~OnTerminal() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads until the output holds `text` (or, for an empty text, until the
  // terminal closes, as it does once orvel and the program have ended); a
  // generous limit turns a hang into a failure.
  testing::AssertionResult read_until(const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.empty() || output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit)
        return testing::AssertionFailure() << "waited in vain; the output:\n" << output_;
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 1000) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        if (text.empty()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the terminal closed; the output:\n" << output_;
      }
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') output_ += buf[i];
    }
    return testing::AssertionSuccess();
  }

  // The wait status of orvel.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

// An interrupted run ends as the interrupted program would: by the signal
// (so a shell shows 130 or 143 and stops a script), with no frame of the
// start-up code that runs the program, nor of `threading`, in what is shown.
TEST_F(RunCommand, InterruptsEndTheRunAsTheProgram) {
  const std::string file = write("spin.orvel",
                                 "extern import sys\n"
                                 "extern import time\n"
                                 "extern flush: unit ->{io} unit = sys.stdout.flush\n"
                                 "extern sleep: float ->{io} unit = time.sleep\n"
                                 "let spin n =\n"
                                 "    sleep 0.01\n"
                                 "    spin (n + 1)\n"
                                 "print \"spinning\"\n"
                                 "flush ()\n"
                                 "spin 0\n");
  struct Case {
    std::string name;
    std::function<void(OnTerminal&)> interrupt;
    int signal;  // what ends orvel
  };
  const std::vector<Case> cases = {
      {"Ctrl-C", [](OnTerminal& t) { t.type("\x03"); }, SIGINT},
      {"SIGINT to the group", [](OnTerminal& t) { ::kill(-t.pid(), SIGINT); }, SIGINT},
      {"SIGINT to orvel", [](OnTerminal& t) { ::kill(t.pid(), SIGINT); }, SIGINT},
      {"SIGTERM to the group", [](OnTerminal& t) { ::kill(-t.pid(), SIGTERM); }, SIGTERM},
      {"SIGTERM to orvel", [](OnTerminal& t) { ::kill(t.pid(), SIGTERM); }, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnTerminal run({orvel_binary(), "run", file},
                   {"PATH=" + bin_.string() + ":" + std::getenv("PATH"), "TMPDIR=" + tmp_.string()});
    ASSERT_GT(run.pid(), 0);
    ASSERT_TRUE(run.read_until("spinning\n"));
    c.interrupt(run);
    ASSERT_TRUE(run.read_until(""));
    const int status = run.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "orvel exited " << WEXITSTATUS(status) << "\n"
                                     << run.output();
    EXPECT_EQ(WTERMSIG(status), c.signal) << run.output();
    const std::string shown = run.output().substr(run.output().find("spinning\n") + 9);
    for (const char* frame : {"threading", "line 1,", "_ov_", "<string>", "Traceback"})
      EXPECT_EQ(shown.find(frame), std::string::npos) << frame << " in:\n" << shown;
    if (c.signal == SIGINT) {
      EXPECT_NE(shown.find("KeyboardInterrupt\n"), std::string::npos) << shown;
    }
    EXPECT_TRUE(tmp_is_empty());
  }
}

// Another run's cleanup may hold the lock of a fresh staging directory while
// it looks whether the directory is empty; the run waits for it rather than
// staging files unlocked, which that cleanup would then remove.
TEST_F(RunCommand, StagingWaitsForAnotherRunsCleanup) {
  auto staged = cli::make_staging_dir();
  ASSERT_TRUE(staged) << staged.error();
  const int cleanup = ::open(staged->c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(cleanup, 0);
  ASSERT_EQ(::flock(cleanup, LOCK_EX | LOCK_NB), 0);
  std::atomic<bool> released{false};
  std::thread cleaner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
    ::close(cleanup);
  });
  const int held = cli::hold_staging_dir(*staged);
  EXPECT_TRUE(released) << "the run took a directory another process held";
  EXPECT_GE(held, 0);
  cleaner.join();
  // Now the run holds it, and a cleanup cannot take it.
  const int other = ::open(staged->c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  ::close(held);
  fs::remove_all(*staged);
}

TEST_F(RunCommand, TheTourExampleRuns) {
  auto r = orvel({"run", testing_support::source_dir() + "/examples/tour.orvel"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "7 is odd\n9.14159\n1.5\n10.438413361169102\nSome((1, 2))\n[0, 1, 4, 9, 16]\n");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RunCommand, TheProjectExampleRuns) {
  auto r = orvel({"run", testing_support::source_dir() + "/examples/geometry/main.orvel"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "['Circle(1.0) has area 3.14159', 'Rect(2.0, 3.0) has area 6.0']\n"
            "Some(Rect(2.0, 3.0))\n");
}

}  // namespace
