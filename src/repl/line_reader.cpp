#include "repl/line_reader.h"

#include <unistd.h>

#include <cerrno>

#include "repl/interrupt.h"
#include "repl/text.h"

namespace repl {

LineReader::LineReader(int fd) : fd_(fd), block_(::isatty(fd) == 1 ? 4096 : 1) {}

support::Result<std::optional<std::string>, IoError> LineReader::read_line() {
  // Buffered bytes before `scanned` are known to hold no line feed, so a long
  // line arriving in pieces is scanned once.
  size_t scanned = pos_;
  for (;;) {
    const size_t newline = buffer_.find('\n', scanned);
    size_t end = std::string::npos;
    if (newline != std::string::npos) {
      end = newline + 1;
    } else if (eof_) {
      if (pos_ == buffer_.size()) return std::optional<std::string>{};
      end = buffer_.size();
    }
    if (end != std::string::npos) {
      std::string line = buffer_.substr(pos_, end - pos_);
      pos_ = end;
      if (!is_valid_utf8(line)) {
        return support::err(IoError{IoError::Kind::InvalidData, "input is not valid UTF-8"});
      }
      return std::optional<std::string>{std::move(line)};
    }
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    scanned = buffer_.size();
    // A Ctrl-C just before the read would not interrupt it.
    if (interrupt_requested()) {
      buffer_.clear();
      pos_ = 0;
      return support::err(IoError{IoError::Kind::Interrupted, "interrupted"});
    }
    char block[4096];
    const ssize_t got = ::read(fd_, block, block_);
    if (got > 0) {
      buffer_.append(block, static_cast<size_t>(got));
    } else if (got == 0) {
      eof_ = true;
    } else if (errno != EINTR) {
      return support::err(IoError::from_errno(errno));
    } else if (interrupt_requested()) {
      buffer_.clear();
      pos_ = 0;
      return support::err(IoError{IoError::Kind::Interrupted, "interrupted"});
    }
  }
}

}  // namespace repl
