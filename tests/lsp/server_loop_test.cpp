// The framed message loop over real streams: header parsing, bodies that are
// not JSON, the end conditions and I/O failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lsp/lsp.h"
#include "lsp_test_util.h"

namespace {

using lsp_test::frame;

// What one run of the loop left behind. It starts as failed, so a run that could not begin is not
// taken for a success.
struct LoopRun {
  bool ok = false;
  std::string error;
  std::string output;
};

// Writes the whole input to a temporary file before the loop starts, so all messages are waiting
// and the end of the input follows the last one. Returns once lsp::serve does.
LoopRun serve_bytes(const std::string& input) {
  LoopRun run;
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  if (!in || !out) {
    ADD_FAILURE() << "no temporary file";
    return run;
  }
  std::fwrite(input.data(), 1, input.size(), in);
  // Writing left the position at the end of the file; without this the loop would see no input.
  std::rewind(in);
  auto served = lsp::serve(in, out);
  run.ok = served.ok();
  if (!served) run.error = served.error();
  // A stream that was written must be repositioned before it is read, and the read has to start
  // from the first reply.
  std::rewind(out);
  // The chunks are appended with their length, so the output may be longer than the buffer and may
  // hold zero bytes.
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) run.output.append(buffer, n);
  // Closing a file made by tmpfile also deletes it.
  std::fclose(in);
  std::fclose(out);
  return run;
}

// Exactly 44 bytes long, the number written by hand in several headers below; a change to this
// text must change them too.
const std::string kShutdown = R"({"jsonrpc":"2.0","id":7,"method":"shutdown"})";
const std::string kShutdownReply = frame(R"({"jsonrpc":"2.0","id":7,"result":null})");
// Every session below starts with "initialize"; its reply leads the output.
const std::string kInitialize = frame(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})");
// A hover that names no position: its refusal is the reply that the framing
// cases look for.
const std::string kHover = R"({"jsonrpc":"2.0","id":8,"method":"textDocument/hover"})";
const std::string kHoverReply = frame(
    R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"the request has no position"}})");

// Each input follows an initialize message in a fresh run and must end without an error, even
// where messages are dropped. The output has to match to the byte, so an extra reply fails as well
// as a missing one.
TEST(ServerLoop, HeadersAndBodies) {
  struct Case {
    std::string name;
    std::string input;
    std::string output;
  };
  // The hover is 54 bytes long. A length of 10 cuts it inside its first key, so that piece is
  // dropped and reading resumes at the next header. A length of 80 runs 26 bytes into the
  // following frame, past its header, yet both hovers are answered. A length of 300 goes beyond
  // the end of the input, and the two messages inside are still answered. 18446744073709551616 is
  // 2^64, one more than 64 bits hold. With two length headers the last one counts, even when it is
  // unusable.
  const std::vector<Case> cases = {
      {"one request", frame(kShutdown), kShutdownReply},
      {"a lower-case length header is passed over", "content-length: 2\r\n\r\n{}" + frame(kShutdown),
       kShutdownReply},
      {"plus sign", "Content-Length: +44\r\n\r\n" + kShutdown, kShutdownReply},
      {"blanks around the value", "Content-Length:    44   \r\n\r\n" + kShutdown, kShutdownReply},
      {"bare line feeds", "Content-Length: 44\n\n" + kShutdown, kShutdownReply},
      {"value with a letter", "Content-Length: 44x\r\n\r\n" + kShutdown, ""},
      {"negative value", "Content-Length: -44\r\n\r\n" + kShutdown, ""},
      {"content type before and after",
       "Content-Type: application/json\r\nContent-Length: 44\r\nX: y\r\n\r\n" + kShutdown,
       kShutdownReply},
      {"a later length overrides", "Content-Length: 3\r\nContent-Length: 44\r\n\r\n" + kShutdown,
       kShutdownReply},
      {"an unusable later length clears",
       "Content-Length: 44\r\nContent-Length: x\r\n\r\n" + kShutdown, ""},
      {"empty lines between messages are passed over",
       frame(kHover) + "\r\n\n\r\n" + frame(kShutdown), kHoverReply + kShutdownReply},
      {"a length too short skips the frame", "Content-Length: 10\r\n\r\n" + kHover + frame(kShutdown),
       kShutdownReply},
      {"a length too long: the message before the header found in its body is read",
       "Content-Length: 80\r\n\r\n" + kHover + frame(kHover) + frame(kShutdown),
       kHoverReply + kHoverReply + kShutdownReply},
      {"a length too long at the end of the input",
       "Content-Length: 300\r\n\r\n" + kHover + frame(kShutdown), kHoverReply + kShutdownReply},
      {"a length beyond 64 bits is passed over",
       "Content-Length: 18446744073709551616\r\n\r\n" + kHover + frame(kShutdown), kShutdownReply},
      {"a header line that is not UTF-8 is passed over",
       "Content-Length: 2\xFF\r\n\r\n{}" + frame(kShutdown), kShutdownReply},
      {"body that is not JSON is dropped", frame("{") + frame(kShutdown), kShutdownReply},
      {"empty body is dropped", "Content-Length: 0\r\n\r\n" + frame(kShutdown), kShutdownReply},
      {"headers without a blank line at the end", "Content-Length: 44\r\n", ""},
      {"exit stops the loop",
       frame(kShutdown) + frame(R"({"jsonrpc":"2.0","method":"exit"})") + frame(kShutdown),
       kShutdownReply},
      {"invalid UTF-8 in a body becomes U+FFFD",
       frame("{\"jsonrpc\":\"2.0\",\"id\":\"\xFF\",\"method\":\"shutdown\"}"),
       frame("{\"jsonrpc\":\"2.0\",\"id\":\"\xEF\xBF\xBD\",\"result\":null}")},
  };
  // Taken from a real run instead of being spelled out, so the table does not depend on what the
  // server announces.
  const std::string initialized = serve_bytes(kInitialize).output;
  // An empty prefix would let the cases pass without any reply to initialize.
  ASSERT_NE(initialized, "");
  for (const Case& c : cases) {
    LoopRun run = serve_bytes(kInitialize + c.input);
    EXPECT_TRUE(run.ok) << c.name << ": " << run.error;
    EXPECT_EQ(run.output, initialized + c.output) << c.name;
  }
}

