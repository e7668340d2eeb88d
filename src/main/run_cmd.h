#pragma once
// `orvel run FILE [--] [ARGS...]`: compiles the file (or its project) for
// the Python interpreter found on the PATH (3.11 or newer) into a private
// staging directory with a fresh random name, runs the entry module with
// that interpreter (the program inherits the standard streams and gets ARGS
// as its arguments), removes the directory and exits 0 exactly when the
// program exited 0. SIGTERM, SIGHUP or SIGINT sent to orvel during the run
// is passed on to the program; the directory is removed and the run exits 1.

#include <string>
#include <vector>

#include "support/result.h"

namespace cli {

// A new directory, only for the current user, in the temporary directory
// ($TMPDIR, else /tmp) named "orvel_run_" and six random characters; or the
// reason it cannot be made.
support::Result<std::string, std::string> make_staging_dir();

// `args` are all command-line arguments after the program name ("run" first).
int run_command(const std::vector<std::string>& args);

}  // namespace cli
