/*
 * Turns one source file into Python output, or into an error that can print itself.
 * `compile_program` parses the text and then takes one of two paths: a file without imports is
 * compiled directly, while a project goes through loading, checking and compiling, in that order,
 * and the first stage that fails ends the run. `project_refusal` asks only whether the compiling
 * stage would fail, for a project that is already loaded and checked. The errors own the file
 * names and source text they show, so `render` works after the project itself is gone.
 */
#include "project/program.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "diagnostics/render.h"
#include "lib/check.h"
#include "lib/compile.h"
#include "lib/parse.h"
#include "lowering/python_limits.h"
#include "lib/source_file.h"
#include "support/dispose.h"
#include "support/overloaded.h"

namespace orvel {

namespace {

// Only adds an "s", so the word must have a regular plural: 1 gives "1 error", 0 gives "0 errors"
// and 2 with "unfilled hole" gives "2 unfilled holes".
std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// `Source` is the plain text when one error is shown, or a `SourceLines` when many diagnostics
// point into the same module.
template <typename Source>
void add_diagnostic(std::string& out, const Source& source, diagnostics::Severity severity,
                    std::string_view message, lexer::token::Span span) {
  out += diagnostics::render(source, severity, message, span);
  out += '\n';
}

void add_header(std::string& out, std::string_view module, std::string_view file) {
  out += "-- module `";
  out += module;
  out += "` (";
  out += file;
  out += ") --\n";
}

std::string render_modules(const ProgramError::Modules& report) {
  std::string out;
  std::size_t errors = 0, holes = 0;
  for (const ModuleProblems& m : report.modules) {
    add_header(out, m.module, m.file);
    // Built once per module and shared by all its diagnostics, rather than once for each of them.
    const diagnostics::SourceLines lines(m.source);
    for (const types::TypeError& error : m.errors)
      add_diagnostic(out, lines, diagnostics::Severity::Error, error.message, error.span);
    for (const types::Hole& hole : m.holes) {
      if (report.holes == HoleReport::Notes) {
        add_diagnostic(out, lines, diagnostics::Severity::Note, types::Hole::message(hole),
                       hole.span);
      } else {
        // Going through `CompileError` gives the hole the wording of a compile error instead of
        // that of a note.
        const CompileError error = unfilled_hole_error(hole);
        add_diagnostic(out, lines, diagnostics::Severity::Error, CompileError::message(error),
                       error.span());
      }
    }
    errors += m.errors.size();
    holes += m.holes.size();
  }
  // Holes shown as errors are counted as errors, and the hole count is cleared so that they are
  // not counted twice. With 2 type errors and 1 hole, `Errors` ends with "3 errors", while `Notes`
  // ends with "2 errors" and "1 unfilled hole".
  if (report.holes == HoleReport::Errors) {
    errors += holes;
    holes = 0;
  }
  if (errors) out += "\n" + plural(errors, "error") + "\n";
  if (holes) out += plural(holes, "unfilled hole") + "\n";
  return out;
}

}  // namespace

// One import anywhere among the top-level items is enough, and an empty module is not a project.
bool is_project_entry(const parser::ast::Module& module) {
  for (const parser::ast::Item& item : module.items)
    if (std::holds_alternative<parser::ast::Item::Import>(item)) return true;
  return false;
}

std::string ProgramError::render() const {
  // The cast picks out the variant base, because `ProgramError` only inherits from the variant and
  // also has a second base holding the case types.
  return std::visit(
      support::overloaded{
          [](const InFile& e) {
            std::string out;
            // A file compiled alone has no module name and so gets no header.
            if (e.module) add_header(out, *e.module, e.file);
            add_diagnostic(out, e.source, diagnostics::Severity::Error,
                           CompileError::message(e.error), e.error.span());
            return out;
          },
          [](const Message& e) { return "error: " + e.text + "\n"; },
          [](const Modules& e) { return render_modules(e); },
      },
      static_cast<const ProgramErrorVariant&>(*this));
}

support::Result<project::Project, ProgramError> load_project(
    const std::filesystem::path& entry_path, std::string_view entry_source) {
  auto loaded = project::build_from_path(entry_path, std::string(entry_source));
  if (loaded) return std::move(loaded).value();
  // A reference into `loaded`, whose parts are moved out below, so `loaded` must stay alive until
  // the new error is built.
  project::ProjectError& error = loaded.error();
  if (auto* in_module = std::get_if<project::ProjectError::InModule>(&error)) {
    // The error is shown over the text that was read; a loader that kept
    // none (it has no file to read again) gives the one-line form.
    if (in_module->source) {
      // Worked out before the module name is moved into the error, since it is derived from that
      // name.
      std::string name = project::module_source_name(entry_path, in_module->module);
      return support::err(ProgramError(ProgramError::InFile{
          std::move(in_module->module), std::move(name), std::move(*in_module->source),
          std::move(in_module->error)}));
    }
    return support::err(ProgramError(ProgramError::Message{
        "in module `" + in_module->module + "`: " + in_module->error.display()}));
  }
  return support::err(ProgramError(ProgramError::Message{error.display()}));
}

std::vector<ModuleProblems> project_problems(const project::Project& project,
                                             const std::filesystem::path& entry_path) {
  std::vector<project::ModuleErrors> failing = project::check(project);
  std::vector<ModuleProblems> problems;
  // A project without problems returns here, before the table of sources is built.
  if (failing.empty()) return problems;
  // Keys and values are views into the strings of `project`, so the table is valid only while the
  // project is left unchanged. It saves a search through all modules for each failing one.
  std::unordered_map<std::string_view, std::string_view> sources;
  for (const project::LoadedModule& loaded : project.modules) sources[loaded.name] = loaded.source;
  problems.reserve(failing.size());
  for (project::ModuleErrors& module : failing) {
    auto found = sources.find(module.module);
    std::string source = found == sources.end() ? std::string() : std::string(found->second);
    // The lookup above and this call both need the module name, so they come before it is moved
    // into the result.
    std::string file = project::module_source_name(entry_path, module.module);
    problems.push_back(ModuleProblems{std::move(module.module), std::move(file), std::move(source),
                                      std::move(module.errors), std::move(module.holes)});
  }
  return problems;
}

namespace {

// A failure of the project's compilation as the commands show it: at the
// module it belongs to, or as a message of its own.
ProgramError failure_error(const project::Project& project,
                           const std::filesystem::path& entry_path,
                           project::CompileFailure& failure) {
  // Stays null when the failure names no module, or names one that the project does not hold; both
  // cases end in the one-line message.
  const project::LoadedModule* owner = nullptr;
  if (failure.module)
    for (const project::LoadedModule& m : project.modules)
      if (m.name == *failure.module) owner = &m;
  if (!owner) return ProgramError(ProgramError::Message{"lowering failed: " + failure.error.message});
  // Name and source are copied because the project is const, but the error is moved out of
  // `failure`, which must not be read afterwards.
  return ProgramError(ProgramError::InFile{owner->name,
                                           project::module_source_name(entry_path, owner->name),
                                           std::string(owner->source), std::move(failure.error)});
}

}  // namespace

std::optional<ProgramError> project_refusal(const project::Project& project,
                                            const std::filesystem::path& entry_path) {
  // Comes before the depth test because two modules can clash over a file however shallow they
  // are.
  if (std::optional<project::CompileFailure> clash = project::file_clash(project))
    return failure_error(project, entry_path, *clash);
  // One module that may be too deep is enough to have the whole project compiled below.
  const bool deep = std::any_of(
      project.modules.begin(), project.modules.end(), [](const project::LoadedModule& m) {
        return lowering::may_exceed_python_limits(m.module) ||
               lowering::nests_local_functions(m.module);
      });
  if (!deep) return std::nullopt;
  // Compiled only to learn whether it fails: the output is dropped. The `false` selects Python
  // 3.12.
  auto compiled = project::compile_targeting(project, false);
  if (!compiled) return failure_error(project, entry_path, compiled.error());
  return std::nullopt;
}

support::Result<Program, ProgramError> compile_program(const std::string& path,
                                                       std::string_view source, bool py311,
                                                       const std::string& single_name) {
  auto module = parse(source);
  if (!module)
    return support::err(ProgramError(
        ProgramError::InFile{std::nullopt, path, std::string(source), std::move(module).error()}));
  if (is_project_entry(module.value())) {
    // This parse served only to choose the path. The loader is given the text, not the tree, so
    // the tree can go before the project is loaded.
    support::dispose(std::move(module).value());
    auto loaded = load_project(path, source);
    if (!loaded) return support::err(std::move(loaded).error());
    // Every module's errors and holes are gathered into a single report, and compiling starts only
    // when there are none.
    std::vector<ModuleProblems> problems = project_problems(loaded.value(), path);
    if (!problems.empty())
      return support::err(
          ProgramError(ProgramError::Modules{std::move(problems), HoleReport::Errors}));
    auto compiled = project::compile_targeting(loaded.value(), py311);
    if (!compiled) return support::err(failure_error(loaded.value(), path, compiled.error()));
    return Program{std::move(compiled->files), std::move(compiled->entry_file), true,
                   std::move(compiled->warnings), project::source_paths(path, loaded.value())};
  }
  auto compiled = compile_parsed(module.value(), py311);
  // Done before the result is looked at, so that the tree is disposed of on success and on failure
  // alike.
  support::dispose(std::move(module).value());
  if (!compiled)
    return support::err(ProgramError(ProgramError::InFile{std::nullopt, path, std::string(source),
                                                          std::move(compiled).error()}));
  std::vector<project::OutputFile> files;
  // The same name goes into the file list and into `entry`, so the entry always names the one file
  // that is written.
  files.push_back({single_name, std::move(compiled->python)});
  return Program{std::move(files), single_name, false, std::move(compiled->warnings),
                 {std::filesystem::path(path)}};
}

}  // namespace orvel
