#include "project/project.h"

#include <utility>

#include "types/check/check.h"

namespace project {

std::vector<ModuleErrors> check(const Project& project) {
  std::unordered_map<std::string, types::ModuleExports> exports;
  std::vector<ModuleErrors> failing;
  for (const LoadedModule& loaded : project.modules) {
    // Every import is loaded before its importer, so its exports are here;
    // the checker gets its own copy of each.
    types::Imports imports;
    for (const std::string& name : loaded.imports) {
      if (imports.count(name)) continue;
      if (auto it = exports.find(name); it != exports.end()) imports.emplace(name, it->second);
    }
    // The whole outcome: the holes too, which a project must not compile with.
    types::CheckOutcome outcome = types::run(loaded.module, false, imports);
    if (!outcome.errors.empty() || !outcome.holes.empty())
      failing.push_back({loaded.name, std::move(outcome.errors), std::move(outcome.holes)});
    exports.insert_or_assign(loaded.name, std::move(outcome.exports));
  }
  return failing;
}

}  // namespace project
