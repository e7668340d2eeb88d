// Prepare-rename and rename, tried at three levels in a fixed order: a type
// (edited in its declaring file and in every module file that imports it), a
// top-level value or constructor of a module file of the directory (edited
// in every module file there), and a name whose binding the document
// defines. Both requests first work out the same plan (what would be edited),
// so prepare-rename offers exactly what rename will do, and both refuse with
// a reason what cannot be renamed safely: a module file that does not parse,
// an occurrence not written as the name. Rename also refuses a new name that
// is not an identifier of the required case, and one that would change what
// any name refers to.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "lexer/lexer.h"
#include "lexer/token.h"
#include "lsp/module_files.h"
#include "lsp/rename_check.h"
#include "lsp/request.h"
#include "lsp/server.h"
#include "lsp/vocabulary.h"
#include "project/naming.h"

namespace lsp {

namespace ast = parser::ast;

namespace {

// The request document of a rename: located, with a tree that parsed
// cleanly, walked once; and the module files beside it, loaded once when
// first needed. Every step of the request asks these, so that no document is
// walked, and no file read or parsed, twice for one request.
struct RenameSite {
  Located at;
  const ast::Module* tree = nullptr;
  const std::string* uri = nullptr;
  std::unique_ptr<const resolve::Walked> names;
  std::unique_ptr<Directory> modules;
};

std::optional<RenameSite> rename_site(const Server& server, const Json& message) {
  std::optional<Located> at = server.locate(message);
  if (!at || !at->analysis->module || !at->analysis->parsed_cleanly) return std::nullopt;
  const ast::Module* tree = &*at->analysis->module;
  auto names = std::make_unique<const resolve::Walked>(*tree);
  return RenameSite{std::move(*at), tree, request::uri(message), std::move(names), nullptr};
}

// The module files beside the document, in name order. The document itself
// comes under its own uri with its editor text, even before it is saved.
// Files that do not parse are named in `broken`: they may hold uses that an
// edit would miss, so they make a rename across files unsafe.
const Directory& directory_modules(const Server& server, RenameSite& site) {
  if (!site.modules) {
    site.modules = std::make_unique<Directory>();
    const OwnDocument own{*site.uri, site.at.text, site.tree, site.names.get()};
    load_directory(server, *site.uri, &own, true, *site.modules);
  }
  return *site.modules;
}

Json null() { return Json(Json::Null{}); }

// A new name must not be a word the lexer reads as a keyword.
bool is_keyword(std::string_view name) { return lexer::token::Tok::keyword_kind(name).has_value(); }

std::string broken_message(const Directory& dir) {
  return "cannot rename while `" + dir.broken.front() +
         "` has syntax errors: it may use the name";
}

// The edits of one file.
struct FileEdits {
  std::string uri;
  std::string_view text;
  const resolve::Walked* names = nullptr;
  std::vector<Span> spans;
  bool checked = false;  // whether the rename must keep every meaning in it
};

// What a rename at a position would edit.
struct Plan {
  Span offered;              // the name at the position, in the request document
  std::string old_name;      // as written at every occurrence
  bool capitalised = false;  // a type or constructor: the new name must be one too
  bool type = false;
  resolve::Target target;        // what the renamed uses refer to in a checked file
  std::vector<FileEdits> files;  // in the order of their first occurrence; borrowed from the site
};

using PlanResult = support::Result<std::optional<Plan>, std::string>;

PlanResult no_plan() { return std::optional<Plan>(); }

std::string last_part(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// The member name of `M.x` (written with or without blanks after the dot).
Span member_of(std::string_view text, Span span, std::string_view member) {
  return member_subspan(text, span.start, span.end, member.size());
}

// "line:character" of an offset, counted from 1, for messages.
std::string position_text(std::string_view text, uint64_t offset) {
  auto [line, character] = LineIndex(text).position(offset);
  return std::to_string(line + 1) + ":" + std::to_string(character + 1);
}

// Every occurrence must read as the old name; anything else would be edited
// into something that means another thing.
std::optional<std::string> unreadable_occurrence(const Plan& plan) {
  for (const FileEdits& file : plan.files) {
    for (Span span : file.spans) {
      if (span.start <= span.end && span.end <= file.text.size() &&
          file.text.substr(span.start, span.end - span.start) == plan.old_name)
        continue;
      auto [line, character] = LineIndex(file.text).position(span.start);
      return "cannot rename `" + plan.old_name + "`: the occurrence at " +
             std::to_string(line + 1) + ":" + std::to_string(character + 1) +
             " is not written as `" + plan.old_name + "`";
    }
  }
  return std::nullopt;
}

// An open document that lost a change holds a text other than the editor's:
// edits worked out on it would land in the wrong places, and uses that the
// editor's text has and its copy lacks would be missed.
std::string out_of_step_message(const std::string& old_name, const std::string& uri) {
  std::optional<std::string> path = uri_to_path(uri);
  const std::string name = path ? std::filesystem::path(*path).filename().string() : uri;
  return "cannot rename `" + old_name + "` while `" + name +
         "` is out of step with the editor: save it first";
}

std::optional<std::string> out_of_step_file(const Server& server, const Plan& plan) {
  for (const FileEdits& file : plan.files)
    if (server.out_of_step(file.uri)) return out_of_step_message(plan.old_name, file.uri);
  return std::nullopt;
}

// A rename across the module files beside `uri` cannot be worked out while
// one of them is out of step: it may use the name, or, as the home module
// `home`, define it. Nothing stops it when the name is defined nowhere and
// its home is in step.
std::optional<std::string> out_of_step_sibling(const Directory& dir, std::string_view uri,
                                               const std::string& old_name, bool defined,
                                               const std::optional<std::string>& home) {
  if (dir.out_of_step.empty()) return std::nullopt;
  std::optional<std::string> home_uri = home ? module_file_uri(uri, *home) : std::nullopt;
  const bool home_stale = home_uri && std::find(dir.out_of_step.begin(), dir.out_of_step.end(),
                                                *home_uri) != dir.out_of_step.end();
  if (!defined && !home_stale) return std::nullopt;
  return out_of_step_message(old_name, dir.out_of_step.front());
}

// A type and its uses: `T` in the declaring file, `M.T` in the files that
// import M. `written` is the name at the position, `span` its span.
PlanResult type_plan(const Server& server, RenameSite& site, const std::string& written,
                     Span span) {
  std::optional<std::optional<std::string>> home =
      type_home(*site.tree, site.names->symbols, written);
  if (!home) return no_plan();
  const std::string type_name = last_part(written);
  Plan plan;
  plan.old_name = type_name;
  plan.capitalised = true;
  plan.type = true;
  plan.offered = *home ? member_of(site.at.text, span, type_name) : span;
  const Directory& dir = directory_modules(server, site);
  TypeOccurrences found = type_occurrences(dir, site.tree, *home, type_name);
  if (auto stale = out_of_step_sibling(dir, *site.uri, plan.old_name, found.declared, *home))
    return support::err(std::move(*stale));
  if (!found.declared) {
    if (*home && !dir.broken.empty()) return support::err(broken_message(dir));
    return no_plan();
  }
  if (!dir.broken.empty()) return support::err(broken_message(dir));
  // The declaring file first, then the files that use the type.
  for (auto& [file, spans] : found.files)
    plan.files.push_back({file->uri, file->text, &file->names(), std::move(spans)});
  return std::optional<Plan>(std::move(plan));
}

// A top-level value or constructor of a module file of the directory.
PlanResult module_plan(const Server& server, RenameSite& site) {
  auto target = value_target(*site.names, *site.uri, site.at.offset);
  if (!target) return no_plan();
  Plan plan;
  const Directory& dir = directory_modules(server, site);
  settle_binding(dir, *target);
  const std::string& module = target->module;
  const std::string& name = target->name;
  plan.old_name = last_part(name);
  plan.capitalised = !plan.old_name.empty() && is_ascii_upper(plan.old_name.front());
  bool defined = false;
  plan.target = resolve::Target::Global{name, target->binding};
  for (const ModuleFile& file : dir.files) {
    std::vector<Span> spans = occurrence_spans(file, *target, true, defined);
    if (file.module == module) plan.target = resolve::with_binding(file.names().symbols, plan.target);
    if (!spans.empty())
      plan.files.push_back(
          {file.uri, file.text, &file.names(), std::move(spans), file.module == module});
  }
  if (auto stale = out_of_step_sibling(dir, *site.uri, plan.old_name, defined, module))
    return support::err(std::move(*stale));
  if (!dir.broken.empty()) {
    // The definition, or a use of it, may be in the broken file.
    const std::string home_file = project::module_file_name(module);
    if (defined || std::find(dir.broken.begin(), dir.broken.end(), home_file) != dir.broken.end())
      return support::err(broken_message(dir));
  }
  if (!defined) return no_plan();
  if (std::optional<resolve::QualRef> qual = resolve::qualified_at(*site.names, site.at.offset)) {
    plan.offered = member_of(site.at.text, qual->span, qual->name);
  } else if (auto symbol = resolve::symbol_at(*site.names, site.at.offset)) {
    plan.offered = symbol->first;
  } else {
    return no_plan();
  }
  return std::optional<Plan>(std::move(plan));
}

// A name bound in the document, or a top-level one of a document that is
// not a file of a directory.
PlanResult local_plan(const RenameSite& site) {
  const resolve::Walked& names = *site.names;
  auto symbol = resolve::symbol_at(names, site.at.offset);
  if (!symbol || !is_renameable(names.symbols, symbol->second)) return no_plan();
  Plan plan;
  plan.offered = symbol->first;
  plan.target = symbol->second;
  // A capitalised value (the builder of `Log { … }`) keeps a capital.
  plan.capitalised = std::holds_alternative<resolve::Target::Global>(symbol->second) &&
                     is_ascii_upper(last_part(std::get<resolve::Target::Global>(symbol->second).name)[0]);
  if (const auto* local = std::get_if<resolve::Target::Local>(&symbol->second)) {
    plan.old_name = std::string(
        site.at.text.substr(local->span.start, local->span.end - local->span.start));
  } else {
    plan.old_name = last_part(std::get<resolve::Target::Global>(symbol->second).name);
  }
  plan.files.push_back({*site.uri, site.at.text, &names,
                        resolve::find_references(names, symbol->second, true), true});
  return std::optional<Plan>(std::move(plan));
}

PlanResult plan_rename(const Server& server, RenameSite& site) {
  const resolve::Walked& names = *site.names;
  const uint64_t offset = site.at.offset;
  std::optional<std::pair<std::string, Span>> type;
  if (std::optional<resolve::TypeRef> ref = resolve::type_at(names, offset)) {
    type.emplace(ref->name, ref->span);
  } else if (std::optional<resolve::QualRef> qual = resolve::qualified_at(names, offset);
             qual && qual->type_name) {
    type.emplace(qual->module + "." + qual->name, qual->span);
  }
  if (type) {
    PlanResult plan = type_plan(server, site, type->first, type->second);
    if (!plan || *plan) return plan;
  }
  PlanResult plan = module_plan(server, site);
  if (!plan || *plan) return plan;
  return local_plan(site);
}

// The capitalised names that the built-in library owns: a type or
// constructor of the program given one of them would clash with it.
bool is_builtin_capital(std::string_view name) {
  static constexpr std::string_view kUnoffered[] = {"Exception", "Scope"};
  auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
  return in(kBuiltinConstructors) || in(kBuiltinTypes) ||
         std::find(std::begin(kUnoffered), std::end(kUnoffered), name) != std::end(kUnoffered);
}

// Whether the occurrence at `span` heads a computation expression `Log { … }`:
// a capitalised value followed by a brace is one.
bool heads_builder(std::string_view text, Span span) {
  size_t at = span.end;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at < text.size() && text[at] == '{';
}

// The holes of the f-strings of a text, as the lexer reads them, ordered by
// their `{`.
std::vector<lexer::FStringHole> fstring_holes(std::string_view text) {
  return lexer::Lexer(text).run().holes;
}

// The blanks the lexer allows around the `=` of a self-printing hole.
bool is_hole_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The text of a self-printing hole, `x=` with its blanks, as literal text of
// an f-string: the line breaks and the form feed written as escapes, so that
// they print as they did, whatever the f-string's quotes.
std::string as_literal_text(std::string_view hole_text) {
  std::string out;
  out.reserve(hole_text.size());
  for (char c : hole_text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\f') {
      out += "\\u{c}";
    } else {
      out += c;
    }
  }
  return out;
}

// A self-printing hole `{x=}` prints its own text before the value. An
// occurrence renamed in one (the hole `hole`, the lexer's reading) is
// written out as `x={who}`, which prints the same; one inside a longer
// self-printing hole (`{x + 1=}`, or any hole holding a self-printing one
// around it) cannot be kept so: none, and `refuse` is set.
std::optional<Replacement> self_printing_hole(std::string_view text,
                                              const std::vector<const lexer::FStringHole*>& around,
                                              Span span, std::string_view new_name,
                                              bool& refuse) {
  if (around.empty()) return std::nullopt;
  const lexer::FStringHole& inner = *around.back();
  bool simple = [&] {
    if (!inner.equals || span.end > *inner.equals) return false;
    for (uint64_t i = inner.open + 1; i < span.start; ++i)
      if (!is_hole_blank(text[i])) return false;
    for (uint64_t i = span.end; i < *inner.equals; ++i)
      if (!is_hole_blank(text[i])) return false;
    return true;
  }();
  if (simple) {
    // Printed by an outer self-printing hole too, the written-out text would show.
    for (size_t i = 0; i + 1 < around.size(); ++i)
      if (around[i]->equals && inner.close < *around[i]->equals) simple = false;
    if (simple) {
      std::string written = as_literal_text(text.substr(inner.open + 1, inner.close - inner.open - 1));
      const uint64_t prefix = written.size() + 1 - (span.start - inner.open);
      written += '{';
      written += new_name;
      written += '}';
      return Replacement{Span{inner.open, inner.close + 1}, std::move(written), prefix};
    }
  }
  for (const lexer::FStringHole* hole : around)
    if (hole->equals && span.end <= *hole->equals) refuse = true;
  return std::nullopt;
}

// Rewrites the edits that fall in self-printing f-string holes; the message
// that refuses the rename when one cannot be kept printing the same.
std::optional<std::string> keep_self_printing_holes(std::string_view text,
                                                    std::string_view old_name,
                                                    std::string_view new_name,
                                                    std::vector<Replacement>& edits) {
  const std::vector<lexer::FStringHole> holes = fstring_holes(text);
  if (holes.empty()) return std::nullopt;
  std::vector<size_t> order(edits.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return edits[a].span.start < edits[b].span.start; });
  // One sweep: the holes open around the current edit, outermost first.
  std::vector<const lexer::FStringHole*> around;
  size_t next = 0;
  for (size_t i : order) {
    Replacement& edit = edits[i];
    const Span span = edit.span;
    while (next < holes.size() && holes[next].open < span.start) {
      while (!around.empty() && around.back()->close < holes[next].open) around.pop_back();
      around.push_back(&holes[next++]);
    }
    while (!around.empty() && around.back()->close < span.end) around.pop_back();
    if (edit.prefix != 0 || span.end - span.start != old_name.size()) continue;
    bool refuse = false;
    if (std::optional<Replacement> hole = self_printing_hole(text, around, span, new_name, refuse))
      edit = std::move(*hole);
    if (refuse)
      return "cannot rename `" + std::string(old_name) + "`: the f-string hole at " +
             position_text(text, span.start) +
             " prints its own text, which the rename would change";
  }
  return std::nullopt;
}

// Why `new_name` cannot be the name of what the plan renames, if it cannot.
std::optional<std::string> unfit_name(const Plan& plan, const std::string& new_name) {
  if (new_name.empty()) return std::string("the new name is empty");
  if (is_keyword(new_name) ||
      std::find(kKeywords.begin(), kKeywords.end(), new_name) != kKeywords.end())
    return "`" + new_name + "` is a keyword";
  if (plan.capitalised ? is_ctor_identifier(new_name) : is_value_identifier(new_name))
    return std::nullopt;
  const char* what = plan.type ? "a type" : plan.capitalised ? "a constructor" : "a value";
  if (plan.capitalised && is_value_identifier(new_name))
    return std::string("the name of ") + what + " must start with a capital letter";
  if (!plan.capitalised && is_ctor_identifier(new_name))
    return std::string("the name of ") + what + " must start with a lower-case letter";
  return "`" + new_name + "` is not a name";
}

// Checks the plan and turns it into the workspace edit for `new_name`.
support::Result<Json, std::string> plan_edit(Plan& plan, const std::string& new_name) {
  const bool same = new_name == plan.old_name;
  const bool builder = !plan.type && !plan.old_name.empty() && is_ascii_upper(plan.old_name[0]) &&
                       std::any_of(plan.files.begin(), plan.files.end(), [](const FileEdits& f) {
                         return std::any_of(f.spans.begin(), f.spans.end(),
                                            [&](Span s) { return heads_builder(f.text, s); });
                       });
  if (builder && !same && (!is_ctor_identifier(new_name) || is_keyword(new_name)))
    return support::err("cannot rename `" + plan.old_name + "` to `" + new_name + "`: it names the builder of `" +
                        plan.old_name + " { … }`, whose name must start with a capital letter");
  if (std::optional<std::string> why = unfit_name(plan, new_name))
    return support::err("cannot rename `" + plan.old_name + "` to `" + new_name + "`: " + *why);
  if ((plan.capitalised || builder) && !same && is_builtin_capital(new_name))
    return support::err("cannot rename `" + plan.old_name + "` to `" + new_name +
                        "`: the built-in `" + new_name + "` has that name");
  if (plan.type && !same) {
    // Another type of that name would take over its uses.
    for (const FileEdits& file : plan.files) {
      if (file.names && user_type_decl_span(file.names->symbols, plan.old_name) &&
          user_type_decl_span(file.names->symbols, new_name))
        return support::err("renaming to `" + new_name + "` would clash with the type `" +
                            new_name + "` declared in this document");
    }
  }
  Json::Object changes;
  for (FileEdits& file : plan.files) {
    std::vector<Replacement> edits =
        rename_replacements(*file.names, file.spans, plan.old_name, new_name);
    if (!plan.capitalised && !same) {
      if (std::optional<std::string> refused =
              keep_self_printing_holes(file.text, plan.old_name, new_name, edits))
        return support::err(std::move(*refused));
    }
    if (file.checked && !same) {
      if (auto conflict = rename_conflict(file.text, *file.names, edits, plan.target, new_name))
        return support::err(std::move(*conflict));
    }
    LineIndex lines(file.text);
    Json::Array out;
    for (Replacement& edit : edits) {
      out.items.push_back(json::obj({{"range", lines.range(edit.span.start, edit.span.end)},
                                     {"newText", json::str(edit.text)}}));
    }
    changes.members.emplace_back(file.uri, Json(std::move(out)));
  }
  return json::obj({{"changes", Json(std::move(changes))}});
}

}  // namespace

