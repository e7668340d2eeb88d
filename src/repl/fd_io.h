#pragma once
// Blocking reads and writes on raw file descriptors, with the failures as
// values: the read-eval-print loop talks to its Python worker and the kernel
// session engine to its front end through these. Interrupted calls are
// retried; end of input is reported, never waited out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace repl {

// An I/O failure as the interactive tools report it: `text` is what the user
// sees inside their messages ("python worker error: {}").
struct IoError {
  enum class Kind {
    UnexpectedEof,  // the peer closed its end in the middle of a frame
    InvalidData,    // the bytes arrived but do not form a frame
    TooLarge,       // a payload too long for an eight-digit length
    Interrupted,    // Ctrl-C while waiting for input
    OutputClosed,   // what the worker printed could not be passed on
    Os,             // the operating system refused the call
  };
  Kind kind = Kind::Os;
  std::string text;

  static IoError from_errno(int error_number);
  static IoError unexpected_eof();
};

// Reads until `want` bytes have arrived or the input ends, appending to `into`.
// Returns the number of bytes read, which is less than `want` only at end of
// input. Memory grows with what actually arrives, not with what a length
// header announced.
support::Result<size_t, IoError> read_up_to(int fd, size_t want, std::string& into);


// Writes every byte. A write that accepts nothing is an error rather than a
// reason to spin.
std::optional<IoError> write_all(int fd, std::string_view bytes);

// The operating system's description of an error number ("Broken pipe").
std::string os_error_text(int error_number);

}  // namespace repl
