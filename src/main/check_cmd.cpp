#include "main/check_cmd.h"

#include <cstdio>
#include <string_view>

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

}  // namespace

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
  if (has_import(module.value())) {
    print_err(
        "error: this file imports other modules, and checking a project is not supported "
        "yet\n");
    return 1;
  }

  types::CheckOutcome outcome = types::check_collecting(module.value());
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

}  // namespace cli
