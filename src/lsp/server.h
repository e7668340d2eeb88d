#pragma once
// The language server's state and request handlers. `Server` keeps the open
// documents, the last analysis of each and the exports of the module files
// they import, both cached until a document's generation or a fingerprint of
// a file that was read changes. `Server::handle` turns one incoming JSON-RPC
// message into the outgoing messages; every handler answers from the shared
// analysis, the scope resolver and the module files beside the document.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/analysis.h"
#include "lsp/analysis_index.h"
#include "lsp/edit_splice.h"
#include "lsp/json.h"
#include "lsp/resolve.h"
#include "types/check/check.h"
#include "types/exports.h"

namespace lsp {

using json::Json;
using lexer::token::Span;

class ModuleFile;    // lsp/module_files.h
struct OwnDocument;  // lsp/module_files.h

// Line starts of one text, for turning many byte offsets into protocol
// positions (lines ended by any line break, characters in UTF-16 code units).
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  // {"start": {...}, "end": {...}} of a byte span, clamped to the text.
  Json range(uint64_t start, uint64_t end) const;
  // The position of a byte offset; one between the bytes of CR LF is the
  // end of that line's text.
  std::pair<uint32_t, uint32_t> position(uint64_t offset) const;
  // The byte offset of a protocol position: past the last line the end of
  // the text, past a line's last character the end of its text (before its
  // line break, a CR LF pair's carriage return included), and between the
  // two halves of a surrogate pair the start of that character.
  uint64_t offset(uint32_t line, uint32_t character) const;

 private:
  std::string_view text_;
  std::vector<uint64_t> line_starts_;
};

// A text edited by a run of changes of ranges, as one didChange sends them:
// the text with a gap where the last change was made, and the line that
// the gap is on. A change costs the distance from the one before it, so a
// run that walks through the text in one direction (as a replace-all sends
// its changes) costs the text's length once, not once a change.
class ChangeBuffer {
 public:
  // `text` with the gap at `at`, a line start or the end of a line's text,
  // after `breaks` line breaks.
  ChangeBuffer(std::string_view text, uint64_t at, uint64_t breaks);
  // The byte offset of a protocol position, as `LineIndex::offset` gives it.
  uint64_t offset(uint32_t line, uint32_t character);
  // Replaces the bytes [start, end) with `text`.
  void replace(uint64_t start, uint64_t end, std::string_view text);
  // The edited text.
  std::string take() &&;

 private:
  // The line breaks before the gap.
  uint64_t breaks() const;
  bool at_line_start() const;
  void forward();
  void backward();
  void move_to(uint64_t at);
  void insert(char byte);
  uint64_t size() const { return buf_.size() - (gap_end_ - gap_start_); }

  std::string buf_;
  uint64_t gap_start_ = 0;
  uint64_t gap_end_ = 0;
  // The line breaks before the gap, a carriage return just before it
  // counted as one whatever follows the gap.
  uint64_t counted_ = 0;
};

// One open document: its full text and the generation that identifies it.
struct Doc {
  // Shared with the analyses of it, which keep the text they read.
  std::shared_ptr<const std::string> text;
  uint64_t generation = 0;
  // The line table of this text, built on the first request that needs it.
  mutable std::shared_ptr<const LineIndex> lines;
  // Set when a change to the text could not be applied: the text is then
  // no longer the editor's, and stays so until the editor sends the whole
  // text or saves the document.
  bool out_of_step = false;
  const LineIndex& line_index() const;
};

// A file that an analysis read (or tried to): its uri and the fingerprint of
// the text read, none when it could not be read.
struct Dependency {
  std::string uri;
  std::optional<uint64_t> fingerprint;

  friend bool operator==(const Dependency&, const Dependency&) = default;
};
using Dependencies = std::vector<Dependency>;

// An analysis is shared between the cache and the requests that use it, so
// replacing a cache entry never frees an analysis in use.
using SharedAnalysis = std::shared_ptr<const orvel::Analysis>;