support::Result<Json, std::string> Server::prepare_rename(const Json& message) const {
  std::optional<RenameSite> site = rename_site(*this, message);
  if (!site) return null();
  PlanResult plan = plan_rename(*this, *site);
  if (!plan) return support::err(std::move(plan).error());
  if (!*plan) return null();
  if (auto unreadable = unreadable_occurrence(**plan)) return support::err(std::move(*unreadable));
  if (auto stale = out_of_step_file(*this, **plan)) return support::err(std::move(*stale));
  const Span offered = (*plan)->offered;
  return span_range(site->at.text, offered.start, offered.end);
}

support::Result<Json, std::string> Server::rename(const Json& message) const {
  std::optional<RenameSite> site = rename_site(*this, message);
  if (!site) return null();
  const Json* params = request::params(message);
  const Json* new_name_value = params ? params->get("newName") : nullptr;
  const std::string* new_name = new_name_value ? new_name_value->as_string() : nullptr;
  if (!new_name) return null();
  PlanResult plan = plan_rename(*this, *site);
  if (!plan) return support::err(std::move(plan).error());
  if (!*plan) return null();
  if (auto unreadable = unreadable_occurrence(**plan)) return support::err(std::move(*unreadable));
  if (auto stale = out_of_step_file(*this, **plan)) return support::err(std::move(*stale));
  return plan_edit(**plan, *new_name);
}

}  // namespace lsp
