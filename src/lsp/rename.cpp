// Prepare-rename and rename, tried at three levels in a fixed order: a type
// declared in the document (edited in the document), a top-level value or
// constructor of a module file of the directory (edited in every module file
// there), and a name whose binding the document defines. Both refuse a
// document with any lexical or syntax error, and a new name that is not an
// identifier of the required case.

#include <string>
#include <unordered_map>
#include <variant>

#include "lexer/token.h"
#include "lsp/rename_check.h"
#include "lsp/request.h"
#include "lsp/server.h"
#include "project/naming.h"

namespace lsp {

namespace ast = parser::ast;

namespace {

// The request document of a rename: located, with a tree that parsed cleanly.
struct RenameSite {
  Located at;
  const ast::Module* tree = nullptr;
  const std::string* uri = nullptr;
};

std::optional<RenameSite> rename_site(const Server& server, const Json& message) {
  std::optional<Located> at = server.locate(message);
  if (!at || !at->analysis->module || !at->analysis->parsed_cleanly) return std::nullopt;
  const ast::Module* tree = &*at->analysis->module;
  return RenameSite{std::move(*at), tree, request::uri(message)};
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

Json text_edit(Json range, std::string_view new_name) {
  return json::obj({{"range", std::move(range)}, {"newText", json::str(new_name)}});
}

// A workspace edit of one document.
Json single_document_edit(std::string_view uri, std::string_view text,
                          const std::vector<Span>& spans, std::string_view new_name) {
  LineIndex lines(text);
  Json::Array edits;
  for (Span span : spans)
    edits.items.push_back(text_edit(lines.range(span.start, span.end), new_name));
  Json::Object changes;
  changes.members.emplace_back(std::string(uri), Json(std::move(edits)));
  return json::obj({{"changes", Json(std::move(changes))}});
}

Json null() { return Json(Json::Null{}); }

// A new name must not be a word the lexer reads as a keyword.
bool is_keyword(std::string_view name) { return lexer::token::Tok::keyword_kind(name).has_value(); }

// A protocol range back to byte offsets of `text`.
Span span_of(std::string_view text, const Json& range) {
  auto offset = [&](const char* end) -> uint64_t {
    const Json* at = range.get(end);
    return position_to_byte(text, request::index(at ? at->get("line") : nullptr),
                            request::index(at ? at->get("character") : nullptr));
  };
  return {offset("start"), offset("end")};
}

}  // namespace

Json Server::prepare_rename(const Json& message) const {
  std::optional<RenameSite> site = rename_site(*this, message);
  if (!site) return null();
  const ast::Module& tree = *site->tree;
  const uint64_t offset = site->at.offset;
  const std::string_view text = site->at.text;
  auto range_of = [&](Span span) { return span_range(text, span.start, span.end); };

  if (std::optional<resolve::TypeRef> type = resolve::type_at(tree, offset)) {
    if (user_type_decl_span(tree, type->name)) return range_of(type->span);
    return null();
  }
  if (auto target = value_target(tree, *site->uri, offset)) {
    if (symbol_occurrences(*site->uri, target->first, target->second, true, true)) {
      if (std::optional<resolve::QualRef> qual = resolve::qualified_at(tree, offset))
        return range_of(
            member_subspan(text, qual->span.start, qual->span.end, target->second.size()));
      if (auto symbol = resolve::symbol_at(tree, offset)) return range_of(symbol->first);
      return null();
    }
  }
  auto symbol = resolve::symbol_at(tree, offset);
  if (!symbol || !is_renameable(tree, symbol->second)) return null();
  return range_of(symbol->first);
}

support::Result<Json, std::string> Server::rename(const Json& message) const {
  std::optional<RenameSite> site = rename_site(*this, message);
  if (!site) return null();
  const Json* params = request::params(message);
  const Json* new_name_value = params ? params->get("newName") : nullptr;
  const std::string* new_name = new_name_value ? new_name_value->as_string() : nullptr;
  if (!new_name) return null();
  const ast::Module& tree = *site->tree;
  const uint64_t offset = site->at.offset;
  const std::string& uri = *site->uri;

  if (std::optional<resolve::TypeRef> type = resolve::type_at(tree, offset)) {
    if (std::optional<Span> decl = user_type_decl_span(tree, type->name)) {
      if (!is_ctor_identifier(*new_name) || is_keyword(*new_name)) return null();
      // Another type of that name would take over its uses.
      if (*new_name != type->name && user_type_decl_span(tree, *new_name))
        return support::err("renaming to `" + *new_name + "` would clash with the type `" +
                            *new_name + "` declared in this document");
      std::vector<Span> spans = resolve::type_use_references(tree, type->name);
      spans.push_back(*decl);
      return single_document_edit(uri, site->at.text, spans, *new_name);
    }
  }
  if (auto target = value_target(tree, uri, offset)) {
    const auto& [module, name] = *target;
    if (symbol_occurrences(uri, module, name, true, false)) {
      const bool ctor = !name.empty() && is_ascii_upper(name.front());
      if (!(ctor ? is_ctor_identifier(*new_name) : is_value_identifier(*new_name)) ||
          is_keyword(*new_name))
        return null();
      // A module file that does not parse might hold uses the edit would miss.
      auto occurrences = symbol_occurrences(uri, module, name, true, true);
      if (!occurrences) return null();
      // Only in the defining file can a bare use be captured; elsewhere the
      // uses are qualified.
      std::vector<Span> own_spans;
      std::optional<std::string> own_uri;
      std::optional<std::string> own_text;
      for (const Occurrence& occurrence : *occurrences) {
        std::optional<std::string> path = uri_to_path(occurrence.uri);
        if (!path || project::module_name_from_path(*path) != module) continue;
        if (!own_uri) own_uri = occurrence.uri;
        if (occurrence.uri != *own_uri) continue;
        if (!own_text) own_text = read_text(occurrence.uri);
        if (own_text) own_spans.push_back(span_of(*own_text, occurrence.range));
      }
      if (own_text) {
        if (auto conflict = rename_conflict(*own_text, own_spans, resolve::Target::Global{name},
                                            *new_name))
          return support::err(std::move(*conflict));
      }
      // Edits grouped by uri, the uris in the order of their first occurrence.
      Json::Object changes;
      std::unordered_map<std::string, size_t> slot;
      for (Occurrence& occurrence : *occurrences) {
        auto [it, fresh] = slot.emplace(occurrence.uri, changes.members.size());
        if (fresh) changes.members.emplace_back(occurrence.uri, Json(Json::Array{}));
        std::get<Json::Array>(changes.members[it->second].second)
            .items.push_back(text_edit(std::move(occurrence.range), *new_name));
      }
      return json::obj({{"changes", Json(std::move(changes))}});
    }
  }
  auto symbol = resolve::symbol_at(tree, offset);
  if (!symbol) return null();
  if (!is_renameable(tree, symbol->second) || !is_value_identifier(*new_name) ||
      is_keyword(*new_name))
    return null();
  std::vector<Span> spans = resolve::find_references(tree, symbol->second, true);
  if (auto conflict = rename_conflict(site->at.text, spans, symbol->second, *new_name))
    return support::err(std::move(*conflict));
  return single_document_edit(uri, site->at.text, spans, *new_name);
}

}  // namespace lsp