struct CachedAnalysis {
  Dependencies deps;  // every module file the import resolution read, transitively
  // Shared read-only with requests; held as the analysis's owner, so that
  // the last holder can give its memory back for the next analysis.
  std::shared_ptr<orvel::Analysis> analysis;
  uint64_t generation = 0;  // of the document text that was analysed
  // Built on the first request that needs it, dropped with the analysis.
  mutable std::shared_ptr<const AnalysisIndex> index{};
  // The items of the analysed tree and the lines of its text, built when an
  // edit after it is first asked about.
  mutable std::shared_ptr<const TreeOutline> outline{};
  mutable std::shared_ptr<const LineIndex> lines{};
  // The check of a newer text that a newer change still stopped, once it
  // had taken its checkpoint (its tree, text and checkpoint alone), and
  // what its imports read: the next check may start there.
  std::shared_ptr<orvel::Analysis> stopped{};
  Dependencies stopped_deps{};
};

// The last analysis of a document whose text changed since, and the edit
// from its text to the newest one, for requests that the edit leaves alone.
struct EditedView {
  SharedAnalysis base;
  std::shared_ptr<const TreeOutline> outline;
  std::shared_ptr<const LineIndex> old_lines;  // of the analysed text
  std::shared_ptr<const EditSplice> splice;
};

// The edit of a document's newest text, found once per text.
struct CachedSplice {
  uint64_t generation = 0;
  const orvel::Analysis* base = nullptr;  // the analysis it was found against
  std::shared_ptr<const EditSplice> splice;  // none when the edit is not whole items
};

// The tree of a document's newest text alone, for the requests that need no
// types while its analysis is not done yet.
struct CachedSyntax {
  // The tree and syntax errors, nothing checked; the analysis of the text
  // takes the tree over when no request holds it.
  std::shared_ptr<orvel::Analysis> analysis;
  uint64_t generation = 0;
  mutable std::shared_ptr<const AnalysisIndex> index;
};

struct CachedExports {
  Dependencies deps;  // the module file itself first, then what its imports read
  types::ModuleExports exports;
  Json diagnostics;  // the module file's problems, which stand as long as the exports
};

// One module resolved in a pass: its exports, whether an import cycle was met
// below it, and every file its resolution read (itself first), so that each
// later importer in the pass depends on those files too.
struct ResolvedModule {
  types::ModuleExports exports;
  bool cycle = false;
  Dependencies deps;
};

// What looking up one imported module came to: its exports; or no module
// file to read (under `file`, none when no file can have the module's name),
// which `orvel check` reports as a missing module; or a file that was read
// but gives no exports (it does not parse, or the import closes a cycle),
// whose problems are reported elsewhere.
struct ModuleLookup {
  enum class Status { Found, Missing, Unusable } status = Status::Unusable;
  std::optional<types::ModuleExports> exports;  // when found
  std::optional<std::string> file;              // the uri looked for, when missing
};

// The state of the import resolution of one analysis.
struct ResolvePass {
  std::unordered_map<std::string, ResolvedModule> done;
  std::unordered_set<std::string> in_progress;
  // What each module read in this pass imports, in item order (the
  // document's own module too, under its name): the cycle that an import
  // closes is looked for here, so it comes out the same whichever module
  // the pass happened to meet first.
  std::unordered_map<std::string, std::vector<std::string>> graph;
  // Why module files that are there could not be read, by uri.
  std::unordered_map<std::string, std::string> unreadable;
};

// The document, byte offset and analysis of a request at a position. The text
// stays valid while the handler runs: no request changes the documents.
struct Located {
  std::string_view text;
  uint64_t offset = 0;
  SharedAnalysis analysis;
  std::shared_ptr<const LineIndex> lines;  // of `text`
};

// One occurrence of a name in a module file of the document's directory.
struct Occurrence {
  std::string uri;
  Json range;
};

// Maps keyed by text that can be searched with a string_view.
template <class V>
using TextMap = std::map<std::string, V, std::less<>>;

class Server {
 public:
  TextMap<Doc> docs;  // by uri exactly as the client sent it
  // Caches, filled on demand while the handlers hold the server read-only.
  mutable TextMap<CachedAnalysis> analyses;
  mutable TextMap<CachedExports> exports;  // by module file uri
  // Trees of texts whose analysis has not been made, by document uri.
  mutable TextMap<CachedSyntax> syntaxes;
  mutable TextMap<CachedSplice> splices;
  uint64_t next_generation = 0;
  bool exit_requested = false;
  // Whether the client offered to report changes to files on disk; the
  // server asks for them once the session has begun.
  bool watch_files = false;
  int exit_status = 0;  // 1 when "exit" came without "shutdown" before it

