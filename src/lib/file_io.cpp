#include "lib/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

support::Result<std::string, std::string> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return read_and_close(fd);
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
