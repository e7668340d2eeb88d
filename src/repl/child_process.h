#pragma once
// Child processes of the read-eval-print loop: a probe that only reports
// whether a command can be started, and a long-lived child with piped
// standard input and output (standard error inherited). A piped child is
// killed with SIGKILL and reaped when its handle is dropped, so no child
// outlives the session and none is left a zombie.
//
// Writing to a child that has exited fails with EPIPE only while SIGPIPE is
// ignored, as the program does at start-up.

#include <sys/types.h>

#include <string>
#include <vector>

#include "repl/fd_io.h"
#include "support/result.h"

namespace repl {

// Starts `argv` (argv[0] looked up on PATH) with standard input, output and
// error on /dev/null and waits for it. Succeeds with its wait status when it
// could be started, whatever it then did.
support::Result<int, IoError> run_quietly(const std::vector<std::string>& argv);

class PipedChild {
 public:
  // Starts `argv` (argv[0] looked up on PATH) with its standard input and
  // output on fresh pipes and its standard error inherited.
  static support::Result<PipedChild, IoError> spawn(const std::vector<std::string>& argv);

  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  int stdin_fd() const { return stdin_; }    // write end: the child's standard input
  int stdout_fd() const { return stdout_; }  // read end: the child's standard output
  pid_t pid() const { return pid_; }

 private:
  PipedChild(pid_t pid, int in, int out) : pid_(pid), stdin_(in), stdout_(out) {}
  // Kill with SIGKILL, reap, then close both pipes; every error is ignored,
  // since nothing useful can be done about it while dropping.
  void drop();

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

}  // namespace repl
