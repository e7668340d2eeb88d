// The document store, the two analysis caches and the diagnostics
// notification.

#include <gtest/gtest.h>

#include <string>

#include "lsp/server.h"
#include "lsp_test_util.h"
#include "testlib/scratch_dir.h"

namespace {

using lsp_test::messages;
using lsp_test::open;
using lsp_test::parse_json;
using lsp_test::text_of;
using lsp_test::uri_in;
using testing_support::ScratchDir;

std::vector<std::string> messages_now(lsp::Server& server, const std::string& uri) {
  return messages(server.diagnostics_for(uri));
}

TEST(Documents, GenerationsAndTheAnalysisCache) {
  lsp::Server server;
  server.set_document("untitled:a", "let x = 1\n");
  EXPECT_EQ(server.docs.at("untitled:a").generation, 1u);
  lsp::SharedAnalysis first = server.analysis("untitled:a");
  ASSERT_TRUE(first);
  EXPECT_EQ(server.analysis("untitled:a"), first);  // reused while nothing changed

  // Storing the very same text is still a new generation and a new analysis.
  server.set_document("untitled:a", "let x = 1\n");
  EXPECT_EQ(server.docs.at("untitled:a").generation, 2u);
  lsp::SharedAnalysis second = server.analysis("untitled:a");
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->module.has_value());  // the old analysis stays usable by its holders

  EXPECT_EQ(server.analysis("untitled:closed"), nullptr);
}

