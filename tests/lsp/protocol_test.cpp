// `orvel lsp` driven through its protocol: frames that are wrong, texts that
// JavaScript clients send, problems in imported modules, a bracket left
// open, lone carriage returns and the order of a session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp_test_util.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

// Named after the file: other files of this test program use the same helper names.
namespace protocol_test {

using lsp::json::Json;
using lsp_test::frame;
using lsp_test::parse_json;
using lsp_test::quoted;
using lsp_test::text_of;

std::string initialize() {
  return frame(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
}

std::string goodbye() {
  return frame(R"({"jsonrpc":"2.0","id":99,"method":"shutdown"})") +
         frame(R"({"jsonrpc":"2.0","method":"exit"})");
}

// `text` is already a JSON string literal, so that it can hold escapes that
// no C++ string can (a lone surrogate).
std::string did_open_raw(const std::string& uri, const std::string& text) {
  return frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
      quoted(uri) + R"(,"languageId":"orvel","version":1,"text":)" + text + "}}}");
}

std::string did_open(const std::string& uri, const std::string& text) {
  return did_open_raw(uri, quoted(text));
}

std::string did_change_raw(const std::string& uri, const std::string& text) {
  return frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)" +
      quoted(uri) + R"(,"version":2},"contentChanges":[{"text":)" + text + "}]}}");
}

// `position` is the JSON text of the position; empty, the request has none.
std::string request_raw(int id, const std::string& method, const std::string& uri,
                        const std::string& position) {
  return frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
               R"(","params":{"textDocument":{"uri":)" + quoted(uri) + "}" +
               (position.empty() ? "" : R"(,"position":)" + position) + R"(,"newName":"z"}})");
}

std::string request(int id, const std::string& method, const std::string& uri, int64_t line,
                    int64_t character) {
  return request_raw(id, method, uri,
                     R"({"line":)" + std::to_string(line) + R"(,"character":)" +
                         std::to_string(character) + "}");
}

std::vector<Json> unframe(const std::string& output) {
  std::vector<Json> out;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t blank = output.find("\r\n\r\n", pos);
    if (blank == std::string::npos) {
      ADD_FAILURE() << "bad frame at " << pos;
      break;
    }
    const size_t length = std::stoul(output.substr(pos + 16, blank - pos - 16));
    out.push_back(parse_json(output.substr(blank + 4, length)));
    pos = blank + 4 + length;
  }
  return out;
}

struct Session {
  int status = -1;
  std::vector<Json> messages;

  // The reply to request `id`, as text.
  std::string reply(int id) const {
    for (const Json& m : messages) {
      const Json* got = m.get("id");
      if (got && got->as_number() && *got->as_number() == id) return text_of(m);
    }
    return "no reply to " + std::to_string(id);
  }
  // The diagnostics notifications for `uri`, in order, each as its list of
  // "line:character message" texts.
  std::vector<std::vector<std::string>> diagnostics(const std::string& uri) const {
    std::vector<std::vector<std::string>> out;
    for (const Json& m : messages) {
      const Json* params = m.get("params");
      if (!params || !params->get("uri") || *params->get("uri")->as_string() != uri) continue;
      std::vector<std::string> list;
      for (const Json& d : *params->get("diagnostics")->as_array()) {
        const Json& start = *d.get("range")->get("start");
        list.push_back(text_of(*start.get("line")) + ":" + text_of(*start.get("character")) +
                       " " + *d.get("message")->as_string());
      }
      out.push_back(std::move(list));
    }
    return out;
  }
};

Session run(const std::string& input) {
  testing_support::ProcessResult result =
      testing_support::run_process({testing_support::orvel_binary(), "lsp"}, input);
  EXPECT_EQ(result.err, "");
  return Session{result.status, unframe(result.out)};
}

const std::string kNullHover = R"({"jsonrpc":"2.0","id":2,"result":null})";

