// The dispatcher: message shapes, ids, unknown methods, the lifecycle and the
// document notifications; then hover and go-to-definition.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/server.h"
#include "lsp_test_util.h"
#include "testlib/scratch_dir.h"

namespace {

using lsp_test::at;
using lsp_test::open;
using lsp_test::parse_json;
using lsp_test::position_of;
using lsp_test::range_text;
using lsp_test::request;
using lsp_test::result_of;
using lsp_test::text_of;

// Every reply to one message, as compact JSON texts.
std::vector<std::string> replies(lsp::Server& server, const std::string& message) {
  std::vector<std::string> out;
  for (const auto& reply : server.handle(parse_json(message))) out.push_back(text_of(reply));
  return out;
}

const std::string kNotFound = R"(,"error":{"code":-32601,"message":"method not found"}})";

TEST(Dispatch, MessageShapesAndIds) {
  lsp::Server server;
  struct Case {
    std::string message;
    std::vector<std::string> replies;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":null,"method":"shutdown"})",
       {R"({"jsonrpc":"2.0","id":null,"result":null})"}},
      {R"({"id":"abc","method":"shutdown"})", {R"({"jsonrpc":"2.0","id":"abc","result":null})"}},
      {R"({"method":"shutdown"})", {R"({"jsonrpc":"2.0","id":null,"result":null})"}},
      {R"({"id":{"k":[1]},"method":"shutdown"})",
       {R"({"jsonrpc":"2.0","id":{"k":[1]},"result":null})"}},
      // The first of duplicate members counts.
      {R"({"id":1,"id":2,"method":"shutdown","method":"x"})",
       {R"({"jsonrpc":"2.0","id":1,"result":null})"}},
      {R"({"id":1,"method":5})", {}},
      {R"({"id":1})", {}},
      {R"([{"id":1,"method":"shutdown"}])", {}},
      {R"("shutdown")", {}},
      {R"({"id":1,"result":null})", {}},  // a client's response
      {R"({"id":3,"method":"Initialize"})", {R"({"jsonrpc":"2.0","id":3)" + kNotFound}},
      {R"({"method":"$/cancelRequest","params":{"id":1}})", {}},
      {R"({"method":"textDocument/didSave","params":{}})", {}},
      {R"({"id":4,"method":"$/cancelRequest"})", {R"({"jsonrpc":"2.0","id":4)" + kNotFound}},
      {R"({"method":"initialized","params":{}})", {}},
      {R"({"id":5,"method":"initialize","params":"ignored"})",
       {R"({"jsonrpc":"2.0","id":5,"result":{"capabilities":{"textDocumentSync":2,)"
        R"("hoverProvider":true,"definitionProvider":true,"referencesProvider":true,)"
        R"("renameProvider":{"prepareProvider":true},"completionProvider":{},)"
        R"("documentSymbolProvider":true,"workspaceSymbolProvider":true},)"
        R"("serverInfo":{"name":"orvel-lsp","version":"0.8.1"}}})"}},
      // Requests about documents that are not open still get their empty answers.
      {R"({"id":6,"method":"textDocument/hover","params":{"position":{"line":0,"character":0}}})",
       {R"({"jsonrpc":"2.0","id":6,"result":null})"}},
      {R"({"id":7,"method":"textDocument/references",)"
       R"("params":{"position":{"line":0,"character":0}}})",
       {R"({"jsonrpc":"2.0","id":7,"result":[]})"}},
      {R"({"id":8,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"u"}}})",
       {R"({"jsonrpc":"2.0","id":8,"result":[]})"}},
      {R"({"id":9,"method":"workspace/symbol","params":{"query":"x"}})",
       {R"({"jsonrpc":"2.0","id":9,"result":[]})"}},
      {R"({"id":10,"method":"textDocument/rename","params":{"position":{"line":0,"character":0}}})",
       {R"({"jsonrpc":"2.0","id":10,"result":null})"}},
      // A request at a position that has none is refused, not answered for any place.
      {R"({"id":11,"method":"textDocument/references"})",
       {R"({"jsonrpc":"2.0","id":11,"error":{"code":-32602,)"
        R"("message":"the request has no position"}})"}},
      // A notification sent with an id is carried out and answered: the
      // client waits for the reply.
      {R"({"id":12,"method":"initialized","params":{}})",
       {R"({"jsonrpc":"2.0","id":12,"result":null})"}},
      {R"({"id":13,"method":"textDocument/didSave","params":{"textDocument":{"uri":"w"}}})",
       {R"({"jsonrpc":"2.0","id":13,"result":null})"}},
      {R"({"id":14,"method":"workspace/didChangeWatchedFiles","params":{"changes":[]}})",
       {R"({"jsonrpc":"2.0","id":14,"result":null})"}},
      {R"({"id":15,"method":"textDocument/didChange","params":{"textDocument":{"uri":"w"},)"
       R"("contentChanges":[]}})",
       {R"({"jsonrpc":"2.0","id":15,"result":null})"}},
      {R"({"id":16,"method":"textDocument/didClose","params":{"textDocument":{"uri":"w"}}})",
       {R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics",)"
        R"("params":{"uri":"w","diagnostics":[]}})",
        R"({"jsonrpc":"2.0","id":16,"result":null})"}},
      {R"({"id":"o","method":"textDocument/didOpen","params":{"textDocument":)"
       R"({"uri":"w","text":"let x = 1\n"}}})",
       {R"({"jsonrpc":"2.0","id":"o","result":null})",
        R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics",)"
        R"("params":{"uri":"w","diagnostics":[]}})"}},
      {R"({"id":17,"method":"textDocument/didClose","params":{}})",
       {R"({"jsonrpc":"2.0","id":17,"result":null})"}},
  };
  for (const Case& c : cases) EXPECT_EQ(replies(server, c.message), c.replies) << c.message;
  EXPECT_FALSE(server.exit_requested);
}

