#pragma once
// `orvel check FILE`: type-checks one file, or the whole project when the file
// imports other modules, and reports on standard error every type error (and,
// for a single file, every unfilled typed hole) as a rendered diagnostic,
// followed by the counts, or an "ok: no type errors" line. Exit status 0 when
// everything is clean, else 1.

#include <string>
#include <vector>

namespace cli {

// `args` are all command-line arguments after the program name ("check" first).
int check_command(const std::vector<std::string>& args);

}  // namespace cli
