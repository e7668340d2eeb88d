// `orvel lsp` driven through its protocol with edits of ranges, changes
// that cannot be applied, requests that a later change overtakes and bodies
// that are not JSON.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lsp_process.h"
#include "lsp_test_util.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

// Named after the file: other files of this test program use the same helper names.
namespace sync_test {

using lsp::json::Json;
using lsp_test::frame;
using lsp_test::parse_json;
using lsp_test::quoted;
using lsp_test::text_of;

const std::string kUri = "file:///nonexistent/sync.orvel";

std::string initialize() {
  return frame(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
}

std::string goodbye() {
  return frame(R"({"jsonrpc":"2.0","id":99,"method":"shutdown"})") +
         frame(R"({"jsonrpc":"2.0","method":"exit"})");
}

std::string did_open(const std::string& text, const std::string& uri = kUri) {
  return frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
      quoted(uri) + R"(,"languageId":"orvel","version":1,"text":)" + quoted(text) + "}}}");
}

// `changes` is the JSON text of the contentChanges array.
std::string did_change(const std::string& changes, const std::string& uri = kUri) {
  return frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)" +
      quoted(uri) + R"(,"version":2},"contentChanges":)" + changes + "}}");
}

// `text`, when not empty, is the JSON text of the saved text.
std::string did_save(const std::string& uri, const std::string& text = "") {
  return frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didSave","params":{"textDocument":{"uri":)" +
      quoted(uri) + "}" + (text.empty() ? "" : R"(,"text":)" + text) + "}}");
}

// One change of a range, positions in UTF-16 code units.
std::string edit(int line0, int char0, int line1, int char1, const std::string& text) {
  auto position = [](int line, int character) {
    return R"({"line":)" + std::to_string(line) + R"(,"character":)" + std::to_string(character) +
           "}";
  };
  return R"({"range":{"start":)" + position(line0, char0) + R"(,"end":)" +
         position(line1, char1) + R"(},"text":)" + quoted(text) + "}";
}

std::string whole(const std::string& text) { return R"({"text":)" + quoted(text) + "}"; }

// A change whose range starts at `start`, the JSON text of a position.
std::string edit_from(const std::string& start) {
  return R"({"range":{"start":)" + start + R"(,"end":{"line":0,"character":5}},"text":"y"})";
}

std::string symbols(int id) {
  return frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":)" +
               quoted(kUri) + "}}}");
}

std::string at(int id, const std::string& method, int line, int character,
               const std::string& uri = kUri) {
  return frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
               R"(","params":{"textDocument":{"uri":)" + quoted(uri) +
               R"(},"position":{"line":)" + std::to_string(line) + R"(,"character":)" +
               std::to_string(character) + "}}}");
}

struct Session {
  std::vector<Json> messages;

  // The reply to request `id` (a number, or null), as text.
  const Json* reply(const Json& id) const {
    for (const Json& m : messages) {
      const Json* got = m.get("id");
      if (got && *got == id && !m.get("method")) return &m;
    }
    return nullptr;
  }
  const Json* reply(int id) const { return reply(Json(Json::Number{double(id)})); }
  // The messages of the log notifications, each after its type.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const Json& m : messages) {
      const Json* method = m.get("method");
      if (!method || !method->as_string() || *method->as_string() != "window/logMessage") continue;
      const Json& params = *m.get("params");
      out.push_back(text_of(*params.get("type")) + " " + *params.get("message")->as_string());
    }
    return out;
  }
};

// What the log says after the reason why a change was dropped.
const std::string kOutOfStep =
    ": the server's copy of the document is out of date, and requests about it are refused, "
    "until the editor sends its whole text or saves it";

