#pragma once
// The module checker's entry points. `types::run` checks one parsed module
// against the built-in signatures and the exports of the modules it imports
// and returns everything its callers consume; the entry points below call it
// with a fixed `collecting` flag and keep the part of the outcome they need.
// No entry point fails: every problem is a TypeError in the outcome.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "parser/ast/item.h"
#include "types/errors.h"
#include "types/exports.h"
#include "types/outcome.h"

namespace types {

// Module name -> that module's exports; the key qualifies its members (`M.x`).
using Imports = std::unordered_map<std::string, ModuleExports>;

// The whole check. With `collecting` on, hover records are recorded and
// returned; everything else is computed the same way either way.
CheckOutcome run(const parser::ast::Module& program, bool collecting, const Imports& imports);

// errors and exports; for the project builder and import resolution.
CheckOutcome check_module(const parser::ast::Module& program, const Imports& imports);

// errors, type_spans, holes, ord_types and codecs, with nothing imported; for
// `orvel check` and single-file compilation.
CheckOutcome check_collecting(const parser::ast::Module& program);

// errors, type_spans, exports and codecs; for compiling each project module.
CheckOutcome check_module_collecting(const parser::ast::Module& program, const Imports& imports);

// What check_collecting gives, except that instead of hover records it
// gives what the lowering reads (`CheckOutcome::lowering`: which integer
// literals are floats, among others); and the recursive groups. For
// single-file compilation. Which float versions are built is left to
// `settle_versions`.
CheckOutcome check_for_lowering(const parser::ast::Module& program);

// What check_module_collecting gives, with what the lowering reads instead
// of hover records, and the recursive groups; for compiling each project
// module.
CheckOutcome check_module_for_lowering(const parser::ast::Module& program, const Imports& imports);

// One module of a program whose float versions are decided together.
struct VersionModule {
  std::string name;
  NumberVersions* versions = nullptr;
};
// The most versions (the binding itself among them) built of one binding:
// each is a whole copy of its code, and six kinds of one function used at
// every mix of `int` and `float` already need 64.
constexpr std::size_t kMaxNumberVersions = 64;
// A binding that would need more versions than that: its module (an index
// in the modules settled) and its index in that module's bindings.
struct VersionOverflow {
  std::size_t module = 0;
  std::size_t binding = 0;
};
struct SettledVersions {
  std::optional<VersionOverflow> overflow;
  // Whether a float version holds versioned bindings of its own: the
  // lowering may then copy a binding's code once per version around it,
  // which it counts against the same limit.
  bool nested = false;
};
// The error that refuses it, at the binding's target.
TypeError version_overflow_error(const NumberVersions::Binding& binding);
// Decides which float versions of the modules' bindings are built: those
// that the reads outside every version need, followed through the versions
// they read in turn, across the modules. With `item_starts` (one module
// only: the start offset of each of its items, ascending), each version
// also learns the first item that needs it.
// Stops at the first binding that would need more than `kMaxNumberVersions`.
SettledVersions settle_versions(const std::vector<VersionModule>& modules,
                                               const std::vector<std::size_t>* item_starts = nullptr);

// errors and holes, with nothing imported and no hover records; for the
// `check` command, which shows nothing else.
CheckOutcome check_errors(const parser::ast::Module& program);

// errors, type_spans and holes; for the tolerant analysis of a document.
CheckOutcome check_collecting_with_imports(const parser::ast::Module& program,
                                           const Imports& imports);

}  // namespace types
