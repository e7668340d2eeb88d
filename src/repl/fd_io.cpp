/*
 * Repeats the raw `read` and `write` calls until the request is complete, so a short transfer or
 * an interrupted call stays hidden from the caller. Failures come back as IoError values, with the
 * text taken from `errno` directly after the failing call.
 */
#include "repl/fd_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace repl {

std::string os_error_text(int error_number) { return std::strerror(error_number); }

IoError IoError::from_errno(int error_number) {
  return IoError{Kind::Os, os_error_text(error_number)};
}

IoError IoError::unexpected_eof() { return IoError{Kind::UnexpectedEof, "unexpected end of file"}; }

support::Result<size_t, IoError> read_up_to(int fd, size_t want, std::string& into) {
  char block[1 << 16];
  size_t got = 0;
  while (got < want) {
    // Asking for no more than is still wanted leaves the bytes behind the request in the
    // descriptor for the next read.
    const size_t ask = std::min(want - got, sizeof block);
    const ssize_t n = ::read(fd, block, ask);
    if (n > 0) {
      into.append(block, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Bytes that arrived before the failure stay in `into`.
    return support::err(IoError::from_errno(errno));
  }
  return got;
}

std::optional<IoError> write_all(int fd, std::string_view bytes) {
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n > 0) {
      put += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return IoError{IoError::Kind::Os, "failed to write whole buffer"};
    return IoError::from_errno(errno);
  }
  return std::nullopt;
}

}  // namespace repl
