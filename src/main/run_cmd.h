#pragma once
// `orvel run FILE [--] [ARGS...]`: compiles the file (or its project) for
// Python 3.12 into a private staging directory named after the process,
// runs the entry module with a Python interpreter found on the PATH (the
// program inherits the standard streams and gets ARGS as its arguments),
// removes the directory and exits 0 exactly when the program exited 0.

#include <optional>
#include <string>
#include <vector>

namespace cli {

// "python" when that command can be started, else "python3" when that one
// can, else none. The probe runs `--version` with its output discarded.
std::optional<std::string> python_cmd();

// The staging directory of this process: the temporary directory ($TMPDIR,
// else /tmp) joined with "orvel_run_{pid}".
std::string staging_dir();

// `args` are all command-line arguments after the program name ("run" first).
int run_command(const std::vector<std::string>& args);

}  // namespace cli
