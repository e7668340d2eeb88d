// Hover and go-to-definition. Hover shows the type of the narrowest hover
// record at the position and the documentation of the name there (a built-in
// member, or the doc comment of a top-level item); definition follows a
// qualified name into the imported module's file, a type name to its
// declaration, and any other name to its binder or top-level definition.

#include <string>
#include <variant>

#include "lsp/request.h"
#include "lsp/server.h"
#include "types/builtins/members.h"

namespace lsp {

namespace ast = parser::ast;

namespace {

struct Documentation {
  std::string text;
  Span span;  // what it documents
};

std::optional<Documentation> documentation_at(const AnalysisIndex& index, uint64_t offset) {
  if (std::optional<resolve::QualRef> qual = index.qualified_at(offset)) {
    if (auto doc = types::member_doc(qual->module + "." + qual->name))
      return Documentation{std::string(*doc), qual->span};
  }
  auto symbol = index.symbol_at(offset);
  if (!symbol) return std::nullopt;
  const auto* global = std::get_if<resolve::Target::Global>(&symbol->second);
  if (!global) return std::nullopt;
  if (const std::string* doc = index.top_level_doc(global->name))
    return Documentation{*doc, symbol->first};
  if (auto doc = types::member_doc(global->name))
    return Documentation{std::string(*doc), symbol->first};
  return std::nullopt;
}

Json hover_object(std::string value, Json range) {
  return json::obj(
      {{"contents", json::obj({{"kind", json::str("markdown")}, {"value", json::str(value)}})},
       {"range", std::move(range)}});
}

}  // namespace

Json Server::hover(const Json& message) const {
  std::optional<Located> at = locate(message);
  if (!at) return Json(Json::Null{});
  const orvel::Analysis& analysis = *at->analysis;
  std::shared_ptr<const AnalysisIndex> index = this->index(*request::uri(message), at->analysis);
  const std::optional<types::TypeSpan> record = index->type_span_at(at->offset);
  std::optional<Documentation> doc;
  if (analysis.module) doc = documentation_at(*index, at->offset);

  if (record) {
    std::string value = "```orvel\n" + record->ty + "\n```";
    if (record->effects) value += "\n\n**Effect:** `" + *record->effects + "`";
    if (doc) value += "\n\n---\n\n" + doc_to_markdown(doc->text);
    return hover_object(std::move(value),
                        at->lines->range(record->span.start, record->span.end));
  }
  if (doc)
    return hover_object(doc_to_markdown(doc->text),
                        at->lines->range(doc->span.start, doc->span.end));
  return Json(Json::Null{});
}

Json Server::definition(const Json& message) const {
  // Where a name is defined is read off the tree; it waits for no check.
  std::optional<Located> at = locate(message, Need::Syntax);
  if (!at || !at->analysis->module) return Json(Json::Null{});
  const ast::Module& tree = *at->analysis->module;
  const std::string& uri = *request::uri(message);
  auto here = [&](Span span) {
    return request::location(uri, at->lines->range(span.start, span.end));
  };

  std::shared_ptr<const AnalysisIndex> index = this->index(uri, at->analysis);
  if (std::optional<resolve::QualRef> qual = index->qualified_at(at->offset)) {
    // `M.x` of the document's own nested module M.
    if (!qual->type_name && defines_nested_module(tree, qual->module)) {
      if (std::optional<Span> span = index->definition(qual->module + "." + qual->name))
        return here(*span);
    }
    for (const ast::Item& item : tree.items) {
      const auto* import = std::get_if<ast::Item::Import>(&item);
      if (!import || import->name != qual->module) continue;
      if (std::optional<Json> found = locate_cross_file(uri, qual->module, qual->name))
        return std::move(*found);
      break;  // only the first matching import is tried
    }
  }
  if (std::optional<resolve::TypeRef> type = index->type_at(at->offset)) {
    if (std::optional<Span> decl = user_type_decl_span(tree, type->name)) return here(*decl);
    // `M.T` written in a type: the declaration in module M's file.
    const size_t dot = type->name.find('.');
    if (dot != std::string::npos && imports_module(tree, type->name.substr(0, dot))) {
      if (std::optional<Json> found = locate_cross_file(uri, type->name.substr(0, dot),
                                                        type->name.substr(dot + 1)))
        return std::move(*found);
    }
  }
  const resolve::Reference* best = index->reference_at(at->offset);
  if (!best) return Json(Json::Null{});
  if (const auto* local = std::get_if<resolve::Target::Local>(&best->target))
    return here(local->span);
  const std::string& name = std::get<resolve::Target::Global>(best->target).name;
  if (std::optional<Span> span = index->definition(name)) return here(*span);
  return Json(Json::Null{});
}

}  // namespace lsp