TEST(Documents, AnAnalysisStoppedForANewerChangeLeavesItsDiagnosticsDue) {
  // Enough items for the check to ask whether to stop.
  std::string text;
  for (int i = 0; i < 80; ++i) text += "let v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "let bad = 1 + \"s\"\n";
  const std::string uri = "untitled:typing";
  const std::string kConcat =
      "`+` is numeric and does not concatenate strings \xE2\x80\x94 use `String.concat a b`";
  lsp::Server server;
  int asked = 0;
  bool newer_waiting = true;
  server.superseded = [&] {
    ++asked;
    return newer_waiting;
  };
  // Stopped: nothing is published, nothing is cached, the document stays due.
  EXPECT_TRUE(server.handle(lsp_test::did_open(uri, text)).empty());
  EXPECT_GT(asked, 0);
  EXPECT_TRUE(server.analyses.empty());
  EXPECT_EQ(server.pending_diagnostics, std::vector<std::string>{uri});

  // A request that needs the types stops too while a newer change waits:
  // it would describe a text that is gone, so it is refused as out of date.
  const lsp::json::Json hover =
      lsp_test::request("textDocument/hover", lsp_test::at(uri, lsp_test::position_of(text, "v3")), 7);
  int asked_before = asked;
  std::vector<lsp::json::Json> out = server.handle(hover);
  EXPECT_GT(asked, asked_before);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(text_of(out[0]),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32801,"message":"content modified"}})");
  EXPECT_TRUE(server.analyses.empty());
  EXPECT_EQ(server.pending_diagnostics, std::vector<std::string>{uri});

  // Once nothing newer waits, the due diagnostics come first, as `orvel
  // check` gives them, then the answer.
  newer_waiting = false;
  out = server.handle(hover);
  newer_waiting = true;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(messages(out[0]), std::vector<std::string>{kConcat});
  EXPECT_NE(text_of(out[1]).find("\"id\":7"), std::string::npos);
  EXPECT_NE(text_of(out[1]).find("```orvel\\nint\\n```"), std::string::npos) << text_of(out[1]);
  EXPECT_TRUE(server.pending_diagnostics.empty());

  // With no newer change waiting the analysis at the end of a batch finishes.
  newer_waiting = false;
  out = server.handle(lsp_test::did_open(uri, text + "let ok = 2\n"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(messages(out[0]), std::vector<std::string>{kConcat});
}

TEST(Documents, DiagnosticsListErrorsThenHoles) {
  lsp::Server server;
  const std::string uri = "untitled:d";
  lsp::json::Json note = open(server, uri, "let a = 1 + \"x\"\nlet b = ?h + 1\n");
  EXPECT_EQ(text_of(note),
            "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{"
            "\"uri\":\"untitled:d\",\"diagnostics\":["
            "{\"range\":" +
                lsp_test::range_text(0, 12, 0, 15) +
                ",\"severity\":1,\"source\":\"orvel\",\"message\":\"`+` is numeric and does not "
                "concatenate strings \xE2\x80\x94 use `String.concat a b`\"},"
                "{\"range\":" +
                lsp_test::range_text(1, 8, 1, 10) +
                ",\"severity\":3,\"source\":\"orvel\",\"message\":\"hole `?h` has type `int` "
                "\xE2\x80\x94 try: a \xE2\x80\x94 or: List.sum ?, Seq.sum ?, String.len ?, cbrt "
                "?\"}]}}");

  // Syntax errors, when there are any, are reported alone.
  EXPECT_EQ(messages(open(server, uri, "let a = 1 + \"x\"\nlet = \n")).size(), 1u);
}

TEST(Documents, ImportsReadSiblingFilesPreferringOpenText) {
  ScratchDir dir("lsp_imports");
  dir.write("util.orvel", "let f x = x * 2\n");
  lsp::Server server;
  const std::string main_uri = uri_in(dir, "main.orvel");
  const std::string util_uri = uri_in(dir, "util.orvel");
  EXPECT_EQ(messages(open(server, main_uri, "import Util\nlet y = Util.f 2\n")),
            std::vector<std::string>{});
  ASSERT_EQ(server.exports.count(util_uri), 1u);
  EXPECT_EQ(server.analyses.at(main_uri).deps,
            (lsp::Dependencies{{util_uri, lsp::fingerprint("let f x = x * 2\n")}}));

  // The editor's unsaved text of the imported module wins over the disk and
  // makes the importer's analysis stale.
  lsp::SharedAnalysis before = server.analysis(main_uri);
  open(server, util_uri, "let g x = x * 2\n");
  EXPECT_NE(server.analysis(main_uri), before);
  EXPECT_EQ(messages_now(server, main_uri),
            std::vector<std::string>{"`f` is not a member of `Util` (did you mean `Util.g`?)"});

  // Closing it goes back to the file on disk; the exports cache keeps its entries.
  server.handle(
      parse_json("{\"method\":\"textDocument/didClose\",\"params\":{\"textDocument\":"
                 "{\"uri\":\"" +
                 util_uri + "\"}}}"));
  EXPECT_EQ(server.exports.count(util_uri), 1u);
  EXPECT_EQ(messages_now(server, main_uri), std::vector<std::string>{});
}

TEST(Documents, ChangesOnDiskAndMissingFilesInvalidate) {
  ScratchDir dir("lsp_disk");
  lsp::Server server;
  const std::string main_uri = uri_in(dir, "main.orvel");
  open(server, main_uri, "import Util\nlet y = Util.f 2\n");
  lsp::SharedAnalysis missing = server.analysis(main_uri);
  EXPECT_FALSE(missing->errors.empty());
  EXPECT_EQ(server.analyses.at(main_uri).deps,
            (lsp::Dependencies{{uri_in(dir, "util.orvel"), std::nullopt}}));
  EXPECT_EQ(server.analysis(main_uri), missing);

  // Creating the file makes the analysis stale.
  dir.write("util.orvel", "let f x = x * 2\n");
  lsp::SharedAnalysis created = server.analysis(main_uri);
  EXPECT_NE(created, missing);
  EXPECT_TRUE(created->errors.empty());

  // So does saving a change to it.
  dir.write("util.orvel", "let f x y = x * y\n");
  lsp::SharedAnalysis saved = server.analysis(main_uri);
  EXPECT_NE(saved, created);
  EXPECT_TRUE(saved->errors.empty());  // Util.f 2 is now a partial application
  EXPECT_EQ(server.analysis(main_uri), saved);

  // A module file that does not parse gives no exports; its fingerprint is kept.
  dir.write("util.orvel", "let f x = = 2\n");
  EXPECT_EQ(messages_now(server, main_uri),
            std::vector<std::string>{"`f` is not a member of `Util`"});
  EXPECT_EQ(server.analyses.at(main_uri).deps,
            (lsp::Dependencies{{uri_in(dir, "util.orvel"), lsp::fingerprint("let f x = = 2\n")}}));
}

TEST(Documents, ImportCyclesAreNeverCached) {
  ScratchDir dir("lsp_cycle");
  dir.write("b.orvel", "import A\nlet y = A.x + 1\n");
  lsp::Server server;
  const std::string a_uri = uri_in(dir, "a.orvel");
  // B is checked against A's open text, whose own import of B resolves to
  // nothing; the document reports the cycle at its import.
  EXPECT_EQ(messages(open(server, a_uri, "import B\nlet x = 1\nlet z = B.y\n")),
            std::vector<std::string>{"import cycle: A -> B -> A"});
  EXPECT_TRUE(server.exports.empty());
  EXPECT_EQ(
      server.analyses.at(a_uri).deps,
      (lsp::Dependencies{{uri_in(dir, "b.orvel"), lsp::fingerprint("import A\nlet y = A.x + 1\n")},
                         {a_uri, lsp::fingerprint("import B\nlet x = 1\nlet z = B.y\n")}}));
}

TEST(Documents, ModulesImportedTwiceAreResolvedOncePerPass) {
  ScratchDir dir("lsp_diamond");
  dir.write("c.orvel", "let base = 1\n");
  dir.write("b.orvel", "import C\nlet b = C.base\n");
  dir.write("d.orvel", "import C\nlet d = C.base\n");
  lsp::Server server;
  const std::string main_uri = uri_in(dir, "main.orvel");
  EXPECT_EQ(messages(open(server, main_uri, "import B\nimport D\nlet m = B.b + D.d\n")),
            std::vector<std::string>{});
  EXPECT_EQ(server.exports.size(), 3u);
  // C is read once, but D's list holds it too: D's exports depend on it.
  EXPECT_EQ(server.exports.at(uri_in(dir, "d.orvel")).deps,
            (lsp::Dependencies{{uri_in(dir, "d.orvel"), lsp::fingerprint("import C\nlet d = C.base\n")},
                               {uri_in(dir, "c.orvel"), lsp::fingerprint("let base = 1\n")}}));
  EXPECT_EQ(server.analyses.at(main_uri).deps.size(), 3u);

  // A later analysis takes the cached exports along with their dependencies.
  server.set_document(main_uri, "import D\nlet m = D.d\n");
  EXPECT_TRUE(server.analysis(main_uri)->errors.empty());
  EXPECT_EQ(server.analyses.at(main_uri).deps.size(), 2u);
}

}  // namespace

