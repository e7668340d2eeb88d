// The server's documents and its two caches: the analysis of each open
// document and the exports of the module files that documents import. An
// entry stands while its document's generation and the fingerprints of the
// files it read are unchanged; the text of an open document always wins over
// the file on disk.

#include <algorithm>
#include <deque>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "lexer/lexer.h"
#include "lib/source_file.h"
#include "parser/parser.h"
#include "lsp/module_files.h"
#include "project/naming.h"
#include "project/project.h"
#include "lsp/request.h"
#include "lsp/server.h"

namespace lsp {

namespace ast = parser::ast;

namespace {

// One module file whose own imports are being resolved. The resolution keeps
// these on an explicit stack, so a long chain of imports cannot exhaust the
// native stack.
struct ExportsFrame {
  std::string name;  // as written in the import
  std::string uri;
  std::string text;
  ast::Module module;
  Dependencies deps;  // the file itself first
  bool cycle = false;
  types::Imports imports;
  size_t next_item = 0;
  std::vector<types::TypeError> problems;  // imports of modules without a file
};

// One problem of a module file as a diagnostic of that file.
Json module_diagnostic(const LineIndex& lines, Span span, int severity, const std::string& message) {
  return json::obj({{"range", lines.range(span.start, span.end)},
                    {"severity", request::number(severity)},
                    {"source", json::str("orvel")},
                    {"message", json::str(message)}});
}

// A module file's errors, then its unfilled holes as notes, as `orvel check`
// lists them under the module's header.
Json module_diagnostics_of(std::string_view text, const std::vector<types::TypeError>& errors,
                           const std::vector<types::Hole>& holes = {}) {
  LineIndex lines(text);
  Json::Array out;
  for (const types::TypeError& error : errors)
    out.items.push_back(module_diagnostic(lines, error.span, 1, error.message));
  for (const types::Hole& hole : holes)
    out.items.push_back(module_diagnostic(lines, hole.span, 3, types::Hole::message(hole)));
  return Json(std::move(out));
}

// Why the file of `uri`, which could not be read, could not be: empty when
// there is no such file, else what `orvel check` says of it.
std::string unreadable_reason(std::string_view uri) {
  std::optional<std::string> path = uri_to_path(uri);
  if (!path) return {};
  auto text = orvel::read_source_file(*path);
  if (text) return {};  // written since it was read: it is there after all
  return project::unreadable_reason(*path, text.error());
}

// The import of `name` by `importer` (none for the document's own module,
// when it has no name) whose file could not be read, as `orvel check` reports
// it.
types::TypeError missing_module(const ResolvePass& pass, const ModuleLookup& lookup,
                                const std::string& name, const std::optional<std::string>& importer,
                                Span span) {
  project::ProjectError::MissingModule missing{name, importer, {}};
  if (lookup.file)
    if (auto why = pass.unreadable.find(*lookup.file); why != pass.unreadable.end())
      missing.unreadable = why->second;
  return {project::ProjectError(std::move(missing)).display(), span};
}

// The tree of a module file, or its first lexical or syntax error.
support::Result<ast::Module, types::TypeError> parse_module_file(std::string_view text) {
  auto tokens = lexer::lex(text);
  if (!tokens) return support::err(types::TypeError{tokens.error().message, tokens.error().span});
  auto module = parser::parse(std::move(tokens).value());
  if (!module) return support::err(types::TypeError{module.error().message, module.error().span});
  return std::move(module).value();
}

// A deque, so that a frame stays in place while another is pushed.
using Frames = std::deque<ExportsFrame>;

// Appends the dependencies of `from` that `to` does not hold yet. A module met
// through several importers brings the same files each time; keeping one
// copy of each stops the lists from doubling with every layer of a diamond.
void append_deps(Dependencies& to, const Dependencies& from) {
  if (from.empty()) return;
  to.reserve(to.size() + from.size());  // the views below stay valid
  auto key = [](const Dependency& dep) {
    return std::pair<std::string_view, std::optional<uint64_t>>(dep.uri, dep.fingerprint);
  };
  std::set<std::pair<std::string_view, std::optional<uint64_t>>> held;
  for (const Dependency& dep : to) held.insert(key(dep));
  for (const Dependency& dep : from)
    if (held.insert(key(dep)).second) to.push_back(dep);
}

// The import cycle that loading `start` meets first, its imports taken in
// item order as `orvel check` takes them (of start's own, only `through`
// when given):
// the modules from the one met again round to it, that one repeated at the
// end. None when there is no cycle that way.
std::optional<std::vector<std::string>> cycle_through(
    const std::unordered_map<std::string, std::vector<std::string>>& graph,
    const std::string& start, const std::string* through) {
  static const std::vector<std::string> kNoImports;
  const std::vector<std::string> only = through ? std::vector<std::string>{*through} : kNoImports;
  std::unordered_map<std::string, bool> loading;  // false once done
  std::vector<std::pair<std::string, size_t>> frames{{start, 0}};
  loading[start] = true;
  while (!frames.empty()) {
    const size_t depth = frames.size();
    auto found = graph.find(frames.back().first);
    const std::vector<std::string>& imports = depth == 1 && through ? only
                                              : found == graph.end()  ? kNoImports
                                                                      : found->second;
    if (frames.back().second == imports.size()) {
      loading[frames.back().first] = false;
      frames.pop_back();
      continue;
    }
    const std::string child = imports[frames.back().second++];
    auto state = loading.find(child);
    if (state == loading.end()) {
      loading[child] = true;
      frames.emplace_back(child, 0);
      continue;
    }
    if (!state->second) continue;
    size_t from = 0;
    while (frames[from].first != child) ++from;
    std::vector<std::string> cycle;
    for (size_t i = from; i < frames.size(); ++i) cycle.push_back(frames[i].first);
    cycle.push_back(child);
    return cycle;
  }
  return std::nullopt;
}

// The names that a module imports, in item order.
std::vector<std::string> import_names(const ast::Module& module) {
  std::vector<std::string> names;
  for (const ast::Item& item : module.items)
    if (const auto* import = std::get_if<ast::Item::Import>(&item)) names.push_back(import->name);
  return names;
}

types::TypeError cycle_error(std::vector<std::string> cycle, Span span) {
  return {project::ProjectError(project::ProjectError::Cycle{std::move(cycle)}).display(), span};
}

// The next import item of the frame's module, or null when all are done.
const ast::Item::Import* next_import(ExportsFrame& frame) {
  while (frame.next_item < frame.module.items.size()) {
    const ast::Item& item = frame.module.items[frame.next_item++];
    if (const auto* import = std::get_if<ast::Item::Import>(&item)) return import;
  }
  return nullptr;
}

ModuleLookup found(types::ModuleExports exports) {
  return {ModuleLookup::Status::Found, std::move(exports), std::nullopt};
}

ModuleLookup missing(std::optional<std::string> file) {
  return {ModuleLookup::Status::Missing, std::nullopt, std::move(file)};
}

// A module whose file gives no exports, or one a pushed frame finishes.
ModuleLookup unusable() { return {}; }

// The steps of one module's resolution that need no recursion: an answer from
// the pass or the cache, a failure, or a new frame pushed onto `frames` (the
// lookup is then unusable until the frame finishes the job).
ModuleLookup start_exports(const Server& server, std::string_view importer,
                           const std::string& name, ResolvePass& pass, Dependencies& deps,
                           bool& cycle, Frames& frames) {
  if (pass.in_progress.count(name)) {
    cycle = true;  // the import that closes a cycle resolves to nothing
    return unusable();
  }
  if (auto it = pass.done.find(name); it != pass.done.end()) {
    // An importer met later in the pass reads the same files: without their
    // fingerprints its cached exports would outlive a change to them.
    append_deps(deps, it->second.deps);
    cycle = cycle || it->second.cycle;
    return found(it->second.exports);
  }
  std::optional<std::string> uri = module_file_uri(importer, name);
  if (!uri) return missing(std::nullopt);  // no file can have that name
  std::string file_uri = std::move(*uri);
  std::optional<std::string> text = server.read_text(file_uri);
  if (!text) {
    if (std::string why = unreadable_reason(file_uri); !why.empty())
      pass.unreadable.insert_or_assign(file_uri, std::move(why));
    deps.push_back({file_uri, std::nullopt});
    return missing(std::move(file_uri));
  }
  if (auto it = server.exports.find(file_uri);
      it != server.exports.end() && server.deps_fresh(it->second.deps)) {
    append_deps(deps, it->second.deps);
    // What the file showed when it was last read may since have been
    // replaced by another text's problems (an unsaved buffer, now closed).
    server.module_diagnostics.insert_or_assign(file_uri, it->second.diagnostics);
    pass.done.insert_or_assign(name, ResolvedModule{it->second.exports, false, it->second.deps});
    return found(it->second.exports);
  }
  Dependencies local{{file_uri, fingerprint(*text)}};
  auto module = parse_module_file(*text);
  if (!module) {
    server.module_diagnostics.insert_or_assign(file_uri,
                                              module_diagnostics_of(*text, {module.error()}));
    deps.insert(deps.end(), local.begin(), local.end());
    return unusable();
  }
  pass.in_progress.insert(name);
  pass.graph.insert_or_assign(name, import_names(module.value()));
  frames.push_back(ExportsFrame{name, std::move(file_uri), std::move(*text),
                                std::move(module).value(), std::move(local), false, {}, 0, {}});
  return unusable();
}

// Checks a module whose imports are all resolved and records its exports.
types::ModuleExports finish_exports(const Server& server, ExportsFrame& frame, ResolvePass& pass,
                                    Dependencies& deps, bool& cycle) {
  pass.in_progress.erase(frame.name);
  // Each import that leads into a cycle says so, as `orvel check` of this
  // file would. A module on a cycle is checked without the imports that go
  // round it, so that what it offers does not depend on which module of
  // the cycle was met first; its other problems are not shown, as `orvel
  // check` stops at the cycle.
  std::vector<types::TypeError> cycles;
  if (frame.cycle) {
    for (const ast::Item& item : frame.module.items) {
      const auto* import = std::get_if<ast::Item::Import>(&item);
      if (!import) continue;
      std::optional<std::vector<std::string>> met = cycle_through(pass.graph, frame.name, &import->name);
      if (!met) continue;
      if (met->front() == frame.name) frame.imports.erase(import->name);
      cycles.push_back(cycle_error(std::move(*met), import->span));
    }
  }
  // The whole check, holes included, as `orvel check` runs it on a module.
  types::CheckOutcome checked = types::run(frame.module, false, frame.imports);
  std::vector<types::TypeError> problems = std::move(frame.problems);
  if (cycles.empty()) {
    problems.insert(problems.end(), std::make_move_iterator(checked.errors.begin()),
                    std::make_move_iterator(checked.errors.end()));
  } else {
    problems.insert(problems.end(), std::make_move_iterator(cycles.begin()),
                    std::make_move_iterator(cycles.end()));
    checked.holes.clear();
  }
  Json diagnostics = module_diagnostics_of(frame.text, problems, checked.holes);
  server.module_diagnostics.insert_or_assign(frame.uri, diagnostics);
  types::ModuleExports exports = std::move(checked.exports);
  append_deps(deps, frame.deps);
  pass.done.insert_or_assign(frame.name, ResolvedModule{exports, frame.cycle, frame.deps});
  // A module whose resolution met a cycle saw an incomplete import map.
  if (!frame.cycle)
    server.exports.insert_or_assign(frame.uri, CachedExports{std::move(frame.deps), exports,
                                                            std::move(diagnostics)});
  cycle = cycle || frame.cycle;
  return exports;
}

}  // namespace

Json response(const Json* id, Json result) {
  return json::obj({{"jsonrpc", json::str("2.0")},
                    {"id", id ? *id : Json(Json::Null{})},
                    {"result", std::move(result)}});
}

Json publish_diagnostics(std::string_view uri, Json diagnostics) {
  return json::obj(
      {{"jsonrpc", json::str("2.0")},
       {"method", json::str("textDocument/publishDiagnostics")},
       {"params", json::obj({{"uri", json::str(uri)}, {"diagnostics", std::move(diagnostics)}})}});
}

void Server::set_document(std::string_view uri, std::string text) {
  ++next_generation;
  // A whole text is the editor's again.
  Doc doc{std::make_shared<const std::string>(std::move(text)), next_generation, nullptr, false};
  if (auto it = docs.find(uri); it != docs.end()) {
    it->second = std::move(doc);
  } else {
    docs.emplace(std::string(uri), std::move(doc));
  }
}

bool Server::out_of_step(std::string_view uri) const {
  auto it = docs.find(uri);
  return it != docs.end() && it->second.out_of_step;
}

bool Server::imports_out_of_step(std::string_view uri) const {
  // The usual case, at the cost of a glance at each open document.
  if (std::none_of(docs.begin(), docs.end(),
                   [](const auto& doc) { return doc.second.out_of_step; }))
    return false;
  SharedAnalysis own = syntax(uri);
  if (!own || !own->module) return false;
  // The module files to look at, each once, in the order their imports are
  // met; a file that does not parse imports nothing, as its resolution has it.
  std::vector<std::string> files;
  std::unordered_set<std::string> seen{std::string(uri)};
  auto follow = [&](std::string_view importer, const ast::Module& module) {
    for (const std::string& name : import_names(module)) {
      std::optional<std::string> file = module_file_uri(importer, name);
      if (file && seen.insert(*file).second) files.push_back(std::move(*file));
    }
  };
  follow(uri, *own->module);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string file = files[i];
    if (out_of_step(file)) return true;
    std::optional<std::string> text = read_text(file);
    std::optional<ast::Module> tree = text ? parse_module(*text) : std::nullopt;
    if (tree) follow(file, *tree);
  }
  return false;
}