TEST(Dispatch, ShutdownChangesNothingAndExitStops) {
  lsp::Server server;
  open(server, "untitled:a", "let x = 1\n");
  replies(server, R"({"id":1,"method":"shutdown"})");
  EXPECT_NE(text_of(result_of(server, request("textDocument/hover", at("untitled:a", {0, 4})))),
            "null");
  EXPECT_EQ(replies(server, R"({"method":"exit"})"), std::vector<std::string>{});
  EXPECT_TRUE(server.exit_requested);

  // An exit sent with an id is answered before the server stops.
  lsp::Server asked;
  EXPECT_EQ(replies(asked, R"({"id":2,"method":"exit"})"),
            std::vector<std::string>{R"({"jsonrpc":"2.0","id":2,"result":null})"});
  EXPECT_TRUE(asked.exit_requested);
}

TEST(Dispatch, DocumentNotifications) {
  lsp::Server server;
  const std::string empty_diagnostics =
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"u","diagnostics":[]}})";
  EXPECT_EQ(
      replies(
          server,
          R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","text":"let x = 1\n"}}})"),
      std::vector<std::string>{empty_diagnostics});
  EXPECT_EQ(server.docs.at("u").generation, 1u);

  // Unusable parameters change nothing and send nothing.
  for (
      const char* ignored : {
          R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"v"}}})",
          R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":1,"text":""}}})",
          R"({"method":"textDocument/didOpen"})",
          R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u"},"contentChanges":[]}})",
          R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u"},"contentChanges":{"text":"a"}}})",
          R"({"method":"textDocument/didChange","params":{"contentChanges":[{"text":"a"}]}})",
          R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"v"},"contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"text":"a"}]}})",
          R"({"method":"textDocument/didClose","params":{"textDocument":{}}})",
      }) {
    EXPECT_EQ(replies(server, ignored), std::vector<std::string>{}) << ignored;
  }
  EXPECT_EQ(server.docs.size(), 1u);
  EXPECT_EQ(server.docs.at("u").generation, 1u);

  // A change that cannot be applied leaves the text as it was, out of step
  // with the editor's, and is logged; later changes of ranges go nowhere,
  // silently, and a save that sends no text of a document that is no file
  // on disk cannot mend that either.
  const std::string logged =
      R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":2,"message":")";
  struct Dropped {
    std::string message;
    bool logs;
  };
  for (const Dropped& dropped : std::vector<Dropped>{
           {R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u"},"contentChanges":[{"text":"a"},{"text":2}]}})",
            true},
           {R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u"},"contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"text":"a"}]}})",
            false},
           {R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u"},"contentChanges":[{"range":{},"text":"a"}]}})",
            false},
           {R"({"method":"textDocument/didSave","params":{"textDocument":{"uri":"u"}}})", true},
       }) {
    std::vector<std::string> out = replies(server, dropped.message);
    ASSERT_EQ(out.size(), dropped.logs ? 1u : 0u) << dropped.message;
    if (dropped.logs) {
      EXPECT_EQ(out[0].substr(0, logged.size()), logged) << dropped.message;
    }
    EXPECT_TRUE(server.out_of_step("u")) << dropped.message;
  }
  EXPECT_EQ(*server.docs.at("u").text, "let x = 1\n");
  EXPECT_EQ(server.docs.at("u").generation, 1u);

  // The changes apply in order: a whole text, another, then a range of it.
  std::vector<std::string> changed = replies(
      server,
      R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u","version":2},"contentChanges":[{"text":"let x = 1 + \"a\"\n"},{"text":"let x = 2\n"},{"range":{"start":{"line":0,"character":4},"end":{"line":0,"character":5}},"text":"y"}]}})");
  EXPECT_EQ(changed, std::vector<std::string>{empty_diagnostics});
  EXPECT_EQ(*server.docs.at("u").text, "let y = 2\n");
  EXPECT_FALSE(server.out_of_step("u"));

  // Closing drops the document and its analysis; closing an unknown uri
  // still clears the client's diagnostics.
  EXPECT_EQ(replies(server,
                    R"({"method":"textDocument/didClose","params":{"textDocument":{"uri":"u"}}})"),
            std::vector<std::string>{empty_diagnostics});
  EXPECT_TRUE(server.docs.empty());
  EXPECT_TRUE(server.analyses.empty());
  EXPECT_EQ(replies(server,
                    R"({"method":"textDocument/didClose","params":{"textDocument":{"uri":"u"}}})"),
            std::vector<std::string>{empty_diagnostics});
}

