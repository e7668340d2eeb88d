#pragma once
// The step that the commands compiling a whole program share (`compile`,
// `run`, `bundle`; `check` shares its loading and checking): a source file is
// compiled alone, or, when it has an `import`, as the project it is the entry
// of. Nothing here prints: a failure comes back as a ProgramError whose
// `render` is the text the command shows on standard error, and the lowering
// notes come back with the program for the command to show.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/compile_error.h"
#include "parser/ast/ast.h"
#include "project/compile.h"
#include "project/project.h"
#include "support/result.h"
#include "types/errors.h"

namespace orvel {

// Whether the file is compiled as a project: it has at least one `import`.
bool is_project_entry(const parser::ast::Module& module);

// How a report shows unfilled holes: `check` lists them as notes after the
// type errors; the compiling commands refuse them as errors, as they do in a
// single file.
enum class HoleReport { Notes, Errors };

// The type errors and unfilled holes of one module of a project.
struct ModuleProblems {
  std::string module;  // the module name
  std::string file;    // the module's file name, as it was read
  std::string source;  // the module's text, which the diagnostics point into
  std::vector<types::TypeError> errors;
  std::vector<types::Hole> holes;
};

struct ProgramErrorCases {
  // A file that does not compile: the single file (no module), or a module
  // of a project that does not lex or parse.
  struct InFile {
    std::optional<std::string> module;
    std::string file;
    std::string source;
    CompileError error;
  };
  // A problem shown as the one line "error: {text}".
  struct Message {
    std::string text;
  };
  // The modules of a project with type errors or unfilled holes, in project
  // order.
  struct Modules {
    std::vector<ModuleProblems> modules;
    HoleReport holes;
  };
};

using ProgramErrorVariant =
    std::variant<ProgramErrorCases::InFile, ProgramErrorCases::Message, ProgramErrorCases::Modules>;

struct ProgramError : ProgramErrorCases, ProgramErrorVariant {
  using ProgramErrorVariant::ProgramErrorVariant;

  // What the commands print on standard error. A project module's problems
  // follow a header naming the module and its file, "-- module `{}` ({}) --";
  // the type errors and holes of a project end with their counts.
  std::string render() const;
};

// A compiled program: its Python files, the one to start and the notes of
// the lowering (shown as "note: {}").
struct Program {
  std::vector<project::OutputFile> files;
  std::string entry;
  bool project = false;  // a project's modules, not a single file
  std::vector<std::string> warnings;
  // The files that were read: the entry and, for a project, every module
  // file. A command writing files must not write over one of them.
  std::vector<std::filesystem::path> sources;
};

// The project entered at `entry_path`, whose text `entry_source` the caller
// has read (the entry is not read again), or why it cannot be loaded: a
// module that does not lex or parse (rendered over the text that was read),
// a missing or unreadable module or an import cycle.
support::Result<project::Project, ProgramError> load_project(
    const std::filesystem::path& entry_path, std::string_view entry_source);

// Every module of the project with type errors or unfilled holes, in project
// order; empty when the project can be compiled.
std::vector<ModuleProblems> project_problems(const project::Project& project,
                                             const std::filesystem::path& entry_path);

// What compiling the project refuses although its modules check cleanly (two
// modules that would share a file, a module nested past what Python
// accepts), as `compile_program` reports it; none when it compiles. Modules
// too shallow to come near Python's limits are not lowered to know.
std::optional<ProgramError> project_refusal(const project::Project& project,
                                            const std::filesystem::path& entry_path);

// Compiles the file at `path`, whose text is `source`, for Python 3.11
// (`py311`) or 3.12: as a project when it is a project entry, else alone into
// one file named `single_name`.
support::Result<Program, ProgramError> compile_program(const std::string& path,
                                                       std::string_view source, bool py311,
                                                       const std::string& single_name);

}  // namespace orvel
