#pragma once
// Multi-module projects. A source file with `import` items is the entry of a
// project: the loader reads every module it reaches along the imports (the
// module `Name` from `name.orvel` beside the entry file), depth-first, and
// returns them dependencies first with the entry last, or the first missing
// module, broken module or import cycle. `check` then type-checks the modules
// in that order, each with the exports of the modules it imports.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lib/compile_error.h"
#include "parser/ast/ast.h"
#include "project/naming.h"
#include "support/result.h"
#include "types/errors.h"

namespace project {

// One module of a project.
struct LoadedModule {
  std::string name;                  // as first imported; the entry's from its file name
  std::string source;                // kept to render diagnostics against
  parser::ast::Module module;
  std::vector<std::string> imports;  // one per `import` item, in source order
};

// The modules in dependency order: each after everything it imports, the
// entry last.
struct Project {
  std::vector<LoadedModule> modules;

  const LoadedModule& entry() const;
};

// The type errors and unfilled holes of one module of a project, each in the
// checker's order.
struct ModuleErrors {
  std::string module;
  std::vector<types::TypeError> errors;
  std::vector<types::Hole> holes;
};

struct ProjectErrorCases {
  // The module file cannot be read; no importer for the entry module.
  struct MissingModule {
    std::string name;
    std::optional<std::string> imported_by;
    // The file name looked for, when it is not `module_file_name(name)`:
    // the entry file's own name.
    std::string file;
    // Why a file that exists could not be read (the operating system's
    // description, or that it is not valid UTF-8); empty when there is no
    // such file.
    std::string unreadable = {};
  };
  // The module file does not lex or parse (a Lex or Parse compile error).
  struct InModule {
    std::string module;
    orvel::CompileError error;
    // The text that failed, so that the error is shown over what was read
    // rather than over a second reading of the file.
    std::optional<std::string> source = {};
  };
  // The names around an import cycle, the first repeated at the end.
  struct Cycle {
    std::vector<std::string> modules;
  };
  // An imported module file named like a module of the built-in library:
  // its members would mix with the library's under one name.
  struct LibraryName {
    std::string name;
    std::string imported_by;
  };
  // An import of the entry's own module name where a file other than the
  // entry holds that module (an entry `Lib.orvel` beside `lib.orvel`).
  struct EntryClash {
    std::string name;
    std::string entry_file;  // the entry's file name, as given
    std::string imported_by;
  };
};

using ProjectErrorVariant =
    std::variant<ProjectErrorCases::MissingModule, ProjectErrorCases::InModule,
                 ProjectErrorCases::Cycle, ProjectErrorCases::LibraryName,
                 ProjectErrorCases::EntryClash>;

struct ProjectError : ProjectErrorCases, ProjectErrorVariant {
  using ProjectErrorVariant::ProjectErrorVariant;

  // "cannot find module `{}` (expected `{}`)[, imported by `{}`]" (or, for a
  // file that exists, "cannot read module file `{}`: {}" / "module file `{}`
  // is not valid UTF-8", with the same importer), "in module `{}`: {}",
  // "import cycle: A -> B -> A", or the clash of a module's name with a
  // library module's or with the entry's.
  std::string display() const;
};

inline std::ostream& operator<<(std::ostream& out, const ProjectError& error) {
  return out << error.display();
}

// A module's source text by module name, or none when it cannot be read (the
// reason is not kept).
using SourceReader = std::function<std::optional<std::string>(const std::string& name)>;

enum class Visit { InProgress, Done };

// The loader's state for one load.
struct Builder {
  std::vector<std::string> order;  // names in the order their loading finished
  std::vector<std::string> stack;  // the current depth-first path, outermost first
  SourceReader read_source;
  std::unordered_map<std::string, LoadedModule> loaded;
  std::unordered_map<std::string, Visit> states;

  // Loads the module and, depth-first, everything it imports.
  support::Result<std::monostate, ProjectError> visit(const std::string& name,
                                                      const std::optional<std::string>& importer);
};

// The loader proper, from the entry module's name.
support::Result<Project, ProjectError> build(const std::string& entry, SourceReader read_source);

// Names the entry after its file and reads every module from its directory
// (`module_dir`); the entry module itself is read from `entry_path` as given,
// so that an entry file named `Main.orvel` loads as `main.orvel` does. A
// caller that has read the entry already passes its text, which is then the
// entry's text: a pipe or a changing file is not read a second time.
support::Result<Project, ProjectError> build_from_path(
    const std::filesystem::path& entry_path,
    std::optional<std::string> entry_source = std::nullopt);

// The directory the other modules of the project entered at `entry_path` are
// read from: the entry's own directory, or, for an entry that is a symbolic
// link to a file, the directory of the file it names (where a reader of the
// link finds the modules it imports).
std::filesystem::path module_dir(const std::filesystem::path& entry_path);

// Every file that a load of the project entered at `entry_path` reads: the
// entry and the module files of the loaded project.
std::vector<std::filesystem::path> source_paths(const std::filesystem::path& entry_path,
                                                const Project& project);


// Why the module file at `file` could not be read, given the error of
// `orvel::read_source_file`, as `MissingModule::unreadable` holds it; empty
// when there is no such file (the module is missing).
std::string unreadable_reason(const std::filesystem::path& file, const std::string& read_error);

// The file name of that module as diagnostics show it: the entry file's own
// name for the entry module, else `module_file_name`.
std::string module_source_name(const std::filesystem::path& entry_path, std::string_view name);

// Whether `name` is a module of the built-in library (`List`, `Map`, …):
// some member of the library is qualified by it. No project module is
// imported under such a name.
bool library_module(std::string_view name);

// The name of every `import` item, in source order.
std::vector<std::string> collect_imports(const std::vector<parser::ast::Item>& items);

// The modules that have type errors or unfilled holes, in project order;
// empty when the whole project type-checks and is complete. A module with
// errors still offers its exports to the modules checked after it.
std::vector<ModuleErrors> check(const Project& project);

}  // namespace project
