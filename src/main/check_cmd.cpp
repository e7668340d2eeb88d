#include "main/check_cmd.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "diagnostics/render.h"
#include "lib/parse.h"
#include "lib/source_file.h"
#include "types/check/check.h"

namespace cli {

namespace {

void print_err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void print_diagnostic(std::string_view source, diagnostics::Severity severity,
                      std::string_view message, lexer::token::Span span) {
  print_err(diagnostics::render(source, severity, message, span) + "\n");
}

bool has_import(const parser::ast::Module& module) {
  for (const parser::ast::Item& item : module.items)
    if (std::holds_alternative<parser::ast::Item::Import>(item)) return true;
  return false;
}

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Every type error, then every unfilled hole, of a file checked alone.
int check_single_file(std::string_view source, const parser::ast::Module& module) {
  types::CheckOutcome outcome = types::check_collecting(module);
  const auto& errors = outcome.errors;
  const auto& holes = outcome.holes;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) print_err("\n");
    print_diagnostic(source, diagnostics::Severity::Error, errors[i].message, errors[i].span);
  }
  if (!errors.empty() && !holes.empty()) print_err("\n");
  for (std::size_t i = 0; i < holes.size(); ++i) {
    if (i) print_err("\n");
    print_diagnostic(source, diagnostics::Severity::Note, types::Hole::message(holes[i]),
                     holes[i].span);
  }
  if (!errors.empty()) print_err("\n" + plural(errors.size(), "error") + "\n");
  if (!holes.empty()) print_err(plural(holes.size(), "unfilled hole") + "\n");
  if (!errors.empty() || !holes.empty()) return 1;
  print_err("ok: no type errors\n");
  return 0;
}

}  // namespace

std::optional<project::Project> resolve_project(const std::filesystem::path& entry_path) {
  auto loaded = project::build_from_path(entry_path);
  if (loaded) return std::move(loaded).value();
  const project::ProjectError& error = loaded.error();
  if (const auto* in_module = std::get_if<project::ProjectError::InModule>(&error)) {
    std::filesystem::path dir = project::project_dir(entry_path);
    if (dir.empty()) dir = ".";
    std::optional<std::filesystem::path> file = project::module_file_path(dir, in_module->module);
    auto text = file ? orvel::read_source_file(file->native())
                     : support::Result<std::string, std::string>(support::err(std::string()));
    if (text) {
      print_diagnostic(text.value(), diagnostics::Severity::Error,
                       orvel::CompileError::message(in_module->error), in_module->error.span());
    } else {
      print_err("error: in module `" + in_module->module + "`: " + in_module->error.display() +
                "\n");
    }
    return std::nullopt;
  }
  print_err("error: " + error.display() + "\n");
  return std::nullopt;
}

bool check_project_ok(const project::Project& project) {
  std::vector<project::ModuleErrors> failing = project::check(project);
  if (failing.empty()) return true;
  std::unordered_map<std::string_view, std::string_view> sources;
  for (const project::LoadedModule& loaded : project.modules) sources[loaded.name] = loaded.source;
  std::size_t total = 0;
  for (const project::ModuleErrors& module : failing) {
    print_err("-- module `" + module.module + "` (" + project::module_file_name(module.module) +
              ") --\n");
    auto found = sources.find(module.module);
    const std::string_view source = found == sources.end() ? std::string_view() : found->second;
    for (const types::TypeError& error : module.errors)
      print_diagnostic(source, diagnostics::Severity::Error, error.message, error.span);
    total += module.errors.size();
  }
  print_err("\n" + plural(total, "error") + "\n");
  return false;
}

int check_command(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    print_err("error: `check` needs a file path\n");
    return 1;
  }
  const std::string& path = args[1];
  auto text = orvel::read_source_file(path);
  if (!text) {
    print_err("error: cannot read " + path + ": " + text.error() + "\n");
    return 1;
  }
  const std::string& source = text.value();
  auto module = orvel::parse(source);
  if (!module) {
    const orvel::CompileError& error = module.error();
    print_diagnostic(source, diagnostics::Severity::Error, orvel::CompileError::message(error),
                     error.span());
    return 1;
  }
  if (!has_import(module.value())) return check_single_file(source, module.value());

  std::optional<project::Project> loaded = resolve_project(path);
  if (!loaded) return 1;
  if (!check_project_ok(*loaded)) return 1;
  print_err("ok: no type errors (" + std::to_string(loaded->modules.size()) + " modules)\n");
  return 0;
}

}  // namespace cli
