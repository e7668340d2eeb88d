/*
 * Runs the lexer, then the parser, then for formatting the printer; a stage starts only if the one
 * before it succeeded, and its error is wrapped as a CompileError.
 */
#include "lib/parse.h"

#include <utility>

#include "printer/printer.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace orvel {

support::Result<parser::ast::Module, CompileError> parse(std::string_view source) {
  auto tokens = lexer::lex(source);
  if (!tokens) return support::err(CompileError(std::move(tokens).error()));
  auto module = parser::parse(std::move(tokens).value());
  if (!module) return support::err(CompileError(std::move(module).error()));
  return std::move(module).value();
}

support::Result<std::string, CompileError> format(std::string_view source) {
  auto module = parse(source);
  // The error is already a CompileError, so it passes on unchanged.
  if (!module) return support::err(std::move(module).error());
  return printer::print_module(module.value());
}

}  // namespace orvel