  // The protocol's order of a session: the server loop enforces it, so that
  // a request before "initialize" or after "shutdown" is refused; handling
  // single messages (embedding, tests) leaves it off.
  struct Lifecycle {
    bool enforced = false;
    bool initialized = false;
    bool shut_down = false;
  } lifecycle;

  // What was last published for module files that no editor has open, by
  // uri, so that their diagnostics are sent again only when they change.
  mutable TextMap<std::string> published_modules;
  // The diagnostics of the module files read by import resolution (parse or
  // type errors, imports of missing modules), by uri.
  mutable TextMap<Json> module_diagnostics;
  // Analyses replaced by newer ones, freed once the replies are out: taking
  // a large tree apart is work that no reply needs to wait for.
  mutable std::vector<CachedAnalysis> retired;
  void release_retired() const;
  // Readies, while no message waits (`idle` answers that), the outline of
  // each analysis that requests after the next edit read, and the next
  // resumed check of each open document's analysis, one document at a time;
  // false once there is nothing left to ready.
  bool prepare_edits(const std::function<bool()>& idle) const;
  // Whether a newer change of a document has arrived meanwhile; the server
  // loop sets it. While it answers no, the analyses for the diagnostics at
  // the end of a batch run on; at a yes they stop, and the next batch, which
  // holds that change, publishes them.
  std::function<bool()> superseded;
  // Whether a change of the document `uri` has arrived and waits behind the
  // batch; the server loop sets it.
  std::function<bool(std::string_view uri)> change_waiting_for;
  // Set when a request's analysis was stopped by a newer change.
  mutable bool stopped_request = false;
  // The documents whose diagnostics are due, in the order of their last
  // change, and the uris whose text changed for their importers (a closed
  // buffer falls back to the file on disk); kept across batches while an
  // analysis stops for a newer change.
  std::vector<std::string> pending_diagnostics;
  std::vector<std::string> changed_texts;
  // The open documents whose diagnostics wait for a module they import to
  // be in step with the editor again: computed from the server's stale copy
  // of it they would be wrong, so the ones last published stand meanwhile.
  std::set<std::string, std::less<>> held_diagnostics;

  // The outgoing messages for one incoming message, in order.
  std::vector<Json> handle(const Json& message);
  // The outgoing messages for messages that arrived together. A document's
  // diagnostics are computed once, for its last text, before the next
  // request is answered (or at the end), and then those of every open
  // document that imports it, and of the module files their imports read.
  // The texts of changed documents are moved out of `messages`.
  // Without `publish`, the diagnostics due at the end are left for
  // `publish_due`, so that the replies can be sent before they are worked out.
  // With `held_back`, a hover about a document whose diagnostics are due,
  // with no change after it in the batch, ends the batch: it and the
  // messages after it are moved there, for the caller to hand in again once
  // the diagnostics are under way (`answer_early` may answer it meanwhile).
  std::vector<Json> handle_batch(std::vector<Json> messages, bool publish = true,
                                 std::vector<Json>* held_back = nullptr);
  // The diagnostics due: of the changed documents, then of the open
  // documents that import them and of the module files their imports read.
  // With `interruptible`, a newer change waiting stops the work and leaves
  // them due.
  // Before a request about `asked`, nothing is worked out when a later
  // message of the batch changes that document.
  void publish_due(bool interruptible, std::vector<Json>& out, const std::string* asked = nullptr);
  // The response to a hover, definition or completion request that the
  // analysis before the newest edits answers, without waiting for the
  // newest one; none for any other message.
  std::optional<Json> answer_early(const Json& message) const;
  // Answers one message that changes no document.
  void dispatch(const Json& message, std::string_view method, const Json* id,
                std::vector<Json>& out);

