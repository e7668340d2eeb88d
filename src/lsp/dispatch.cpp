// The dispatcher: one incoming JSON-RPC message in, the outgoing messages
// out. Requests with a known method always get one response (with a null id
// when they carried none); an unknown method gets "method not found" only
// when it carries an id; a notification sent with an id is carried out and
// answered with a null result, since a client that gave an id waits for one. Notifications with unusable parameters do nothing,
// except a change that cannot be applied to an open document: the editor
// has applied it, so the server's text is no longer the editor's. That is
// logged, and the document is refused to requests until the editor sends
// its whole text or saves it; so are the requests whose answers read it
// through the imports of their own document.

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/source_file.h"
#include "lsp/request.h"
#include "lsp/server.h"

namespace lsp {

namespace {

Json capabilities() {
  using request::boolean;
  return json::obj({
      // Changes come as edits of ranges, several to a notification.
      {"textDocumentSync", request::number(2)},
      {"hoverProvider", boolean(true)},
      {"definitionProvider", boolean(true)},
      {"referencesProvider", boolean(true)},
      {"renameProvider", json::obj({{"prepareProvider", boolean(true)}})},
      {"completionProvider", json::obj({})},
      {"documentSymbolProvider", boolean(true)},
      {"workspaceSymbolProvider", boolean(true)},
  });
}

Json initialize_result() {
  return json::obj({{"capabilities", capabilities()},
                    {"serverInfo", json::obj({{"name", json::str("orvel-lsp")},
                                              {"version", json::str("0.8.1")}})}});
}

Json method_not_found(const Json& id) {
  return json::obj({{"jsonrpc", json::str("2.0")},
                    {"id", id},
                    {"error", json::obj({{"code", request::number(-32601)},
                                         {"message", json::str("method not found")}})}});
}

// The error response of a request that the server refuses to carry out.
Json request_failed(const Json* id, std::string_view message) {
  return json::obj({{"jsonrpc", json::str("2.0")},
                    {"id", id ? *id : Json(Json::Null{})},
                    {"error", json::obj({{"code", request::number(-32803)},
                                         {"message", json::str(message)}})}});
}

// A notification that came with an id gets a null result after its own
// messages: a client that gave it an id waits for a reply.
void answer_notification(const Json* id, std::vector<Json>& out) {
  if (id) out.push_back(response(id, Json(Json::Null{})));
}

// params.textDocument.text when it is a string.
const std::string* opened_text(const Json& message) {
  const Json* params = request::params(message);
  const Json* document = params ? params->get("textDocument") : nullptr;
  const Json* text = document ? document->get("text") : nullptr;
  return text ? text->as_string() : nullptr;
}

// A change's range as protocol positions, start and end as given; the
// error says why the member is no range.
support::Result<std::pair<request::Position, request::Position>, std::string> change_range(
    const Json& range) {
  const Json* start = range.get("start");
  const Json* end = range.get("end");
  if (!range.as_object() || !start || !end)
    return support::err(std::string("its range is not an object with a start and an end"));
  auto from = request::read_position(*start);
  if (!from) return support::err("the start of its range: " + from.error());
  auto to = request::read_position(*end);
  if (!to) return support::err("the end of its range: " + to.error());
  return std::pair{*from, *to};
}

// What params.contentChanges make of a document's text.
struct Changed {
  // The text to store; none when there is nothing to store.
  std::optional<std::string> text;
  // Why a change could not be applied, when one could not. The ones after
  // it edit a text that the server does not have, so none of them is
  // applied either, and the editor's text is then unknown.
  std::optional<std::string> dropped;
};

// "change 2 of 3" and what became of the changes after it, for the log.
std::string dropped_change(size_t at, size_t count, const std::string& why) {
  std::string out = "change " + std::to_string(at + 1) + " of " + std::to_string(count) +
                    " could not be applied (" + why + ")";
  const size_t after = count - at - 1;
  if (after == 1) out += ", nor the change after it";
  if (after > 1) out += ", nor the " + std::to_string(after) + " changes after it";
  return out;
}

// The text that params.contentChanges make of `current` (the open text,
// null when none), applied in order: a change with a range replaces that
// range, positions counted in UTF-16 code units; one without replaces the
// whole text. Nothing when the array is missing or empty, or when ranges
// edit a document that is not open or whose text is already out of step.
// The texts are moved out of the message, which the caller owns.
Changed changed_text(Json& message, const Doc* current) {
  const Json* params = request::params(message);
  const Json* changes = params ? params->get("contentChanges") : nullptr;
  const std::vector<Json>* list = changes ? changes->as_array() : nullptr;
  if (!list || list->empty()) return {};
  auto whole_text = [](const Json& change) -> const std::string* {
    const Json* text = change.get("range") ? nullptr : change.get("text");
    return text ? text->as_string() : nullptr;
  };
  // Only the changes after the last whole text matter: that one replaces
  // whatever the ones before it made, usable or not.
  size_t first = list->size();
  for (size_t i = list->size(); i-- > 0;) {
    if (whole_text((*list)[i])) {
      first = i;
      break;
    }
  }
  const bool whole = first < list->size();
  if (!whole && (!current || current->out_of_step)) return {};
  std::string text;
  if (whole) text = std::move(const_cast<std::string&>(*whole_text((*list)[first])));
  // The changes go into one buffer, each where the one before it left
  // the gap; the first is found by the open text's line table.
  std::optional<ChangeBuffer> buffer;
  for (size_t i = whole ? first + 1 : 0; i < list->size(); ++i) {
    const Json& change = (*list)[i];
    const Json* inserted_value = change.get("text");
    const std::string* inserted = inserted_value ? inserted_value->as_string() : nullptr;
    // After the last whole text every change has a range, or no string text.
    const Json* range_value = change.get("range");
    if (!inserted || !range_value)
      return {std::nullopt, dropped_change(i, list->size(), "its text is not a string")};
    auto range = change_range(*range_value);
    if (!range) return {std::nullopt, dropped_change(i, list->size(), range.error())};
    const auto [from, to] = *range;
    uint64_t a = 0;
    uint64_t b = 0;
    if (buffer) {
      a = buffer->offset(from.first, from.second);
      b = buffer->offset(to.first, to.second);
    } else if (whole) {
      buffer.emplace(text, 0, 0);
      a = buffer->offset(from.first, from.second);
      b = buffer->offset(to.first, to.second);
    } else {
      const LineIndex& lines = current->line_index();
      a = lines.offset(from.first, from.second);
      b = lines.offset(to.first, to.second);
      const uint64_t at = std::min(a, b);
      buffer.emplace(*current->text, at, lines.position(at).first);
    }
    buffer->replace(std::min(a, b), std::max(a, b), *inserted);
  }
  if (buffer) text = std::move(*buffer).take();
  return {std::move(text), std::nullopt};
}

// The text of a saved document that lost a change: the text the save sent,
// else the file read again. The editor keeps a file's byte order mark out
// of its text, so it is left out here too. The error says why neither is
// there.
support::Result<std::string, std::string> saved_text(Json& message, std::string_view uri) {
  const Json* params = request::params(message);
  const Json* sent = params ? params->get("text") : nullptr;
  if (sent && sent->as_string()) return std::move(const_cast<std::string&>(*sent->as_string()));
  std::optional<std::string> path = uri_to_path(uri);
  if (!path) return support::err(std::string("it is not a file on this machine"));
  auto read = orvel::read_source_file(*path);
  if (!read) return support::err(std::move(read).error());
  std::string text = std::move(read).value();
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (std::string_view(text).substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.erase(0, kByteOrderMark.size());
  return text;
}

// A window/logMessage notification; type 2 is a warning.
Json log_message(int type, std::string message) {
  return json::obj(
      {{"jsonrpc", json::str("2.0")},
       {"method", json::str("window/logMessage")},
       {"params", json::obj({{"type", request::number(type)}, {"message", json::str(message)}})}});
}

// What the log says of a document whose text has fallen out of step.
constexpr std::string_view kOutOfStep =
    ": the server's copy of the document is out of date, and requests about it are refused, "
    "until the editor sends its whole text or saves it";

// Whether the client can be asked to report changes to files on disk.
bool client_watches_files(const Json& message) {
  const Json* params = request::params(message);
  const Json* at = params ? params->get("capabilities") : nullptr;
  for (const char* member : {"workspace", "didChangeWatchedFiles", "dynamicRegistration"})
    at = at ? at->get(member) : nullptr;
  return at && *at == Json(Json::Bool{true});
}

// The request that asks the client to report every module file created,
// changed or deleted on disk.
Json watch_registration() {
  Json watcher = json::obj({{"globPattern", json::str("**/*.orvel")}});
  Json registration = json::obj(
      {{"id", json::str("orvel-module-files")},
       {"method", json::str("workspace/didChangeWatchedFiles")},
       {"registerOptions", json::obj({{"watchers", Json(Json::Array{{std::move(watcher)}})}})}});
  return json::obj(
      {{"jsonrpc", json::str("2.0")},
       {"id", json::str("orvel-watch-module-files")},
       {"method", json::str("client/registerCapability")},
       {"params", json::obj({{"registrations", Json(Json::Array{{std::move(registration)}})}})}});
}

// The error response to a request that the session's state refuses.
Json refused(const Json& id, int code, std::string_view message) {
  return json::obj({{"jsonrpc", json::str("2.0")},
                    {"id", id},
                    {"error", json::obj({{"code", request::number(code)},
                                         {"message", json::str(message)}})}});
}

// The documents whose diagnostics are due, in the order of their last change.
struct Pending {
  std::vector<std::string>& uris;

  void add(const std::string& uri) {
    drop(uri);
    uris.push_back(uri);
  }
  void drop(std::string_view uri) {
    uris.erase(std::remove(uris.begin(), uris.end(), uri), uris.end());
  }
};

// The reply to a request whose document changed before it was answered.
Json content_modified(const Json& id) {
  return refused(id, -32801, "content modified");
}

// Whether a request is about the text of the document it names.
bool about_document(std::string_view method) {
  return method == "textDocument/hover" || method == "textDocument/definition" ||
         method == "textDocument/references" || method == "textDocument/documentSymbol" ||
         method == "textDocument/prepareRename" || method == "textDocument/rename" ||
         method == "textDocument/completion";
}

// Whether a request reads params.position.
bool reads_position(std::string_view method) {
  return method == "textDocument/hover" || method == "textDocument/definition" ||
         method == "textDocument/references" || method == "textDocument/prepareRename" ||
         method == "textDocument/rename" || method == "textDocument/completion";
}

// Whether a request's answer reads the modules that its document imports:
// their exports give the document's types, and definition and references
// follow names into their files.
bool reads_imports(std::string_view method) {
  return method == "textDocument/hover" || method == "textDocument/definition" ||
         method == "textDocument/references";
}

// Whether a request's answer depends on the checked program (types, or the
// problems that decide whether a rename is safe); completion, definition and
// document symbols are read off the tree.
bool needs_types(std::string_view method) {
  return method != "textDocument/completion" && method != "textDocument/definition" &&
         method != "textDocument/documentSymbol";
}

}  // namespace

std::vector<Json> Server::handle(const Json& message) { return handle_batch({message}); }

bool Server::changes_follow() const {
  return std::any_of(batch_changes.begin(), batch_changes.end(),
                     [&](const auto& change) { return change.second >= batch_at; });
}

bool Server::changed_later(std::string_view uri) const {
  if (batch_changes.empty()) return false;
  auto found = batch_changes.find(std::string(uri));
  return found != batch_changes.end() && found->second >= batch_at;
}

void Server::publish_due(bool interruptible, std::vector<Json>& out, const std::string* asked) {
  Pending pending{pending_diagnostics};
  std::vector<std::string>& changed = changed_texts;
  if (changed.empty()) return;
  // The document of a request that a later message of the batch changes:
  // the request is out of date, and its diagnostics come with that change.
  if (interruptible && asked && changed_later(*asked)) return;
  // A document that imports a module out of step keeps the diagnostics last
  // published for it until the module is in step again.
  auto held = [&](const std::string& uri) {
    if (!docs.count(uri) || !imports_out_of_step(uri)) return false;
    held_diagnostics.insert(uri);
    return true;
  };
  if (interruptible && superseded) {
    for (const std::string& uri : pending.uris)
      if (docs.count(uri) && !held(uri) && !analysis(uri, true)) return;
  }
  auto publish = [&](const std::string& uri) {
    if (held(uri)) return;
    held_diagnostics.erase(uri);
    out.push_back(diagnostics_for(uri));
  };
  for (const std::string& uri : pending.uris) publish(uri);
  std::vector<std::string> importers;
  for (const auto& [uri, cached] : analyses) {
    if (std::find(pending.uris.begin(), pending.uris.end(), uri) != pending.uris.end()) continue;
    const bool reads_changed =
        std::any_of(cached.deps.begin(), cached.deps.end(), [&](const Dependency& dep) {
          return std::find(changed.begin(), changed.end(), dep.uri) != changed.end();
        });
    if (reads_changed) importers.push_back(uri);
  }
  // Those held may have no analysis that names the module: each is looked
  // at again whenever a text changes.
  for (auto it = held_diagnostics.begin(); it != held_diagnostics.end();) {
    if (!docs.count(*it)) {
      it = held_diagnostics.erase(it);
      continue;
    }
    if (std::find(pending.uris.begin(), pending.uris.end(), *it) == pending.uris.end() &&
        std::find(importers.begin(), importers.end(), *it) == importers.end())
      importers.push_back(*it);
    ++it;
  }
  std::sort(importers.begin(), importers.end());
  for (const std::string& uri : importers) publish(uri);
  for (const std::string& uri : pending.uris) publish_module_diagnostics(uri, out);
  for (const std::string& uri : importers) publish_module_diagnostics(uri, out);
  clear_unread_modules(out);
  pending.uris.clear();
  changed.clear();
}

std::vector<Json> Server::handle_batch(std::vector<Json> messages, bool publish,
                                       std::vector<Json>* held_back) {
  // The server loop frees them after writing its replies; a caller that
  // does not, frees them here.
  release_retired();
  std::vector<Json> out;
  Pending pending{pending_diagnostics};
  std::vector<std::string>& changed = changed_texts;

  batch_changes.clear();
  for (size_t i = 0; i < messages.size(); ++i) {
    const Json* method_value = messages[i].get("method");
    const std::string* method_text = method_value ? method_value->as_string() : nullptr;
    if (!method_text || (*method_text != "textDocument/didOpen" &&
                         *method_text != "textDocument/didChange" &&
                         *method_text != "textDocument/didClose"))
      continue;
    if (const std::string* uri = request::uri(messages[i])) batch_changes[*uri] = i;
  }
  batch_at = 0;
  for (Json& message : messages) {
    ++batch_at;
    if (exit_requested) break;
    if (!message.as_object()) continue;
    const Json* method_value = message.get("method");
    const std::string* method_text = method_value ? method_value->as_string() : nullptr;
    if (!method_text) continue;
    const std::string_view method = *method_text;
    const Json* id = message.get("id");

    if (method == "exit") {
      exit_requested = true;
      exit_status = lifecycle.shut_down ? 0 : 1;
      answer_notification(id, out);
      break;
    }
    if (lifecycle.enforced) {
      // Notifications out of order are dropped; requests are refused.
      if (!lifecycle.initialized && method != "initialize") {
        if (id) out.push_back(refused(*id, -32002, "server not initialized"));
        continue;
      }
      if (lifecycle.shut_down) {
        if (id) out.push_back(refused(*id, -32600, "server is shut down"));
        continue;
      }
    }
    if (method == "initialize") {
      lifecycle.initialized = true;
      watch_files = client_watches_files(message);
    }
    if (method == "shutdown") lifecycle.shut_down = true;

    if (method == "textDocument/didOpen" || method == "textDocument/didChange") {
      const std::string* uri = request::uri(message);
      std::optional<std::string> text;
      // The batch is this function's own: a text of megabytes is moved, not copied.
      if (uri && method == "textDocument/didOpen") {
        if (const std::string* opened = opened_text(message))
          text = std::move(const_cast<std::string&>(*opened));
      } else if (uri) {
        auto open = docs.find(*uri);
        Changed changed_to = changed_text(message, open == docs.end() ? nullptr : &open->second);
        if (changed_to.dropped) {
          if (open != docs.end()) open->second.out_of_step = true;
          out.push_back(log_message(2, "textDocument/didChange of " + *uri + ": " +
                                           *changed_to.dropped + std::string(kOutOfStep)));
        }
        text = std::move(changed_to.text);
      }
      if (uri && text) {
        set_document(*uri, std::move(*text));
        pending.add(*uri);
        changed.push_back(*uri);
      }
      answer_notification(id, out);
      continue;
    }
    if (method == "textDocument/didSave") {
      // A save puts the editor's text on disk: a document that lost a
      // change takes it from there (or from the save, when it sends it).
      const std::string* uri = request::uri(message);
      if (uri && out_of_step(*uri)) {
        auto saved = saved_text(message, *uri);
        if (saved) {
          set_document(*uri, std::move(saved).value());
          pending.add(*uri);
          changed.push_back(*uri);
        } else {
          out.push_back(log_message(2, "textDocument/didSave of " + *uri +
                                           ": the document could not be read again (" +
                                           saved.error() + ")" + std::string(kOutOfStep)));
        }
      }
      answer_notification(id, out);
      continue;
    }
    if (method == "workspace/didChangeWatchedFiles") {
      // A module file written, created or deleted on disk: the documents
      // whose imports read it are checked again. An open document's text
      // is the editor's, whatever the disk holds.
      const Json* params = request::params(message);
      const Json* changes = params ? params->get("changes") : nullptr;
      const std::vector<Json>* list = changes ? changes->as_array() : nullptr;
      for (const Json& change : list ? *list : std::vector<Json>{}) {
        const Json* uri_value = change.get("uri");
        const std::string* uri = uri_value ? uri_value->as_string() : nullptr;
        if (!uri || docs.count(*uri)) continue;
        if (std::find(changed.begin(), changed.end(), *uri) == changed.end())
          changed.push_back(*uri);
      }
      answer_notification(id, out);
      continue;
    }
    if (method == "textDocument/didClose") {
      if (const std::string* uri = request::uri(message)) {
        // The exports cache keeps its entries: they stand on fingerprints alone.
        docs.erase(*uri);
        analyses.erase(*uri);
        syntaxes.erase(*uri);
        splices.erase(*uri);
        // The client's list for the uri is now empty, whatever was sent before.
        published_modules.erase(*uri);
        pending.drop(*uri);
        changed.push_back(*uri);
        out.push_back(publish_diagnostics(*uri, Json(Json::Array{})));
      }
      answer_notification(id, out);
      continue;
    }
    // A position that is missing or no position is refused: read as any
    // line, it would answer for the wrong place.
    if (reads_position(method)) {
      if (std::optional<std::string> problem = request::position_problem(message)) {
        out.push_back(refused(id ? *id : Json(Json::Null{}), -32602, *problem));
        continue;
      }
    }
    // A request about a text that lost a change is refused until the text
    // is whole again: any answer would be about another text than the
    // editor's. So is one whose answer reads such a text as an imported module.
    if (about_document(method)) {
      const std::string* uri = request::uri(message);
      if (uri && (out_of_step(*uri) || (reads_imports(method) && imports_out_of_step(*uri)))) {
        out.push_back(content_modified(id ? *id : Json(Json::Null{})));
        continue;
      }
    }
    // A request about a text that a later change replaces, in this batch or
    // already waiting, is out of date: the client asks again about the new text.
    const std::string* about = id && about_document(method) ? request::uri(message) : nullptr;
    if (about && (changed_later(*about) || (change_waiting_for && change_waiting_for(*about)))) {
      out.push_back(content_modified(*id));
      continue;
    }
    // A request that needs the documents' checked state is answered from
    // their latest texts, with their diagnostics sent first; that work stops
    // for a newer change, which the request would not see, and the request
    // is then answered without it. A request that reads the tree alone does
    // not wait for the check.
    // A hover that the edits since the last analysis cannot have changed is
    // answered from that analysis, before the newest text is checked.
    if (id && method == "textDocument/hover") {
      const std::string* uri = request::uri(message);
      if (uri && !changed_later(*uri)) {
        std::optional<Json> answered = hover_after_edit(message);
        if (!answered) answered = hover_in_edit(message);
        if (answered) {
          out.push_back(response(id, std::move(*answered)));
          continue;
        }
        if (held_back && !changes_follow() &&
            std::find(pending.uris.begin(), pending.uris.end(), *uri) != pending.uris.end()) {
          held_back->assign(std::make_move_iterator(messages.begin() + (batch_at - 1)),
                            std::make_move_iterator(messages.end()));
          break;
        }
      }
    }
    if (id && needs_types(method)) publish_due(true, out, request::uri(message));
    // A check that a newer change stopped leaves the request unanswered.
    stopped_request = false;
    dispatch(message, method, id, out);
    if (about && stopped_request && !out.empty()) out.back() = content_modified(*id);
  }
  batch_changes.clear();
  // After `exit` nothing more is analysed or sent.
  if (!exit_requested && publish) publish_due(true, out);
  return out;
}

std::optional<Json> Server::answer_early(const Json& message) const {
  if (lifecycle.enforced && (!lifecycle.initialized || lifecycle.shut_down)) return std::nullopt;
  const Json* method_value = message.get("method");
  const std::string* method = method_value ? method_value->as_string() : nullptr;
  const Json* id = message.get("id");
  const std::string* uri = request::uri(message);
  if (!method || !id || !uri || request::position_problem(message) || out_of_step(*uri) ||
      (reads_imports(*method) && imports_out_of_step(*uri)))
    return std::nullopt;
  std::optional<Json> result;
  if (*method == "textDocument/hover") {
    result = hover_after_edit(message);
    if (!result) result = hover_live(message);
  } else if (*method == "textDocument/definition") {
    result = definition_after_edit(message);
  } else if (*method == "textDocument/completion") {
    // Only when the names come from the edit; else the text would be parsed.
    if (std::optional<EditedView> view = edited(*uri); view && view->splice)
      result = completion(message);
  }
  if (!result) return std::nullopt;
  return response(id, std::move(*result));
}

void Server::dispatch(const Json& message, std::string_view method, const Json* id,
                      std::vector<Json>& out) {
  auto reply = [&](Json result) { out.push_back(response(id, std::move(result))); };

  if (method == "initialize") {
    reply(initialize_result());
  } else if (method == "initialized") {
    if (watch_files) out.push_back(watch_registration());
    answer_notification(id, out);
  } else if (method == "shutdown") {
    reply(Json(Json::Null{}));
  } else if (method == "textDocument/hover") {
    reply(hover(message));
  } else if (method == "textDocument/definition") {
    reply(definition(message));
  } else if (method == "textDocument/references") {
    if (std::optional<Json> found = references(message)) {
      reply(std::move(*found));
    } else {
      out.push_back(content_modified(id ? *id : Json(Json::Null{})));
    }
  } else if (method == "textDocument/documentSymbol") {
    reply(document_symbols(message));
  } else if (method == "textDocument/prepareRename") {
    support::Result<Json, std::string> prepared = prepare_rename(message);
    if (prepared) {
      reply(std::move(prepared).value());
    } else {
      out.push_back(request_failed(id, prepared.error()));
    }
  } else if (method == "textDocument/rename") {
    support::Result<Json, std::string> renamed = rename(message);
    if (renamed) {
      reply(std::move(renamed).value());
    } else {
      out.push_back(request_failed(id, renamed.error()));
    }
  } else if (method == "textDocument/completion") {
    reply(completion(message));
  } else if (method == "workspace/symbol") {
    if (std::optional<Json> symbols = workspace_symbols(message)) {
      reply(std::move(*symbols));
    } else {
      out.push_back(content_modified(id ? *id : Json(Json::Null{})));
    }
  } else if (id) {
    out.push_back(method_not_found(*id));
  }
}

}  // namespace lsp
