// The services that the request handlers share: the document, offset and
// analysis of a request, the references and document-symbol answers, the
// definition of a name in an imported module's file, the occurrences of a
// top-level name across the module files of a directory, and the small text
// rules (member sub-spans, identifiers, Markdown) behind rename and hover.

#include <algorithm>
#include <string>
#include <variant>

#include "lsp/measures.h"
#include "lsp/module_files.h"
#include "lsp/request.h"
#include "lsp/server.h"
#include "lsp/vocabulary.h"
#include "project/naming.h"

namespace lsp {

namespace ast = parser::ast;
using resolve::DefKind;

namespace {

// Compares byte ranges, so the answer does not depend on the locale and no byte of a multi-byte
// UTF-8 character passes.
bool is_ascii_alnum_or_underscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the references request includes the declaration: yes unless
// params.context.includeDeclaration is present and not `true`.
bool include_declaration(const Json& message) {
  const Json* params = request::params(message);
  const Json* context = params ? params->get("context") : nullptr;
  if (!context || !context->as_object()) return true;
  const Json* include = context->get("includeDeclaration");
  if (!include) return true;
  // Compared as optionals, so a value that is no bool gives an empty optional and counts as a no.
  return include->as_bool() == std::optional<bool>(true);
}

// The spans must be offsets into the text that `lines` indexes. Their order is kept and nothing is
// deduplicated, so callers decide both.
Json locations(std::string_view uri, const LineIndex& lines, const std::vector<Span>& spans) {
  Json::Array out;
  for (Span span : spans)
    out.items.push_back(request::location(uri, lines.range(span.start, span.end)));
  return Json(std::move(out));
}

// The occurrences of the top-level value or constructor `module.name` in the
// loaded module files, files in name order; none when none of them defines it.
std::optional<std::vector<Occurrence>> occurrences_in(const Directory& dir,
                                                      const ValueTarget& target,
                                                      bool include_declaration) {
  // The target is copied because settling writes its `earlier` field. That must happen before the
  // loop: a file that imports the module can come before the one that declares it, and its spans
  // already depend on `earlier`.
  ValueTarget settled = target;
  settle_binding(dir, settled);
  std::vector<Occurrence> occurrences;
  bool defined = false;
  for (const ModuleFile& file : dir.files) {
    // `defined` is only ever switched on by this call, so after the loop it tells whether at least
    // one file declared the name.
    std::vector<Span> spans = occurrence_spans(file, settled, include_declaration, defined);
    if (spans.empty()) continue;
    LineIndex lines(file.text);
    for (Span span : spans) occurrences.push_back({file.uri, lines.range(span.start, span.end)});
  }
  // Uses gathered from importing files are dropped when no file declares the name. An empty list
  // is a different answer: the name is defined but has nothing to list, as with an unused value
  // whose declaration was not asked for.
  if (!defined) return std::nullopt;
  return occurrences;
}

}  // namespace

// These are the protocol's symbol kinds, a separate numbering from the completion kinds below, so
// the tables cannot be swapped: a constructor is 22 here and 4 there.
int symbol_kind(DefKind kind) {
  switch (kind) {
    case DefKind::Value:
      return 12;
    case DefKind::Constructor:
      return 22;
    case DefKind::Type:
      return 10;
    case DefKind::Record:
      return 23;
    case DefKind::Extern:
      return 12;
    case DefKind::Measure:
      return 16;
    case DefKind::Module:
      return 2;
  }
  return 12;
}

int completion_kind(DefKind kind) {
  switch (kind) {
    case DefKind::Value:
      return 12;
    case DefKind::Constructor:
      return 4;
    case DefKind::Type:
      return 7;
    case DefKind::Record:
      return 7;
    case DefKind::Extern:
      return 3;
    case DefKind::Measure:
      return 11;
    case DefKind::Module:
      return 9;
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new DefKind is not handled.
  return 12;
}

// Gathers what a position request needs, or nothing. Callers that must know why nothing came back
// look at `stopped_request`: it is set when a newer change overtakes a request for types, and left
// alone when the uri, the position or the open document is lacking.
std::optional<Located> Server::locate(const Json& message, Need need) const {
  const std::string* uri = request::uri(message);
  const std::optional<request::Position> position = request::position(message);
  if (!uri || !position) return std::nullopt;
  auto doc = docs.find(*uri);
  if (doc == docs.end()) return std::nullopt;
  // A later message of the batch replaces the text that the request is
  // about: checking that text would be wasted.
  if (need == Need::Types && changed_later(*uri)) {
    stopped_request = true;
    return std::nullopt;
  }
  // Only a request that needs types pays for the full analysis; the others make do with the syntax
  // one.
  SharedAnalysis analysis = need == Need::Types ? this->analysis(*uri, true) : syntax(*uri);
  if (!analysis) {
    // The document is open: only a newer change stops its analysis.
    stopped_request = need == Need::Types;
    return std::nullopt;
  }
  auto [line, character] = *position;
  const LineIndex& lines = doc->second.line_index();
  return Located{*doc->second.text, lines.offset(line, character), std::move(analysis),
                 doc->second.lines};
}

// Tries the meanings of the name in turn: a measure, a type, a top-level value or constructor
// across the directory, and last whatever the document alone resolves. An empty array means that
// nothing was found, while an empty optional means that no answer can be given because a file of
// the directory is out of step.
std::optional<Json> Server::references(const Json& message) const {
  std::optional<Located> at = locate(message);
  if (!at || !at->analysis->module) return Json(Json::Array{});
  const ast::Module& tree = *at->analysis->module;
  // Dereferenced without a test because `locate` has already failed for a message that has no uri.
  const std::string& uri = *request::uri(message);
  const bool include = include_declaration(message);
  const resolve::Walked names(tree);  // the document's one walk for this request

  const std::vector<MeasureName> measures = measure_names(tree, names.resolver.units, at->text);
  // Measures are matched by name within this document only, and they come first, so an offset on a
  // measure never reaches the type and value lookups.
  if (std::optional<MeasureName> measure = measure_at(measures, at->offset)) {
    std::vector<Span> spans;
    for (const MeasureName& name : measures)
      if (name.name == measure->name && (include || !name.declaration)) spans.push_back(name.span);
    return locations(uri, *at->lines, spans);
  }

  // A type's name, as `T` or `M.T`, also in a record literal or pattern:
  // its declaration and uses across the module files beside the document.
  std::optional<resolve::TypeRef> type = resolve::type_at(names, at->offset);
  std::optional<std::string> written = type ? std::optional<std::string>(type->name) : std::nullopt;
  // Where no type reference covers the offset, a qualified name marked as a type's is put back
  // together as `M.T`, the written form that `type_home` takes apart.
  if (std::optional<resolve::QualRef> qual = resolve::qualified_at(names, at->offset);
      !type && qual && qual->type_name)
    written = qual->module + "." + qual->name;
  if (std::optional<std::optional<std::string>> home =
          written ? type_home(tree, names.symbols, *written) : std::nullopt) {
    Directory dir;
    const OwnDocument own{uri, at->text, &tree, &names};
    // The result of the load is not tested: if the files at hand declare no such type, `declared`
    // stays false and control falls through to the search of the document alone.
    load_directory(*this, uri, &own, true, dir);
    if (!dir.out_of_step.empty()) return std::nullopt;
    // Cuts the module prefix off, since a declaration carries the bare name: `M.T` is looked up as
    // `T`, and `T` stays as it is.
    const size_t dot = written->rfind('.');
    TypeOccurrences found = type_occurrences(
        dir, &tree, *home, dot == std::string::npos ? *written : written->substr(dot + 1));
    if (found.declared) {
      Json::Array out;
      for (auto& [file, spans] : found.files) {
        // The declaring file comes first, its declaration last.
        if (!include && file == found.files.front().first) spans.pop_back();
        LineIndex lines(file->text);
        for (Span span : spans)
          out.items.push_back(request::location(file->uri, lines.range(span.start, span.end)));
      }
      return Json(std::move(out));
    }
  }
  // Left for types that no loaded file declares. For a built-in such as `int` the uses in this
  // document are listed, and no declaration is added because `user_type_decl_span` finds none.
  if (type) {
    std::vector<Span> spans = resolve::type_use_references(names, type->name);
    if (include) {
      if (std::optional<Span> decl = user_type_decl_span(names.symbols, type->name))
        spans.push_back(*decl);
    }
    return locations(uri, *at->lines, spans);
  }
  if (auto target = value_target(names, uri, at->offset)) {
    // The document's file is the tree at hand when it parsed cleanly and its
    // uri is the one its directory listing gives it (the text read under that
    // uri is then the editor's).
    const OwnDocument own{uri, at->text, &tree, &names};
    std::optional<std::string> path = uri_to_path(uri);
    const bool own_usable =
        at->analysis->parsed_cleanly && path &&
        sibling_uri(uri, uri_segment(std::filesystem::path(*path).filename().native())) == uri;
    Directory dir;
    // When the directory cannot be loaded, or none of its files defines the name, the search of
    // the document alone below still answers.
    if (load_directory(*this, uri, own_usable ? &own : nullptr, false, dir)) {
      if (!dir.out_of_step.empty()) return std::nullopt;
      if (auto found = occurrences_in(dir, *target, include)) {
        Json::Array out;
        for (Occurrence& occurrence : *found)
          out.items.push_back(request::location(occurrence.uri, std::move(occurrence.range)));
        return Json(std::move(out));
      }
    }
  }
  // Local names end up here too, since `value_target` accepts only globals and module members.
  auto symbol = resolve::symbol_at(names, at->offset);
  if (!symbol) return Json(Json::Array{});
  return locations(uri, *at->lines, resolve::find_references(names, symbol->second, include));
}

// Needs only the syntax analysis, so type errors do not affect the outline. A document that is not
// open or has no tree gives an empty array, not a failure.
Json Server::document_symbols(const Json& message) const {
  const std::string* uri = request::uri(message);
  auto doc = uri ? docs.find(*uri) : docs.end();
  if (doc == docs.end()) return Json(Json::Array{});
  SharedAnalysis analysis = syntax(*uri);
  if (!analysis || !analysis->module) return Json(Json::Array{});
  const LineIndex& lines = doc->second.line_index();
  Json::Array out;
  for (const resolve::Symbol& symbol : resolve::definitions(*analysis->module)) {
    Json range = lines.range(symbol.span.start, symbol.span.end);
    // Copied before `range` is moved into the object below; both ranges cover the definition's
    // whole span.
    Json selection = range;
    out.items.push_back(json::obj({{"name", json::str(symbol.name)},
                                   {"kind", request::number(symbol_kind(symbol.kind))},
                                   {"range", std::move(range)},
                                   {"selectionRange", std::move(selection)}}));
  }
  return Json(std::move(out));
}

// Gives nothing as soon as one step fails: no file for the module, unreadable text, a text that
// does not parse, or no definition of the name.
std::optional<Json> Server::locate_cross_file(std::string_view uri, std::string_view module,
                                              std::string_view name) const {
  std::optional<std::string> file_uri = module_file_uri(uri, module);
  if (!file_uri) return std::nullopt;
  std::optional<std::string> text = read_text(*file_uri);
  if (!text) return std::nullopt;
  std::optional<ast::Module> tree = parse_module(*text);
  if (!tree) return std::nullopt;
  // `M.x` means the last binding of a value x; any other name its first definition.
  const std::vector<resolve::Symbol> symbols = resolve::definitions(*tree);
  const resolve::Symbol* found = nullptr;
  for (const resolve::Symbol& symbol : symbols) {
    if (symbol.name != name) continue;
    // A value replaces whatever was found before, so of two `let x` the second wins. Anything else
    // is taken only while nothing has been found.
    if (resolve::binding_of(symbol)) {
      found = &symbol;
    } else if (!found) {
      found = &symbol;
    }
  }
  if (!found) return std::nullopt;
  // The span holds offsets into `text`, so the range has to be computed from that same string and
  // not from a second read of the file.
  return request::location(*file_uri, span_range(*text, found->span.start, found->span.end));
}

// Turns the name at an offset into a module, a name and perhaps a binding that can be searched for
// in other files. Locals, type names and members of modules that are not imported give nothing. An
// empty binding stands for the last one, which is what `M.x` means.
std::optional<ValueTarget> value_target(const resolve::Walked& names, std::string_view uri,
                                        uint64_t offset) {
  const ast::Module& module = *names.module;
  // The document's own module name comes from its file path, so a uri that has no path yields no
  // target for the document's own names.
  auto own_module = [&]() -> std::optional<std::string> {
    std::optional<std::string> path = uri_to_path(uri);
    if (!path) return std::nullopt;
    return project::module_name_from_path(*path);
  };
  if (std::optional<resolve::QualRef> qual = resolve::qualified_at(names, offset)) {
    // A record type name is no value; `M.x` names a member of the document's
    // own nested module M, or of an imported module M, and nothing else.
    if (qual->type_name) return std::nullopt;
    // Tested before the imports, so a nested module hides an imported one of the same name. Its
    // member belongs to the document's module under a dotted name: `Geo.area` in the file of
    // module Shapes becomes module `Shapes`, name `Geo.area`.
    if (defines_nested_module(module, qual->module)) {
      std::optional<std::string> own = own_module();
      if (!own) return std::nullopt;
      return ValueTarget{std::move(*own), qual->module + "." + qual->name, std::nullopt};
    }
    if (!imports_module(module, qual->module)) return std::nullopt;
    return ValueTarget{qual->module, qual->name, std::nullopt};
  }
  auto symbol = resolve::symbol_at(names, offset);
  if (!symbol) return std::nullopt;
  const auto* global = std::get_if<resolve::Target::Global>(&symbol->second);
  if (!global) return std::nullopt;
  std::optional<std::string> module_name = own_module();
  if (!module_name) return std::nullopt;
  // The binding is carried along to tell apart several top-level values that share the name.
  return ValueTarget{std::move(*module_name), global->name, global->binding};
}

// Works out whether the binding meant is followed by a later one of the same name. Other modules
// cannot reach such a value: with `let x` twice in M, `M.x` is the second, so a target on the
// first sets `earlier` and importing files are then skipped.
void settle_binding(const Directory& dir, ValueTarget& target) {
  target.earlier = false;
  if (!target.binding) return;
  for (const ModuleFile& file : dir.files) {
    if (file.module != target.module) continue;
    std::optional<Span> last;
    // Each match overwrites the one before, which leaves the last binding in the order of the
    // symbols.
    for (const resolve::Symbol& symbol : file.names().symbols)
      if (symbol.kind == DefKind::Value && symbol.name == target.name) last = symbol.span;
    target.earlier = last && *last != *target.binding;
  }
}

// Lists one file's spans for the target: in the declaring file the declaration, then the resolved
// uses; in an importing file the qualified uses. `defined` is set when this file declares the name
// and is never reset, so the caller must start it at false.
std::vector<Span> occurrence_spans(const ModuleFile& file, const ValueTarget& target,
                                   bool include_declaration, bool& defined) {
  const std::string_view module = target.module;
  const std::string_view name = target.name;
  const ast::Module& tree = *file.tree;
  const std::string_view text = file.text;
  // A capitalised name is a constructor's, unless a value's binding is meant.
  const bool ctor = !target.binding && !name.empty() && is_ascii_upper(name.front());
  std::vector<Span> spans;
  if (file.module && *file.module == module) {
    // Of a value bound more than once, the binding meant (by default the
    // last, which `M.x` means): only its own uses are its occurrences.
    const DefKind wanted = ctor ? DefKind::Constructor : DefKind::Value;
    const resolve::Symbol* chosen = nullptr;
    const resolve::Symbol* last = nullptr;
    for (const resolve::Symbol& symbol : file.names().symbols) {
      if (symbol.name != name || symbol.kind != wanted) continue;
      // Without a binding a value moves on to each later match, while a constructor keeps its
      // first. With one, the equal span wins: for bindings A, B and C and a target on B, A is
      // taken first, B replaces it and C only updates `last`.
      if (!chosen || (wanted == DefKind::Value && !target.binding)) chosen = &symbol;
      if (target.binding && symbol.span == *target.binding) chosen = &symbol;
      last = &symbol;
    }
    if (chosen && wanted == DefKind::Value && target.binding && chosen->span != *target.binding)
      chosen = nullptr;  // the binding meant is no value of this file's
    if (!chosen) return spans;
    // Set even if no span follows, so a name without listed occurrences still counts as defined.
    defined = true;
    if (include_declaration) spans.push_back(chosen->span);
    const bool value = wanted == DefKind::Value;
    const Span binding = chosen->span;
    const resolve::Resolver& resolver = file.names().resolver;
    for (const resolve::Reference& ref : resolver.refs) {
      const auto* global = std::get_if<resolve::Target::Global>(&ref.target);
      // A constructor's uses match by name alone. A value's must also resolve to the chosen
      // binding, or uses of a shadowed `x` would be mixed with those of its successor.
      if (global && global->name == name &&
          (!value || (global->binding && *global->binding == binding)))
        spans.push_back(ref.span);
    }
    // A member "M.x" of a nested module is also used as `M.x` in its file,
    // meaning its last binding.
    if (size_t dot = name.find('.'); dot != std::string_view::npos && chosen == last) {
      // Splits at the first dot, so `Geo.area` gives the nested module `Geo` and the member
      // `area`.
      const std::string_view nested = name.substr(0, dot);
      const std::string_view member = name.substr(dot + 1);
      for (const resolve::QualRef& qual : resolver.quals) {
        if (!qual.type_name && qual.module == nested && qual.name == member)
          spans.push_back(member_subspan(text, qual.span.start, qual.span.end, member.size()));
      }
    }
  } else if (imports_module(tree, module) && !defines_nested_module(tree, module) &&
             !target.earlier) {
    // Only a file that imports the module means it by `M.x`.
    for (const resolve::QualRef& qual : file.names().resolver.quals) {
      if (!qual.type_name && qual.module == module && qual.name == name)
        spans.push_back(member_subspan(text, qual.span.start, qual.span.end, name.size()));
    }
  }
  return spans;
}

std::optional<std::vector<Occurrence>> Server::symbol_occurrences(std::string_view uri,
                                                                  std::string_view module,
                                                                  std::string_view name,
                                                                  bool include_declaration,
                                                                  bool strict) const {
  return symbol_occurrences(uri, nullptr, module, name, include_declaration, strict);
}

std::optional<std::vector<Occurrence>> Server::symbol_occurrences(
    std::string_view uri, const OwnDocument* own, std::string_view module, std::string_view name,
    bool include_declaration, bool strict) const {
  Directory dir;
  if (!load_directory(*this, uri, own, false, dir)) return std::nullopt;
  // In strict mode a single broken file withholds the whole answer; otherwise the list is made
  // from the files that did load.
  if (strict && !dir.broken.empty()) return std::nullopt;
  return occurrences_in(dir, ValueTarget{std::string(module), std::string(name), std::nullopt},
                        include_declaration);
}

// Has three outcomes. The outer optional is empty when the name cannot be traced to a declaration:
// an undeclared `T`, a longer path such as `A.B.T`, or a module that is not imported or is hidden
// by a nested one. An empty inner optional means this document, and a string names the imported
// module.
std::optional<std::optional<std::string>> type_home(const ast::Module& tree,
                                                    const std::vector<resolve::Symbol>& symbols,
                                                    std::string_view written) {
  const size_t dot = written.find('.');
  if (dot == std::string_view::npos) {
    if (!user_type_decl_span(symbols, written)) return std::nullopt;
    // Returns a filled outer optional around an empty inner one; `std::nullopt` here would instead
    // say that the type has no home.
    return std::optional<std::string>();
  }
  const std::string_view home = written.substr(0, dot);
  if (written.find('.', dot + 1) != std::string_view::npos || !imports_module(tree, home) ||
      defines_nested_module(tree, home))
    return std::nullopt;
  return std::optional<std::string>(std::string(home));
}

// Puts the declaring file first and the files that use the type after it, in directory order.
// `references` relies on this, and on the declaration being that file's last span, when it leaves
// the declaration out.
TypeOccurrences type_occurrences(const Directory& dir, const ast::Module* own,
                                 const std::optional<std::string>& home, std::string_view name) {
  TypeOccurrences found;
  const std::optional<std::string>& declaring = home ? home : dir.own_module;
  // Kept apart from the result because a file that uses the type can come before the declaring one
  // in the directory.
  std::vector<std::pair<const ModuleFile*, std::vector<Span>>> users;
  for (const ModuleFile& file : dir.files) {
    // With no home the declaring file is recognised by the address of its tree, so `own` must be
    // the very tree the directory was loaded with.
    if ((home && file.module == declaring) || (!home && file.tree == own)) {
      std::optional<Span> decl = user_type_decl_span(file.names().symbols, name);
      if (!decl) continue;
      found.declared = true;
      std::vector<Span> spans = resolve::type_use_references(file.names(), name);
      spans.push_back(*decl);
      found.files.emplace_back(&file, std::move(spans));
      continue;
    }
    // The module name means the declaring module only in a file that imports it and has no nested
    // module of that name.
    if (!declaring || file.module == declaring || !imports_module(*file.tree, *declaring) ||
        defines_nested_module(*file.tree, *declaring))
      continue;
    const resolve::Resolver& resolver = file.names().resolver;
    const std::string qualified = *declaring + "." + std::string(name);
    std::vector<Span> spans;
    for (const resolve::TypeRef& ref : resolver.types) {
      if (ref.name == qualified)
        spans.push_back(member_subspan(file.text, ref.span.start, ref.span.end, name.size()));
    }
    // Type names in this second list hold module and name separately, so both parts are compared
    // instead of the joined string.
    for (const resolve::QualRef& ref : resolver.quals) {
      if (ref.type_name && ref.module == *declaring && ref.name == name)
        spans.push_back(member_subspan(file.text, ref.span.start, ref.span.end, name.size()));
    }
    if (!spans.empty()) users.emplace_back(&file, std::move(spans));
  }
  for (auto& user : users) found.files.push_back(std::move(user));
  return found;
}

// Looks at the module's top-level items only and compares the name exactly.
bool imports_module(const ast::Module& module, std::string_view name) {
  for (const ast::Item& item : module.items) {
    const auto* import = std::get_if<ast::Item::Import>(&item);
    if (import && import->name == name) return true;
  }
  return false;
}

bool defines_nested_module(const ast::Module& module, std::string_view name) {
  for (const ast::Item& item : module.items) {
    const auto* nested = std::get_if<ast::Item::Module>(&item);
    if (nested && nested->name == name) return true;
  }
  return false;
}

// Collects the definitions anew on every call; code that already holds the symbols should use the
// overload below.
std::optional<Span> user_type_decl_span(const ast::Module& module, std::string_view name) {
  return user_type_decl_span(resolve::definitions(module), name);
}

std::optional<Span> user_type_decl_span(const std::vector<resolve::Symbol>& symbols,
                                        std::string_view name) {
  for (const resolve::Symbol& symbol : symbols) {
    if (symbol.name == name && (symbol.kind == DefKind::Type || symbol.kind == DefKind::Record))
      return symbol.span;
  }
  return std::nullopt;
}

bool is_renameable(const ast::Module& module, const resolve::Target& target) {
  return is_renameable(resolve::definitions(module), target);
}

// A target that is not global can always be renamed. A global one must be a value defined in these
// symbols, so constructors, externs and names from elsewhere are refused.
bool is_renameable(const std::vector<resolve::Symbol>& symbols, const resolve::Target& given) {
  // The binding is settled first because the loop compares spans with it, and an empty optional
  // equals no span.
  const resolve::Target target = resolve::with_binding(symbols, given);
  const auto* global = std::get_if<resolve::Target::Global>(&target);
  if (!global) return true;
  for (const resolve::Symbol& symbol : symbols) {
    if (symbol.kind == DefKind::Value && symbol.name == global->name &&
        symbol.span == global->binding)
      return true;
  }
  return false;
}

// Narrows the span of `M.x` to the member, so that an edit leaves the prefix alone. Blanks after
// the dot are skipped: for the text `M. x` with span 0 to 4 and length 1, the dot is at 1, `from`
// moves from 2 to 3, and the result is 3 to 4.
Span member_subspan(std::string_view text, uint64_t start, uint64_t end, uint64_t length) {
  // Both ends are clamped before `substr`, which throws when its start lies past the end of the
  // text.
  end = std::min<uint64_t>(end, text.size());
  start = std::min(start, end);
  std::string_view inside = text.substr(start, end - start);
  size_t dot = inside.rfind('.');
  // A name written without a dot keeps its whole clamped span, whatever `length` says.
  if (dot == std::string_view::npos) return {start, end};
  uint64_t from = start + dot + 1;
  while (from < end) {
    char c = text[from];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') break;
    ++from;
  }
  return {from, std::min(from + length, end)};
}

// Two spaces before a newline make a hard line break in Markdown, so the lines of the doc stay
// separate when rendered: `a\nb` becomes `a  \nb`.
std::string doc_to_markdown(std::string_view doc) {
  std::string out;
  out.reserve(doc.size());
  for (char c : doc) {
    if (c == '\n') out += "  ";
    out += c;
  }
  return out;
}

// Accepts `x1` and refuses `X`, `_x`, `a-b`, the empty string and keywords such as `let`.
bool is_value_identifier(std::string_view text) {
  if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
  if (!std::all_of(text.begin(), text.end(), is_ascii_alnum_or_underscore)) return false;
  return std::find(kKeywords.begin(), kKeywords.end(), text) == kKeywords.end();
}

// Needs no keyword test, since every entry of `kKeywords` starts with a small letter.
bool is_ctor_identifier(std::string_view text) {
  if (text.empty() || !is_ascii_upper(text.front())) return false;
  return std::all_of(text.begin(), text.end(), is_ascii_alnum_or_underscore);
}

}  // namespace lsp
