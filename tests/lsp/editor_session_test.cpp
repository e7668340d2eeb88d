// Editor sessions with `orvel lsp`: framed messages written to its input
// one at a time, replies read back from its output, so that files can change
// on disk between two messages as they do under an editor.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lsp_process.h"
#include "lsp_test_util.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

// Named after the file: other files of this test program use the same helper names.
namespace editor_session_test {

using lsp::json::Json;
using lsp_test::messages;
using lsp_test::parse_json;
using lsp_test::quoted;
using lsp_test::text_of;
using lsp_test::uri_in;

using Loop = lsp_test::LspProcess;

std::string did_open(const std::string& uri, const std::string& text) {
  return R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
         quoted(uri) + R"(,"languageId":"orvel","version":1,"text":)" + quoted(text) + "}}}";
}

std::string did_change(const std::string& uri, const std::string& text) {
  return R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)" +
         quoted(uri) + R"(,"version":2},"contentChanges":[{"text":)" + quoted(text) + "}]}}";
}

std::string at(const std::string& uri, int line, int character) {
  return R"({"textDocument":{"uri":)" + quoted(uri) + R"(},"position":{"line":)" +
         std::to_string(line) + R"(,"character":)" + std::to_string(character) + "}}";
}

std::string request(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":)" + params + "}";
}

std::string rename(int id, const std::string& uri, int line, int character,
                   const std::string& new_name) {
  std::string params = at(uri, line, character);
  params.pop_back();
  return request(id, "textDocument/rename", params + R"(,"newName":)" + quoted(new_name) + "}");
}

std::string hover_text(const Json& reply) {
  const Json* contents = reply.get("result") ? reply.get("result")->get("contents") : nullptr;
  const Json* value = contents ? contents->get("value") : nullptr;
  return value && value->as_string() ? *value->as_string() : text_of(reply);
}

const char* kStringAdded = "`+` is numeric and does not concatenate strings — use `String.concat a b`";

// Main imports A and B, which both import C: the exports of B depend on C
// although C was already resolved through A when B was checked. Returns the
// text of main.
std::string write_diamond(const testing_support::ScratchDir& dir) {
  dir.write("c.orvel", "let v = 1\n");
  dir.write("a.orvel", "import C\nlet a = C.v\n");
  dir.write("b.orvel", "import C\nlet b = C.v\n");
  return "import A\nimport B\nlet x = B.b + 1\n";
}

TEST(EditorSession, ExportsOfADiamondFollowAChangeOnDisk) {
  testing_support::ScratchDir dir("lsp_diamond_disk");
  const std::string main_text = write_diamond(dir);
  const std::string uri = uri_in(dir, "main.orvel");
  Loop loop;
  EXPECT_EQ(messages(loop.exchange(did_open(uri, main_text))), std::vector<std::string>{});
  EXPECT_EQ(hover_text(loop.exchange(request(2, "textDocument/hover", at(uri, 2, 10)))),
            "```orvel\nint\n```");

  dir.write("c.orvel", "let v = \"now a string\"\n");
  EXPECT_EQ(messages(loop.exchange(did_change(uri, main_text + "\n"))),
            std::vector<std::string>{kStringAdded});
  EXPECT_EQ(hover_text(loop.exchange(request(3, "textDocument/hover", at(uri, 2, 10)))),
            "```orvel\nstring\n```");
  EXPECT_TRUE(loop.finish()) << loop.error();
}

TEST(EditorSession, ExportsOfADiamondFollowAnOpenDocument) {
  testing_support::ScratchDir dir("lsp_diamond_open");
  const std::string main_text = write_diamond(dir);
  const std::string uri = uri_in(dir, "main.orvel");
  const std::string c_uri = uri_in(dir, "c.orvel");
  Loop loop;
  EXPECT_EQ(messages(loop.exchange(did_open(uri, main_text))), std::vector<std::string>{});
  // Each change to c is followed by the diagnostics of main, which imports it.
  EXPECT_EQ(messages(loop.exchange(did_open(c_uri, "let v = 1\n"))), std::vector<std::string>{});
  EXPECT_EQ(messages(loop.receive()), std::vector<std::string>{});
  EXPECT_EQ(messages(loop.exchange(did_change(c_uri, "let v = \"now a string\"\n"))),
            std::vector<std::string>{});
  const Json main_again = loop.receive();
  EXPECT_EQ(*main_again.get("params")->get("uri")->as_string(), uri);
  EXPECT_EQ(messages(main_again), std::vector<std::string>{kStringAdded});
  EXPECT_EQ(messages(loop.exchange(did_change(uri, main_text))),
            std::vector<std::string>{kStringAdded});
  EXPECT_TRUE(loop.finish()) << loop.error();
}

