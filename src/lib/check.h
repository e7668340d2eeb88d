#pragma once
// The check step of the library's compile operations, which stop at the first
// problem: the module is checked with `types::check_collecting`, and its first
// type error, or else its first unfilled typed hole, becomes the CompileError.
// (`orvel check` reports every error and hole instead; see src/main.)

#include <cstddef>
#include <optional>
#include <vector>

#include "lib/compile_error.h"
#include "parser/ast/item.h"
#include "support/result.h"
#include "types/errors.h"
#include "types/outcome.h"

namespace orvel {

// "cannot compile: unfilled {} (fill it in)" around the hole's own message,
// at the hole's span.
CompileError unfilled_hole_error(const types::Hole& hole);

// The checker's outcome when the module has no type error and no unfilled
// hole; otherwise the first type error in discovery order, or the first hole.
// The module is the whole program: the float versions its reads need are
// decided (with `item_starts`, each learns the first item that needs it;
// see `types::settle_versions`).
support::Result<types::CheckOutcome, CompileError> check_for_compile(
    const parser::ast::Module& module, const std::vector<std::size_t>* item_starts = nullptr);

// Decides the float versions of a clean module checked for lowering
// (`types::check_for_lowering`) that is the whole program; the error when
// one binding would need more of them than a program builds. `nested`, when
// given, learns whether a float version holds versioned bindings of its own
// (see `types::SettledVersions`).
std::optional<CompileError> settle_program_versions(
    const parser::ast::Module& module, types::CheckOutcome& outcome,
    const std::vector<std::size_t>* item_starts = nullptr, bool* nested = nullptr);

}  // namespace orvel