  // Documents and analyses.
  void set_document(std::string_view uri, std::string text);
  // Whether the document open under `uri` lost a change (`Doc::out_of_step`).
  bool out_of_step(std::string_view uri) const;
  // Whether a module that the document imports, directly or through other
  // modules, is an open document that lost a change: what the document's
  // types and cross-file answers read of it is then not the editor's.
  bool imports_out_of_step(std::string_view uri) const;
  // With `interruptible`, none when `superseded` stopped the analysis.
  SharedAnalysis analysis(std::string_view uri, bool interruptible = false) const;
  // Whether a message later in the batch being handled changes the text of
  // `uri`: a request about it is then already out of date.
  bool changed_later(std::string_view uri) const;
  // Whether a message later in the batch changes any document's text.
  bool changes_follow() const;
  // The last message of the batch being handled that changes each uri's
  // text, and the message being handled.
  std::unordered_map<std::string, size_t> batch_changes;
  size_t batch_at = 0;
  // The tree of the document's newest text, from its analysis when that is
  // done, else parsed alone: none when no document is open under `uri`.
  SharedAnalysis syntax(std::string_view uri) const;
  // The lookup index of the analysis of `uri` (which the caller holds).
  std::shared_ptr<const AnalysisIndex> index(std::string_view uri,
                                             const SharedAnalysis& analysis) const;
  bool deps_fresh(const Dependencies& deps) const;
  // With `problems`, an import of a module without a file, or one that closes
  // an import cycle, adds the error that `orvel check` reports, at the import.
  types::Imports resolve_imports_cached(std::string_view uri, const parser::ast::Module& module,
                                        Dependencies& deps,
                                        std::vector<types::TypeError>* problems = nullptr) const;
  ModuleLookup resolve_exports_cached(std::string_view importer, const std::string& name,
                                      ResolvePass& pass, Dependencies& deps, bool& cycle) const;
  Json diagnostics_for(std::string_view uri) const;
  // The diagnostics of the module files that the analysis of `uri` read and
  // no editor has open, for those whose diagnostics changed since they were
  // last sent.
  void publish_module_diagnostics(std::string_view uri, std::vector<Json>& out) const;
  // Clears the diagnostics sent for module files that no open document
  // reads any more: no check of the open documents would report them.
  void clear_unread_modules(std::vector<Json>& out) const;

  // The view of `uri`'s last analysis through the edits since: none when
  // the analysis is of the newest text, or the edit is not whole items.
  std::optional<EditedView> edited(std::string_view uri) const;
  // Builds what `edited` reads of an analysis; whether there was work to do.
  bool prepare_outline(const CachedAnalysis& entry) const;
  // Hover answered from the analysis before an edit, when the edit cannot
  // have changed the answer; none when the newest text's analysis is needed.
  std::optional<Json> hover_after_edit(const Json& message) const;
  // Hover answered between two items of the check of the newest text, once
  // that check has passed the items around the position and no later item
  // can change their types; none otherwise.
  std::optional<Json> hover_live(const Json& message) const;
  // Hover inside items an edit changed, when the analysis before the edit
  // kept the state of its check where they begin: they are checked alone
  // from there, without the rest of the new text. None when that cannot
  // give what the check of the whole text gives.
  std::optional<Json> hover_in_edit(const Json& message) const;
  // The check of a document's newest text while it runs.
  struct Live {
    types::LiveCheck check;
    std::string uri;
    uint64_t generation = 0;
  };
  mutable Live live;
  std::optional<Json> definition_after_edit(const Json& message) const;

  // Request results (before `response` wraps them).
  Json hover(const Json& message) const;
  Json definition(const Json& message) const;
  // None when the answer would read a module file beside the document whose
  // open text lost a change.
  std::optional<Json> references(const Json& message) const;
  Json document_symbols(const Json& message) const;
  // An error says why the position cannot be renamed safely.
  support::Result<Json, std::string> prepare_rename(const Json& message) const;
  // A refusal that the client should show (a rename that would change what
  // a name refers to) is the error; an impossible rename is a null result.
  support::Result<Json, std::string> rename(const Json& message) const;
  Json completion(const Json& message) const;
  // None when a module file it lists is an open document that lost a change.
  std::optional<Json> workspace_symbols(const Json& message) const;