TEST(Protocol, ABadFrameIsSkippedAndTheNextAnswered) {
  const std::string hover = R"({"jsonrpc":"2.0","id":2,"method":"textDocument/hover"})";
  const std::string shutdown = R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})";
  struct Case {
    std::string name;
    std::string bad;
  };
  const std::vector<Case> cases = {
      {"a length too short", "Content-Length: 9\r\n\r\n" + hover},
      {"a length too long", "Content-Length: 70\r\n\r\n" + hover},
      {"blank lines", "\r\n\r\n\n"},
      {"a lower-case header", "content-length: 5\r\n\r\n" + hover},
      {"no length", "Content-Type: x\r\n\r\n" + hover},
      {"a length past 64 bits", "Content-Length: 99999999999999999999\r\n\r\n" + hover},
  };
  for (const Case& c : cases) {
    Session s = run(initialize() + c.bad + frame(hover) + frame(shutdown) +
                    frame(R"({"jsonrpc":"2.0","method":"exit"})"));
    EXPECT_EQ(s.status, 0) << c.name;
    EXPECT_EQ(s.reply(3), R"({"jsonrpc":"2.0","id":3,"result":null})") << c.name;
  }
}

TEST(Protocol, ALoneSurrogateIsReadAsReplacementCharacter) {
  const std::string uri = "file:///nonexistent/lone.orvel";
  // "😀" cut in half, then an error on the next line.
  const std::string opened = R"("let s = \"\ud83d\"\nlet t = 1\n")";
  const std::string changed = R"("let s = \"\ud83d\"\nlet t = 1 + \"a\"\nlet u = t\n")";
  // A request has the diagnostics of its document sent first; one about a
  // text that a later change replaces is out of date and is refused so.
  Session s = run(initialize() + did_open_raw(uri, opened) +
                  request(5, "textDocument/hover", uri, 0, 0) + did_change_raw(uri, changed) +
                  request(2, "textDocument/hover", uri, 2, 8) + goodbye());
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.reply(5),
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32801,"message":"content modified"}})");
  std::vector<std::vector<std::string>> diagnostics = s.diagnostics(uri);
  ASSERT_EQ(diagnostics.size(), 1u);
  ASSERT_EQ(diagnostics[0].size(), 1u);
  EXPECT_EQ(diagnostics[0][0].substr(0, 2), "1:");
  // The hover finds `t` on the third line of the changed text.
  EXPECT_NE(s.reply(2).find("\"range\":{\"start\":{\"line\":2,\"character\":8}"),
            std::string::npos)
      << s.reply(2);
}

TEST(Protocol, ProblemsInImportedModulesAreShown) {
  testing_support::ScratchDir dir("lsp_imported_problems");
  dir.write("util.orvel", "let f x = x + 1\nlet bad = 1 + \"a\"\n");
  dir.write("helper.orvel", "import Gone\nlet h = 2\n");
  const std::string main_uri = lsp_test::uri_in(dir, "main.orvel");
  const std::string util_uri = lsp_test::uri_in(dir, "util.orvel");
  const std::string helper_uri = lsp_test::uri_in(dir, "helper.orvel");
  const std::string main_text = "import Util\nimport Helper\nlet y = Util.f Helper.h\n";
  Session s = run(initialize() + did_open(main_uri, main_text) +
                  // The module's unsaved text, with a syntax error, replaces the file.
                  request(5, "textDocument/hover", main_uri, 0, 0) +
                  did_open(util_uri, "let f x = x + 1\nlet bad = )\n") +
                  request(6, "textDocument/hover", main_uri, 0, 0) +
                  // Mended: the importer's diagnostics follow the module's buffer.
                  did_change_raw(util_uri, quoted("let f x = x + 1\n")) + goodbye());
  EXPECT_EQ(s.status, 0);
  std::vector<std::vector<std::string>> util = s.diagnostics(util_uri);
  ASSERT_EQ(util.size(), 3u);
  ASSERT_EQ(util[0].size(), 1u);  // read from disk, for main
  EXPECT_EQ(util[0][0].substr(0, 4), "1:14");
  ASSERT_EQ(util[1].size(), 1u);  // the open buffer's own
  EXPECT_EQ(util[1][0].substr(0, 4), "1:10");
  EXPECT_TRUE(util[2].empty());
  EXPECT_EQ(s.diagnostics(helper_uri),
            (std::vector<std::vector<std::string>>{
                {"0:0 cannot find module `Gone` (expected `gone.orvel`), imported by `Helper`"}}));
  // main is published at its opening and again after each change to util.
  EXPECT_EQ(s.diagnostics(main_uri).size(), 3u);
}