// The hover text at the nth occurrence of a needle (plus a shift), or "null".
struct HoverDoc {
  lsp::Server server;
  std::string uri = "untitled:h";
  std::string text;

  explicit HoverDoc(std::string source) : text(std::move(source)) { open(server, uri, text); }

  std::string hover(const std::string& needle, int nth = 0, int shift = 0) {
    lsp::json::Json result = result_of(
        server, request("textDocument/hover", at(uri, position_of(text, needle, nth, shift))));
    const auto* contents = result.get("contents");
    if (!contents) return text_of(result);
    return *contents->get("value")->as_string();
  }
};

TEST(Hover, TypesOfTheNarrowestRecordWithDocumentation) {
  HoverDoc doc(
      "## Adds one.\n## Twice, maybe.\nlet inc n = n + 1\n"
      "let g y = List.map inc [y]\n"
      "let h = print 1\n"
      "\n");
  EXPECT_EQ(doc.hover("n + 1"), "```orvel\nint\n```");
  EXPECT_EQ(doc.hover("inc", 0), "```orvel\nint -> int\n```\n\n---\n\nAdds one.  \nTwice, maybe.");
  EXPECT_EQ(doc.hover("List.map", 0, 5),
            "```orvel\n(int -> int) -> (List int) -> List int\n```\n\n---\n\nApply a function to "
            "every element. O(n), and carries the function's effect.");
  // A use of a documented top-level function carries its comment too.
  EXPECT_EQ(doc.hover("inc", 1), "```orvel\nint -> int\n```\n\n---\n\nAdds one.  \nTwice, maybe.");
  // A built-in global's documentation comes from the built-in table, after
  // the effect of its record.
  EXPECT_EQ(doc.hover("print"),
            "```orvel\nint ->{io} unit\n```\n\n**Effect:** `io`\n\n---\n\nWrite a value and "
            "a newline to stdout. Performs `io`.");
  // The first byte after a span is outside it.
  EXPECT_EQ(doc.hover("print 1", 0, 6), "```orvel\nint\n```");
  EXPECT_EQ(doc.hover("print 1", 0, 7), "null");
  EXPECT_EQ(doc.hover("\n\n", 0, 1), "null");
}

TEST(Hover, BrokenDocuments) {
  // A document with syntax errors still has a tree and gets documentation.
  HoverDoc broken("## Doubles.\nlet dbl x = x * 2\nlet y = dbl 2\nlet = \n");
  EXPECT_NE(broken.hover("dbl 2").find("Doubles."), std::string::npos) << broken.hover("dbl 2");
}