  // Shared services of the handlers.
  // What a request needs of its document: the full analysis (which a newer
  // change stops, leaving none), or the tree alone.
  enum class Need { Types, Syntax };
  std::optional<Located> locate(const Json& message, Need need = Need::Types) const;
  // The location of the top-level definition `name` in module `module`'s file
  // beside the document.
  std::optional<Json> locate_cross_file(std::string_view uri, std::string_view module,
                                        std::string_view name) const;
  // Every occurrence of the top-level value or constructor `module.name` in
  // the module files of the document's directory, files in name order; none
  // when the definition is not found there (or, with `strict`, when a module
  // file does not parse).
  std::optional<std::vector<Occurrence>> symbol_occurrences(std::string_view uri,
                                                            std::string_view module,
                                                            std::string_view name,
                                                            bool include_declaration,
                                                            bool strict) const;
  // The same, with the request's document taken as `own` when given.
  std::optional<std::vector<Occurrence>> symbol_occurrences(std::string_view uri,
                                                            const OwnDocument* own,
                                                            std::string_view module,
                                                            std::string_view name,
                                                            bool include_declaration,
                                                            bool strict) const;
  // The text of the open document under `uri`, else the file at its path
  // read as UTF-8; none when neither is there.
  std::optional<std::string> read_text(std::string_view uri) const;
  // The text of the open document under `uri`, else the file at `path`.
  std::optional<std::string> read_text_at(std::string_view uri,
                                          const std::filesystem::path& path) const;
};

// {"jsonrpc": "2.0", "id": id or null, "result": result}.
Json response(const Json* id, Json result);
// The textDocument/publishDiagnostics notification.
Json publish_diagnostics(std::string_view uri, Json diagnostics);

// SipHash-1-3 with zero keys over the text's bytes followed by 0xFF.
uint64_t fingerprint(std::string_view text);

// The uri of `file_name` in the directory of `uri`.
std::string sibling_uri(std::string_view uri, std::string_view file_name);
// A file name as a uri path segment, percent-encoded as editors send it:
// every byte but ASCII letters, digits and "-._~" becomes "%XX".
std::string uri_segment(std::string_view file_name);
// The path of a file uri, percent-decoded; none for any other uri and for a
// file uri that names a host other than this machine.
std::optional<std::string> uri_to_path(std::string_view uri);

Json span_range(std::string_view text, uint64_t start, uint64_t end);

// Symbol services. The forms taking a walk or definitions answer as the
// module forms do, for a caller that has them already.
// A top-level value or constructor of a module: `name` of module `module`;
// for a value, the binder of the binding meant, when the position is in its
// own module's file (else, as `M.x` means, the module's last binding).
struct ValueTarget {
  std::string module;
  std::string name;
  std::optional<Span> binding;
  // Set by `settle_binding`: the binding meant is not the module's last of
  // its name, so no `M.x` of another module means it.
  bool earlier = false;
};
struct Directory;
// Sets `earlier` from the defining module's file among the files of `dir`.
void settle_binding(const Directory& dir, ValueTarget& target);
std::optional<ValueTarget> value_target(const resolve::Walked& names, std::string_view uri,
                                        uint64_t offset);
std::optional<Span> user_type_decl_span(const parser::ast::Module& module, std::string_view name);
std::optional<Span> user_type_decl_span(const std::vector<resolve::Symbol>& symbols,
                                        std::string_view name);
// The occurrences of the top-level value or constructor `module.name` in one
// module file, declaration first when included; sets `defined` when this
// file defines it. The file's names are walked only when it can hold some.
std::vector<Span> occurrence_spans(const ModuleFile& file, const ValueTarget& target,
                                   bool include_declaration, bool& defined);
// Whether the module has an `import` of `name`, or a nested module `name`.
bool imports_module(const parser::ast::Module& module, std::string_view name);
bool defines_nested_module(const parser::ast::Module& module, std::string_view name);
bool is_renameable(const parser::ast::Module& module, const resolve::Target& target);
bool is_renameable(const std::vector<resolve::Symbol>& symbols, const resolve::Target& target);
Span member_subspan(std::string_view text, uint64_t start, uint64_t end, uint64_t length);
std::string doc_to_markdown(std::string_view doc);
bool is_value_identifier(std::string_view text);
bool is_ctor_identifier(std::string_view text);

// Protocol numbers of a definition kind.
int symbol_kind(resolve::DefKind kind);
int completion_kind(resolve::DefKind kind);

// Completion items; the first item pushed with a label wins.
namespace completion {
void push(std::vector<Json>& items, std::unordered_set<std::string>& offered,
          std::string_view label, int kind);
void push_builtin(std::vector<Json>& items, std::unordered_set<std::string>& offered,
                  std::string_view name);
}  // namespace completion

}  // namespace lsp
