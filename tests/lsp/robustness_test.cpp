// Ill-typed and hostile parameters: every method answers with its empty
// result (or nothing, for notifications) and never fails, but a request
// that reads a position refuses one that is missing or no position.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/server.h"
#include "lsp_test_util.h"

namespace {

using lsp_test::parse_json;
using lsp_test::text_of;

// Sends each parameter value to each request and then to the document notifications, all on one
// server. A crash, a missing reply or a state change caused by an earlier message therefore shows
// up in a later check.
TEST(Robustness, IllTypedParametersGiveEmptyResults) {
  const std::string text = "let f x = x + 1\nlet y = f 2\n";
  // Includes rename, whose newName is of the wrong type or missing in some rows.
  const std::vector<std::string> requests = {
      "textDocument/hover",          "textDocument/definition",    "textDocument/references",
      "textDocument/documentSymbol", "textDocument/prepareRename", "textDocument/rename",
      "textDocument/completion",     "workspace/symbol",
  };
  const std::string negative = "a position's line and character cannot be negative";
  const std::string not_numbers = "a position's line and character must be numbers";
  const std::string missing = "the request has no position";
  struct Params {
    std::string json;
    // Empty when the position is acceptable; the request must then give a result even if other
    // parameters are unusable.
    std::string refusal = "";  // the message of a request that reads the position
  };
  // The boundary rows sit side by side: 4294967295 is the largest 32-bit value and is accepted,
  // while 4294967296 is one too many. The row with 1e300 and -1e300 breaks two rules and must be
  // refused as negative, so the sign is reported ahead of the size. A position of {} is an object
  // without numbers and gets the same message as one holding strings. The rows whose textDocument
  // is unusable still have a valid position, so they are answered with a result and not refused.
  const std::vector<Params> params = {
      {"null", missing},
      {"1", missing},
      {"\"u\"", missing},
      {"[]", missing},
      {"{}", missing},
      // An open document, and no position at all: no place to answer for.
      {R"({"textDocument":{"uri":"u"},"newName":"g","context":{"includeDeclaration":true}})",
       missing},
      {R"({"textDocument":1,"position":{"line":0,"character":4}})"},
      {R"({"textDocument":{"uri":["u"]},"position":{"line":0,"character":4}})"},
      {R"({"textDocument":{"uri":"u"},"position":"0:4","newName":"g","query":7})",
       "a position must be an object with a line and a character"},
      {R"({"textDocument":{"uri":"u"},"position":{"line":-1,"character":-5},"newName":3})",
       negative},
      {R"({"textDocument":{"uri":"u"},"position":{"line":1e300,"character":-1e300},"newName":"g"})",
       negative},
      {R"({"textDocument":{"uri":"u"},"position":{"line":4294967296,"character":4},"newName":"g"})",
       "a position's line and character must fit in 32 bits"},
      {R"({"textDocument":{"uri":"u"},"position":{"line":0,"character":4.9},"newName":"g"})",
       "a position's line and character must be whole numbers"},
      {R"({"textDocument":{"uri":"u"},"position":{"line":4294967295,"character":4},"newName":"g"})"},
      {R"({"textDocument":{"uri":"u"},"position":{"line":"0","character":null},"context":[]})",
       not_numbers},
      {R"({"textDocument":{"uri":"file://"},"position":{"line":0,"character":0},"newName":"g"})"},
      {R"({"textDocument":{"uri":"file:///"},"position":{"line":0,"character":0}})"},
      {R"({"textDocument":{"uri":"file:///nonexistent/dir/x.orvel"},"position":{}})", not_numbers},
  };
  // Shared by all the loops below, and the checks at the end depend on what they leave in it.
  lsp::Server server;
  lsp_test::open(server, "u", text);
  // The text comes with the open message, so the uri need not name a file that can be read.
  lsp_test::open(server, "file:///nonexistent/dir/x.orvel", text);
  for (const std::string& method : requests) {
    // These two read no position.
    const bool reads_position =
        method != "textDocument/documentSymbol" && method != "workspace/symbol";
    for (const Params& p : params) {
      // The parameters are already JSON text and are pasted in without quotes.
      const std::string message =
          R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + p.json + "}";
      std::vector<lsp::json::Json> out = server.handle(parse_json(message));
      // A request gets exactly one message back, whether a result or an error. Stopping here on
      // any other count keeps front() below valid.
      ASSERT_EQ(out.size(), 1u) << message;
      if (reads_position && !p.refusal.empty()) {
        const lsp::json::Json* error = out.front().get("error");
        ASSERT_TRUE(error) << message;
        // The code -32602 is JSON-RPC's "invalid params". The whole error object is compared, so
        // an extra member would fail as well.
        EXPECT_EQ(text_of(*error), R"({"code":-32602,"message":")" + p.refusal + "\"}")
            << message;
        continue;
      }
      const lsp::json::Json* result = out.front().get("result");
      ASSERT_TRUE(result) << message;
      // Which of the three it is depends on the method; a bare string, number or boolean is not an
      // empty result for any of them.
      EXPECT_TRUE(result->is_null() || result->as_array() || result->as_object()) << message;
    }
  }
  // These messages have no id, so nothing may be sent back, not even an error.
  for (std::string method :
       {"textDocument/didOpen", "textDocument/didChange", "textDocument/didClose"}) {
    for (const Params& p : params) {
      // Such a close would remove "u" from the server, and docs.at("u") after the loop would
      // throw. The row whose uri is the array ["u"] does not match this search, so it is still
      // sent as a close.
      if (method == std::string("textDocument/didClose") &&
          p.json.find("\"uri\":\"") != std::string::npos)
        continue;  // a string uri is a usable close
      const std::string message = R"({"method":")" + method + R"(","params":)" + p.json + "}";
      EXPECT_EQ(server.handle(parse_json(message)).size(), 0u) << message;
    }
  }
  // None of the ill-typed opens and changes may replace the text or count as a new version: the
  // generation is still the 1 of the single valid open.
  EXPECT_EQ(*server.docs.at("u").text, text);
  EXPECT_EQ(server.docs.at("u").generation, 1u);
}

// Separates a position that is valid but outside the text, which is answered, from one that is not
// a whole number, which is refused.
TEST(Robustness, PositionsOutsideTheTextClamp) {
  lsp::Server server;
  const std::string text = "let f x = x + 1\n";
  lsp_test::open(server, "u", text);
  // Line 0, character 2^32 - 1: the end of the first line.
  lsp::json::Json hover = lsp_test::result_of(
      server,
      parse_json(
          R"({"id":1,"method":"textDocument/hover","params":{"textDocument":{"uri":"u"},"position":{"line":0,"character":4294967295}}})"));
  // Nothing stands at the end of the line, so the hover is a null result rather than an error.
  EXPECT_EQ(text_of(hover), "null");
  // A fraction names no place; truncated, character 4.9 would be 4, on `f`.
  std::vector<lsp::json::Json> refused = server.handle(parse_json(
      R"({"jsonrpc":"2.0","id":1,"method":"textDocument/prepareRename","params":{"textDocument":{"uri":"u"},"position":{"line":0.5,"character":4.9}}})"));
  // An ASSERT, since front() on an empty vector is undefined.
  ASSERT_EQ(refused.size(), 1u);
  const lsp::json::Json* error = refused.front().get("error");
  ASSERT_TRUE(error);
  EXPECT_EQ(text_of(*error),
            R"({"code":-32602,"message":"a position's line and character must be whole numbers"})");
  // The same request with whole numbers succeeds, which shows that the refusal above is due to the
  // fractions. Positions count from 0, so character 4 is the f in "let f".
  lsp::json::Json prepare = lsp_test::result_of(
      server,
      parse_json(
          R"({"id":1,"method":"textDocument/prepareRename","params":{"textDocument":{"uri":"u"},"position":{"line":0,"character":4}}})"));
  EXPECT_EQ(text_of(prepare), lsp_test::range_text(0, 4, 0, 5));
}

// The parentheses are balanced, so the text is merely deep and not malformed. Opening it and
// asking for its symbols must both return.
TEST(Robustness, DeeplyNestedSourceDoesNotExhaustTheStack) {
  lsp::Server server;
  std::string text = "let x = ";
  for (int i = 0; i < 20000; ++i) text += "(";
  text += "1";
  for (int i = 0; i < 20000; ++i) text += ")";
  text += "\nlet y = x\n";
  lsp_test::open(server, "u", text);
  lsp::json::Json symbols = lsp_test::result_of(
      server,
      parse_json(
          R"({"id":1,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"u"}}})"));
  // Only the kind of the result is checked, not which symbols it lists, so an empty array would
  // pass too.
  EXPECT_TRUE(symbols.as_array());
}

}  // namespace
