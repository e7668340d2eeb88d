#pragma once
// Choosing the Python that runs a program (`orvel run`, the REPL): the
// interpreter command found on the PATH, and the target its version accepts.
// Python 3.12 and newer get the 3.12 text; 3.11 gets the 3.11 text, which
// avoids the f-string forms that only 3.12 parses; anything older is refused.
// "python" is preferred; "python3" is used when "python" cannot be started or
// is too old (as where "python" is still Python 2).

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace orvel {

struct PythonProbe {
  std::string command;  // "python" or "python3"
  std::string version;  // what `{command} --version` printed
};

// The first of "python" and "python3" whose `--version` names 3.11 or newer,
// with that output (standard output and standard error together: Python 3
// prints the version on the one, Python 2 on the other). When none fits, the
// one that could be started, or, when both could, "python" with a version
// text naming both ("Python 2.7.18 for `python`, Python 3.10.14 for
// `python3`"), which `python_target` refuses; none when neither can be
// started. Standard input is inherited.
std::optional<PythonProbe> probe_python();

// Whether the interpreter that printed `version` needs the 3.11 text (true)
// or takes the 3.12 text (false); for an older or unreadable version the
// message "Python 3.11 or newer is needed to run Orvel programs (found {})".
support::Result<bool, std::string> python_target(std::string_view version);

// An interpreter started to run one program in the same process that learns
// its version: it has reported the version and waits for the path of the
// program's file. Each start of an interpreter can be slow (a version
// manager's shim runs first), so the version is not asked in a start of its
// own.
struct PythonLaunch {
  std::string command;  // "python" or "python3"
  bool py311 = false;   // the target its version needs
  pid_t pid = 0;
  int go_fd = -1;       // where the program's path is written
};

// Starts "python", else "python3", as for `probe_python`, with the program's
// arguments; a started interpreter that does not fit is told to end and
// reaped. The error is the message to show: the refusal of `python_target`,
// or "no Python interpreter found on PATH (tried `python`, `python3`)".
support::Result<PythonLaunch, std::string> launch_python(
    const std::vector<std::string>& program_args);

// Tells the interpreter to run the file at `path` (with `path` as its
// `sys.argv[0]` and its directory first on `sys.path`, as `python path`
// does, also in safe-path mode). `source_dir`, when not empty, joins the
// path behind the standard library (not in safe-path mode), so that Python
// files beside the source can be imported. The interpreter is killed when
// this process ends. Afterwards the caller waits for `pid`.
void start_program(PythonLaunch& launch, const std::string& path,
                   const std::string& source_dir);

// Tells the interpreter that no program comes (it ends at once) and reaps it.
void cancel_launch(PythonLaunch& launch);

}  // namespace orvel
