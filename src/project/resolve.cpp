/*
 * Finds the exports of the modules that a document imports, by a depth-first walk over the module
 * files of one directory. Each module's own imports are resolved before it is checked, and a
 * module that cannot be used is left out instead of stopping the walk. The cache and the set of
 * names in progress are shared through one whole walk and dropped at its end, so the next analysis
 * reads the files afresh.
 */
#include "project/resolve.h"

#include <utility>

#include "lib/parse.h"
#include "lib/source_file.h"
#include "project/naming.h"
#include "project/project.h"

namespace project {

namespace {

// An unresolved path, a failed read and a failed parse all give the same empty result; the caller
// needs no reason.
std::optional<parser::ast::Module> read_module(const std::filesystem::path& dir,
                                               const std::string& name) {
  std::optional<std::filesystem::path> file = module_file_path(dir, name);
  if (!file) return std::nullopt;
  auto text = orvel::read_source_file(file->native());
  if (!text) return std::nullopt;
  auto module = orvel::parse(text.value());
  if (!module) return std::nullopt;
  return std::move(module).value();
}

}  // namespace

types::Imports resolve_imports(const std::filesystem::path& dir,
                               const parser::ast::Module& module) {
  ExportsCache cache;
  std::unordered_set<std::string> visiting;
  types::Imports imports;
  for (const std::string& name : collect_imports(module.items)) {
    // Skips a repeated import that has already resolved. One that failed is asked for again and
    // fails again.
    if (imports.count(name)) continue;
    if (auto exports = resolve_exports(dir, name, cache, visiting))
      imports.emplace(name, std::move(*exports));
  }
  return imports;
}

std::optional<types::ModuleExports> resolve_exports(const std::filesystem::path& dir,
                                                    const std::string& name, ExportsCache& cache,
                                                    std::unordered_set<std::string>& visiting) {
  if (auto it = cache.exports.find(name); it != cache.exports.end()) return it->second;
  // A name in progress closes a cycle. If A imports B and B imports A, the inner request for A
  // gives none, B is checked without it, and A is then checked with B's exports. Such a name is
  // not put in `unusable`, as it is still being resolved further up.
  if (visiting.count(name) || cache.unusable.count(name) || library_module(name))
    return std::nullopt;
  std::optional<parser::ast::Module> module = read_module(dir, name);
  if (!module) {
    cache.unusable.insert(name);
    return std::nullopt;
  }
  // Must be set before the imports are followed, or a cycle would recurse without end; it is
  // erased after them so that the set holds only the current path.
  visiting.insert(name);
  types::Imports imports;
  for (const std::string& imported : collect_imports(module->items)) {
    if (imports.count(imported)) continue;
    if (auto exports = resolve_exports(dir, imported, cache, visiting))
      imports.emplace(imported, std::move(*exports));
  }
  visiting.erase(name);
  types::CheckOutcome outcome = types::check_module(*module, imports);
  // The cache takes its copy first, because the return below moves the exports away.
  cache.exports.insert_or_assign(name, outcome.exports);
  return std::move(outcome.exports);
}

orvel::Analysis analyze_in_dir(std::string_view source,
                               const std::optional<std::filesystem::path>& dir) {
  // The callback holds `dir` by reference, so it may be used only during this call.
  return orvel::analyze_with_imports(source, [&dir](const parser::ast::Module& module) {
    return dir ? resolve_imports(*dir, module) : types::Imports{};
  });
}

}  // namespace project
