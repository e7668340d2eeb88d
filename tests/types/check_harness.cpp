/*
 * Turns a program text into a checked outcome and flattens that outcome into plain strings that
 * tests can compare. Text passes through the lexer and then the parser; a failure in either stops
 * there and comes back as the error string of the result, prefixed with the stage. Type errors do
 * not take that path: they sit inside the `CheckOutcome` of a successful result, so a test has to
 * look at both. The remaining helpers read an outcome, or build the expected text in the same
 * format.
 */
#include "check_harness.h"

#include "lexer/lexer.h"
#include "parser/parser.h"
#include "types/show.h"

namespace types::testing {

support::Result<parser::ast::Module, std::string> parse_source(std::string_view source) {
  auto tokens = lexer::lex(source);
  if (!tokens) return support::err("lex error: " + tokens.error().display());
  auto module = parser::parse(std::move(tokens).value());
  if (!module) return support::err("parse error: " + module.error().display());
  return std::move(module).value();
}

support::Result<CheckOutcome, std::string> check_source(std::string_view source,
                                                        const Imports& imports) {
  auto module = parse_source(source);
  if (!module) return support::err(std::move(module).error());
  return types::run(module.value(), true, imports);
}

support::Result<CheckOutcome, std::string> check_collecting_source(std::string_view source) {
  auto module = parse_source(source);
  if (!module) return support::err(std::move(module).error());
  return types::check_collecting(module.value());
}

std::string type_of(const CheckOutcome& outcome, const std::string& name) {
  auto it = outcome.exports.values.find(name);
  // Prints the type alone; the scheme's variable list and hash requirements are not part of the
  // string.
  return it == outcome.exports.values.end() ? "<none>" : show(it->second.ty);
}

std::map<std::string, std::string> top_level_types(const CheckOutcome& outcome) {
  std::map<std::string, std::string> out;
  for (const auto& [name, scheme] : outcome.exports.values) out.emplace(name, show(scheme.ty));
  return out;
}

std::vector<std::string> error_lines(const CheckOutcome& outcome) {
  std::vector<std::string> out;
  for (const TypeError& e : outcome.errors)
    out.push_back(e.message + " @" + std::to_string(e.span.start) + ".." +
                  std::to_string(e.span.end));
  return out;
}

std::vector<std::string> error_messages(const CheckOutcome& outcome) {
  std::vector<std::string> out;
  for (const TypeError& e : outcome.errors) out.push_back(e.message);
  return out;
}

}  // namespace types::testing

namespace types::testing {

std::string span_of(std::string_view source, std::string_view needle, int occurrence) {
  std::size_t at = source.find(needle);
  // Searching resumes one byte further on, so overlapping matches count: in "aaa", occurrence 1 of
  // "aa" is 1..3.
  for (int i = 0; i < occurrence && at != std::string_view::npos; ++i)
    at = source.find(needle, at + 1);
  if (at == std::string_view::npos) return "<missing>";
  // The end is exclusive and both numbers are byte offsets, the format `error_lines` prints.
  return std::to_string(at) + ".." + std::to_string(at + needle.size());
}

std::string error_at(std::string_view source, const std::string& message, std::string_view needle,
                     int occurrence) {
  return message + " @" + span_of(source, needle, occurrence);
}

}  // namespace types::testing
