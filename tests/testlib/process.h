#pragma once
// Runs a child process with a given standard input and captures its output,
// for tests that drive the `orvel` binary or a Python interpreter.

#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// argv[0] is looked up on PATH when it has no slash. `env` entries of the form
// NAME=VALUE are added to the inherited environment.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "",
                          const std::vector<std::string>& env = {});

// The path of the built `orvel` binary.
std::string orvel_binary();

// The root of the source tree.
std::string source_dir();

}  // namespace testing_support
