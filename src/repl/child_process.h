#pragma once
// Child processes of the read-eval-print loop: a probe that only reports
// whether a command can be started, and a long-lived child that talks to the
// loop on descriptors of its own: it reads requests on descriptor 3, writes
// replies on descriptor 4, and its standard output is a pipe that the loop
// relays to its own output; standard input and standard error are the loop's,
// so a program it runs can read the user's input. A piped child is killed
// with SIGKILL and reaped when its handle is dropped, so no child outlives
// the session and none is left a zombie; and every child gets SIGKILL from
// the kernel when the loop dies, so none outlives a loop that was killed.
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
  // The descriptors on which the child reads requests and writes replies.
  static constexpr int kRequestFd = 3;
  static constexpr int kReplyFd = 4;

  // Starts `argv` (argv[0] looked up on PATH) with fresh pipes on its
  // descriptors 3 and 4 and its standard output, and standard input and
  // error inherited. SIGINT is blocked in the child: it unblocks it once it
  // can take it.
  static support::Result<PipedChild, IoError> spawn(const std::vector<std::string>& argv);

  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  int request_fd() const { return request_; }  // write end: the child's requests
  int reply_fd() const { return reply_; }      // read end: the child's replies
  int output_fd() const { return output_; }    // read end (non-blocking): its standard output
  pid_t pid() const { return pid_; }

 private:
  PipedChild(pid_t pid, int request, int reply, int output)
      : pid_(pid), request_(request), reply_(reply), output_(output) {}
  // Kill with SIGKILL, reap, then close the pipes; every error is ignored,
  // since nothing useful can be done about it while dropping.
  void drop();

  pid_t pid_ = -1;
  int request_ = -1;
  int reply_ = -1;
  int output_ = -1;
};

}  // namespace repl
