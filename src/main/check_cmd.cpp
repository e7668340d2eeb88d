#include "main/check_cmd.h"

#include <optional>
#include <string_view>

#include "lib/compile.h"
#include "lib/parse.h"
#include "lib/source_file.h"
#include "lowering/python_limits.h"
#include "main/arguments.h"
#include "main/output.h"
#include "project/program.h"
#include "support/dispose.h"
#include "types/check/check.h"

namespace cli {

namespace {

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Every type error, then every unfilled hole, of a file checked alone. Hover
// records are not shown here, so the check runs without collecting them; the
// errors and holes are the same either way. Where functions nest deeply
// enough for their float versions to multiply, the check also records what
// decides those versions, which `compile` refuses past a limit.
int check_single_file(std::string_view source, const parser::ast::Module& module) {
  const bool versions = lowering::nests_local_functions(module);
  types::CheckOutcome outcome =
      versions ? types::check_for_lowering(module) : types::check_errors(module);
  const auto& errors = outcome.errors;
  const auto& holes = outcome.holes;
  const diagnostics::SourceLines lines(source);
  if (errors.empty() && holes.empty()) {
    // What `compile` would refuse of a clean module is an error here too.
    std::optional<orvel::CompileError> refused =
        orvel::clean_module_refusal(module, versions ? &outcome : nullptr);
    if (refused) {
      print_diagnostic(lines, diagnostics::Severity::Error, orvel::CompileError::message(*refused),
                       refused->span());
      print_err("\n1 error\n");
      return 1;
    }
    print_err("ok: no type errors\n");
    return 0;
  }
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) print_err("\n");
    print_diagnostic(lines, diagnostics::Severity::Error, errors[i].message, errors[i].span);
  }
  if (!errors.empty() && !holes.empty()) print_err("\n");
  for (std::size_t i = 0; i < holes.size(); ++i) {
    if (i) print_err("\n");
    print_diagnostic(lines, diagnostics::Severity::Note, types::Hole::message(holes[i]),
                     holes[i].span);
  }
  if (!errors.empty()) {
    print_err("\n");
    print_err(plural(errors.size(), "error") + "\n");
  }
  if (!holes.empty()) print_err(plural(holes.size(), "unfilled hole") + "\n");
  return 1;
}

}  // namespace

int check_command(const std::vector<std::string>& args) {
  auto file = file_argument(args);
  if (!file) {
    print_error(file.error());
    return 1;
  }
  const std::string& path = file.value();
  auto text = orvel::read_source_file(path);
  if (!text) {
    print_error("cannot read " + path + ": " + text.error());
    return 1;
  }
  const std::string& source = text.value();
  auto module = orvel::parse(source);
  if (!module) {
    print_compile_error(source, module.error());
    return 1;
  }
  if (!orvel::is_project_entry(module.value())) {
    int status = check_single_file(source, module.value());
    support::dispose(std::move(module).value());
    return status;
  }

  auto loaded = orvel::load_project(path, source);
  if (!loaded) {
    print_err(loaded.error().render());
    return 1;
  }
  std::vector<orvel::ModuleProblems> problems = orvel::project_problems(loaded.value(), path);
  if (!problems.empty()) {
    print_err(orvel::ProgramError(
                  orvel::ProgramError::Modules{std::move(problems), orvel::HoleReport::Notes})
                  .render());
    return 1;
  }
  if (std::optional<orvel::ProgramError> refused = orvel::project_refusal(loaded.value(), path)) {
    print_err(refused->render());
    return 1;
  }
  print_err("ok: no type errors (" + std::to_string(loaded->modules.size()) + " modules)\n");
  return 0;
}

}  // namespace cli
