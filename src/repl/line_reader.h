#pragma once
// Line-by-line reading of the loop's standard input as plain text (no line
// editing or history). Each line comes back with its line ending, so that a
// multi-line block keeps its lines exactly as typed.
//
// The worker shares this input (a program may read it), so the reader never
// takes more than the line it returns: a terminal hands over one line per
// read, any other input is read a byte at a time.

#include <optional>
#include <string>

#include "repl/fd_io.h"
#include "support/result.h"

namespace repl {

class LineReader {
 public:
  explicit LineReader(int fd);

  // The next line with its "\n" (a last line without one comes back as it
  // is), no line at end of input, or an error: a failed read, or a line that
  // is not valid UTF-8 (InvalidData). Ctrl-C while waiting drops the
  // partial line and is an Interrupted error.
  support::Result<std::optional<std::string>, IoError> read_line();

 private:
  int fd_;
  size_t block_;  // bytes asked for per read
  std::string buffer_;
  size_t pos_ = 0;  // start of the unread part of buffer_
  bool eof_ = false;
};

}  // namespace repl
