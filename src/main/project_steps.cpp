/*
 * Takes a source file from text to Python, printing the reason at the step that fails.
 * `compile_program` parses the source and looks for an import: with one, the project is loaded,
 * checked and lowered in that order, each step running only if the one before succeeded; without
 * one, the parsed module is compiled alone. Callers get an empty optional or false after a failure
 * and have nothing left to report.
 */
#include "main/project_steps.h"

#include <cstdio>
#include <unordered_map>
#include <utility>

#include "diagnostics/render.h"
#include "lib/compile.h"
#include "lib/parse.h"
#include "lib/source_file.h"
#include "support/dispose.h"

namespace cli {

namespace {

// Only 1 takes the bare word: "1 error", but "0 errors" and "2 errors".
std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

void print_err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void print_error(std::string_view message) {
  std::string line = "error: ";
  line += message;
  line += '\n';
  print_err(line);
}

void print_diagnostic(std::string_view source, diagnostics::Severity severity,
                      std::string_view message, lexer::token::Span span) {
  print_err(diagnostics::render(source, severity, message, span) + "\n");
}

void print_compile_error(std::string_view source, const orvel::CompileError& error) {
  print_diagnostic(source, diagnostics::Severity::Error, orvel::CompileError::message(error),
                   error.span());
}

void print_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) print_err("note: " + note + "\n");
}

bool is_project_entry(const parser::ast::Module& module) {
  // One import at the top level of the module is enough, and an empty module is not a project.
  for (const parser::ast::Item& item : module.items)
    if (std::holds_alternative<parser::ast::Item::Import>(item)) return true;
  return false;
}

std::optional<project::Project> resolve_project(const std::filesystem::path& entry_path) {
  auto loaded = project::build_from_path(entry_path);
  if (loaded) return std::move(loaded).value();
  const project::ProjectError& error = loaded.error();
  // Only an error inside a module has a span to show, so that module's text is read again for the
  // diagnostic; other errors are printed as plain messages.
  if (const auto* in_module = std::get_if<project::ProjectError::InModule>(&error)) {
    std::filesystem::path dir = project::project_dir(entry_path);
    // An empty directory path stands for the current directory, so it is spelled out before the
    // module's path is built from it.
    if (dir.empty()) dir = ".";
    std::optional<std::filesystem::path> file = project::module_file_path(dir, in_module->module);
    auto text = file ? orvel::read_source_file(file->native())
                     : support::Result<std::string, std::string>(support::err(std::string()));
    // No path for the module and an unreadable file both end in the plain message; the reason for
    // the failed read is not printed.
    if (text) {
      print_compile_error(text.value(), in_module->error);
    } else {
      print_error("in module `" + in_module->module + "`: " + in_module->error.display());
    }
    return std::nullopt;
  }
  print_error(error.display());
  return std::nullopt;
}

bool check_project_ok(const project::Project& project) {
  std::vector<project::ModuleErrors> failing = project::check(project);
  if (failing.empty()) return true;
  // The map holds views into the project's modules and copies no text, which works because
  // `project` outlives it.
  std::unordered_map<std::string_view, std::string_view> sources;
  for (const project::LoadedModule& loaded : project.modules) sources[loaded.name] = loaded.source;
  std::size_t total = 0;
  for (const project::ModuleErrors& module : failing) {
    print_err("-- module `" + module.module + "` (" + project::module_file_name(module.module) +
              ") --\n");
    auto found = sources.find(module.module);
    // A module without a known source still has its errors printed and counted, rendered over an
    // empty text.
    const std::string_view source = found == sources.end() ? std::string_view() : found->second;
    for (const types::TypeError& error : module.errors)
      print_diagnostic(source, diagnostics::Severity::Error, error.message, error.span);
    total += module.errors.size();
  }
  print_err("\n" + plural(total, "error") + "\n");
  return false;
}

std::optional<std::vector<project::OutputFile>> lower_project(const project::Project& project,
                                                              bool py311) {
  auto compiled = project::compile_targeting(project, py311);
  if (!compiled) {
    print_error("lowering failed: " + compiled.error().message);
    return std::nullopt;
  }
  // Notes are printed only once lowering has succeeded.
  print_notes(compiled->warnings);
  return std::move(compiled->files);
}

std::optional<Program> compile_program(const std::string& path, std::string_view source,
                                       bool py311, const std::string& single_name) {
  auto module = orvel::parse(source);
  // A source that does not parse never counts as a project, so its syntax error is reported below
  // from `source`.
  if (module && is_project_entry(module.value())) {
    // The project is loaded from `path`; the text passed in only decided that it is one.
    std::optional<project::Project> loaded = resolve_project(path);
    if (!loaded || !check_project_ok(*loaded)) return std::nullopt;
    std::optional<std::vector<project::OutputFile>> files = lower_project(*loaded, py311);
    if (!files) return std::nullopt;
    // The entry is the Python file name of the project's entry module; `single_name` plays no part
    // for a project.
    return Program{std::move(*files), project::module_py_name(loaded->entry().name), true};
  }
  if (!module) {
    print_compile_error(source, module.error());
    return std::nullopt;
  }
  auto compiled = orvel::compile_parsed(module.value(), py311);
  // The tree is given up as soon as `compile_parsed` has returned, on success and failure alike;
  // `module` must not be used after this.
  support::dispose(std::move(module).value());
  if (!compiled) {
    print_compile_error(source, compiled.error());
    return std::nullopt;
  }
  print_notes(compiled->warnings);
  std::vector<project::OutputFile> files;
  files.push_back({single_name, std::move(compiled->python)});
  return Program{std::move(files), single_name, false};
}

}  // namespace cli
