#pragma once
// The Python worker of the read-eval-print loop: an interpreter running a
// fixed script that executes each request in one persistent namespace.
// Requests and replies travel on descriptors of their own (3 and 4), never on
// the worker's standard streams: its standard input and error are the loop's,
// and what it prints goes through a pipe that the loop relays as it arrives,
// so a program may read the user's input and a subprocess may write to
// descriptor 1 without touching the protocol.

#include <ostream>
#include <string>
#include <string_view>

#include "repl/child_process.h"
#include "repl/fd_io.h"
#include "support/result.h"

namespace repl {

// The worker program, passed to the interpreter after "-c". Each request is
// one chunk of Python; the reply is "ok", or "error" when the chunk raised
// (its traceback is printed as output, with the program's frames only, not
// the worker's nor those of code compiled as the file "<session>", and with
// the hidden names of re-bound definitions written as the user's own). Every
// BaseException, SystemExit and KeyboardInterrupt included, stays inside the
// worker. SIGINT interrupts the request in progress (or the one waiting to be
// read) and is ignored between requests. The worker starts with SIGINT
// blocked, unblocks it once its handler is in place, and then replies
// "ready" before it reads its first request.
extern const std::string_view WORKER_SCRIPT;

class Worker {
 public:
  // Starts `python -c WORKER_SCRIPT` on its protocol pipes and waits until
  // it is ready.
  static support::Result<Worker, IoError> start(const std::string& python);

  // One request/reply exchange: writes `code` as a frame and waits for the
  // reply, copying to `output` whatever the worker prints meanwhile. True
  // when the code ran to its end, false when it raised. A write failure, an
  // end of file inside the reply, or a reply whose header is not a decimal
  // number ("bad response header") is an error; the caller then drops the
  // worker. So is an `output` that fails (OutputClosed): the worker would
  // otherwise block on a full pipe that nobody reads. A SIGINT that the worker
  // did not get itself is passed on to it.
  support::Result<bool, IoError> exchange(std::string_view code, std::ostream& output);

  pid_t pid() const { return child_.pid(); }

 private:
  explicit Worker(PipedChild child) : child_(std::move(child)) {}

  // Copies what the worker has printed so far to `output`; false once its
  // standard output is closed.
  bool relay(std::ostream& output);
  static IoError output_closed();

  PipedChild child_;
  bool output_open_ = true;
};

}  // namespace repl
