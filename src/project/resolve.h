#pragma once
// Import resolution for the tolerant analysis of one document: the exports of
// each module it imports, read from the module files of its directory and
// checked with their own imports. Nothing here fails: a module that is
// missing, does not parse, or closes an import cycle is simply left out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lib/analysis.h"
#include "parser/ast/ast.h"
#include "types/check/check.h"

namespace project {

// What one resolution has learnt about module files, so that each is read
// and checked at most once: the exports of the modules that checked, and the
// names whose file could not be read or parsed.
struct ExportsCache {
  std::unordered_map<std::string, types::ModuleExports> exports;
  std::unordered_set<std::string> unusable;
};

// For each imported module name that resolves, its exports.
types::Imports resolve_imports(const std::filesystem::path& dir, const parser::ast::Module& module);

// The exports of module `name` from its file in `dir`, checked with the
// exports of its own imports (its type errors are ignored); none when the
// file cannot be read or parsed, or when `name` is already being resolved
// further up (`visiting`).
std::optional<types::ModuleExports> resolve_exports(const std::filesystem::path& dir,
                                                    const std::string& name, ExportsCache& cache,
                                                    std::unordered_set<std::string>& visiting);

// The tolerant analysis of `source` with the modules it imports read from the
// module files in `dir`; with no directory nothing is imported.
orvel::Analysis analyze_in_dir(std::string_view source,
                               const std::optional<std::filesystem::path>& dir);

}  // namespace project
