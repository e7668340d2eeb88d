#pragma once
// `orvel check FILE`: type-checks one file, or the whole project when the file
// imports other modules, and reports on standard error every type error (and,
// for a single file, every unfilled typed hole) as a rendered diagnostic,
// followed by the counts, or an "ok: no type errors" line. Exit status 0 when
// everything is clean, else 1.
//
// The two project steps are shared by every command that takes a project
// entry: loading it (`resolve_project`) and checking it (`check_project_ok`).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "project/project.h"

namespace cli {

// `args` are all command-line arguments after the program name ("check" first).
int check_command(const std::vector<std::string>& args);

// The loaded project, or none after printing why it could not be loaded: a
// broken module as a rendered diagnostic over that module's file (or "error:
// in module `{}`: {}" when the file cannot be read again), any other problem
// as "error: {}".
std::optional<project::Project> resolve_project(const std::filesystem::path& entry_path);

// True when no module has a type error; otherwise prints each failing
// module's header and diagnostics, then the total count, and returns false.
bool check_project_ok(const project::Project& project);

}  // namespace cli
