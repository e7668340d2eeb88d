#include "project/project.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "project/lent_imports.h"
#include "types/check/check.h"

namespace project {

std::vector<ModuleErrors> check(const Project& project) {
  // The number of modules not yet checked that import each module. A
  // module's exports carry the records and sum types of the modules beneath
  // it, so they are dropped after their last importer's check: a long chain
  // of modules then holds only the exports still to be read.
  std::unordered_map<std::string, std::size_t> importers_left;
  for (const LoadedModule& loaded : project.modules)
    for (const std::string& name : distinct_imports(loaded)) ++importers_left[name];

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
    for (const std::string& name : distinct_imports(loaded))
      if (--importers_left[name] == 0) exports.erase(name);
    if (importers_left[loaded.name] > 0)
      exports.insert_or_assign(loaded.name, std::move(outcome.exports));
  }
  return failing;
}

}  // namespace project
