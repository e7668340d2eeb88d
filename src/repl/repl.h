#pragma once
// The `repl` command: an interactive read-eval-print loop over standard
// input and output. It probes for a Python interpreter, then reads entries
// and commands line by line and evaluates them in a Session, whose Python
// worker it keeps for the whole run.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "repl/line_reader.h"
#include "repl/session.h"

namespace repl {

// The interpreter command to use: "python" when it can be started, else
// "python3", else none.
std::optional<std::string> probe_python();

// The loop proper, from the first prompt to end of input, an input error or
// a quit command.
void run_loop(Session& session, LineReader& input, std::ostream& out, std::ostream& err);

// The whole command on the process's standard streams: 1 when no
// interpreter is found, else 0 when the loop ends.
int run();

// `orvel repl [ignored arguments]`.
int run_command(const std::vector<std::string>& args);

}  // namespace repl
