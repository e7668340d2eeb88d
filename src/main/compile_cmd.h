#pragma once
// `orvel compile FILE [-o OUT] [--target 3.11|3.12]` and the bare-file
// shorthand: compiles one file to Python, or a whole project to one Python
// file per module, and prints it on standard output or writes it under OUT (a
// file for one module, a directory for a project). Into a directory, a
// project's compile marks the files it writes and replaces no file there
// that does not carry the mark.

#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace cli {

struct CompileArgs {
  std::string file;
  std::optional<std::string> out;
  bool py311 = false;
};

// Scans the arguments after "compile" (or all of the shorthand's) from left
// to right: options are read wherever they stand before a `--`, and one that
// `compile` does not take is refused; the first problem is the error message
// (without the "error: " prefix).
support::Result<CompileArgs, std::string> parse_compile_args(const std::vector<std::string>& args);

// The command handler proper; returns the exit status.
int compile_file(const std::string& path, const std::optional<std::string>& out, bool py311);

// `args` are all command-line arguments after the program name ("compile"
// first).
int compile_command(const std::vector<std::string>& args);

}  // namespace cli