TEST(Protocol, ABracketLeftOpenKeepsTheRestOfTheFile) {
  testing_support::ScratchDir dir("lsp_open_bracket");
  const std::string text =
      "let oops = (1 +\nlet double x = x * 2\nlet four = double 2\nlet bad = 1 + \"a\"\n";
  const std::string uri = lsp_test::uri_in(dir, "open.orvel");
  Session s = run(initialize() + did_open(uri, text) +
                  request(2, "textDocument/hover", uri, 2, 12) +
                  request(3, "textDocument/definition", uri, 2, 12) +
                  frame(R"({"jsonrpc":"2.0","id":4,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":)" +
                        quoted(uri) + "}}}") +
                  goodbye());
  std::vector<std::vector<std::string>> diagnostics = s.diagnostics(uri);
  ASSERT_EQ(diagnostics.size(), 1u);
  ASSERT_FALSE(diagnostics[0].empty());
  EXPECT_EQ(diagnostics[0][0], "0:11 unclosed `(`");
  EXPECT_NE(s.reply(2).find("int -> int"), std::string::npos) << s.reply(2);
  EXPECT_NE(s.reply(3).find(lsp_test::range_text(1, 4, 1, 10)), std::string::npos) << s.reply(3);
  for (const char* name : {"\"double\"", "\"four\"", "\"bad\""})
    EXPECT_NE(s.reply(4).find(name), std::string::npos) << name << " in " << s.reply(4);

  dir.write("open.orvel", text);
  testing_support::ProcessResult check = testing_support::run_process(
      {testing_support::orvel_binary(), "check", (dir.path() / "open.orvel").string()});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find("unclosed `(`"), std::string::npos) << check.err;
  EXPECT_NE(check.err.find("--> 1:12"), std::string::npos) << check.err;
}

TEST(Protocol, LoneCarriageReturnsEndLines) {
  testing_support::ScratchDir dir("lsp_lone_cr");
  const std::string text = "let a = 1\rlet b = 2\rlet c = a + \"x\"\r";
  const std::string uri = lsp_test::uri_in(dir, "cr.orvel");
  Session s = run(initialize() + did_open(uri, text) +
                  request(2, "textDocument/hover", uri, 2, 8) + goodbye());
  std::vector<std::vector<std::string>> diagnostics = s.diagnostics(uri);
  ASSERT_EQ(diagnostics.size(), 1u);
  ASSERT_EQ(diagnostics[0].size(), 1u);
  EXPECT_EQ(diagnostics[0][0].substr(0, 2), "2:");
  EXPECT_NE(s.reply(2).find(lsp_test::range_text(2, 8, 2, 9)), std::string::npos) << s.reply(2);

  dir.write("cr.orvel", text);
  testing_support::ProcessResult check = testing_support::run_process(
      {testing_support::orvel_binary(), "check", (dir.path() / "cr.orvel").string()});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find("--> 3:"), std::string::npos) << check.err;
}

TEST(Protocol, TheSessionKeepsItsOrder) {
  const std::string uri = "file:///nonexistent/order.orvel";
  const std::string hover = request(2, "textDocument/hover", uri, 0, 0);
  Session s = run(hover + initialize() + hover +
                  frame(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})") +
                  frame(R"({"jsonrpc":"2.0","id":4,"method":"textDocument/hover"})") +
                  frame(R"({"jsonrpc":"2.0","method":"exit"})"));
  EXPECT_EQ(s.status, 0);
  ASSERT_EQ(s.messages.size(), 5u);
  EXPECT_EQ(text_of(s.messages[0]),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32002,"message":"server not initialized"}})");
  EXPECT_EQ(text_of(s.messages[2]), kNullHover);
  EXPECT_EQ(text_of(s.messages[4]),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"server is shut down"}})");

  // Exit without shutdown.
  EXPECT_EQ(run(initialize() + frame(R"({"jsonrpc":"2.0","method":"exit"})")).status, 1);
  EXPECT_EQ(run(frame(R"({"jsonrpc":"2.0","method":"exit"})")).status, 1);
}