// A constructor named in a pattern has no record of its own: the hover shows
// the type the checker gives it, printed as every other type is (an imported
// type by its own name, effects in their fixed order), for a constructor of
// the module, a built-in one and an opaque type's alike.
TEST(Hover, ConstructorsInPatternsShowTheCheckersTypes) {
  testing_support::ScratchDir dir("lsp_hover_constructors");
  dir.write("shapes.orvel", "type Shape =\n    | Circle float\n    | Square float\n");
  const std::string text =
      "import Shapes\n\n"
      "type Pair a b =\n    | Swap b a\n    | Act (unit ->{async, io} unit)\n"
      "    | Wrap Shapes.Shape\n\n"
      "opaque type Box = List int\n\n"
      "let f p =\n    match p:\n        case Swap x y: 0\n        case Act g: 1\n"
      "        case Wrap s: 2\n\n"
      "let g r =\n    match r:\n        case Ok v: v\n        case Error e: 0\n\n"
      "let h o =\n    match o:\n        case Some b: 1\n        case None: 0\n\n"
      "let k b =\n    match b:\n        case Box xs: List.len xs\n";
  lsp::Server server;
  const std::string uri = lsp_test::uri_in(dir, "main.orvel");
  EXPECT_EQ(lsp_test::messages(open(server, uri, text)), std::vector<std::string>{});
  struct Row {
    std::string needle;
    std::string shown;
  };
  const std::vector<Row> rows = {
      {"Swap x", "'a -> 'b -> Pair 'b 'a"},
      {"Act g", "(unit ->{io, async} unit) -> Pair 'a 'b"},
      {"Wrap s", "Shape -> Pair 'a 'b"},
      {"Ok v", "'a -> Result 'a 'b"},
      {"Error e", "'a -> Result 'b 'a"},
      {"Some b", "'a -> Option 'a"},
      {"None:", "Option 'a"},
      {"Box xs", "(List int) -> Box"},
      // A value of the imported type prints the same way.
      {"s: 2", "Shape"},
  };
  for (const Row& row : rows) {
    const lsp::json::Json result = result_of(
        server, request("textDocument/hover", at(uri, position_of(text, row.needle))));
    const auto* contents = result.get("contents");
    ASSERT_TRUE(contents) << row.needle << ": " << text_of(result);
    EXPECT_EQ(*contents->get("value")->as_string(), "```orvel\n" + row.shown + "\n```")
        << row.needle;
  }
}

TEST(Hover, RangeIsTheRecordsSpanOrTheDocumentedName) {
  lsp::Server server;
  const std::string text = "type Shape =\n    | Circle float\n## A shape.\ntype T = { a: int }\n";
  open(server, "u", text);
  // No type record on a type's name, so only its documentation shows, over the name.
  lsp::json::Json result =
      result_of(server, request("textDocument/hover", at("u", position_of(text, "T ="))));
  EXPECT_EQ(text_of(result),
            "{\"contents\":{\"kind\":\"markdown\",\"value\":\"A shape.\"},"
            "\"range\":" +
                range_text(3, 5, 3, 6) + "}");
}

struct DefinitionCase {
  std::string name;
  std::string needle;
  int nth;
  std::string expected;  // compact JSON of the result
};

TEST(Definition, FollowsNamesToTheirDefinitions) {
  testing_support::ScratchDir dir("lsp_definition");
  dir.write("util.orvel", "let other = 0\nlet f x = x * 2\n");
  const std::string uri = "file://" + (dir.path() / "main.orvel").string();
  const std::string util_uri = "file://" + (dir.path() / "util.orvel").string();
  const std::string text =
      "import Util\n"
      "type Box = { v: int }\n"
      "let top a = Util.f a\n"
      "let main = top (List.len [1]) + Missing.f 1\n"
      "let mk b = Box { v = b }\n";
  lsp::Server server;
  open(server, uri, text);
  auto here = [&](uint32_t l1, uint32_t c1, uint32_t l2, uint32_t c2) {
    return "{\"uri\":\"" + uri + "\",\"range\":" + range_text(l1, c1, l2, c2) + "}";
  };
  const std::vector<DefinitionCase> cases = {
      {"imported member", "Util.f", 0,
       "{\"uri\":\"" + util_uri + "\",\"range\":" + range_text(1, 4, 1, 5) + "}"},
      {"parameter use", "a\n", 0, here(2, 8, 2, 9)},
      {"top-level function", "top (", 0, here(2, 4, 2, 7)},
      {"type name in a record literal", "Box {", 0, here(1, 5, 1, 8)},
      {"built-in member", "List.len", 0, "null"},
      {"module that is not imported", "Missing.f", 0, "null"},
      {"nothing there", "= top", 0, "null"},
  };
  for (const DefinitionCase& c : cases) {
    lsp::json::Json result = result_of(
        server, request("textDocument/definition", at(uri, position_of(text, c.needle, c.nth))));
    EXPECT_EQ(text_of(result), c.expected) << c.name;
  }
}

}  // namespace
