#pragma once
// Helpers for the language-server tests: building request messages, opening
// documents in a server, naming positions by the text they point at, and
// printing JSON values so that expectations read as JSON text.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lsp/json.h"
#include "lsp/server.h"
#include "testlib/scratch_dir.h"

namespace lsp_test {

using lsp::json::Json;

inline std::string text_of(const Json& value) {
  std::string out;
  value.write(out);
  return out;
}

// `text` as a JSON string literal, quotes included.
inline std::string quoted(const std::string& text) {
  std::string out;
  lsp::json::write_string(text, out);
  return out;
}

inline Json parse_json(const std::string& text) {
  auto parsed = lsp::json::parse(text);
  if (!parsed) {
    ADD_FAILURE() << "bad JSON in test: " << parsed.error() << "\n" << text;
    return Json();
  }
  return std::move(parsed).value();
}

inline Json number(double n) { return Json(Json::Number{n}); }

// The protocol position of the `nth` occurrence of `needle`, plus `shift`
// bytes (the text is ASCII wherever the tests use this).
inline std::pair<uint32_t, uint32_t> position_of(const std::string& text, const std::string& needle,
                                                 int nth = 0, int shift = 0) {
  size_t at = text.find(needle);
  for (int i = 0; i < nth && at != std::string::npos; ++i) at = text.find(needle, at + 1);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no occurrence " << nth << " of " << needle;
    return {0, 0};
  }
  at += shift;
  uint32_t line = 0;
  size_t line_start = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, static_cast<uint32_t>(at - line_start)};
}

inline Json position_json(std::pair<uint32_t, uint32_t> pos) {
  return lsp::json::obj({{"line", number(pos.first)}, {"character", number(pos.second)}});
}

// A request message with the given id (none when `id` is negative) and params.
inline Json request(const std::string& method, Json params, int id = 1) {
  std::vector<lsp::json::Member> members;
  members.emplace_back("jsonrpc", lsp::json::str("2.0"));
  if (id >= 0) members.emplace_back("id", number(id));
  members.emplace_back("method", lsp::json::str(method));
  members.emplace_back("params", std::move(params));
  return lsp::json::obj(std::move(members));
}

// params of a request at a position of a document.
inline Json at(const std::string& uri, std::pair<uint32_t, uint32_t> pos) {
  return lsp::json::obj({{"textDocument", lsp::json::obj({{"uri", lsp::json::str(uri)}})},
                         {"position", position_json(pos)}});
}

inline Json did_open(const std::string& uri, const std::string& text) {
  return request(
      "textDocument/didOpen",
      lsp::json::obj({{"textDocument", lsp::json::obj({{"uri", lsp::json::str(uri)},
                                                       {"languageId", lsp::json::str("orvel")},
                                                       {"version", number(1)},
                                                       {"text", lsp::json::str(text)}})}}),
      -1);
}

// Opens a document and returns its diagnostics notification (those of the
// open documents that import it follow).
inline Json open(lsp::Server& server, const std::string& uri, const std::string& text) {
  std::vector<Json> out = server.handle(did_open(uri, text));
  EXPECT_GE(out.size(), 1u);
  return out.empty() ? Json() : std::move(out.front());
}

// The "result" of the single response to a request.
inline Json result_of(lsp::Server& server, const Json& message) {
  std::vector<Json> out = server.handle(message);
  if (out.size() != 1) {
    ADD_FAILURE() << "expected one reply, got " << out.size();
    return Json();
  }
  const Json* result = out.front().get("result");
  if (!result) {
    ADD_FAILURE() << "no result in " << text_of(out.front());
    return Json();
  }
  return *result;
}

// The messages of a diagnostics notification, in order.
inline std::vector<std::string> messages(const Json& notification) {
  std::vector<std::string> out;
  const Json* params = notification.get("params");
  const Json* list = params ? params->get("diagnostics") : nullptr;
  if (!list || !list->as_array()) {
    ADD_FAILURE() << "not a diagnostics notification: " << text_of(notification);
    return out;
  }
  for (const Json& d : *list->as_array()) out.push_back(*d.get("message")->as_string());
  return out;
}

// A range as compact JSON text, for expectations.
inline std::string range_text(uint32_t l1, uint32_t c1, uint32_t l2, uint32_t c2) {
  return "{\"start\":{\"line\":" + std::to_string(l1) + ",\"character\":" + std::to_string(c1) +
         "},\"end\":{\"line\":" + std::to_string(l2) + ",\"character\":" + std::to_string(c2) +
         "}}";
}

// The file URI of `name` inside a scratch directory.
inline std::string uri_in(const testing_support::ScratchDir& dir, const std::string& name) {
  return "file://" + (dir.path() / name).string();
}

// A message body in the protocol's framing.
inline std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace lsp_test