// A position is a line and a character, whole numbers from 0 to 2^32 - 1:
// one that is not a number, is negative, has a fraction or is beyond 32 bits
// (which would wrap round to an early line) is no position, and every
// request that reads a position refuses it, as it refuses a request without
// one. Inside a surrogate pair a character is the start of that character.
TEST(Protocol, PositionsOutsideTheirRangeAreRefused) {
  const std::string uri = "file:///nonexistent/far.orvel";
  const std::string text = "let a = 1\nlet b = a\nlet e = \"\xF0\x9F\x98\x80\"\n";
  auto result = [](const std::string& value) {
    return R"({"jsonrpc":"2.0","id":2,"result":)" + value + "}";
  };
  auto refusal = [](const std::string& message) {
    return R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":")" + message + "\"}}";
  };
  const std::string not_numbers = refusal("a position's line and character must be numbers");
  const std::string negative = refusal("a position's line and character cannot be negative");
  const std::string fraction = refusal("a position's line and character must be whole numbers");
  const std::string too_large = refusal("a position's line and character must fit in 32 bits");
  const std::string not_object =
      refusal("a position must be an object with a line and a character");
  struct Row {
    std::string name;
    std::string method;
    std::string position;  // JSON text
    std::string want;      // the reply
  };
  const std::vector<Row> rows = {
      // 2^32 + 1 would wrap to line 1, where `a` is.
      {"a line beyond 32 bits", "textDocument/hover", R"({"line":4294967297,"character":8})",
       too_large},
      {"a character beyond 32 bits", "textDocument/hover", R"({"line":1,"character":4294967304})",
       too_large},
      {"the last line of 32 bits", "textDocument/hover", R"({"line":4294967295,"character":8})",
       result("null")},
      // Truncated, 1.5 would be line 1.
      {"a line with a fraction", "textDocument/hover", R"({"line":1.5,"character":8})",
       fraction},
      {"a character with a fraction", "textDocument/definition",
       R"({"line":1,"character":8.25})", fraction},
      {"a whole number written with a point", "textDocument/hover",
       R"({"line":1.0,"character":8e0})",
       result(R"({"contents":{"kind":"markdown","value":"```orvel\nint\n```"},"range":)" +
              lsp_test::range_text(1, 8, 1, 9) + "}")},
      {"a negative line", "textDocument/hover", R"({"line":-4294967295,"character":8})", negative},
      {"a line that is a string", "textDocument/hover", R"({"line":"1","character":8})",
       not_numbers},
      {"a character that is null", "textDocument/definition", R"({"line":1,"character":null})",
       not_numbers},
      {"a line that is true", "textDocument/references", R"({"line":true,"character":8})",
       not_numbers},
      {"a missing character", "textDocument/prepareRename", R"({"line":1})", not_numbers},
      {"a negative character", "textDocument/rename", R"({"line":1,"character":-8})", negative},
      {"a position that is text", "textDocument/completion", R"("1:8")", not_object},
      {"a position that is null", "textDocument/hover", "null", not_object},
      {"no position at all", "textDocument/hover", "", refusal("the request has no position")},
      {"no position for a completion", "textDocument/completion", "",
       refusal("the request has no position")},
      {"inside a surrogate pair", "textDocument/hover", R"({"line":2,"character":10})",
       result(R"({"contents":{"kind":"markdown","value":"```orvel\nstring\n```"},"range":)" +
              lsp_test::range_text(2, 8, 2, 12) + "}")},
  };
  for (const Row& row : rows) {
    Session s = run(initialize() + did_open(uri, text) +
                    request_raw(2, row.method, uri, row.position) + goodbye());
    EXPECT_EQ(s.reply(2), row.want) << row.name;
  }
}

TEST(Protocol, AMessageNestedTooDeepIsRefusedByItsId) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string name;
    std::string body;
    std::string reply;  // empty: none
  };
  const std::string refusal =
      R"x(,"error":{"code":-32600,"message":"JSON nesting is too deep (more than 512 levels)"}})x";
  const std::vector<Case> cases = {
      {"the id before the deep part",
       R"({"jsonrpc":"2.0","id":7,"method":"textDocument/hover","params":)" + deep + "}",
       R"({"jsonrpc":"2.0","id":7)" + refusal},
      {"the id after it, a string",
       R"({"jsonrpc":"2.0","method":"textDocument/hover","params":{"a":")" + std::string("]}\\\"") +
           R"(","b":)" + deep + R"(},"id":"late"})",
       R"({"jsonrpc":"2.0","id":"late")" + refusal},
      {"a notification", R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":)" + deep + "}",
       ""},
      {"an id that is itself nested", R"({"jsonrpc":"2.0","params":1,"id":)" + deep + "}", ""},
  };
  for (const Case& c : cases) {
    Session s = run(initialize() + frame(c.body) +
                    frame(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})") +
                    frame(R"({"jsonrpc":"2.0","method":"exit"})"));
    EXPECT_EQ(s.status, 0) << c.name;
    // The initialize reply, the refusal if any, then the shutdown reply.
    ASSERT_EQ(s.messages.size(), c.reply.empty() ? 2u : 3u) << c.name;
    if (!c.reply.empty()) {
      EXPECT_EQ(text_of(s.messages[1]), c.reply) << c.name;
    }
    EXPECT_EQ(s.reply(3), R"({"jsonrpc":"2.0","id":3,"result":null})") << c.name;
  }
}

