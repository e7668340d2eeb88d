#pragma once
// `orvel check FILE`: type-checks one file and reports, on standard error,
// every type error and every unfilled typed hole as a rendered diagnostic,
// followed by their counts, or "ok: no type errors". Exit status 0 when the
// file is clean, else 1.

#include <string>
#include <vector>

namespace cli {

// `args` are all command-line arguments after the program name ("check" first).
int check_command(const std::vector<std::string>& args);

}  // namespace cli
