/*
 * Turns a checked module into a single answer, its outcome or one CompileError. Type errors are
 * considered before holes, and float versions are settled only when both lists are empty. Settling
 * works on the caller's outcome in place, so that same object must go on to the lowering.
 */
#include "lib/check.h"

#include <utility>

#include "lowering/python_limits.h"
#include "types/check/check.h"

namespace orvel {

CompileError unfilled_hole_error(const types::Hole& hole) {
  return CompileError(types::TypeError{
      "cannot compile: unfilled " + types::Hole::message(hole) + " (fill it in)", hole.span});
}

support::Result<types::CheckOutcome, CompileError> check_for_compile(
    const parser::ast::Module& module, const std::vector<std::size_t>* item_starts) {
  types::CheckOutcome outcome = types::check_for_lowering(module);
  if (!outcome.errors.empty()) return support::err(CompileError(std::move(outcome.errors.front())));
  if (!outcome.holes.empty()) return support::err(unfilled_hole_error(outcome.holes.front()));
  if (std::optional<CompileError> refused = settle_program_versions(module, outcome, item_starts))
    return support::err(std::move(*refused));
  return outcome;
}

std::optional<CompileError> settle_program_versions(const parser::ast::Module& module,
                                                    types::CheckOutcome& outcome,
                                                    const std::vector<std::size_t>* item_starts,
                                                    bool* nested) {
  types::NumberVersions& versions = outcome.lowering.versions;
  // Both calls work on the outcome's own table, so nothing has to be copied back.
  lowering::mark_hoistable(module, versions);
  types::SettledVersions settled =
      types::settle_versions({types::VersionModule{"", &versions}}, item_starts);
  if (settled.overflow)
    return CompileError(types::version_overflow_error(versions.bindings[settled.overflow->binding]));
  // The overflow return above leaves `nested` unwritten, so a caller must initialise it or read it
  // only after success.
  if (nested) *nested = settled.nested;
  return std::nullopt;
}

}  // namespace orvel