// The first edit of a long module, with no state of the check kept where
// it begins: a hover inside the edited item is answered from a state kept
// above it, before the new text is analysed, as its analysis answers.
TEST(Documents, TheFirstEditOfALongModuleIsHoveredFromAStateAboveIt) {
  std::string above;
  std::string below;
  for (int i = 0; i < 2500; ++i)
    above += "let up" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  for (int i = 0; i < 2500; ++i)
    below += "let down" + std::to_string(i) + " = up" + std::to_string(i) + "\n";
  const std::string head = "## Halves a length.\nlet half x = x / 2.0\n";
  const std::string uri = "untitled:long";
  lsp::Server server;
  open(server, uri, above + head + "let size s = 1.0\n" + below);
  const std::string edited = above + head + "let size s = half s * 2.0\n" + below;
  server.set_document(uri, edited);
  std::vector<lsp::json::Json> hovers;
  std::vector<std::string> early;
  for (const char* needle : {"s *", "half s", "size s"}) {
    hovers.push_back(lsp_test::request(
        "textDocument/hover", lsp_test::at(uri, lsp_test::position_of(edited, needle))));
    std::optional<lsp::json::Json> answer = server.hover_in_edit(hovers.back());
    ASSERT_TRUE(answer.has_value()) << needle;
    early.push_back(text_of(*answer));
  }
  // The state where the edited item begins is kept with the text before
  // the edit, and the edit's check starts there.
  bool kept = false;
  for (const auto& rung : server.analyses.at(uri).analysis->rungs)
    kept = kept || types::checkpoint_item(*rung) == 2501;
  EXPECT_TRUE(kept);
  for (size_t i = 0; i < hovers.size(); ++i) {
    EXPECT_EQ(early[i], text_of(server.hover(hovers[i])));
    EXPECT_NE(early[i], "null");
  }
  EXPECT_TRUE(server.analysis(uri)->resumed);
}
