// End to end: `orvel lsp` driven through a pipe by a scripted editor session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp_test_util.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

namespace {

using lsp::json::Json;
using lsp_test::frame;
using lsp_test::parse_json;
using lsp_test::text_of;

// The bodies of the framed messages in a server's output.
std::vector<Json> unframe(const std::string& output) {
  std::vector<Json> out;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t blank = output.find("\r\n\r\n", pos);
    const std::string prefix = "Content-Length: ";
    if (blank == std::string::npos || output.compare(pos, prefix.size(), prefix) != 0) {
      ADD_FAILURE() << "bad frame at " << pos << ": " << output.substr(pos, 80);
      // Without a readable header there is no telling where the next frame starts, so reading
      // stops and the messages before this point are returned.
      break;
    }
    // The digits run from the end of the prefix to the blank line. With `Content-Length: 50` at 0,
    // the prefix takes 16 characters and `blank` is 18, so two digits are read; the body starts at
    // 22 and the next frame at 72.
    size_t length = std::stoul(output.substr(pos + prefix.size(), blank - pos - prefix.size()));
    out.push_back(parse_json(output.substr(blank + 4, length)));
    pos = blank + 4 + length;
  }
  return out;
}

TEST(Session, AnEditorSessionOverStandardInputAndOutput) {
  testing_support::ScratchDir dir("lsp_session");
  // The imported module is on disk, but main.orvel is never written, so the server can know its
  // text from the didOpen message alone.
  dir.write("util.orvel", "## Doubles.\nlet f x = x * 2\n");
  const std::string uri = "file://" + (dir.path() / "main.orvel").string();
  const std::string text = "import Util\nlet inc n = n + 1\nlet main = print (Util.f (inc 3))\n";
  auto doc = [&](const std::string& rest) {
    return "{\"textDocument\":{\"uri\":\"" + uri + "\"}" + rest + "}";
  };
  auto req = [](int id, const std::string& method, const std::string& params) {
    return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                 "\",\"params\":" + params + "}");
  };
  const std::string open_params =
      "{\"textDocument\":{\"uri\":\"" + uri +
      "\",\"languageId\":\"orvel\",\"version\":1,"
      "\"text\":\"import Util\\nlet inc n = n + 1\\nlet main = print (Util.f (inc 3))\\n\"}}";
  std::string input =
      req(1, "initialize", "{\"capabilities\":{}}") +
      frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})") +
      frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":)" + open_params + "}") +
      req(2, "textDocument/hover", doc(R"(,"position":{"line":2,"character":23})")) +
      req(3, "textDocument/definition", doc(R"(,"position":{"line":2,"character":23})")) +
      req(4, "textDocument/completion", doc(R"(,"position":{"line":0,"character":0})")) +
      req(5, "textDocument/rename",
          doc(R"(,"position":{"line":1,"character":5},"newName":"succ")")) +
      frame("{") +  // dropped without a reply
      req(6, "shutdown", "null") + frame(R"({"jsonrpc":"2.0","method":"exit"})") +
      req(7, "shutdown", "null");  // never read
  testing_support::ProcessResult run =
      testing_support::run_process({testing_support::orvel_binary(), "lsp"}, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<Json> out = unframe(run.out);
  // Six replies, for ids 1 to 6, and one diagnostics notification make seven. A mismatch must stop
  // the test here, as the checks below index up to out[6].
  ASSERT_EQ(out.size(), 7u) << run.out;

  EXPECT_EQ(text_of(*out[0].get("result")->get("serverInfo")),
            R"({"name":"orvel-lsp","version":"0.8.1"})");
  EXPECT_EQ(text_of(out[1]),
            R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":")" +
                uri + R"(","diagnostics":[]}})");
  // The range spans the whole of `Util.f`, 18 up to 24, though the cursor was on its last letter.
  EXPECT_EQ(
      text_of(out[2]),
      R"({"jsonrpc":"2.0","id":2,"result":{"contents":{"kind":"markdown","value":"```orvel\nint -> int\n```"},"range":)" +
          lsp_test::range_text(2, 18, 2, 24) + "}}");
  EXPECT_EQ(text_of(out[3]), R"({"jsonrpc":"2.0","id":3,"result":{"uri":"file://)" +
                                 (dir.path() / "util.orvel").string() + R"(","range":)" +
                                 lsp_test::range_text(1, 4, 1, 5) + "}}");
  const Json* items = out[4].get("result");
  ASSERT_TRUE(items && items->as_array());
  EXPECT_EQ(items->as_array()->size(), 3u + 281u);  // Util, inc and main, then the built-ins
  EXPECT_EQ(text_of(out[5]), R"({"jsonrpc":"2.0","id":5,"result":{"changes":{")" + uri + R"(":[)" +
                                 R"({"range":)" + lsp_test::range_text(1, 4, 1, 7) +
                                 R"(,"newText":"succ"},)" + R"({"range":)" +
                                 lsp_test::range_text(2, 26, 2, 29) + R"(,"newText":"succ"}]}}})");
  EXPECT_EQ(text_of(out[6]), R"({"jsonrpc":"2.0","id":6,"result":null})");
}

TEST(Session, ATruncatedBodyIsAnIoError) {
  // The header promises 50 bytes and 7 arrive, so the input ends inside a body. Unlike the
  // complete but malformed `{` above, which is dropped, this ends the server with status 1.
  testing_support::ProcessResult run = testing_support::run_process(
      {testing_support::orvel_binary(), "lsp"}, "Content-Length: 50\r\n\r\n{\"id\":1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("error: lsp server error: ", 0), 0u) << run.err;
}

// A client that goes away without "shutdown" and "exit" ends the session
// abnormally, whatever it sent before.
TEST(Session, InputThatEndsWithoutExitIsAFailure) {
  testing_support::ProcessResult run =
      testing_support::run_process({testing_support::orvel_binary(), "lsp", "ignored"},
                                   frame(R"({"id":1,"method":"shutdown"})"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  // A shutdown before initialize gets an error reply, even though this request carries no
  // `jsonrpc` member.
  EXPECT_EQ(run.out, frame(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"server )"
                           R"(not initialized"}})"));
}

}  // namespace
