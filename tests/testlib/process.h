#pragma once
// Runs a child process with a given standard input and captures its output,
// for tests that drive the `orvel` binary or a Python interpreter.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// The message and location lines of the first diagnostic in `err`.
inline std::string first_lines(const std::string& err) {
  std::size_t end = err.find('\n');
  if (end != std::string::npos) end = err.find('\n', end + 1);
  return err.substr(0, end);
}

// argv[0] is looked up on PATH when it has no slash. `env` entries of the form
// NAME=VALUE are added to the inherited environment.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "",
                          const std::vector<std::string>& env = {});

// A child left running, for tests that signal or kill it: its pid and the
// first line it printed on standard output (empty if it printed none).
struct Spawned {
  pid_t pid = -1;
  std::string first_line;
};

// Starts argv as `run_process` does, with standard input and error
// inherited, and returns once the child has printed its first line or closed
// its standard output. The caller reaps it.
Spawned spawn_until_first_line(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env = {});

// The path of the built `orvel` binary.
std::string orvel_binary();

// The root of the source tree.
std::string source_dir();

}  // namespace testing_support
