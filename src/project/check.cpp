#include "project/project.h"

#include <utility>

#include "project/lent_imports.h"
#include "types/check/check.h"

namespace project {

std::vector<ModuleErrors> check(const Project& project) {
  ExportsByModule exports;
  std::vector<ModuleErrors> failing;
  for (const LoadedModule& loaded : project.modules) {
    // Every import is loaded before its importer, so its exports are here.
    types::Imports imports = lend_imports(loaded, exports);
    // The whole outcome: the holes too, which a project must not compile with.
    types::CheckOutcome outcome = types::run(loaded.module, false, imports);
    return_imports(std::move(imports), exports);
    if (!outcome.errors.empty() || !outcome.holes.empty())
      failing.push_back({loaded.name, std::move(outcome.errors), std::move(outcome.holes)});
    exports.insert_or_assign(loaded.name, std::move(outcome.exports));
  }
  return failing;
}

}  // namespace project
