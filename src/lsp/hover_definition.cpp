// Hover and go-to-definition. Hover shows the type of the narrowest hover
// record at the position and the documentation of the name there (a built-in
// member, or the doc comment of a top-level item); definition follows a
// qualified name into the imported module's file, a type name to its
// declaration, and any other name to its binder or top-level definition.

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <variant>

#include "lsp/measures.h"
#include "lsp/request.h"
#include "lsp/server.h"
#include "parser/parser.h"
#include "types/builtins/members.h"
#include "types/check/decl_pass.h"
#include "types/show.h"

namespace lsp {

namespace ast = parser::ast;

namespace {

// The top-level names that walked items use, qualified ones as `M.x`.
std::unordered_set<std::string> global_names(const resolve::Resolver& walked) {
  std::unordered_set<std::string> used;
  for (const resolve::Reference& ref : walked.refs)
    if (const auto* global = std::get_if<resolve::Target::Global>(&ref.target))
      used.insert(global->name);
  for (const resolve::QualRef& qual : walked.quals) used.insert(qual.module + "." + qual.name);
  return used;
}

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

// The type of a constructor, declared in the module or built in, as the
// checker's declaration pass enters it for the module's items and imports;
// none for any other name. Asked for by a hover on a name with no record of
// its own, and only for a capitalised name, as every constructor's is.
std::optional<std::string> constructor_type(const Server& server, std::string_view uri,
                                            const ast::Module& tree, const std::string& name) {
  if (!parser::is_upper(name)) return std::nullopt;
  Dependencies deps;
  const types::Imports imports = server.resolve_imports_cached(uri, tree, deps);
  std::vector<types::TypeError> errors;
  const types::DeclPassResult pass = types::build_decls(tree.items, imports, errors);
  auto ctor = pass.decls.ctors.find(name);
  if (ctor == pass.decls.ctors.end()) return std::nullopt;
  return types::show(ctor->second.scheme.ty);
}

// The head of a type's declaration, `type Name a b`, with its parameters as
// the checker prints them.
std::string type_head(const ast::Module& tree, const std::string& name) {
  for (const ast::Item& item : tree.items) {
    const auto* type = std::get_if<ast::Item::Type>(&item);
    if (!type || type->name != name) continue;
    std::vector<types::Ty> params;
    for (uint32_t i = 0; i < type->type_params.size(); ++i) params.push_back(types::var(i));
    return "type " + types::show(types::con(name, std::move(params)));
  }
  return "type " + name;
}

bool within(Span inner, Span outer) { return outer.start <= inner.start && inner.end <= outer.end; }

Json hover_object(std::string value, Json range) {
  return json::obj(
      {{"contents", json::obj({{"kind", json::str("markdown")}, {"value", json::str(value)}})},
       {"range", std::move(range)}});
}

// The module items that declare what a name may stand for (measures,
// types, nested modules, imports), with their text and where their spans
// fall in the request's text.
struct Declarations {
  const ast::Module& tree;
  std::string_view text;
  std::function<std::optional<Span>(Span)> placed = [](Span span) { return span; };
  // The document the tree is of, whose imports the constructor types read.
  const Server* server = nullptr;
  std::string_view uri{};
};

// Whether the span is the name of a type item of the module.
bool declares_type_at(const Declarations& declared, Span span) {
  for (const ast::Item& item : declared.tree.items) {
    const auto* type = std::get_if<ast::Item::Type>(&item);
    if (type && declared.placed(type->name_span) == span) return true;
  }
  return false;
}

// The hover text at a position and the span it is about.
struct HoverAnswer {
  std::string value;
  Span span;
};

// Sets `incomplete` when the answer needs a hover record that a scoped
// index does not hold.
std::optional<HoverAnswer> hover_answer(const Located& at, const AnalysisIndex& index,
                                        const Declarations& declared,
                                        bool* incomplete = nullptr) {
  const std::optional<types::TypeSpan> record = index.type_span_at(at.offset);
  std::optional<Documentation> doc;
  if (index.module()) doc = documentation_at(index, at.offset);

  if (index.module()) {
    const ast::Module& tree = declared.tree;
    auto code = [](const std::string& text) { return "```orvel\n" + text + "\n```"; };
    // A measure in a unit or in a `measure` item: its declaration.
    if (std::optional<MeasureName> measure =
            measure_at(measure_names(*index.module(), index.units(), at.text), at.offset)) {
      if (const ast::Item::Measure* item = measure_item(tree, measure->name)) {
        const uint64_t end = std::min<uint64_t>(item->span.end, declared.text.size());
        std::string text(declared.text.substr(item->span.start, end - item->span.start));
        return HoverAnswer{code(text), measure->span};
      }
    }
    // A type name (a record type in a pattern or a literal, a type in a
    // field): the type itself, not the value around it.
    std::optional<std::pair<std::string, Span>> type_name;
    if (std::optional<resolve::QualRef> qual = index.qualified_at(at.offset);
        qual && qual->type_name)
      type_name.emplace(qual->module + "." + qual->name, qual->span);
    else if (std::optional<resolve::TypeRef> type = index.type_at(at.offset);
             type && !declares_type_at(declared, type->span))
      type_name.emplace(type->name, type->span);  // a use; the declaration shows its doc
    if (type_name && !(record && within(record->span, type_name->second))) {
      std::string value = code(type_head(tree, type_name->first));
      if (const std::string* text = index.top_level_doc(type_name->first))
        value += "\n\n---\n\n" + doc_to_markdown(*text);
      return HoverAnswer{std::move(value), type_name->second};
    }
    // A name with no hover record of its own (a constructor in a pattern, the
    // builder at the head of a computation expression): the type it names.
    const resolve::Reference* ref = index.reference_at(at.offset);
    if (ref && !(record && within(record->span, ref->span))) {
      std::optional<types::TypeSpan> named;
      const auto* global = std::get_if<resolve::Target::Global>(&ref->target);
      if (global && declared.server) {
        if (std::optional<std::string> ctor =
                constructor_type(*declared.server, declared.uri, tree, global->name))
          named = types::TypeSpan{*ctor, std::nullopt, ref->span};
      }
      if (!named) {
        std::optional<Span> binder;
        if (global)
          binder = global->binding ? global->binding : index.definition(global->name);
        else
          binder = std::get<resolve::Target::Local>(ref->target).span;
        if (binder && !index.covers(binder->start) && incomplete) *incomplete = true;
        if (binder) {
          std::optional<types::TypeSpan> at_binder = index.type_span_at(binder->start);
          if (at_binder && within(at_binder->span, *binder)) named = std::move(at_binder);
        }
      }
      if (named) {
        std::string value = code(named->ty);
        if (named->effects) value += "\n\n**Effect:** `" + *named->effects + "`";
        if (doc) value += "\n\n---\n\n" + doc_to_markdown(doc->text);
        return HoverAnswer{std::move(value), ref->span};
      }
    }
  }

  if (record) {
    std::string value = "```orvel\n" + record->ty + "\n```";
    if (record->effects) value += "\n\n**Effect:** `" + *record->effects + "`";
    if (doc) value += "\n\n---\n\n" + doc_to_markdown(doc->text);
    return HoverAnswer{std::move(value), record->span};
  }
  if (doc)
    return HoverAnswer{doc_to_markdown(doc->text), doc->span};
  return std::nullopt;
}

}  // namespace

Json Server::hover(const Json& message) const {
  std::optional<Located> at = locate(message);
  if (!at) return Json(Json::Null{});
  const std::string& uri = *request::uri(message);
  std::shared_ptr<const AnalysisIndex> index = this->index(uri, at->analysis);
  std::optional<HoverAnswer> answer = hover_answer(
      *at, *index, {.tree = *at->analysis->module, .text = at->text, .server = this, .uri = uri});
  if (!answer) return Json(Json::Null{});
  return hover_object(std::move(answer->value),
                      at->lines->range(answer->span.start, answer->span.end));
}

namespace {

// Where a definition is: a span of the request's document, or a location
// in another file; neither when there is none.
struct Place {
  std::optional<Span> here;
  std::optional<Json> elsewhere;
};

Place definition_place(const Server& server, const std::string& uri, const Located& at,
                       const AnalysisIndex& index, const Declarations& declared) {
  const ast::Module& tree = declared.tree;
  auto here = [](Span span) { return Place{span, std::nullopt}; };
  auto declared_at = [&](Span span) {
    std::optional<Span> placed = declared.placed(span);
    return placed ? here(*placed) : Place{};
  };
  auto elsewhere = [](Json location) { return Place{std::nullopt, std::move(location)}; };
  const std::vector<MeasureName> measures =
      measure_names(*index.module(), index.units(), at.text);
  if (std::optional<MeasureName> measure = measure_at(measures, at.offset)) {
    for (const MeasureName& name : measure_names(tree, {}, declared.text))
      if (name.declaration && name.name == measure->name) return declared_at(name.span);
    return Place{};
  }
  if (std::optional<resolve::QualRef> qual = index.qualified_at(at.offset)) {
    // `M.x` of the document's own nested module M.
    if (!qual->type_name && defines_nested_module(tree, qual->module)) {
      // `M.x` means the last binding of x in M.
      if (std::optional<std::pair<Span, resolve::Target>> member = index.symbol_at(at.offset)) {
        const auto* global = std::get_if<resolve::Target::Global>(&member->second);
        if (global && global->binding) return here(*global->binding);
      }
      if (std::optional<Span> span = index.definition(qual->module + "." + qual->name))
        return here(*span);
    }
    for (const ast::Item& item : tree.items) {
      const auto* import = std::get_if<ast::Item::Import>(&item);
      if (!import || import->name != qual->module) continue;
      if (std::optional<Json> found = server.locate_cross_file(uri, qual->module, qual->name))
        return elsewhere(std::move(*found));
      break;  // only the first matching import is tried
    }
  }
  if (std::optional<resolve::TypeRef> type = index.type_at(at.offset)) {
    if (std::optional<Span> decl = user_type_decl_span(tree, type->name)) return declared_at(*decl);
    // `M.T` written in a type: the declaration in module M's file.
    const size_t dot = type->name.find('.');
    if (dot != std::string::npos && imports_module(tree, type->name.substr(0, dot))) {
      if (std::optional<Json> found = server.locate_cross_file(uri, type->name.substr(0, dot),
                                                               type->name.substr(dot + 1)))
        return elsewhere(std::move(*found));
    }
  }
  const resolve::Reference* best = index.reference_at(at.offset);
  if (!best) return Place{};
  if (const auto* local = std::get_if<resolve::Target::Local>(&best->target))
    return here(local->span);
  // A value: the binding in force at the use. Anything else: its first definition.
  const auto& global = std::get<resolve::Target::Global>(best->target);
  if (global.binding) return here(*global.binding);
  // Walked apart from the items that bind it (an edit's items), a value's
  // use still means the value, not a type of its name.
  if (std::optional<Span> span = index.value_definition(global.name)) return here(*span);
  if (std::optional<Span> span = index.definition(global.name)) return here(*span);
  return Place{};
}

// The item of `items` that holds an offset, and its span up to where the
// next begins (`end` after the last): the records of that item are the only
// ones that can hold the offset.
std::optional<std::pair<size_t, Span>> item_holding(const std::vector<ast::Item>& items,
                                                    uint64_t offset, uint64_t end) {
  auto start_of = [](const ast::Item& item) {
    return std::visit([](const auto& alternative) { return alternative.span.start; },
                      static_cast<const ast::ItemVariant&>(item));
  };
  auto after = std::upper_bound(
      items.begin(), items.end(), offset,
      [&](uint64_t position, const ast::Item& item) { return position < start_of(item); });
  if (after == items.begin()) return std::nullopt;
  const size_t at = static_cast<size_t>(after - items.begin()) - 1;
  return std::pair{at, Span{start_of(items[at]), after == items.end() ? end : start_of(*after)}};
}

// The index a definition reads: the one of the whole analysis when it is
// made, else one of the item that holds the offset, which answers alike
// for offsets inside it at the cost of that item alone.
std::shared_ptr<const AnalysisIndex> index_for_definition(const Server& server,
                                                          const std::string& uri,
                                                          const Located& at) {
  const SharedAnalysis& analysis = at.analysis;
  auto tree = server.syntaxes.find(uri);
  auto cached = server.analyses.find(uri);
  const bool made = (tree != server.syntaxes.end() && tree->second.analysis == analysis &&
                     tree->second.index) ||
                    (cached != server.analyses.end() && cached->second.analysis == analysis &&
                     cached->second.index);
  std::optional<std::pair<size_t, Span>> item =
      made ? std::nullopt : item_holding(analysis->module->items, at.offset, at.text.size());
  if (!item) return server.index(uri, analysis);
  IndexScope scope;
  scope.first = item->first;
  scope.last = item->first + 1;
  scope.begin = item->second.start;
  scope.end = item->second.end;
  scope.symbols = resolve::definitions(*analysis->module);
  return std::make_shared<const AnalysisIndex>(*analysis, std::move(scope));
}

}  // namespace

Json Server::definition(const Json& message) const {
  if (std::optional<Json> answered = definition_after_edit(message)) return std::move(*answered);
  // Where a name is defined is read off the tree; it waits for no check.
  std::optional<Located> at = locate(message, Need::Syntax);
  if (!at || !at->analysis->module) return Json(Json::Null{});
  const std::string& uri = *request::uri(message);
  std::shared_ptr<const AnalysisIndex> index = index_for_definition(*this, uri, *at);
  Place place = definition_place(*this, uri, *at, *index, {*at->analysis->module, at->text});
  if (place.elsewhere) return std::move(*place.elsewhere);
  if (place.here)
    return request::location(uri, at->lines->range(place.here->start, place.here->end));
  return Json(Json::Null{});
}

namespace {

// An index of the old items on one line, for answering from the analysis
// before an edit: what a request there reads of the whole module is its
// top-level definitions, and the hover records of their binders.
std::shared_ptr<const AnalysisIndex> item_index(const EditedView& view,
                                                std::pair<size_t, size_t> items) {
  const TreeOutline& outline = *view.outline;
  IndexScope scope;
  scope.first = items.first;
  scope.last = items.second;
  scope.begin = outline.starts[items.first];
  scope.end = items.second < outline.starts.size() ? outline.starts[items.second]
                                                   : view.base->source->size();
  // Of the definitions, those the item makes and the first of each name it
  // uses: no other can hold an offset in it or answer for one of its names.
  const ast::Item* held = view.base->module->items.data();
  const std::unordered_set<std::string> used =
      global_names(resolve::walk(held + items.first, held + items.second));
  std::unordered_set<std::string> found;
  for (size_t i = 0; i < outline.symbols.size(); ++i) {
    const resolve::Symbol& symbol = outline.symbols[i];
    const bool first = used.count(symbol.name) && found.insert(symbol.name).second;
    if (first) scope.also.push_back(symbol.span);
    const size_t at = outline.symbol_items[i];
    if (first || (at >= items.first && at < items.second)) scope.symbols.push_back(symbol);
  }
  return std::make_shared<const AnalysisIndex>(*view.base, std::move(scope));
}

// How many items the search for what an edit may retype looks at before it
// gives up and waits for the check.
constexpr size_t kRetypeBudget = 512;

}  // namespace

std::optional<Json> Server::hover_after_edit(const Json& message) const {
  const std::string* uri = request::uri(message);
  const std::optional<request::Position> position = request::position(message);
  if (!uri || !position) return std::nullopt;
  std::optional<EditedView> view = edited(*uri);
  if (!view || !view->splice) return std::nullopt;
  const Doc& doc = docs.find(*uri)->second;
  auto [line, character] = *position;
  std::optional<uint64_t> old = view->splice->to_old(doc.line_index().offset(line, character));
  if (!old) return std::nullopt;
  const auto items = item_group(*view->outline, item_at(*view->outline, *old));
  if (edit_may_retype(*view->base->module, *view->outline, *view->splice, items, kRetypeBudget))
    return std::nullopt;
  Located at{*view->base->source, *old, view->base, view->old_lines};
  std::optional<HoverAnswer> answer =
      hover_answer(at, *item_index(*view, items),
                   {.tree = *view->base->module, .text = at.text, .server = this, .uri = *uri});
  if (!answer) return Json(Json::Null{});
  std::optional<Span> span = view->splice->to_new(answer->span);
  if (!span) return std::nullopt;
  return hover_object(std::move(answer->value), doc.line_index().range(span->start, span->end));
}

namespace {

// The top-level definitions of the text after an edit, in order, of the
// given names and of every name the new items define: the old items' before
// the edit, the new items', and the old items' after it, moved. The first of
// each name answers for it, as in the index of the whole text.
std::vector<resolve::Symbol> spliced_symbols(const EditedView& view,
                                             const std::unordered_set<std::string>& names) {
  const TreeOutline& outline = *view.outline;
  const EditSplice& splice = *view.splice;
  std::vector<resolve::Symbol> symbols;
  size_t i = 0;
  for (; i < outline.symbols.size() && outline.symbol_items[i] < splice.first; ++i)
    if (names.count(outline.symbols[i].name)) symbols.push_back(outline.symbols[i]);
  for (resolve::Symbol& symbol : resolve::definitions(splice.changed))
    symbols.push_back(std::move(symbol));
  for (; i < outline.symbols.size(); ++i) {
    if (outline.symbol_items[i] < splice.last || !names.count(outline.symbols[i].name)) continue;
    resolve::Symbol symbol = outline.symbols[i];
    std::optional<Span> moved = splice.to_new(symbol.span);
    if (!moved) continue;
    symbol.span = *moved;
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

// The names that two value bindings of `symbols` bind.
std::unordered_set<std::string> bound_twice(const std::vector<resolve::Symbol>& symbols) {
  std::unordered_set<std::string> once;
  std::unordered_set<std::string> twice;
  for (const resolve::Symbol& symbol : symbols)
    if (resolve::binding_of(symbol) && !once.insert(symbol.name).second) twice.insert(symbol.name);
  return twice;
}

// The definition of the name at an offset of the edited items, from their
// new tree alone: a local binder is in them, a top-level name is found in
// the definitions of the spliced text, and what only declarations define (a
// type, a measure, a module's member) in the items the edit left alone,
// which are values only.
std::optional<Json> definition_in_edit(const Server& server, const EditedView& view,
                                       const std::string& uri, std::string_view text,
                                       const LineIndex& lines, uint64_t offset) {
  const EditSplice& splice = *view.splice;
  std::unordered_set<std::string> used = global_names(resolve::walk(splice.changed.items));
  IndexScope scope;
  scope.last = splice.changed.items.size();
  scope.begin = splice.old_begin;
  scope.end = splice.new_end;
  scope.symbols = spliced_symbols(view, used);
  const std::unordered_set<std::string> twice = bound_twice(scope.symbols);
  const AnalysisIndex index(splice.changed, std::move(scope));
  // Which binding of a name bound twice is in force depends on the items
  // around the edit: that is answered from the whole new text.
  if (const resolve::Reference* ref = index.reference_at(offset)) {
    const auto* global = std::get_if<resolve::Target::Global>(&ref->target);
    if (global && twice.count(global->name)) return std::nullopt;
  }
  const Declarations declared{*view.base->module, *view.base->source,
                              [&splice](Span span) { return splice.to_new(span); }};
  Place place = definition_place(server, uri, Located{text, offset, nullptr, nullptr}, index,
                                 declared);
  if (place.elsewhere) return std::move(*place.elsewhere);
  if (!place.here) return Json(Json::Null{});
  return request::location(uri, lines.range(place.here->start, place.here->end));
}

}  // namespace

std::optional<Json> Server::definition_after_edit(const Json& message) const {
  const std::string* uri = request::uri(message);
  const std::optional<request::Position> position = request::position(message);
  if (!uri || !position) return std::nullopt;
  std::optional<EditedView> view = edited(*uri);
  // Without values alone, a declaration may have moved or come first.
  if (!view || !view->splice || !view->splice->values_only) return std::nullopt;
  const Doc& doc = docs.find(*uri)->second;
  auto [line, character] = *position;
  const uint64_t offset = doc.line_index().offset(line, character);
  std::optional<uint64_t> old = view->splice->to_old(offset);
  if (!old) return definition_in_edit(*this, *view, *uri, *doc.text, doc.line_index(), offset);
  std::shared_ptr<const AnalysisIndex> index =
      item_index(*view, item_group(*view->outline, item_at(*view->outline, *old)));
  // A name the edit defines may now be defined first elsewhere: it is found
  // among the definitions of the spliced text.
  if (const resolve::Reference* ref = index->reference_at(*old)) {
    const auto* global = std::get_if<resolve::Target::Global>(&ref->target);
    if (global && view->splice->defined.count(global->name)) {
      if (index->qualified_at(*old) || index->type_at(*old)) return std::nullopt;
      const std::vector<resolve::Symbol> spliced = spliced_symbols(*view, {global->name});
      if (bound_twice(spliced).count(global->name)) return std::nullopt;
      for (const resolve::Symbol& symbol : spliced) {
        if (symbol.name != global->name) continue;
        const Span span = symbol.span;
        return request::location(*uri, doc.line_index().range(span.start, span.end));
      }
      return Json(Json::Null{});
    }
  }
  Located at{*view->base->source, *old, view->base, view->old_lines};
  Place place = definition_place(*this, *uri, at, *index, {*view->base->module, at.text});
  if (place.elsewhere) return std::move(*place.elsewhere);
  if (!place.here) return Json(Json::Null{});
  std::optional<Span> span = view->splice->to_new(*place.here);
  if (!span) return std::nullopt;
  return request::location(*uri, doc.line_index().range(span->start, span->end));
}

}  // namespace lsp

namespace lsp {

namespace {

// The hover at an offset of item `at` of the check's module, which spans
// `range`, from the check between its items; none when a record there may
// still change or the answer needs one outside the item.
std::optional<Json> hover_from_check(const types::LiveCheck& check, size_t at, Span range,
                                     IndexScope scope, const Declarations& declared,
                                     const Doc& doc, uint64_t offset) {
  if (at >= check.items_done) return std::nullopt;
  std::optional<std::vector<types::TypeSpan>> records = check.settled_records(range);
  if (!records) return std::nullopt;
  orvel::Analysis held;
  held.type_spans = std::move(*records);
  scope.first = at;
  scope.last = at + 1;
  scope.begin = range.start;
  scope.end = range.end;
  const AnalysisIndex index(held, *check.module, std::move(scope));
  bool incomplete = false;
  std::optional<HoverAnswer> answer = hover_answer(Located{*doc.text, offset, nullptr, nullptr},
                                                   index, declared, &incomplete);
  if (incomplete) return std::nullopt;
  if (!answer) return Json(Json::Null{});
  return hover_object(std::move(answer->value),
                      doc.line_index().range(answer->span.start, answer->span.end));
}

}  // namespace

std::optional<Json> Server::hover_live(const Json& message) const {
  const types::LiveCheck& check = live.check;
  const std::string* uri = request::uri(message);
  const std::optional<request::Position> position = request::position(message);
  if (!check.running() || !uri || *uri != live.uri || !position) return std::nullopt;
  auto found = docs.find(*uri);
  if (found == docs.end() || found->second.generation != live.generation) return std::nullopt;
  const Doc& doc = found->second;
  auto [line, character] = *position;
  const uint64_t offset = doc.line_index().offset(line, character);
  std::optional<std::pair<size_t, Span>> item =
      item_holding(check.module->items, offset, doc.text->size());
  if (!item || item->first >= check.items_done) return std::nullopt;
  IndexScope scope;
  scope.symbols = resolve::definitions(*check.module);
  return hover_from_check(check, item->first, item->second, std::move(scope),
                          {.tree = *check.module, .text = *doc.text, .server = this, .uri = *uri},
                          doc, offset);
}

std::optional<Json> Server::hover_in_edit(const Json& message) const {
  const std::string* uri = request::uri(message);
  const std::optional<request::Position> position = request::position(message);
  if (!uri || !position) return std::nullopt;
  std::optional<EditedView> view = edited(*uri);
  if (!view || !view->splice) return std::nullopt;
  const EditSplice& splice = *view->splice;
  const orvel::Analysis& base = *view->base;
  const Doc& doc = docs.find(*uri)->second;
  auto [line, character] = *position;
  const uint64_t offset = doc.line_index().offset(line, character);
  if (splice.to_old(offset)) return std::nullopt;
  std::optional<std::pair<size_t, Span>> item =
      item_holding(splice.changed.items, offset, splice.new_end);
  // Before the first new item there are only comments, blank lines and
  // items that failed to parse: nothing to show.
  if (!item) return Json(Json::Null{});
  if (!splice.values_only) return std::nullopt;
  // The state the check before the edit kept nearest above the edited
  // items: just where they begin (the last edit was there), or a rung above
  // them, from which the items between are checked again with them.
  std::shared_ptr<const types::CheckPoint> point = orvel::nearest_checkpoint(base, splice.first);
  if (!point) return std::nullopt;
  const size_t from = types::checkpoint_item(*point);
  const std::vector<ast::Item>& old_items = base.module->items;
  ast::Module between;
  if (from < splice.first) {
    between.items.reserve(splice.first - from + splice.changed.items.size());
    for (size_t i = from; i < splice.first; ++i) between.items.push_back(ast::clone(old_items[i]));
    for (const ast::Item& changed : splice.changed.items)
      between.items.push_back(ast::clone(changed));
  }
  const ast::Module& checked = from < splice.first ? between : splice.changed;
  // A name that an item after the edit binds may join the checked items in
  // a recursive group: those are checked only with the whole module.
  const TreeOutline& outline = *view->outline;
  std::unordered_set<std::string> used = global_names(resolve::walk(splice.changed.items));
  auto bound_later = [&](const std::unordered_set<std::string>& names) {
    for (const std::string& name : names) {
      auto defining = outline.defining.find(name);
      if (defining != outline.defining.end() && defining->second.back() >= splice.last)
        return true;
    }
    return false;
  };
  if (bound_later(used)) return std::nullopt;
  if (from < splice.first) {
    const ast::Item* held = old_items.data();
    if (bound_later(global_names(resolve::walk(held + from, held + splice.first))))
      return std::nullopt;
  }
  IndexScope scope;
  scope.symbols = spliced_symbols(*view, used);
  // The doc comments of the edited text: the first of each name wins.
  std::unordered_map<std::string, std::string> item_docs;
  for (size_t i = 0; i < splice.first; ++i) note_top_level_doc(old_items[i], item_docs);
  for (const ast::Item& changed : splice.changed.items) note_top_level_doc(changed, item_docs);
  for (size_t i = splice.last; i < old_items.size(); ++i)
    note_top_level_doc(old_items[i], item_docs);
  scope.docs = std::move(item_docs);
  const Declarations declared{.tree = *base.module,
                              .text = *base.source,
                              .placed = [&splice](Span span) { return splice.to_new(span); },
                              .server = this,
                              .uri = *uri};
  std::optional<Json> answer;
  const size_t at = splice.first - from + item->first;
  std::shared_ptr<const types::CheckPoint> kept;
  types::check_after(
      *point, checked,
      [&](const types::LiveCheck& check) {
        answer = hover_from_check(check, at, item->second, std::move(scope), declared, doc, offset);
      },
      splice.first - from, &kept);
  // The state where the edited items begin holds for the text before the
  // edit too: the next hover there, and the check of the edit, start there.
  if (kept) {
    auto cached = analyses.find(*uri);
    if (cached != analyses.end() && cached->second.analysis.get() == &base) {
      std::vector<std::shared_ptr<const types::CheckPoint>>& rungs = cached->second.analysis->rungs;
      auto after = std::upper_bound(rungs.begin(), rungs.end(), splice.first,
                                    [](size_t item, const auto& rung) {
                                      return item < types::checkpoint_item(*rung);
                                    });
      rungs.insert(after, std::move(kept));
    }
  }
  return answer;
}

}  // namespace lsp
