#include "lsp/module_files.h"

#include <algorithm>
#include <system_error>

#include "lib/parse.h"
#include "lib/source_file.h"
#include "lsp/server.h"
#include "project/naming.h"

namespace lsp {

std::optional<parser::ast::Module> parse_module(std::string_view text) {
  auto module = orvel::parse(text);
  if (!module) return std::nullopt;
  return std::move(module).value();
}

std::optional<std::filesystem::path> uri_directory(std::string_view uri) {
  std::optional<std::string> path = uri_to_path(uri);
  if (!path) return std::nullopt;
  std::filesystem::path parent = std::filesystem::path(*path).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<std::vector<std::string>> module_files(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;  // the listing ends with the entries read so far
    const std::filesystem::path& entry = it->path();
    if (entry.extension() != ".orvel") continue;
    std::string name = entry.filename().native();
    if (!orvel::is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> module_file_uri(std::string_view uri, std::string_view module) {
  const std::string file_name = project::module_file_name(module);
  // "/" would name another directory.
  if (file_name.find('/') != std::string::npos) return std::nullopt;
  return sibling_uri(uri, uri_segment(file_name));
}

}  // namespace lsp
