// The framed message loop over real streams: header parsing, bodies that are
// not JSON, the end conditions and I/O failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lsp/lsp.h"
#include "lsp_test_util.h"

namespace {

struct LoopRun {
  bool ok = false;
  std::string error;
  std::string output;
};

LoopRun serve_bytes(const std::string& input) {
  LoopRun run;
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  if (!in || !out) {
    ADD_FAILURE() << "no temporary file";
    return run;
  }
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  auto served = lsp::serve(in, out);
  run.ok = served.ok();
  if (!served) run.error = served.error();
  std::rewind(out);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) run.output.append(buffer, n);
  std::fclose(in);
  std::fclose(out);
  return run;
}

std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kShutdown = R"({"jsonrpc":"2.0","id":7,"method":"shutdown"})";
const std::string kShutdownReply = frame(R"({"jsonrpc":"2.0","id":7,"result":null})");

TEST(ServerLoop, HeadersAndBodies) {
  struct Case {
    std::string name;
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"empty input", "", ""},
      {"one request", frame(kShutdown), kShutdownReply},
      {"lower-case length header ends the server", "content-length: 2\r\n\r\n{}" + frame(kShutdown),
       ""},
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
      {"empty line between messages ends the server", frame(kShutdown) + "\r\n" + frame(kShutdown),
       kShutdownReply},
      {"body that is not JSON is dropped", frame("{") + frame(kShutdown), kShutdownReply},
      {"empty body is dropped", "Content-Length: 0\r\n\r\n" + frame(kShutdown), kShutdownReply},
      {"headers without a blank line at the end", "Content-Length: 44\r\n", ""},
      {"exit stops the loop", frame(R"({"jsonrpc":"2.0","method":"exit"})") + frame(kShutdown), ""},
      {"invalid UTF-8 in a body becomes U+FFFD",
       frame("{\"jsonrpc\":\"2.0\",\"id\":\"\xFF\",\"method\":\"shutdown\"}"),
       frame("{\"jsonrpc\":\"2.0\",\"id\":\"\xEF\xBF\xBD\",\"result\":null}")},
  };
  for (const Case& c : cases) {
    LoopRun run = serve_bytes(c.input);
    EXPECT_TRUE(run.ok) << c.name << ": " << run.error;
    EXPECT_EQ(run.output, c.output) << c.name;
  }
}

TEST(ServerLoop, ReplyLengthCountsBytes) {
  // The error reply echoes an id holding "é" (two bytes, one character).
  LoopRun run = serve_bytes(frame("{\"id\":\"\xC3\xA9\",\"method\":\"nope\"}"));
  ASSERT_TRUE(run.ok) << run.error;
  const std::string body =
      "{\"jsonrpc\":\"2.0\",\"id\":\"\xC3\xA9\",\"error\":{\"code\":-32601,\"message\":\"method "
      "not found\"}}";
  EXPECT_EQ(run.output, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(ServerLoop, ReadFailuresEndTheLoopWithAnError) {
  LoopRun short_body = serve_bytes("Content-Length: 100\r\n\r\n{}");
  EXPECT_FALSE(short_body.ok);
  EXPECT_EQ(short_body.output, "");

  // A length far beyond the input is no allocation, only a short read.
  LoopRun huge = serve_bytes("Content-Length: 18446744073709551615\r\n\r\n{}");
  EXPECT_FALSE(huge.ok);

  LoopRun bad_header = serve_bytes("Content-Length: 2\xFF\r\n\r\n{}");
  EXPECT_FALSE(bad_header.ok);
  EXPECT_FALSE(bad_header.error.empty());
}

TEST(ServerLoop, WriteFailureEndsTheLoopWithAnError) {
  std::FILE* in = std::tmpfile();
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!in || !full) GTEST_SKIP() << "no /dev/full";
  const std::string input = frame(kShutdown) + frame(kShutdown);
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  auto served = lsp::serve(in, full);
  std::fclose(in);
  std::fclose(full);
  ASSERT_FALSE(served.ok());
  EXPECT_FALSE(served.error().empty());
}

}  // namespace
