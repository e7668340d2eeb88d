#pragma once
// `orvel run FILE [--] [ARGS...]`: compiles the file (or its project) for
// the Python interpreter found on the PATH (3.11 or newer) into a private
// staging directory with a fresh random name, runs the entry module with
// that interpreter (the program inherits the standard streams and gets ARGS
// as its arguments), removes the directory and exits 0 exactly when the
// program exited 0; a program ended by a signal is reported as such, and the
// run exits 128 + its number, as shells do. SIGTERM, SIGHUP or SIGINT sent to
// orvel during the run is passed on to the program; the directory is removed
// and, when the signal ended the program, orvel ends by the same signal, as
// the program run directly would. The interpreter dies with orvel even when
// orvel is killed; the next run removes what such a run left behind.

#include <string>
#include <vector>

#include "support/result.h"

namespace cli {

// A new directory, only for the current user, in the temporary directory
// ($TMPDIR, else /tmp) named "orvel_run_" and six random characters; or the
// reason it cannot be made.
support::Result<std::string, std::string> make_staging_dir();

// Locks a run's own fresh staging directory, waiting while another run's
// cleanup holds the lock, and returns the descriptor that holds it (-1 if the
// directory cannot be opened). A run stages files only once it holds the
// lock: a cleanup that took the directory for a starting run's empty one must
// not find files in it and remove them under the run.
int hold_staging_dir(const std::string& dir);

// The file and the program's arguments. Before the file, an argument that
// begins with `-` is an option of `run`, which takes none, so it is refused
// by name; a `--` there ends them. Every argument after the file is the
// program's, except a `--` directly after the file, which is dropped.
struct RunArgs {
  std::string file;
  std::vector<std::string> program_args;
};
support::Result<RunArgs, std::string> parse_run_args(const std::vector<std::string>& args);

// `args` are all command-line arguments after the program name ("run" first).
int run_command(const std::vector<std::string>& args);

}  // namespace cli
