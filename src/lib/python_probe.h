#pragma once
// Choosing the Python that runs a program (`orvel run`, the REPL): the
// interpreter command found on the PATH, and the target its version accepts.
// Python 3.12 and newer get the 3.12 text; 3.11 gets the 3.11 text, which
// avoids the f-string forms that only 3.12 parses; anything older is refused.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace orvel {

struct PythonProbe {
  std::string command;  // "python" or "python3"
  std::string version;  // what `{command} --version` printed
};

// "python" when that command can be started, else "python3" when that one
// can, else none; with the output of its `--version`, standard output and
// standard error together (Python 3 prints the version on the one, Python 2
// on the other). Standard input is inherited.
std::optional<PythonProbe> probe_python();

// Whether the interpreter that printed `version` needs the 3.11 text (true)
// or takes the 3.12 text (false); for an older or unreadable version the
// message "Python 3.11 or newer is needed to run Orvel programs (found {})".
support::Result<bool, std::string> python_target(std::string_view version);

}  // namespace orvel