Session run(const std::string& input) {
  testing_support::ProcessResult result =
      testing_support::run_process({testing_support::orvel_binary(), "lsp"}, input);
  EXPECT_EQ(result.status, 0) << result.err;
  Session s;
  size_t pos = 0;
  while (pos < result.out.size()) {
    const size_t blank = result.out.find("\r\n\r\n", pos);
    if (blank == std::string::npos) break;
    const size_t length = std::stoul(result.out.substr(pos + 16, blank - pos - 16));
    s.messages.push_back(parse_json(result.out.substr(blank + 4, length)));
    pos = blank + 4 + length;
  }
  return s;
}

// "name line:character" of each symbol of a documentSymbol reply.
std::vector<std::string> names(const Json* reply) {
  std::vector<std::string> out;
  const Json* result = reply ? reply->get("result") : nullptr;
  if (!result || !result->as_array()) {
    out.push_back(reply ? text_of(*reply) : "no reply");
    return out;
  }
  for (const Json& symbol : *result->as_array()) {
    const Json& start = *symbol.get("range")->get("start");
    out.push_back(*symbol.get("name")->as_string() + " " + text_of(*start.get("line")) + ":" +
                  text_of(*start.get("character")));
  }
  return out;
}

using Names = std::vector<std::string>;

// A change that cannot be applied as the editor applied it is dropped, with
// the changes after it, and said so in the log: the document is then out of
// step, and requests about it are refused, until a whole text comes.
TEST(Sync, ChangesOfRangesAreAppliedInOrder) {
  const std::string two = "let s = 1\nlet t = 2\n";
  const std::string refused =
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32801,"message":"content modified"}})";
  // What the log says of a change whose range does not start at a number.
  const std::string start_not_numbers =
      "change 1 of 1 could not be applied (the start of its range: a position's line and "
      "character must be numbers)";
  struct Row {
    std::string name;
    std::string opened;
    std::vector<std::string> notifications;  // contentChanges arrays, sent in order
    Names want;
    // What the log says of the first change dropped, before kOutOfStep;
    // empty when nothing is logged.
    std::string dropped = "";
    // A request sent after the changes with id 6, and the result it gets.
    std::string asked = "";
    std::string answer = "";
  };
  const std::string crlf = "let a = 1\r\nlet b = a\r\nprint b\r\n";
  const std::vector<Row> rows = {
      {"an insertion", two, {"[" + edit(0, 5, 0, 5, "um") + "]"}, {"sum 0:4", "t 1:4"}},
      {"a replacement across lines", two, {"[" + edit(0, 4, 1, 5, "u") + "]"}, {"u 0:4"}},
      // Each change reads the text the one before it left.
      {"several changes of one notification, in order",
       two,
       {"[" + edit(0, 4, 0, 4, "ab") + "," + edit(0, 4, 0, 6, "x") + "]"},
       {"xs 0:4", "t 1:4"}},
      {"changes of one notification that go back and forth",
       two,
       {"[" + edit(1, 4, 1, 5, "u") + "," + edit(0, 4, 0, 5, "r") + "," + edit(1, 4, 1, 5, "v") +
        "," + edit(0, 0, 0, 0, "let q = 0\n") + "," + edit(2, 4, 2, 5, "w") + "]"},
       {"q 0:4", "r 1:4", "w 2:4"}},
      // As a replace-all sends them: the last first, so that each leaves
      // the places of the ones after it as they were.
      {"changes of one notification from the last line up",
       "let s = 1\nlet t = s\nlet u = t\n",
       {"[" + edit(2, 4, 2, 5, "uu") + "," + edit(1, 4, 1, 5, "tt") + "," + edit(0, 4, 0, 5, "ss") +
        "]"},
       {"ss 0:4", "tt 1:4", "uu 2:4"}},
      {"changes of one notification in lines ended by lone carriage returns",
       "let s = 1\rlet t = 2\rlet u = 3\r",
       {"[" + edit(2, 4, 2, 5, "c") + "," + edit(1, 4, 1, 5, "b") + "," + edit(0, 4, 0, 5, "a") +
        "," + edit(3, 0, 3, 0, "let d = 4\r") + "]"},
       {"a 0:4", "b 1:4", "c 2:4", "d 3:4"}},
      // A line feed typed after a lone carriage return makes one line
      // break of the two; the change after it reads the text that way.
      {"a line feed typed after a lone carriage return, then a change below", "let s = 1\rlet t = 2\r",
       {"[" + edit(1, 0, 1, 0, "\n") + "," + edit(1, 4, 1, 5, "w") + "]"}, {"s 0:4", "w 1:4"}},
      {"a carriage return typed before a line feed, then a change below", two,
       {"[" + edit(0, 9, 0, 9, "\r") + "," + edit(1, 4, 1, 5, "w") + "]"}, {"s 0:4", "w 1:4"}},
      {"CR LF made a lone carriage return, then a change below", crlf,
       {"[" + edit(0, 9, 1, 0, "\r") + "," + edit(1, 4, 1, 5, "c") + "," +
        edit(0, 4, 0, 5, "z") + "]"},
       {"z 0:4", "c 1:4"}},
      {"changes of several notifications", two,
       {"[" + edit(1, 4, 1, 5, "v") + "]", "[" + edit(0, 0, 0, 0, "let r = 0\n") + "]"},
       {"r 0:4", "s 1:4", "v 2:4"}},
      // The emoji is two UTF-16 code units and four bytes.
      {"characters counted in UTF-16 code units",
       "let e = \"\xF0\x9F\x98\x80\"\nlet ab = 1\n",
       {"[" + edit(0, 11, 1, 5, "\"\nlet z") + "]"},
       {"e 0:4", "zb 1:4"}},
      {"a whole text, then a range in it", two,
       {"[" + edit(0, 4, 0, 5, "no") + "," + whole("let w = 1\n") + "," +
        edit(0, 4, 0, 5, "q") + "]"},
       {"q 0:4"}},
      {"a character past the end of the line ends there", two,
       {"[" + edit(0, 4, 0, 99, "k = 0") + "]"}, {"k 0:4", "t 1:4"}},
      // Not between the carriage return and the line feed, where the text
      // would gain a line that the editor's lacks: a rename would then edit
      // `print b` into `print balpha`.
      {"a character past the end of a CR LF line ends before its carriage return",
       crlf,
       {"[" + edit(0, 99, 0, 99, " + 2") + "]"},
       {"a 0:4", "b 1:4"},
       "",
       frame(R"({"jsonrpc":"2.0","id":6,"method":"textDocument/rename","params":{"textDocument":)"
             R"({"uri":)" + quoted(kUri) + R"(},"position":{"line":0,"character":4},)"
             R"("newName":"alpha"}})"),
       R"({"changes":{)" + quoted(kUri) + R"(:[{"range":)" + lsp_test::range_text(0, 4, 0, 5) +
           R"(,"newText":"alpha"},{"range":)" + lsp_test::range_text(1, 8, 1, 9) +
           R"(,"newText":"alpha"}]}})"},
      {"a line past the end is the end of the text", two,
       {"[" + edit(7, 0, 9, 0, "let z = 3\n") + "]"}, {"s 0:4", "t 1:4", "z 2:4"}},
      {"a change without a usable range is dropped, and so are the later ones", two,
       {R"([{"range":"all","text":"let x = 1\n"}])",
        "[" + edit(0, 4, 0, 5, "y") + R"(,{"range":{}}])"},
       {refused},
       "change 1 of 1 could not be applied (its range is not an object with a start and an "
       "end)"},
      {"a line that is a string", two, {"[" + edit_from(R"({"line":"0","character":4})") + "]"},
       {refused}, start_not_numbers},
      {"a character that is null", two, {"[" + edit_from(R"({"line":0,"character":null})") + "]"},
       {refused}, start_not_numbers},
      {"a line that is true", two, {"[" + edit_from(R"({"line":true,"character":4})") + "]"},
       {refused}, start_not_numbers},
      {"a line that is missing", two, {"[" + edit_from(R"({"character":4})") + "]"}, {refused},
       start_not_numbers},
      {"a position that is no object", two, {"[" + edit_from("[0,4]") + "]"}, {refused},
       "change 1 of 1 could not be applied (the start of its range: a position must be an "
       "object with a line and a character)"},
      {"a negative character at the end",
       two,
       {R"([{"range":{"start":{"line":0,"character":4},"end":{"line":0,"character":-1}},"text":"y"}])"},
       {refused},
       "change 1 of 1 could not be applied (the end of its range: a position's line and "
       "character cannot be negative)"},
      {"a character with a fraction at the end", two,
       {R"([{"range":{"start":{"line":0,"character":4},"end":{"line":0,"character":4.5}},"text":"y"}])"},
       {refused},
       "change 1 of 1 could not be applied (the end of its range: a position's line and "
       "character must be whole numbers)"},
      {"a line beyond 32 bits", two, {"[" + edit_from(R"({"line":4294967297,"character":4})") + "]"},
       {refused},
       "change 1 of 1 could not be applied (the start of its range: a position's line and "
       "character must fit in 32 bits)"},
      {"a text that is not a string", two,
       {R"([{"range":{"start":{"line":0,"character":4},"end":{"line":0,"character":5}},"text":7}])"},
       {refused}, "change 1 of 1 could not be applied (its text is not a string)"},
      {"the changes after a dropped one are dropped with it",
       two,
       {"[" + edit(0, 4, 0, 5, "a") + "," + edit_from(R"({"line":-1,"character":4})") + "," +
        edit(0, 4, 0, 5, "b") + "," + edit(1, 4, 1, 5, "c") + "]"},
       {refused},
       "change 2 of 4 could not be applied (the start of its range: a position's line and "
       "character cannot be negative), nor the 2 changes after it"},
      {"a whole text puts the document in step again",
       two,
       {"[" + edit_from(R"({"line":null,"character":4})") + "]",
        "[" + edit(0, 4, 0, 5, "n") + "]",
        "[" + whole("let w = 1\n") + "," + edit(0, 4, 0, 5, "q") + "]"},
       {"q 0:4"},
       start_not_numbers},
      {"a change that a later whole text replaces is of no account", two,
       {"[" + edit_from(R"({"line":"0","character":4})") + "," + whole("let w = 1\n") + "]"},
       {"w 0:4"}},
      // The emoji takes UTF-16 code units 9 and 10 of the first line.
      {"a character inside a surrogate pair is the start of that character",
       "let e = \"\xF0\x9F\x98\x80\"\nlet ab = 1\n",
       {"[" + edit(0, 10, 1, 5, "\"\nlet z") + "]"},
       {"e 0:4", "zb 1:4"}},
  };
  for (const Row& row : rows) {
    std::string input = initialize() + did_open(row.opened);
    for (const std::string& changes : row.notifications) input += did_change(changes);
    Session s = run(input + symbols(5) + row.asked + goodbye());
    EXPECT_EQ(names(s.reply(5)), row.want) << row.name;
    if (!row.asked.empty()) {
      const Json* reply = s.reply(6);
      ASSERT_NE(reply, nullptr) << row.name;
      const Json* result = reply->get("result");
      EXPECT_EQ(result ? text_of(*result) : text_of(*reply), row.answer) << row.name;
    }
    const std::vector<std::string> want_log =
        row.dropped.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{"2 textDocument/didChange of " + kUri +
                                                       ": " + row.dropped + kOutOfStep};
    EXPECT_EQ(s.log(), want_log) << row.name;
  }
  // The server asks for edits of ranges.
  Session s = run(initialize() + goodbye());
  const Json* init = s.reply(0);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(text_of(*init->get("result")->get("capabilities")->get("textDocumentSync")), "2");
}

