#pragma once
// The printer's round-trip property: printing a parsed module and parsing the
// text again gives the same tree (spans aside), and printing that tree gives
// the same text.

#include <optional>
#include <string>

#include "printer/printer.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace round_trip {

inline std::optional<parser::ast::Module> parse(const std::string& source, std::string& error) {
  auto tokens = lexer::lex(source);
  if (!tokens) {
    error = "lex error: " + tokens.error().display();
    return std::nullopt;
  }
  auto module = parser::parse(std::move(tokens).value());
  if (!module) {
    error = "parse error: " + module.error().display();
    return std::nullopt;
  }
  return std::move(module).value();
}

// An empty string when the property holds for the module, else what failed.
inline std::string check(const parser::ast::Module& module) {
  const std::string printed = printer::print_module(module);
  std::string error;
  auto reparsed = parse(printed, error);
  if (!reparsed) return "the canonical text does not parse back: " + error + "\n" + printed;
  if (!parser::ast::equal_ignoring_spans(module, *reparsed))
    return "the canonical text parses back to a different tree:\n" + printed;
  const std::string reprinted = printer::print_module(*reparsed);
  if (reprinted != printed)
    return "printing the reparsed tree gives another text:\n" + printed + "---\n" + reprinted;
  return "";
}

}  // namespace round_trip