// Changes that are already waiting are merged, while a request after them must still see the last
// text analysed.
TEST(ServerLoop, WaitingChangesAreAnalysedOnceAtTheirLastText) {
  // didOpen carries the text inside the document and didChange carries it in a list of changes, so
  // the two parts are built differently. The text is pasted in without escaping and must not hold
  // quotes or backslashes.
  auto change = [](const std::string& method, const std::string& text) {
    const std::string document = method == "didOpen" ? R"({"uri":"u","text":")" + text + "\"}"
                                                     : R"({"uri":"u"})";
    const std::string changes =
        method == "didOpen" ? "" : R"(,"contentChanges":[{"text":")" + text + "\"}]";
    return frame(R"({"jsonrpc":"2.0","method":"textDocument/)" + method +
                 R"(","params":{"textDocument":)" + document + changes + "}}");
  };
  // All of it waits on the input before the loop reads anything.
  LoopRun run = serve_bytes(kInitialize + change("didOpen", "let a = first") +
                            change("didChange", "let a = second") +
                            change("didChange", "let a = third") +
                            frame(R"({"jsonrpc":"2.0","id":8,"method":"textDocument/hover",)"
                                  R"("params":{"position":{"line":0,"character":0}}})"));
  ASSERT_TRUE(run.ok) << run.error;
  // Cuts off the initialize reply by its length, measured in a separate run.
  const std::string after_initialize = run.output.substr(serve_bytes(kInitialize).output.size());
  // One diagnostics notification, for the last text, before the reply.
  const size_t third = after_initialize.find("third");
  EXPECT_NE(third, std::string::npos) << after_initialize;
  EXPECT_EQ(after_initialize.find("first"), std::string::npos) << after_initialize;
  EXPECT_EQ(after_initialize.find("second"), std::string::npos) << after_initialize;
  // The first and the last occurrence are the same, so there is no second notification.
  EXPECT_EQ(after_initialize.find("publishDiagnostics"),
            after_initialize.rfind("publishDiagnostics"));
  // The diagnostics must be written before the hover's reply, not merely somewhere in the output.
  EXPECT_LT(third, after_initialize.find(R"("id":8)"));
}

// Content-Length counts bytes, and a client that reads too few would lose its place in the stream.
TEST(ServerLoop, ReplyLengthCountsBytes) {
  // The error reply echoes an id holding "é" (two bytes, one character).
  LoopRun run = serve_bytes(kInitialize + frame("{\"id\":\"\xC3\xA9\",\"method\":\"nope\"}"));
  ASSERT_TRUE(run.ok) << run.error;
  // This body has 79 characters but 80 bytes, and size() gives the bytes. The code -32601 is
  // JSON-RPC's "method not found".
  const std::string body =
      "{\"jsonrpc\":\"2.0\",\"id\":\"\xC3\xA9\",\"error\":{\"code\":-32601,\"message\":\"method "
      "not found\"}}";
  EXPECT_EQ(run.output, serve_bytes(kInitialize).output + "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Here the broken frame comes first, without initialize, so the output must be empty.
TEST(ServerLoop, ReadFailuresEndTheLoopWithAnError) {
  // The header promises 100 bytes and only 2 follow. Unlike the overlong case in the table above,
  // the body holds no further header to resume from, so the loop ends with an error.
  LoopRun short_body = serve_bytes("Content-Length: 100\r\n\r\n{}");
  EXPECT_FALSE(short_body.ok);
  EXPECT_EQ(short_body.output, "");

  // A length far beyond the input is no allocation, only a short read.
  LoopRun huge = serve_bytes("Content-Length: 18446744073709551615\r\n\r\n{}");
  EXPECT_FALSE(huge.ok);
  EXPECT_FALSE(huge.error.empty());
}

// On Linux, /dev/full accepts an open but fails writes as if the disk were full.
TEST(ServerLoop, WriteFailureEndsTheLoopWithAnError) {
  std::FILE* in = std::tmpfile();
  std::FILE* full = std::fopen("/dev/full", "w");
  // Systems without the device skip the test instead of failing it.
  if (!in || !full) GTEST_SKIP() << "no /dev/full";
  const std::string input = kInitialize + frame(kShutdown);
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  // Stdio can hold a short reply in its buffer, so the failure may show only when the stream is
  // flushed; the loop must notice it and not report success.
  auto served = lsp::serve(in, full);
  std::fclose(in);
  std::fclose(full);
  // Stops here if the loop succeeded, because there would be no error to read below.
  ASSERT_FALSE(served.ok());
  EXPECT_FALSE(served.error().empty());
}

}  // namespace
