#pragma once
// The module checker's entry points. `types::run` checks one parsed module
// against the built-in signatures and the exports of the modules it imports
// and returns everything its callers consume; the entry points below call it
// with a fixed `collecting` flag and keep the part of the outcome they need.
// No entry point fails: every problem is a TypeError in the outcome.

#include <string>
#include <unordered_map>

#include "parser/ast/item.h"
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

// What check_collecting gives, except that hover records are made only
// where the lowering reads them (which integer literals are floats, among
// others); and the recursive groups. For single-file compilation.
// With `every_version`, every float version of a top-level binding is
// built (see `NumberVersions`), for a session whose later entries use them.
CheckOutcome check_for_lowering(const parser::ast::Module& program, bool every_version = false);

// What check_module_collecting gives, with hover records only where the
// lowering reads them, and the recursive groups; for compiling each project
// module. A module that another imports builds every float version of its
// top-level bindings, for its importers.
CheckOutcome check_module_for_lowering(const parser::ast::Module& program, const Imports& imports,
                                       bool imported = true);

// errors and holes, with nothing imported and no hover records; for the
// `check` command, which shows nothing else.
CheckOutcome check_errors(const parser::ast::Module& program);

// errors, type_spans and holes; for the tolerant analysis of a document.
CheckOutcome check_collecting_with_imports(const parser::ast::Module& program,
                                           const Imports& imports);

}  // namespace types