// Inside a nested module, a bare name that the module defines is the
// module's member, as the checker binds it.
TEST(EditorSession, NamesInANestedModuleResolveToItsMembers) {
  testing_support::ScratchDir dir("lsp_nested");
  const std::string text =
      "let x = 1\nmodule Inner =\n  let x = 2\n  let y = x + 10\nlet z = x + Inner.y\n";
  const std::string uri = uri_in(dir, "main.orvel");
  dir.write("main.orvel", text);
  Loop loop;
  loop.exchange(did_open(uri, text));
  // Definition of the `x` in `let y = x + 10` is the module's own `x`.
  EXPECT_EQ(text_of(*loop.exchange(request(2, "textDocument/definition", at(uri, 3, 10)))
                         .get("result")),
            R"({"uri":")" + uri + R"(","range":)" + lsp_test::range_text(2, 6, 2, 7) + "}");
  // Renaming the top-level `x` leaves the module's `x` alone.
  EXPECT_EQ(text_of(*loop.exchange(rename(3, uri, 0, 4, "w")).get("result")),
            R"({"changes":{")" + uri + R"(":[{"range":)" + lsp_test::range_text(0, 4, 0, 5) +
                R"(,"newText":"w"},{"range":)" + lsp_test::range_text(4, 8, 4, 9) +
                R"(,"newText":"w"}]}})");
  // Renaming the module's `x` edits its definition and its use inside it.
  EXPECT_EQ(text_of(*loop.exchange(rename(4, uri, 2, 6, "w")).get("result")),
            R"({"changes":{")" + uri + R"(":[{"range":)" + lsp_test::range_text(2, 6, 2, 7) +
                R"(,"newText":"w"},{"range":)" + lsp_test::range_text(3, 10, 3, 11) +
                R"(,"newText":"w"}]}})");
  // References of the top-level `x` are its definition and the use in `z`.
  std::string refs = at(uri, 0, 4);
  refs.pop_back();
  const Json found =
      loop.exchange(request(5, "textDocument/references",
                            refs + R"(,"context":{"includeDeclaration":true}})"));
  ASSERT_NE(found.get("result"), nullptr);
  ASSERT_NE(found.get("result")->as_array(), nullptr);
  EXPECT_EQ(found.get("result")->as_array()->size(), 2u) << text_of(found);
  EXPECT_TRUE(loop.finish()) << loop.error();
}

TEST(EditorSession, RenameRefusesKeywordsAndCaptures) {
  testing_support::ScratchDir dir("lsp_rename_refusals");
  const std::string text = "let g = 5\nlet f a =\n  let b = 100\n  a + b + g\n";
  const std::string uri = uri_in(dir, "main.orvel");
  dir.write("main.orvel", text);
  Loop loop;
  loop.exchange(did_open(uri, text));
  int id = 10;
  // Keywords of the lexer are refused, with the reason.
  for (const std::string keyword : {"case", "elif", "import", "module", "yield", "do", "try", "as"}) {
    ++id;
    EXPECT_EQ(text_of(loop.exchange(rename(id, uri, 2, 6, keyword.c_str()))),
              R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                  R"(,"error":{"code":-32803,"message":"cannot rename `b` to `)" + keyword +
                  "`: `" + keyword + R"(` is a keyword"}})")
        << keyword;
  }
  struct Case {
    int line;
    int character;
    std::string new_name;
    std::string error;  // empty: the rename goes through
  };
  const std::vector<Case> cases = {
      // `b` to `a`: the use of the parameter `a` would mean the new binding.
      {2, 6, "a", "renaming to `a` would change what `a` refers to at 4:3"},
      // The parameter `a` to `b`: the parameter's use would be captured by `let b`.
      {1, 6, "b", "renaming to `b` would change what `b` refers to at 4:3"},
      // A local to the name of a top-level value used in its scope.
      {2, 6, "g", "renaming to `g` would change what `g` refers to at 4:11"},
      // The top-level `g` to the parameter's name.
      {0, 4, "a", "renaming to `a` would change what `a` refers to at 4:11"},
      // The top-level `g` to another top-level name: the use in `f`'s body
      // would refer to `f` itself.
      {0, 4, "f", "renaming to `f` would change what `f` refers to at 4:11"},
      {2, 6, "c", ""},
      {0, 4, "h", ""},
  };
  for (const Case& c : cases) {
    ++id;
    const Json reply = loop.exchange(rename(id, uri, c.line, c.character, c.new_name));
    if (c.error.empty()) {
      ASSERT_NE(reply.get("result"), nullptr) << text_of(reply);
      EXPECT_NE(reply.get("result")->get("changes"), nullptr) << text_of(reply);
    } else {
      EXPECT_EQ(text_of(reply), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                    R"(,"error":{"code":-32803,"message":)" + quoted(c.error) +
                                    "}}")
          << c.new_name;
    }
  }
  EXPECT_TRUE(loop.finish()) << loop.error();
}

