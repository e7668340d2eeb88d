#include "lib/python_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

extern char** environ;

namespace orvel {

namespace {

// More than any version line; a program that prints without end is not
// read further.
constexpr std::size_t kMaxVersionBytes = 4096;

// Starts `command --version` with standard output and standard error on one
// pipe and reads what it prints; none when it cannot be started.
std::optional<std::string> version_output(const char* command) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::string arg0 = command, arg1 = "--version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  std::fflush(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, command, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[512];
  while (out.size() < kMaxVersionBytes) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The leading decimal number of `text` (advanced past it), or none.
std::optional<unsigned> take_number(std::string_view& text) {
  unsigned value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 6)
    value = value * 10 + static_cast<unsigned>(text[i++] - '0');
  if (i == 0) return std::nullopt;
  text.remove_prefix(i);
  return value;
}

}  // namespace

std::optional<PythonProbe> probe_python() {
  for (const char* candidate : {"python", "python3"})
    if (std::optional<std::string> version = version_output(candidate))
      return PythonProbe{candidate, std::move(*version)};
  return std::nullopt;
}

support::Result<bool, std::string> python_target(std::string_view version) {
  // The line that names the version; warnings may come before it.
  std::string_view line;
  std::string_view rest = version;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view candidate = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) line = candidate;
    if (candidate.rfind("Python ", 0) == 0) {
      line = candidate;
      break;
    }
  }
  if (line.rfind("Python ", 0) == 0) {
    std::string_view numbers = line.substr(7);
    const std::optional<unsigned> major = take_number(numbers);
    std::optional<unsigned> minor;
    if (major && !numbers.empty() && numbers.front() == '.') {
      numbers.remove_prefix(1);
      minor = take_number(numbers);
    }
    if (major && minor) {
      if (*major > 3 || (*major == 3 && *minor >= 12)) return false;
      if (*major == 3 && *minor == 11) return true;
    }
  }
  const std::string found = line.empty() ? std::string("no version") : std::string(line);
  return support::err("Python 3.11 or newer is needed to run Orvel programs (found " + found + ")");
}

}  // namespace orvel
