#pragma once
// The Python worker of the read-eval-print loop: an interpreter running a
// fixed script that executes each request in one persistent namespace and
// answers with everything the request printed. Requests and replies are
// eight-digit frames on the worker's standard input and output.

#include <string>
#include <string_view>

#include "repl/child_process.h"
#include "repl/fd_io.h"
#include "support/result.h"

namespace repl {

// The worker program, passed to the interpreter after "-c". Tracebacks of
// the user's code (every BaseException, SystemExit included) go into the
// reply instead of ending the worker.
extern const std::string_view WORKER_SCRIPT;

class Worker {
 public:
  // Starts `python -c WORKER_SCRIPT` with piped standard input and output and
  // inherited standard error.
  static support::Result<Worker, IoError> start(const std::string& python);

  // One request/reply exchange: writes `code` as a frame and reads the reply
  // frame. A write failure, an end of file inside the reply, or a reply whose
  // header is not a decimal number ("bad response header") is an error; the
  // caller then drops the worker.
  support::Result<std::string, IoError> exchange(std::string_view code);

  pid_t pid() const { return child_.pid(); }

 private:
  explicit Worker(PipedChild child) : child_(std::move(child)) {}

  PipedChild child_;
};

}  // namespace repl
