// Completion offers one flat list wherever the cursor is: the document's own
// top-level definitions, the built-in global functions, every member of the
// built-in modules under its qualified name, the built-in constructors and
// types, and the keywords. The first item with a label wins, so a document's
// definition hides a built-in of the same name.

#include "lsp/request.h"
#include "lsp/server.h"
#include "lsp/vocabulary.h"
#include "types/builtins/members.h"
#include "types/builtins/prelude.h"

namespace lsp {

namespace completion {

void push(std::vector<Json>& items, std::unordered_set<std::string>& offered,
          std::string_view label, int kind) {
  if (!offered.emplace(label).second) return;
  items.push_back(json::obj({{"label", json::str(label)}, {"kind", request::number(kind)}}));
}

void push_builtin(std::vector<Json>& items, std::unordered_set<std::string>& offered,
                  const types::BuiltinMember& member) {
  if (!offered.emplace(member.key).second) return;
  std::vector<json::Member> members;
  members.emplace_back("label", json::str(member.key));
  members.emplace_back("kind", request::number(3));
  const types::PreludeSignatures& signatures = types::prelude_signatures();
  if (auto it = signatures.find(std::string(member.key)); it != signatures.end())
    members.emplace_back("detail", json::str(it->second));
  // Shown exactly as stored: the table's texts are single lines.
  members.emplace_back("documentation",
                       json::obj({{"kind", json::str("markdown")}, {"value", json::str(member.doc)}}));
  items.push_back(json::obj(std::move(members)));
}

}  // namespace completion

Json Server::completion(const Json& message) const {
  std::vector<Json> items;
  std::unordered_set<std::string> offered;
  if (const std::string* uri = request::uri(message)) {
    std::optional<EditedView> view = edited(*uri);
    if (view && view->splice) {
      // The names of the newest text: the old items' around the edited ones.
      const TreeOutline& outline = *view->outline;
      const EditSplice& splice = *view->splice;
      size_t i = 0;
      for (; i < outline.symbols.size() && outline.symbol_items[i] < splice.first; ++i)
        completion::push(items, offered, outline.symbols[i].name,
                         completion_kind(outline.symbols[i].kind));
      for (const resolve::Symbol& symbol : resolve::definitions(splice.changed))
        completion::push(items, offered, symbol.name, completion_kind(symbol.kind));
      for (; i < outline.symbols.size(); ++i)
        if (outline.symbol_items[i] >= splice.last)
          completion::push(items, offered, outline.symbols[i].name,
                           completion_kind(outline.symbols[i].kind));
    } else if (SharedAnalysis analysis = syntax(*uri); analysis && analysis->module) {
      for (const resolve::Symbol& symbol : resolve::definitions(*analysis->module))
        completion::push(items, offered, symbol.name, completion_kind(symbol.kind));
    }
  }
  for (const types::BuiltinMember& member : types::MEMBER_DOCS)
    completion::push_builtin(items, offered, member);
  for (std::string_view ctor : kBuiltinConstructors) completion::push(items, offered, ctor, 4);
  for (std::string_view type : kBuiltinTypes) completion::push(items, offered, type, 7);
  for (std::string_view keyword : kKeywords) completion::push(items, offered, keyword, 14);
  return Json(Json::Array{std::move(items)});
}

}  // namespace lsp