std::optional<std::string> Server::read_text(std::string_view uri) const {
  if (auto it = docs.find(uri); it != docs.end()) return *it->second.text;
  std::optional<std::string> path = uri_to_path(uri);
  if (!path) return std::nullopt;
  auto text = orvel::read_source_file(*path);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

std::optional<std::string> Server::read_text_at(std::string_view uri,
                                                const std::filesystem::path& path) const {
  if (auto it = docs.find(uri); it != docs.end()) return *it->second.text;
  auto text = orvel::read_source_file(path.native());
  if (!text) return std::nullopt;
  return std::move(text).value();
}

bool Server::deps_fresh(const Dependencies& deps) const {
  for (const Dependency& dep : deps) {
    std::optional<uint64_t> now;
    if (auto it = docs.find(dep.uri); it != docs.end()) {
      now = fingerprint(*it->second.text);
    } else if (std::optional<std::string> text = read_text(dep.uri)) {
      now = fingerprint(*text);
    }
    if (now != dep.fingerprint) return false;
  }
  return true;
}

SharedAnalysis Server::analysis(std::string_view uri, bool interruptible) const {
  auto doc = docs.find(uri);
  if (doc == docs.end()) return nullptr;
  auto cached = analyses.find(uri);
  if (cached != analyses.end() && cached->second.generation == doc->second.generation &&
      deps_fresh(cached->second.deps))
    return cached->second.analysis;
  // A newer change is already waiting: this text's analysis would be
  // thrown away unfinished.
  if (interruptible && superseded && superseded()) return nullptr;
  Dependencies deps;
  std::vector<types::TypeError> import_errors;
  // The last analysis of the document, whose check this one may resume
  // where the edit begins when the imports read the same files.
  SharedAnalysis before = cached != analyses.end() ? cached->second.analysis : nullptr;
  // The tree of this text when a request has parsed it already, else a new
  // parse, with recovery.
  orvel::detail::TolerantParse parsed;
  auto tree = syntaxes.find(uri);
  if (tree != syntaxes.end() && tree->second.generation == doc->second.generation &&
      tree->second.analysis.use_count() == 1) {
    orvel::Analysis& held = *tree->second.analysis;
    parsed.module = std::move(*held.module);
    parsed.syntax_errors = std::move(held.errors);
    syntaxes.erase(tree);
  } else {
    parsed = orvel::detail::tolerant_parse(*doc->second.text);
  }
  types::Imports imports = resolve_imports_cached(uri, parsed.module, deps, &import_errors);
  const orvel::Analysis* previous =
      before && deps == cached->second.deps ? before.get() : nullptr;
  // A check stopped after its checkpoint read the newest text before this
  // one: its checkpoint is nearer the place being edited.
  if (cached != analyses.end() && cached->second.stopped && deps == cached->second.stopped_deps)
    previous = cached->second.stopped.get();
  // Hover records are printed when hovered, not for every edit.
  const bool stoppable = interruptible && superseded;
  if (stoppable) {
    live.uri = std::string(uri);
    live.generation = doc->second.generation;
  }
  orvel::Analysis made = orvel::detail::finish_analysis(
      std::move(parsed), imports, true, stoppable ? &superseded : nullptr, previous,
      doc->second.text, stoppable ? &live.check : nullptr);
  if (made.interrupted) {
    if (made.checkpoint && cached != analyses.end()) {
      if (cached->second.stopped)
        retired.push_back(CachedAnalysis{{}, std::move(cached->second.stopped), 0});
      cached->second.stopped = std::make_shared<orvel::Analysis>(std::move(made));
      cached->second.stopped_deps = std::move(deps);
    }
    return nullptr;
  }
  // Import errors are reported as `orvel check` reports them, ahead of the
  // type errors, and like those only for a document that parsed cleanly.
  if (made.parsed_cleanly && !import_errors.empty())
    made.errors.insert(made.errors.begin(), std::make_move_iterator(import_errors.begin()),
                       std::make_move_iterator(import_errors.end()));
  auto fresh = std::make_shared<orvel::Analysis>(std::move(made));
  // The analysis holds the same tree.
  if (auto tree = syntaxes.find(uri); tree != syntaxes.end()) syntaxes.erase(tree);
  CachedAnalysis entry{std::move(deps), fresh, doc->second.generation};
  if (cached != analyses.end()) {
    retired.push_back(std::move(cached->second));
    cached->second = std::move(entry);
  } else {
    analyses.emplace(std::string(uri), std::move(entry));
  }
  return fresh;
}

void Server::release_retired() const {
  for (CachedAnalysis& entry : retired) {
    entry.index.reset();  // it views the analysis
    entry.lines.reset();  // it views the analysed text
    // The next parse builds its tree in the item list of one no longer used.
    if (entry.analysis && entry.analysis.use_count() == 1)
      orvel::recycle(std::move(*entry.analysis));
  }
  retired.clear();
}

bool Server::prepare_edits(const std::function<bool()>& idle) const {
  bool any = false;
  // First what a request after the next edit reads of the analysis before
  // it, which costs less than readying the check.
  for (const auto& [uri, cached] : analyses) {
    if (!idle()) return any;
    any = prepare_outline(cached) || any;
  }
  for (const auto& [uri, cached] : analyses) {
    if (!idle()) return any;
    auto doc = docs.find(uri);
    if (doc == docs.end()) continue;
    // The next check starts from the stopped one's checkpoint when there is one.
    const orvel::Analysis* from = cached.stopped.get();
    if (!from && doc->second.generation == cached.generation) from = cached.analysis.get();
    if (from && from->checkpoint) any = types::prepare_resume(*from->checkpoint) || any;
  }
  return any;
}

bool Server::prepare_outline(const CachedAnalysis& entry) const {
  const orvel::Analysis* base = entry.analysis.get();
  if (!base || !base->module || !base->source) return false;
  bool made = false;
  if (!entry.outline) {
    entry.outline = std::make_shared<const TreeOutline>(outline_of(*base->module, *base->source));
    made = true;
  }
  if (!entry.lines) {
    entry.lines = std::make_shared<const LineIndex>(*base->source);
    made = true;
  }
  return made;
}

std::optional<EditedView> Server::edited(std::string_view uri) const {
  auto doc = docs.find(uri);
  auto cached = analyses.find(uri);
  if (doc == docs.end() || cached == analyses.end()) return std::nullopt;
  const CachedAnalysis& entry = cached->second;
  if (entry.generation == doc->second.generation || !entry.analysis) return std::nullopt;
  const orvel::Analysis& base = *entry.analysis;
  // The imports must read what they read then.
  if (!base.module || !base.source || !deps_fresh(entry.deps))
    return std::nullopt;
  prepare_outline(entry);
  auto found = splices.find(uri);
  if (found == splices.end() || found->second.generation != doc->second.generation ||
      found->second.base != &base) {
    std::optional<EditSplice> splice =
        splice_edit(*base.module, *entry.outline, *base.source, *doc->second.text);
    CachedSplice made{doc->second.generation, &base,
                      splice ? std::make_shared<const EditSplice>(std::move(*splice)) : nullptr};
    if (found == splices.end()) {
      found = splices.emplace(std::string(uri), std::move(made)).first;
    } else {
      found->second = std::move(made);
    }
  }
  return EditedView{entry.analysis, entry.outline, entry.lines, found->second.splice};
}

SharedAnalysis Server::syntax(std::string_view uri) const {
  auto doc = docs.find(uri);
  if (doc == docs.end()) return nullptr;
  const uint64_t generation = doc->second.generation;
  if (auto cached = analyses.find(uri);
      cached != analyses.end() && cached->second.generation == generation)
    return cached->second.analysis;
  auto cached = syntaxes.find(uri);
  if (cached != syntaxes.end() && cached->second.generation == generation)
    return cached->second.analysis;
  orvel::detail::TolerantParse parsed = orvel::detail::tolerant_parse(*doc->second.text);
  auto tree = std::make_shared<orvel::Analysis>();
  tree->parsed_cleanly = parsed.syntax_errors.empty();
  tree->errors = std::move(parsed.syntax_errors);
  tree->module = std::move(parsed.module);
  tree->source = doc->second.text;
  CachedSyntax entry{tree, generation, nullptr};
  if (cached != syntaxes.end()) {
    cached->second = std::move(entry);
  } else {
    syntaxes.emplace(std::string(uri), std::move(entry));
  }
  return tree;
}

std::shared_ptr<const AnalysisIndex> Server::index(std::string_view uri,
                                                  const SharedAnalysis& analysis) const {
  if (auto tree = syntaxes.find(uri); tree != syntaxes.end() && tree->second.analysis == analysis) {
    if (!tree->second.index) tree->second.index = std::make_shared<const AnalysisIndex>(*analysis);
    return tree->second.index;
  }
  auto cached = analyses.find(uri);
  if (cached == analyses.end() || cached->second.analysis != analysis)
    return std::make_shared<const AnalysisIndex>(*analysis);
  if (!cached->second.index) cached->second.index = std::make_shared<const AnalysisIndex>(*analysis);
  return cached->second.index;
}

types::Imports Server::resolve_imports_cached(std::string_view uri, const ast::Module& module,
                                              Dependencies& deps,
                                              std::vector<types::TypeError>* problems) const {
  ResolvePass pass;
  std::optional<std::string> self;  // the document's own module name, as a project names it
  if (std::optional<std::string> path = uri_to_path(uri))
    self = project::module_name_from_path(*path);
  if (self) pass.graph.insert_or_assign(*self, import_names(module));
  types::Imports imports;
  for (const ast::Item& item : module.items) {
    const auto* import = std::get_if<ast::Item::Import>(&item);
    if (!import) continue;
    bool cycle = false;
    ModuleLookup lookup = resolve_exports_cached(uri, import->name, pass, deps, cycle);
    // The cycle that this import leads into, told from the document when
    // it goes round through the document.
    std::optional<std::vector<std::string>> met;
    if (cycle)
      met = self ? cycle_through(pass.graph, *self, &import->name)
                 : cycle_through(pass.graph, import->name, nullptr);
    if (problems && met) {
      problems->push_back(cycle_error(std::move(*met), import->span));
    } else if (problems && lookup.status == ModuleLookup::Status::Missing) {
      problems->push_back(missing_module(pass, lookup, import->name, self, import->span));
    }
    if (lookup.exports) imports.insert_or_assign(import->name, std::move(*lookup.exports));
  }
  return imports;
}

ModuleLookup Server::resolve_exports_cached(std::string_view importer, const std::string& name,
                                            ResolvePass& pass, Dependencies& deps,
                                            bool& cycle) const {
  Frames frames;
  ModuleLookup first = start_exports(*this, importer, name, pass, deps, cycle, frames);
  if (frames.empty()) return first;
  while (true) {
    ExportsFrame& top = frames.back();
    if (const ast::Item::Import* import = next_import(top)) {
      size_t depth = frames.size();
      ModuleLookup got =
          start_exports(*this, top.uri, import->name, pass, top.deps, top.cycle, frames);
      ExportsFrame& importer = frames[depth - 1];
      if (frames.size() == depth && got.exports) {
        importer.imports.insert_or_assign(import->name, std::move(*got.exports));
      } else if (got.status == ModuleLookup::Status::Missing) {
        importer.problems.push_back(
            missing_module(pass, got, import->name, importer.name, import->span));
      }
      continue;
    }
    ExportsFrame done = std::move(frames.back());
    frames.pop_back();
    Dependencies& caller_deps = frames.empty() ? deps : frames.back().deps;
    bool& caller_cycle = frames.empty() ? cycle : frames.back().cycle;
    types::ModuleExports exports = finish_exports(*this, done, pass, caller_deps, caller_cycle);
    if (frames.empty()) return found(std::move(exports));
    frames.back().imports.insert_or_assign(done.name, std::move(exports));
  }
}

void Server::publish_module_diagnostics(std::string_view uri, std::vector<Json>& out) const {
  auto cached = analyses.find(uri);
  if (cached == analyses.end()) return;
  std::set<std::string_view> seen;
  for (const Dependency& dep : cached->second.deps) {
    if (!dep.fingerprint || docs.count(dep.uri) || !seen.insert(dep.uri).second) continue;
    auto found = module_diagnostics.find(dep.uri);
    if (found == module_diagnostics.end()) continue;
    std::string text;
    found->second.write(text);
    auto published = published_modules.find(dep.uri);
    if (published != published_modules.end() && published->second == text) continue;
    // Nothing to clear for a file that never had a problem sent for it.
    if (published == published_modules.end() && text == "[]") continue;
    out.push_back(publish_diagnostics(dep.uri, found->second));
    published_modules.insert_or_assign(dep.uri, std::move(text));
  }
}

void Server::clear_unread_modules(std::vector<Json>& out) const {
  if (published_modules.empty()) return;
  // A file deleted since is no longer read: what was shown for it goes.
  std::set<std::string_view> read;
  for (const auto& [uri, cached] : analyses)
    for (const Dependency& dep : cached.deps)
      if (dep.fingerprint) read.insert(dep.uri);
  for (auto it = published_modules.begin(); it != published_modules.end();) {
    if (read.count(it->first) || docs.count(it->first)) {
      ++it;
      continue;
    }
    if (it->second != "[]") out.push_back(publish_diagnostics(it->first, Json(Json::Array{})));
    it = published_modules.erase(it);
  }
}

Json Server::diagnostics_for(std::string_view uri) const {
  auto doc = docs.find(uri);
  SharedAnalysis analysis = doc == docs.end() ? nullptr : this->analysis(uri);
  if (!analysis) return publish_diagnostics(uri, Json(Json::Array{}));
  const LineIndex& lines = doc->second.line_index();
  auto diagnostic = [&](Span span, int severity, std::string message) {
    return json::obj({{"range", lines.range(span.start, span.end)},
                      {"severity", request::number(severity)},
                      {"source", json::str("orvel")},
                      {"message", json::str(message)}});
  };
  Json::Array diagnostics;
  for (const types::TypeError& error : analysis->errors)
    diagnostics.items.push_back(diagnostic(error.span, 1, error.message));
  for (const types::Hole& hole : analysis->holes)
    diagnostics.items.push_back(diagnostic(hole.span, 3, types::Hole::message(hole)));
  return publish_diagnostics(uri, Json(std::move(diagnostics)));
}

}  // namespace lsp