// A sibling whose file name needs percent-encoding is sent under the uri an
// editor uses for it, so the unsaved text of that open document is what
// counts.
TEST(EditorSession, UrisOfFilesOnDiskArePercentEncoded) {
  testing_support::ScratchDir dir("lsp_uri_encoding");
  dir.write("notes #1.orvel", "let onDisk = 1\n");
  const std::string main_uri = uri_in(dir, "main.orvel");
  const std::string notes_uri = "file://" + dir.path().string() + "/notes%20%231.orvel";
  dir.write("main.orvel", "let x = 1\n");
  Loop loop;
  loop.exchange(did_open(main_uri, "let x = 1\n"));
  loop.exchange(did_open(notes_uri, "let unsaved = 2\n"));
  const Json symbols = loop.exchange(request(2, "workspace/symbol", R"({"query":"unsaved"})"));
  ASSERT_NE(symbols.get("result"), nullptr);
  const std::vector<Json>* list = symbols.get("result")->as_array();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u) << text_of(symbols);
  EXPECT_EQ(*(*list)[0].get("location")->get("uri")->as_string(), notes_uri);
  EXPECT_TRUE(loop.finish()) << loop.error();
}

// A file uri naming another host names no file here: its imports find
// nothing, although a file of that name exists at the same path locally.
TEST(EditorSession, AFileUriOfAnotherHostReadsNoFile) {
  testing_support::ScratchDir dir("lsp_uri_host");
  dir.write("util.orvel", "let f x = x\n");
  const std::string text = "import Util\nlet y = Util.f 1\n";
  Loop loop;
  const std::vector<std::string> local =
      messages(loop.exchange(did_open(uri_in(dir, "main.orvel"), text)));
  EXPECT_EQ(local, std::vector<std::string>{});
  const std::vector<std::string> remote = messages(
      loop.exchange(did_open("file://elsewhere" + dir.path().string() + "/main.orvel", text)));
  ASSERT_FALSE(remote.empty());
  EXPECT_EQ(remote.front(), "cannot find module `Util` (expected `util.orvel`)");
  EXPECT_TRUE(loop.finish()) << loop.error();
}

TEST(EditorSession, MissingAndCyclicImportsAreDiagnostics) {
  testing_support::ScratchDir dir("lsp_import_errors");
  dir.write("b.orvel", "import Main\nlet b = 1\n");
  Loop loop;
  const Json missing =
      loop.exchange(did_open(uri_in(dir, "main.orvel"), "import Nope\nlet x = 1\n"));
  EXPECT_EQ(messages(missing), std::vector<std::string>{
                                   "cannot find module `Nope` (expected `nope.orvel`), "
                                   "imported by `Main`"});
  EXPECT_EQ(text_of(*missing.get("params")->get("diagnostics")->as_array()->front().get("range")),
            lsp_test::range_text(0, 0, 0, 11));
  dir.write("main.orvel", "import B\nlet x = B.b + 1\n");
  EXPECT_EQ(messages(loop.exchange(did_change(uri_in(dir, "main.orvel"),
                                              "import B\nlet x = B.b + 1\n"))),
            std::vector<std::string>{"import cycle: Main -> B -> Main"});
  EXPECT_TRUE(loop.finish()) << loop.error();
}

TEST(EditorSession, RequestIdsComeBackDigitForDigit) {
  Loop loop;
  for (const char* id : {"9223372036854775807", "-9223372036854775808", "0", "12", "\"abc\""}) {
    EXPECT_EQ(text_of(loop.exchange(std::string(R"({"jsonrpc":"2.0","id":)") + id +
                                    R"(,"method":"textDocument/hover",)"
                                    R"("params":{"position":{"line":0,"character":0}}})")),
              std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":null})");
  }
  EXPECT_TRUE(loop.finish()) << loop.error();
}

TEST(EditorSession, ALengthBeyondSixtyFourBitsIsPassedOver) {
  Loop loop;
  loop.send_raw("Content-Length: 18446744073709551616\r\n\r\n" +
                std::string(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})"));
  EXPECT_EQ(text_of(loop.exchange(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})")),
            R"({"jsonrpc":"2.0","id":3,"result":null})");
  EXPECT_TRUE(loop.finish()) << loop.error();
}

}  // namespace editor_session_test
