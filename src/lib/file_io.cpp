#include "lib/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <system_error>

namespace orvel {

namespace {

support::Err<std::string> os_error(int code) { return support::err(std::string(std::strerror(code))); }

// Writes all of `bytes` to `fd` and closes it; the errno of the first
// failure, or 0. A full disk may only show when the data is handed over at
// close.
int write_all_and_close(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return saved;
    }
    written += static_cast<size_t>(n);
  }
  return ::close(fd) != 0 ? errno : 0;
}

}  // namespace

support::Result<std::monostate, std::string> write_file(const std::string& path,
                                                        std::string_view bytes, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return os_error(errno);
  if (const int code = write_all_and_close(fd, bytes); code != 0) return os_error(code);
  return std::monostate{};
}

support::Result<std::monostate, std::string> replace_file(const std::string& path,
                                                          std::string_view bytes) {
  std::error_code ec;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(target, ec)) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return write_file(target.string(), bytes);
  mode_t mode = existing.st_mode & 07777;
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  const auto fail = [&](int code) {
    ::unlink(temp.c_str());
    return os_error(code);
  };
  if (::fchmod(fd, mode) != 0) {
    const int saved = errno;
    ::close(fd);
    return fail(saved);
  }
  if (const int code = write_all_and_close(fd, bytes); code != 0) return fail(code);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return std::monostate{};
}

namespace {

// Why a file of this status is not read, or none when it is taken.
std::optional<std::string> refusal(const struct stat& status, Readable kind) {
  if (S_ISREG(status.st_mode)) return std::nullopt;
  if (S_ISDIR(status.st_mode)) return std::string(std::strerror(EISDIR));
  if (kind == Readable::regular_or_pipe) {
    if (S_ISFIFO(status.st_mode)) return std::nullopt;
    // The terminal a user types the program into ends with an end of file
    // too; any other device is refused.
    struct stat input {};
    if (S_ISCHR(status.st_mode) && ::isatty(STDIN_FILENO) && ::fstat(STDIN_FILENO, &input) == 0 &&
        S_ISCHR(input.st_mode) && input.st_rdev == status.st_rdev)
      return std::nullopt;
  }
  return std::string("not a regular file");
}

}  // namespace

support::Result<int, std::string> open_for_reading(const std::string& path, Readable kind) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return os_error(errno);
  if (std::optional<std::string> refused = refusal(status, kind)) return support::err(*refused);
  // A pipe is opened as usual, waiting for its writer (opened without
  // waiting, it would end at once when no writer is there yet); anything
  // else is opened without waiting, in case it has been replaced by a
  // device since.
  const bool pipe = S_ISFIFO(status.st_mode);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (pipe ? 0 : O_NONBLOCK));
  if (fd < 0) return os_error(errno);
  std::optional<std::string> refused;
  if (::fstat(fd, &status) != 0) {
    refused = std::strerror(errno);
  } else {
    refused = refusal(status, kind);
  }
  if (refused) {
    ::close(fd);
    return support::err(*refused);
  }
  // Read as usual from here: waiting, where a lock would make it.
  if (const int flags = ::fcntl(fd, F_GETFL); !pipe && flags != -1)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

support::Result<std::string, std::string> read_file_bytes(const std::string& path, Readable kind) {
  auto fd = open_for_reading(path, kind);
  if (!fd) return support::err(std::move(fd).error());
  return read_and_close(*fd);
}

support::Result<std::string, std::string> read_and_close(int fd) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return os_error(saved);
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

support::Result<std::monostate, std::string> create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return support::err(ec.message());
  // create_directories reports success for an existing path that is a file
  // on some library versions; a directory is what the caller needs.
  if (!std::filesystem::is_directory(path, ec))
    return os_error(ec ? ec.value() : ENOTDIR);
  return std::monostate{};
}

}  // namespace orvel