// Completion, definition and document symbols read the tree of the newest
// text and answer before its check is done; a hover needs the check, and
// gets it after the diagnostics of that text.
TEST(Protocol, RequestsThatNeedNoTypesDoNotWaitForTheCheck) {
  const std::string uri = "file:///nonexistent/flow.orvel";
  const std::string before = "let old = 1\nprint old\n";
  const std::string after =
      "let fresh = \"new\"\nlet bad = 1 + \"a\"\nprint fresh\n";
  Session s = run(initialize() + did_open(uri, before) + did_change_raw(uri, quoted(after)) +
                  request(2, "textDocument/completion", uri, 2, 6) +
                  request(3, "textDocument/definition", uri, 2, 6) +
                  frame(R"({"jsonrpc":"2.0","id":4,"method":"textDocument/documentSymbol",)"
                        R"("params":{"textDocument":{"uri":)" + quoted(uri) + "}}}") +
                  request(5, "textDocument/hover", uri, 2, 6) + goodbye());
  EXPECT_EQ(s.status, 0);
  std::vector<std::string> order;
  for (const Json& m : s.messages) {
    if (const Json* id = m.get("id"); id && id->as_number())
      order.push_back("reply " + text_of(*id));
    else if (m.get("method"))
      order.push_back(*m.get("method")->as_string());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"reply 0", "reply 2", "reply 3", "reply 4",
                                             "textDocument/publishDiagnostics", "reply 5",
                                             "reply 99"}));
  // Only the newest text was checked, and every answer is about it.
  EXPECT_EQ(s.diagnostics(uri).size(), 1u);
  EXPECT_NE(s.reply(2).find(R"("label":"fresh")"), std::string::npos) << s.reply(2);
  EXPECT_EQ(s.reply(2).find(R"("label":"old")"), std::string::npos) << s.reply(2);
  EXPECT_NE(s.reply(3).find(lsp_test::range_text(0, 4, 0, 9)), std::string::npos) << s.reply(3);
  EXPECT_NE(s.reply(4).find(R"("name":"bad")"), std::string::npos) << s.reply(4);
  EXPECT_NE(s.reply(5).find("```orvel\\nstring\\n```"), std::string::npos) << s.reply(5);
}

// The client is asked to report module files changed on disk when it says
// it can be asked.
TEST(Protocol, WatchingModuleFilesIsAskedForWhenOffered) {
  const std::string offered =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{"workspace":)"
      R"({"didChangeWatchedFiles":{"dynamicRegistration":true}}}}})";
  const std::string initialized = R"({"jsonrpc":"2.0","method":"initialized","params":{}})";
  Session s = run(frame(offered) + frame(initialized) + goodbye());
  ASSERT_EQ(s.messages.size(), 3u);
  EXPECT_EQ(text_of(s.messages[1]),
            R"({"jsonrpc":"2.0","id":"orvel-watch-module-files","method":"client/registerCapability",)"
            R"("params":{"registrations":[{"id":"orvel-module-files","method":)"
            R"("workspace/didChangeWatchedFiles","registerOptions":{"watchers":[{"globPattern":)"
            R"("**/*.orvel"}]}}]}})");
  // The client's answer to that request is no message to answer.
  Session answered = run(frame(offered) + frame(initialized) +
                         frame(R"({"jsonrpc":"2.0","id":"orvel-watch-module-files","result":null})") +
                         goodbye());
  EXPECT_EQ(answered.messages.size(), 3u);
  // Without the offer nothing is asked.
  Session plain = run(initialize() + frame(initialized) + goodbye());
  EXPECT_EQ(plain.messages.size(), 2u);
}

}  // namespace protocol_test