// A request is answered for the text it was sent about, or refused as out
// of date when a change that came after it replaced that text, or when a
// change to the text, or to a module file its answer reads, could not be
// applied, until a save or a whole text gives the text again; a body that
// is not JSON but names an id is answered with a parse error.
TEST(Sync, OvertakenRequestsAndUnreadableBodies) {
  const std::string text = "let a = 1\nlet b = a + 2\n";
  const std::string change = did_change("[" + edit(0, 4, 0, 5, "c") + "]");
  const Json null_id{Json::Null{}};
  // A saved file, with a byte order mark that the editor's text lacks.
  testing_support::ScratchDir dir("lsp_sync_saved");
  dir.write("saved.orvel", "\xEF\xBB\xBFlet a = \"s\"\nlet b = a\n");
  const std::string saved = lsp_test::uri_in(dir, "saved.orvel");
  const std::string lost = "[" + edit_from(R"({"line":"1","character":4})") + "]";
  // A module, a document that imports it and one that imports that one.
  const std::string lib_text = "## Adds one.\nlet f x = x + 1\n";
  const std::string app_text = "import Lib\nlet c = Lib.f 1\n";
  const std::string top_text = "import App\nlet d = App.c\n";
  dir.write("lib.orvel", lib_text);
  dir.write("app.orvel", app_text);
  dir.write("top.orvel", top_text);
  const std::string lib = lsp_test::uri_in(dir, "lib.orvel");
  const std::string app = lsp_test::uri_in(dir, "app.orvel");
  const std::string top = lsp_test::uri_in(dir, "top.orvel");
  const std::string modules =
      did_open(lib_text, lib) + did_open(app_text, app) + did_open(top_text, top);
  const std::string workspace_symbols =
      frame(R"({"jsonrpc":"2.0","id":5,"method":"workspace/symbol","params":{"query":""}})");
  struct Row {
    std::string name;
    std::string input;  // after initialize and the opening
    Json id;
    std::string want;  // the reply without "jsonrpc" and "id"
    std::string log = "";  // how the log's last message begins, when it matters
  };
  const std::string modified = R"({"code":-32801,"message":"content modified"})";
  const std::vector<Row> rows = {
      {"a hover before a change", at(5, "textDocument/hover", 1, 8) + change, Json(Json::Number{5}),
       R"({"error":)" + modified + "}"},
      {"document symbols before a change", symbols(5) + change, Json(Json::Number{5}),
       R"({"error":)" + modified + "}"},
      {"references before a change", at(5, "textDocument/references", 1, 8) + change,
       Json(Json::Number{5}), R"({"error":)" + modified + "}"},
      {"a completion before a change", at(5, "textDocument/completion", 1, 8) + change,
       Json(Json::Number{5}), R"({"error":)" + modified + "}"},
      {"a definition before a change", at(5, "textDocument/definition", 1, 8) + change,
       Json(Json::Number{5}), R"({"error":)" + modified + "}"},
      {"document symbols after the change are of the new text", change + symbols(5),
       Json(Json::Number{5}), R"({"result":[{"name":"c",)"},
      {"a hover after a change that was dropped",
       did_change(lost) + at(5, "textDocument/hover", 1, 8), Json(Json::Number{5}),
       R"({"error":)" + modified + "}"},
      {"a rename after it", did_change(lost) + at(5, "textDocument/rename", 1, 8),
       Json(Json::Number{5}), R"({"error":)" + modified + "}"},
      {"a hover without an id after it",
       did_change(lost) +
           frame(R"({"jsonrpc":"2.0","method":"textDocument/hover","params":{"textDocument":)"
                 R"({"uri":)" + quoted(kUri) + R"(},"position":{"line":1,"character":8}}})"),
       null_id, R"({"error":)" + modified + "}"},
      {"a hover after a save that sends the text",
       did_change(lost) + did_save(kUri, quoted("let a = 1.5\nlet b = a\n")) +
           at(5, "textDocument/hover", 1, 8),
       Json(Json::Number{5}), R"({"result":{"contents":{"kind":"markdown","value":"```orvel\nfloat)"},
      {"a hover after a save whose file cannot be read",
       did_change(lost) + did_save(kUri) + at(5, "textDocument/hover", 1, 8), Json(Json::Number{5}),
       R"({"error":)" + modified + "}",
       "2 textDocument/didSave of " + kUri + ": the document could not be read again ("},
      // What the module out of step offers its importers is not the editor's.
      {"a hover in a document that imports a module out of step",
       modules + did_change(lost, lib) + at(5, "textDocument/hover", 1, 12, app),
       Json(Json::Number{5}), R"({"error":)" + modified + "}"},
      {"a definition there",
       modules + did_change(lost, lib) + at(5, "textDocument/definition", 1, 12, app),
       Json(Json::Number{5}), R"({"error":)" + modified + "}"},
      {"references there",
       modules + did_change(lost, lib) + at(5, "textDocument/references", 1, 12, app),
       Json(Json::Number{5}), R"({"error":)" + modified + "}"},
      {"a hover in a document that imports it through another module",
       modules + did_change(lost, lib) + at(5, "textDocument/hover", 1, 8, top),
       Json(Json::Number{5}), R"({"error":)" + modified + "}"},
      {"workspace symbols while a module file is out of step",
       modules + did_change(lost, lib) + workspace_symbols, Json(Json::Number{5}),
       R"({"error":)" + modified + "}"},
      {"a definition once the module is whole again",
       modules + did_change(lost, lib) + did_change("[" + whole(lib_text) + "]", lib) +
           at(5, "textDocument/definition", 1, 12, app),
       Json(Json::Number{5}), R"({"result":{"uri":)" + quoted(lib) + R"(,"range":)" +
           lsp_test::range_text(1, 4, 1, 5) + "}}"},
      // A module file beside the document that is out of step may use the
      // name where its copy does not.
      {"references to a module's name while a file beside it is out of step",
       modules + did_change(lost, app) + at(5, "textDocument/references", 1, 4, lib),
       Json(Json::Number{5}), R"({"error":)" + modified + "}"},
      {"a rename there",
       did_open(lib_text, lib) + did_open("import Lib\nlet c = 1\n", app) + did_change(lost, app) +
           frame(R"({"jsonrpc":"2.0","id":5,"method":"textDocument/rename","params":{)"
                 R"("textDocument":{"uri":)" + quoted(lib) +
                 R"(},"position":{"line":1,"character":4},"newName":"g"}})"),
       Json(Json::Number{5}),
       R"({"error":{"code":-32803,"message":"cannot rename `f` while `app.orvel` is out of step )"
       R"(with the editor: save it first"}})"},
      {"a hover after a save: the file is read again",
       did_open(text, saved) + did_change(lost, saved) + did_save(saved) +
           at(5, "textDocument/hover", 0, 4, saved),
       Json(Json::Number{5}),
       R"({"result":{"contents":{"kind":"markdown","value":"```orvel\nstring\n```"},"range":)" +
           lsp_test::range_text(0, 4, 0, 5) + "}}"},
      {"a body cut short after its id",
       frame(R"({"jsonrpc":"2.0","id":7,"method":"textDocument/hover","par)"), null_id,
       R"({"error":{"code":-32700,"message":"parse error: )"},
      {"a body with an id and a stray word",
       frame(R"({"jsonrpc":"2.0", oops, "id":7,"method":"shutdown"})"), null_id,
       R"({"error":{"code":-32700,"message":"parse error: )"},
  };
  for (const Row& row : rows) {
    Session s = run(initialize() + did_open(text) + row.input + goodbye());
    const Json* reply = s.reply(row.id);
    ASSERT_NE(reply, nullptr) << row.name;
    Json::Object rest;
    for (const auto& [key, value] : reply->as_object()->members)
      if (key != "jsonrpc" && key != "id") rest.members.emplace_back(key, value);
    EXPECT_EQ(text_of(Json(std::move(rest))).substr(0, row.want.size()), row.want) << row.name;
    if (!row.log.empty()) {
      ASSERT_FALSE(s.log().empty()) << row.name;
      EXPECT_EQ(s.log().back().substr(0, row.log.size()), row.log) << row.name;
    }
    // The session goes on: the shutdown is answered.
    EXPECT_NE(s.reply(99), nullptr) << row.name;
  }
  // A body that is not JSON and names no id gets no reply.
  Session s = run(initialize() + frame("{") + frame(R"({"jsonrpc":"2.0","method":)") + goodbye());
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.reply(null_id), nullptr);
}

// While a module file open in the editor is out of step, what an importer
// would be told of it comes from a copy the editor no longer has (a member
// added by the lost change would be "not a member"): the importer's
// diagnostics last published stand until the module is in step again.
TEST(Sync, AnImportersDiagnosticsWaitForItsModuleToBeInStep) {
  testing_support::ScratchDir dir("lsp_sync_held");
  const std::string lib_text = "let f x = x + 1\n";
  const std::string app_text = "import Lib\nlet c = Lib.f 1\n";
  const std::string uses_fee = "import Lib\nlet c = Lib.fee 1\n";
  const std::string with_fee = lib_text + "let fee x = x\n";
  dir.write("lib.orvel", lib_text);
  dir.write("app.orvel", app_text);
  const std::string lib = lsp_test::uri_in(dir, "lib.orvel");
  const std::string app = lsp_test::uri_in(dir, "app.orvel");
  const std::string lost = did_change("[" + edit_from(R"({"line":"1","character":4})") + "]", lib);
  const std::string open_both = did_open(lib_text, lib) + did_open(app_text, app);
  const std::string use_fee = did_change("[" + whole(uses_fee) + "]", app);
  const std::string not_member = "`fee` is not a member of `Lib` (did you mean `Lib.f`?)";
  struct Row {
    std::string name;
    std::vector<std::string> steps;  // frames, each step's diagnostics read before the next
    std::vector<std::string> want;   // the messages of the last list published for app
  };
  const std::vector<Row> rows = {
      {"a use of a member the lost change may have added", {open_both, lost, use_fee}, {}},
      {"the module whole again, with the member",
       {open_both, lost, use_fee, did_change("[" + whole(with_fee) + "]", lib)}, {}},
      {"the module whole again, without it",
       {open_both, lost, use_fee, did_change("[" + whole(lib_text) + "]", lib)}, {not_member}},
      {"the module saved, its file read again", {open_both, lost, use_fee, did_save(lib)},
       {not_member}},
      {"the module closed: its file is what counts",
       {open_both, lost, use_fee,
        frame(R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":)"
              R"({"uri":)" + quoted(lib) + "}}}")},
       {not_member}},
      {"an importer opened while the module is out of step",
       {did_open(lib_text, lib), lost, did_open(uses_fee, app),
        did_change("[" + whole(with_fee) + "]", lib)},
       {}},
      {"a module in step leaves its importer's diagnostics alone", {open_both, use_fee},
       {not_member}},
  };
  for (const Row& row : rows) {
    lsp_test::LspProcess server;
    std::optional<std::vector<std::string>> last;
    int id = 100;
    for (const std::string& step : row.steps) {
      // A request that needs checked documents is answered after their
      // diagnostics; this one is about no open document.
      server.send_raw(step + at(++id, "textDocument/hover", 0, 0, "file:///nonexistent/x.orvel"));
      while (true) {
        const Json m = server.receive();
        if (!m.as_object()) break;  // the failure is recorded
        if (const Json* got = m.get("id"); got && *got == Json(Json::Number{double(id)})) break;
        const Json* method = m.get("method");
        if (!method || *method->as_string() != "textDocument/publishDiagnostics") continue;
        const Json& params = *m.get("params");
        if (*params.get("uri")->as_string() != app) continue;
        std::vector<std::string> shown;
        for (const Json& d : *params.get("diagnostics")->as_array())
          shown.push_back(*d.get("message")->as_string());
        last = std::move(shown);
      }
    }
    ASSERT_TRUE(last.has_value()) << row.name;
    EXPECT_EQ(*last, row.want) << row.name;
    EXPECT_TRUE(server.finish()) << row.name;
  }
}

}  // namespace sync_test
