#pragma once
// Compilation of a loaded project: every module becomes its own Python file
// (`name.py`), plus the shared runtime module `_orvel_rt.py` when any module
// imports the runtime classes from it. Each module is checked again with the
// exports of its imports (for its float-typed spans and JSON codecs) and
// lowered with an import context that tells it what its imported modules'
// own lowerings make of their members. Callers run `project::check` first: a
// project with type errors is not compiled.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lowering/lowerer.h"
#include "parser/ast/ast.h"
#include "project/naming.h"
#include "project/project.h"
#include "support/result.h"
#include "types/exports.h"

namespace project {

struct OutputFile {
  std::string name;  // a plain file name, no directory
  std::string text;
};

struct CompiledProject {
  // One file per module in project order, then "_orvel_rt.py" when used.
  std::vector<OutputFile> files;
  // The file of the entry module.
  std::string entry_file;
  // The lowering notes of every module, as "in `{module}`: {note}".
  std::vector<std::string> warnings;
};

// Record name and its field names in declaration order.
using RecordFields = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Parameter counts of the module's functions, function-typed externs and
// constructors with a payload.
std::map<std::string, unsigned> export_arities(const parser::ast::Module& module);
// Constructors of the module's sum types that take no argument.
std::set<std::string> export_nullary_ctors(const parser::ast::Module& module);
// The nullary constructors that the module's own lowering gives a shared
// instance: those whose `_{class name}` is bound nowhere in the module.
std::set<std::string> export_singletons(const parser::ast::Module& module);
// The module's opaque (newtype) declarations.
std::set<std::string> export_newtypes(const parser::ast::Module& module);
// The module's records in declaration order; a record declared twice keeps
// its first place with the later fields.
RecordFields export_records(const parser::ast::Module& module);

// What one module's declarations look like to its importers.
struct ModuleTables {
  std::map<std::string, unsigned> arities;
  std::set<std::string> nullary_ctors;
  std::set<std::string> singletons;
  std::set<std::string> newtypes;
  RecordFields records;
  // Top-level values whose Python names the module's classes change.
  std::map<std::string, std::string> value_names;
  // The constructors with `Async` payloads (see `lowering::async_payload_slots`).
  std::map<std::string, std::vector<bool>> async_ctor_slots;
  // Top-level `let mut` variables, which calls of the module may assign.
  std::set<std::string> mutables;
};

ModuleTables module_tables(const parser::ast::Module& module);

// The import context of `module`: its imports' tables under "A.x" keys, and
// the records its imports carry from their carrier modules (`carried`, read
// by the lowering after the direct entries, which they never replace).
lowering::ImportContext import_context(
    const LoadedModule& module, const std::unordered_map<std::string, ModuleTables>& tables,
    const std::unordered_map<std::string, types::ModuleExports>& exports,
    const ForeignModules& foreign = {});

// The Python modules the project's `extern import`s and dotted extern
// targets name (their first segments), which its own modules' files must not
// take.
ForeignModules foreign_modules(const Project& project);

// A lowering error and the module it belongs to; none when two modules
// would share a file.
struct CompileFailure {
  std::optional<std::string> module;
  lowering::LowerError error;
};

// Two modules whose names would compile to the same file, as the failure
// that `compile_targeting` gives for them; none when every file is apart.
std::optional<CompileFailure> file_clash(const Project& project);

// The project's Python files for Python 3.11 (`py311`) or 3.12, or the first
// lowering error, unchanged. The entry's file starts the program, then loads
// the modules that its imports reach from the bottom up, so that no import
// nests another however long the project's chains of imports are.
support::Result<CompiledProject, CompileFailure> compile_targeting(const Project& project,
                                                                   bool py311);

}  // namespace project
