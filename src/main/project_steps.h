#pragma once
// The steps that every command taking a project entry shares (`check`,
// `compile`, `run`, `bundle`): loading the project, checking it and lowering
// it, each printing its own failure on standard error, and the small output
// helpers the commands print through. Standard output carries only program
// output; everything here writes to standard error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/severity.h"
#include "lexer/span.h"
#include "lib/compile_error.h"
#include "parser/ast/ast.h"
#include "project/compile.h"
#include "project/project.h"

namespace cli {

// Writes the bytes to standard error, unchanged.
void print_err(std::string_view text);
// "error: {message}\n" on standard error.
void print_error(std::string_view message);
// The rendered diagnostic and a newline, on standard error.
void print_diagnostic(std::string_view source, diagnostics::Severity severity,
                      std::string_view message, lexer::token::Span span);
// A compile error as an Error diagnostic at its span (0..0 for a lowering
// error).
void print_compile_error(std::string_view source, const orvel::CompileError& error);
// "note: {}\n" for each warning, in order.
void print_notes(const std::vector<std::string>& notes);

// Whether the file is compiled as a project: it has at least one `import`.
bool is_project_entry(const parser::ast::Module& module);

// The loaded project, or none after printing why it could not be loaded: a
// broken module as a rendered diagnostic over that module's file (or "error:
// in module `{}`: {}" when the file cannot be read again), any other problem
// as "error: {}".
std::optional<project::Project> resolve_project(const std::filesystem::path& entry_path);

// True when no module has a type error; otherwise prints each failing
// module's header and diagnostics, then the total count, and returns false.
bool check_project_ok(const project::Project& project);

// The project's output files (with its notes printed), or none after
// printing "error: lowering failed: {}".
std::optional<std::vector<project::OutputFile>> lower_project(const project::Project& project,
                                                              bool py311);

// A compiled program: its Python files and the one to start.
struct Program {
  std::vector<project::OutputFile> files;
  std::string entry;
  bool project = false;  // a project's modules, not a single file
};

// Compiles the file at `path`, whose text is `source`: as a project when it
// is a project entry, else alone into one file named `single_name`. None
// after printing the failure; the notes are printed either way.
std::optional<Program> compile_program(const std::string& path, std::string_view source,
                                       bool py311, const std::string& single_name);

}  // namespace cli
