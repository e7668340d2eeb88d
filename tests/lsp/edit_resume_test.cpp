// Edits through the protocol, where the server checks an edited text from
// the item the edit begins at: after each edit the diagnostics and the hovers
// over the items after it are those of a server that opens the edited text
// afresh, and a binding whose type changed retypes the unchanged items that
// use it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lsp_process.h"
#include "lsp_test_util.h"

namespace {

using lsp::json::Json;
using lsp_test::quoted;
using lsp_test::text_of;

const std::string kUri = "file:///tmp/orvel_edit_resume_main.orvel";

// What a server shows for a text: its diagnostics and a hover at each place.
struct Shown {
  std::string diagnostics;
  std::vector<std::string> hovers;
  friend bool operator==(const Shown&, const Shown&) = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  out << shown.diagnostics;
  for (const std::string& hover : shown.hovers) out << "\n  hover " << hover;
  return out;
}

// Sends the text (opened, or as a change) and hovers at the first occurrence
// of each needle; the diagnostics come before the first answer, or after the
// answers that the analysis before the edit could give.
Shown show(lsp_test::LspProcess& server, bool open, const std::string& text,
           const std::vector<std::string>& needles, int& id) {
  if (open) {
    server.send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
                quoted(kUri) + R"(,"languageId":"orvel","version":1,"text":)" + quoted(text) +
                "}}}");
  } else {
    server.send(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)" +
                quoted(kUri) + R"(,"version":2},"contentChanges":[{"text":)" + quoted(text) +
                "}]}}");
  }
  Shown shown;
  bool diagnosed = false;
  auto note = [&](const Json& message) {
    const Json* params = message.get("params");
    if (!params || !params->get("diagnostics")) return;
    shown.diagnostics = text_of(*params->get("diagnostics"));
    diagnosed = true;
  };
  for (const std::string& needle : needles) {
    const int request = ++id;
    server.send(text_of(lsp_test::request(
        "textDocument/hover", lsp_test::at(kUri, lsp_test::position_of(text, needle)), request)));
    while (true) {
      Json message = server.receive();
      if (!message.as_object()) return shown;  // the failure is recorded
      const Json* got = message.get("id");
      if (got && got->as_number() && *got->as_number() == request) {
        shown.hovers.push_back(text_of(*message.get("result")));
        break;
      }
      note(message);
    }
  }
  while (!diagnosed) {
    Json message = server.receive();
    if (!message.as_object()) break;  // the failure is recorded
    note(message);
  }
  return shown;
}

// The texts in turn, each an edit of the one before (the first opened):
// what the editing server shows after each, which must be what a fresh
// server shows for that text.
std::vector<Shown> edit(const std::vector<std::string>& texts,
                        const std::vector<std::string>& needles) {
  lsp_test::LspProcess editing;
  int id = 100;
  std::vector<Shown> out;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("text " + std::to_string(i) + ":\n" + texts[i]);
    Shown now = show(editing, i == 0, texts[i], needles, id);
    lsp_test::LspProcess fresh;
    int fresh_id = 100;
    EXPECT_EQ(now, show(fresh, true, texts[i], needles, fresh_id));
    EXPECT_TRUE(fresh.finish());
    out.push_back(std::move(now));
  }
  EXPECT_TRUE(editing.finish());
  return out;
}

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Typing in `twice` twice (the second edit starts from the state the first
// kept) changes the type that the unchanged `area` and `shown` get from it.
TEST(EditResume, AChangedBindingRetypesTheUnchangedItemsAfterIt) {
  const std::string head = "let size = 3\n";
  const std::string tail = "let area = twice size\nlet shown = area + 1\n";
  const std::vector<Shown> shown = edit(
      {head + "let twice x = x * 2\n" + tail, head + "let twice x = x * 3\n" + tail,
       head + "let twice x = [x]\n" + tail, head + "let twice x = x * 2\n" + tail},
      {"area =", "shown =", "twice size"});
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[1].diagnostics, "[]");
  EXPECT_TRUE(holds(shown[1].hovers[0], "int")) << shown[1];
  // `area` is a list now, so `area + 1` fails where it stands.
  EXPECT_TRUE(holds(shown[2].hovers[0], "List int")) << shown[2];
  EXPECT_TRUE(holds(shown[2].diagnostics, "\"line\":3")) << shown[2];
  EXPECT_EQ(shown[3], shown[0]);
}

// An error brought into the first item and mended again, between edits at
// the end: the diagnostics follow each text.
TEST(EditResume, AnErrorInAnEarlyItemComesAndGoes) {
  const std::string body = "let twice x = x * 2\nlet area = twice size\n";
  const std::vector<Shown> shown =
      edit({"let size = 3\n" + body, "let size = 3\n" + body + "let p = 1\n",
            "let size = 3\n" + body + "let p = 2\n", "let size = \"3\"\n" + body + "let p = 2\n",
            "let size = 3\n" + body + "let p = 2\n", "let size = 3\n" + body + "let p = 2 + \"a\"\n"},
           {"area =", "twice size"});
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[2].diagnostics, "[]");
  EXPECT_NE(shown[3].diagnostics, "[]");
  EXPECT_EQ(shown[4].diagnostics, "[]");
  EXPECT_NE(shown[5].diagnostics, "[]");
}
