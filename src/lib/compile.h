#pragma once
// The library's compile operations: a single source file through the front
// end, the checker, the lowering and the emitter to Python text. They stop at
// the first problem and return it as a CompileError.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/compile_error.h"
#include "lowering/lowerer.h"
#include "parser/ast/ast.h"
#include "support/result.h"
#include "types/outcome.h"

namespace orvel {

struct Compiled {
  std::string python;
  std::vector<std::string> warnings;  // the lowering's notes, in its order
};

// Python 3.11 text when `py311`, else Python 3.12 text, with the warnings.
support::Result<Compiled, CompileError> compile_collecting(std::string_view source, bool py311);

// The same for a module the caller has already parsed.
support::Result<Compiled, CompileError> compile_parsed(const parser::ast::Module& module,
                                                       bool py311);

// The lowering step of compile_parsed: the module's Python tree and notes,
// given the outcome of `check_for_compile` on it. With `item_sink`, the tree
// is the module's header alone and each item's statements go to the sink as
// they are lowered (see `lowering::Lowerer::item_sink`). The outcome's callee
// shapes are read into the lowering's own table and then dropped, so that a
// large module's list of them is not held through the lowering.
support::Result<lowering::LoweredFile, CompileError> lower_checked(
    const parser::ast::Module& module, types::CheckOutcome& outcome,
    std::function<void(lowering::Stmts)> item_sink = nullptr);

// What `compile_parsed` refuses in a module that has no type error and no
// unfilled hole: the lowering's error (a block or expression nested past
// what Python accepts), or nothing. A module too shallow to come near those
// limits is answered without lowering it.
std::optional<CompileError> lowering_refusal(const parser::ast::Module& module);
// The same for a module already checked for lowering, its versions settled
// (`settle_program_versions`): it is lowered whatever its depth.
std::optional<CompileError> lowered_refusal(const parser::ast::Module& module,
                                            types::CheckOutcome& outcome);
// Everything `compile_parsed` refuses in a module that has no type error and
// no unfilled hole, as `check` reports it: a binding that would need too many
// number versions, or the lowering's error. `for_lowering` is the module's
// outcome of `types::check_for_lowering` when its functions nest three deep
// (`lowering::nests_local_functions`), whose versions are settled here, and
// null otherwise.
std::optional<CompileError> clean_module_refusal(const parser::ast::Module& module,
                                                 types::CheckOutcome* for_lowering);

// Python 3.12 text; the warnings are dropped.
support::Result<std::string, CompileError> compile(std::string_view source);

}  // namespace orvel
