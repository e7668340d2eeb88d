// Workspace symbols: the top-level definitions of every module file in the
// directories of the open documents, filtered by a case-insensitive substring
// of their names. Files are re-read and re-parsed on every request; open
// documents are read from their editor text, and one that lost a change
// leaves no answer to give.

#include <unordered_set>

#include "lsp/module_files.h"
#include "lsp/request.h"
#include "lsp/server.h"
#include "support/unicode_tables.h"

namespace lsp {

std::optional<Json> Server::workspace_symbols(const Json& message) const {
  const Json* params = request::params(message);
  const Json* query_value = params ? params->get("query") : nullptr;
  const std::string* query_text = query_value ? query_value->as_string() : nullptr;
  const std::string query = support::unicode::to_lower(query_text ? *query_text : "");

  Json::Array out;
  std::unordered_set<std::string> visited;
  // The documents in uri order, so that the result is the same from run to run.
  for (const auto& [doc_uri, doc] : docs) {
    std::optional<std::filesystem::path> dir = uri_directory(doc_uri);
    if (!dir) continue;
    std::optional<std::vector<std::string>> files = module_files(*dir);
    if (!files) continue;
    for (const std::string& file_name : *files) {
      std::string file_uri = sibling_uri(doc_uri, uri_segment(file_name));
      if (!visited.insert(file_uri).second) continue;
      if (out_of_step(file_uri)) return std::nullopt;
      std::optional<std::string> text = read_text_at(file_uri, *dir / file_name);
      if (!text) continue;
      std::optional<parser::ast::Module> tree = parse_module(*text);
      if (!tree) continue;
      LineIndex lines(*text);
      for (const resolve::Symbol& symbol : resolve::definitions(*tree)) {
        if (!query.empty() &&
            support::unicode::to_lower(symbol.name).find(query) == std::string::npos)
          continue;
        out.items.push_back(json::obj(
            {{"name", json::str(symbol.name)},
             {"kind", request::number(symbol_kind(symbol.kind))},
             {"location",
              request::location(file_uri, lines.range(symbol.span.start, symbol.span.end))}}));
      }
    }
  }
  return Json(std::move(out));
}

}  // namespace lsp
