#pragma once
// The exports that a module of a project is checked against, lent to its
// check rather than copied: a module's exports carry the records and sum
// types of the modules beneath it, so a copy for every importer would cost
// that whole chain again. Lent before the check, given back right after it,
// and dropped by the caller once no importer is left to read them.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "project/project.h"
#include "types/check/check.h"

namespace project {

using ExportsByModule = std::unordered_map<std::string, types::ModuleExports>;

// The exports of each module that `module` imports, moved out of `exports`.
inline types::Imports lend_imports(const LoadedModule& module, ExportsByModule& exports) {
  types::Imports imports;
  for (const std::string& name : module.imports) {
    if (imports.count(name)) continue;
    if (auto it = exports.find(name); it != exports.end())
      imports.emplace(name, std::move(it->second));
  }
  return imports;
}

// The names a module imports, each once, in byte order.
inline std::vector<std::string> distinct_imports(const LoadedModule& module) {
  std::vector<std::string> names = module.imports;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Puts lent exports back in their places.
inline void return_imports(types::Imports&& imports, ExportsByModule& exports) {
  for (auto& [name, lent] : imports) exports.find(name)->second = std::move(lent);
}

}  // namespace project
