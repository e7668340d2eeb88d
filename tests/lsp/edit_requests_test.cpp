// Hover, definition and completion sent together with an edit, through the
// protocol. The server may answer them from the analysis of the text before
// the edit when the edit cannot have changed the answer; every answer must
// be what a server that opens the edited text afresh gives. Where the edit
// leaves the asked item alone the answer comes before the new text's
// diagnostics (it did not wait for the check); where the edit may have
// changed a type the asked item uses, after them.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lsp_process.h"
#include "lsp_test_util.h"

namespace edit_requests {

using lsp::json::Json;
using lsp_test::quoted;
using lsp_test::text_of;

const std::string kUri = "file:///tmp/orvel_edit_requests_main.orvel";

struct Asked {
  std::string method;  // without "textDocument/"
  std::string needle;  // in the edited text
  int nth = 0;
  int shift = 0;
  std::string holds = {};  // a part the answer must hold, if any
};

struct EditCase {
  std::string name;
  std::string before;
  std::string after;
  std::vector<Asked> asked;
  bool early;  // answered before the edited text's diagnostics
  // A text checked between `before` and `after`, when there is one: the
  // check of an edit keeps its state where the edit begins.
  std::string between = {};
};

std::string change_frame(const std::string& text) {
  return lsp_test::frame(
      R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)" +
      quoted(kUri) + R"(,"version":2},"contentChanges":[{"text":)" + quoted(text) + "}]}}");
}

std::string request_frame(const std::string& text, const Asked& asked, int id) {
  return lsp_test::frame(text_of(lsp_test::request(
      "textDocument/" + asked.method,
      lsp_test::at(kUri, lsp_test::position_of(text, asked.needle, asked.nth, asked.shift)), id)));
}

bool is_diagnostics(const Json& message) {
  const Json* method = message.get("method");
  return method && method->as_string() &&
         *method->as_string() == "textDocument/publishDiagnostics";
}

void open(lsp_test::LspProcess& server, const std::string& text) {
  server.send(text_of(lsp_test::did_open(kUri, text)));
  while (true) {
    Json message = server.receive();
    if (!message.as_object() || is_diagnostics(message)) return;
  }
}

// The results of the requests, by id from 1, and how many came before the
// diagnostics of the edited text.
struct Answers {
  std::vector<std::string> results;
  size_t before_diagnostics = 0;
};

// Waits for every answer and, when due, for the diagnostics.
Answers collect(lsp_test::LspProcess& server, size_t count, bool diagnostics_due) {
  Answers answers;
  answers.results.resize(count);
  size_t got = 0;
  bool diagnosed = !diagnostics_due;
  while (got < count || !diagnosed) {
    Json message = server.receive();
    if (!message.as_object()) break;  // the failure is recorded
    if (is_diagnostics(message)) {
      diagnosed = true;
      continue;
    }
    const Json* id = message.get("id");
    if (!id || !id->as_number()) continue;
    const size_t at = static_cast<size_t>(*id->as_number());
    if (at < 1 || at > count) continue;
    answers.results[at - 1] = text_of(*message.get("result"));
    ++got;
    if (!diagnosed) ++answers.before_diagnostics;
  }
  return answers;
}

// The edit and its requests in one write, as an editor sends them while the
// user types; then the answers of a server that opens the edited text.
void check(const EditCase& edit) {
  SCOPED_TRACE(edit.name);
  lsp_test::LspProcess editing;
  open(editing, edit.before);
  if (!edit.between.empty()) {
    editing.send_raw(change_frame(edit.between));
    while (true) {
      Json message = editing.receive();
      if (!message.as_object() || is_diagnostics(message)) break;
    }
  }
  std::string burst = change_frame(edit.after);
  for (size_t i = 0; i < edit.asked.size(); ++i)
    burst += request_frame(edit.after, edit.asked[i], static_cast<int>(i + 1));
  editing.send_raw(burst);
  const Answers edited = collect(editing, edit.asked.size(), true);

  lsp_test::LspProcess fresh;
  open(fresh, edit.after);
  for (size_t i = 0; i < edit.asked.size(); ++i)
    fresh.send_raw(request_frame(edit.after, edit.asked[i], static_cast<int>(i + 1)));
  const Answers opened = collect(fresh, edit.asked.size(), false);

  for (size_t i = 0; i < edit.asked.size(); ++i) {
    SCOPED_TRACE(edit.asked[i].method + " at " + edit.asked[i].needle);
    EXPECT_EQ(edited.results[i], opened.results[i]);
    if (!edit.asked[i].holds.empty()) {
      EXPECT_NE(edited.results[i].find(edit.asked[i].holds), std::string::npos)
          << edited.results[i];
    }
  }
  EXPECT_EQ(edited.before_diagnostics, edit.early ? edit.asked.size() : 0u);
  EXPECT_TRUE(editing.finish());
  EXPECT_TRUE(fresh.finish());
}

}  // namespace edit_requests

TEST(EditRequests, AnswersMatchAFreshServer) {
  using edit_requests::EditCase;
  const std::string make_log =
      "let makeLog u =\n    let mut entries = []\n    fun x ->\n"
      "        entries <- List.concat entries [x]\n        entries\n\n"
      "let log = makeLog ()\n";
  const std::vector<EditCase> cases = {
      {"a binding added between items that do not use it",
       "let size = 3\nlet twice x = x * 2\nlet area = twice size\nlet big = area + 1\n",
       "let size = 3\nlet twice x = x * 2\nlet extra = 5\nlet area = twice size\n"
       "let big = area + 1\n",
       {{"hover", "area ="},
        {"hover", "big =", 0, 0, "int"},
        {"definition", "twice size"},
        {"definition", "area + 1", 0, 0, "\"line\":3"},
        {"completion", "big", 0, 0, "\"extra\""}},
       true},
      {"an item below a line of two edited",
       "let a = 1 let b = \"s\"\nlet c = 2\nlet d = b\n",
       "let a = 1 let b = \"s\"\nlet c = 3\nlet d = b\n",
       {{"hover", "b ="}, {"hover", "a ="}, {"hover", "d =", 0, 0, "string"},
        {"definition", "b\n", 0, 0, "\"line\":0"}},
       true},
      {"a comment typed above an item",
       "let a = 1\nlet b x = x + a\nlet c = b 2\n",
       "let a = 1\n# about b\nlet b x = x + a\nlet c = b 2\n",
       {{"hover", "b x"}, {"hover", "c =", 0, 0, "int"}, {"definition", "b 2", 0, 0, "\"line\":2"}},
       true},
      {"the first item edited, a later one that does not use it asked",
       "let a = 1\nlet b = \"two\"\n", "let a = 10\nlet b = \"two\"\n",
       {{"hover", "b =", 0, 0, "string"}, {"definition", "b ="}},
       true},
      {"a function retyped, its uses in untouched items asked",
       "let twice x = x * 2\nlet pad = 0\nlet area = twice 3\nlet big = area\n",
       "let twice x = [x]\nlet pad = 0\nlet area = twice 3\nlet big = area\n",
       {{"hover", "area =", 0, 0, "List int"}, {"hover", "big =", 0, 0, "List int"}},
       false},
      {"a later function retyped, an earlier caller asked",
       "let f x = g x\nlet g x = x + 1\n", "let f x = g x\nlet g x = \"n\"\n",
       {{"hover", "g x", 0, 0, "string"}},
       false},
      {"a name shadowed by a binding inserted before its use",
       "let size = 3\nlet area = size * 2\n", "let size = 3\nlet size = 2.5\nlet area = size * 2\n",
       {{"hover", "area =", 0, 0, "float"}},
       false},
      {"a name shadowed by a binding inserted before its use, its definition asked",
       "let size = 3\nlet area = size * 2\n", "let size = 3\nlet size = 2.5\nlet area = size * 2\n",
       {{"definition", "size *", 0, 0, "\"line\":1"}},
       true},
      {"a value named like a record type, used in the edited item",
       "type Box = { v: int }\nlet Box = 3\nprint Box\n",
       "type Box = { v: int }\nlet Box = 3\nprint (Box, 1)\n",
       {{"definition", "Box, ", 0, 0, "\"line\":1"}},
       true},
      {"definitions inside the edited item",
       "let size = 3\nlet area w = w * size\nlet big = area 2\nlet tail = 7\n",
       "let size = 3\nlet area w =\n    let h = w + tail\n    h * size\nlet big = area 2\n"
       "let tail = 7\n",
       {{"definition", "h *", 0, 0, "\"line\":2"},
        {"definition", "w +", 0, 0, "\"line\":1"},
        {"definition", "size\n", 0, 0, "\"line\":0"},
        {"definition", "tail\n", 0, 0, "\"line\":5"},
        {"definition", "area w"}},
       true},
      {"a measure, a type and a nested module's member inside the edited item",
       "measure m\ntype Point = { x: float, y: float }\nmodule Geo =\n    let unit = 1.0\n"
       "let size (Point { x, y }) = x * 1.0<m>\nlet tail = 2\n",
       "measure m\ntype Point = { x: float, y: float }\nmodule Geo =\n    let unit = 1.0\n"
       "let size (Point { x, y }) = Geo.unit * x * 2.0<m>\nlet tail = 2\n",
       {{"definition", "m>", 0, 0, "\"line\":0"},
        {"definition", "Point {", 0, 0, "\"line\":1"},
        {"definition", "unit *", 0, 0, "\"line\":3"}},
       true},
      {"names the edit defines, asked inside and outside it",
       "let size = 3\nlet b = 1\nlet c = a\n",
       "let size = 3\nlet a = 5\nlet size = size + a\nlet c = a\n",
       {{"definition", "size + a", 0, 0, "\"line\":0"},
        {"definition", "a\nlet c", 0, 0, "\"line\":1"},
        {"definition", "a\n", 1, 0, "\"line\":1"},
        {"definition", "size =", 1}},
       true},
      {"the first use of a computed value changed",
       make_log + "let first = log 1\nlet later = log\n",
       make_log + "let first = log \"a\"\nlet later = log\n",
       {{"hover", "later =", 0, 0, "string"}},
       false},
      {"a computed value fixed through an alias of it",
       make_log + "let alias = log\nlet first = alias 1\nlet later = log\n",
       make_log + "let alias = log\nlet first = alias \"a\"\nlet later = log\n",
       {{"hover", "later =", 0, 0, "string"}},
       false},
      {"a number used at another kind",
       "let x = 3\nlet y = 2\nlet z = x\n", "let x = 3\nlet y = x + 1.5\nlet z = x\n",
       {{"hover", "z ="}},
       true},
      {"lines ended by lone carriage returns",
       "let a = 1\rlet b = \"x\"\rlet c = a\n", "let a = 2\rlet b = \"x\"\rlet c = a\n",
       {{"hover", "b ="}, {"hover", "c ="}},
       false},
      {"a doc comment edited",
       "## Doubles.\nlet twice x = x * 2\nlet area = twice 3\n",
       "## Triples.\nlet twice x = x * 2\nlet area = twice 3\n",
       {{"hover", "twice 3", 0, 0, "Triples"}},
       false},
      {"a bracket left open in an inserted line",
       "let size = 3\nlet twice x = x * 2\nlet area = twice size\n",
       "let size = 3\nlet open x = (x +\nlet twice x = x * 2\nlet area = twice size\n",
       {{"hover", "x +"},
        {"definition", "x +"},
        {"hover", "area =", 0, 0, "int"},
        {"definition", "twice size", 0, 0, "\"line\":2"},
        {"completion", "size\n", 0, 0, "\"twice\""}},
       true},
      {"typing on inside a bracket left open",
       "let size = 3\nlet twice x = x * 2\nlet area = twice size\n",
       "let size = 3\nlet open x = (x + size\nlet twice x = x * 2\nlet area = twice size\n",
       {{"hover", "area =", 0, 0, "int"},
        {"definition", "twice size", 0, 0, "\"line\":2"},
        {"completion", "size\nlet", 0, 0, "\"twice\""},
        {"hover", "size\nlet"}},
       true,
       "let size = 3\nlet open x = (x +\nlet twice x = x * 2\nlet area = twice size\n"},
      {"a bracket left open closed",
       "let size = 3\nlet twice x = x * 2\nlet area = twice size\n",
       "let size = 3\nlet open x = (x + size)\nlet twice x = x * 2\nlet area = twice size\n",
       {{"hover", "area =", 0, 0, "int"},
        {"definition", "size)", 0, 0, "\"line\":0"},
        {"hover", "size)", 0, 0, "int"}},
       true,
       "let size = 3\nlet open x = (x + size\nlet twice x = x * 2\nlet area = twice size\n"},
      {"a line typed at the margin that continues the item above",
       "let xs = [1, 2]\nlet n = 3\n",
       "let xs = [1, 2]\n|> List.map (fun x -> x + 1)\nlet n = 3\n",
       {{"hover", "xs ="}, {"hover", "n ="}},
       false},
  };
  for (const EditCase& edit : cases) edit_requests::check(edit);
}

// A hover the edit may have changed waits for the check of the new text,
// but not for all of it: between two items the check has passed, a type
// that no later item can fix any more is final. The check asks whether to
// go on every few dozen items, so these programs are long enough for it to
// be asked past the item hovered.
TEST(EditRequests, HoversAnsweredOnceTheCheckHasPassedTheirItems) {
  using edit_requests::EditCase;
  std::string padding;
  for (int i = 0; i < 40; ++i) padding += "let pad" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  const std::string make_log =
      "let makeLog u =\n    let mut entries = []\n    fun x ->\n"
      "        entries <- List.concat entries [x]\n        entries\n\n";
  const std::vector<EditCase> cases = {
      {"inside the edited item",
       "let size = 3\nlet area w = w * size\n" + padding,
       "let size = 3\nlet area w =\n    let h = [w + size]\n    h\n" + padding,
       {{"hover", "h =", 0, 0, "List int"}, {"hover", "w +", 0, 0, "int"},
        {"hover", "area w", 0, 0, "int -> List int"}},
       true},
      {"an item below that uses the edited one",
       "let twice x = (x, x)\nlet area = twice \"s\"\n" + padding,
       "let twice x = [x]\nlet area = twice \"s\"\n" + padding,
       {{"hover", "area =", 0, 0, "List string"},
        {"hover", "twice \"", 0, 0, "string -> List string"}},
       true},
      {"a computed number that a later item may still use as a float",
       "let twice x = (x, x)\nlet area = twice 3\n" + padding,
       "let twice x = [x]\nlet area = twice 3\n" + padding + "let later = area\n",
       {{"hover", "area =", 0, 0, "List int"}},
       false},
      {"an edited error: the types around it still show",
       "let size = 3\nlet area w = w * size\n" + padding,
       "let size = 3\nlet area w = w * missing\n" + padding,
       {{"hover", "w *"}},
       true},
      {"a line typed at the margin that continues the item above it",
       "let xs = [\"a\"]\nlet n = 3\n" + padding,
       "let xs = [\"a\"]\n|> List.map (fun x -> String.concat x \"!\")\nlet n = 3\n" + padding,
       {{"hover", "xs =", 0, 0, "List string"}, {"hover", "x \"", 0, 0, "string"}},
       true},
      {"a computed value that a use further down fixes",
       make_log + "let log = makeLog ()\n" + padding + "let first = log 1\n",
       make_log + "let log =\n    makeLog ()\n" + padding + "let first = log 1\n",
       {{"hover", "log =", 0, 0, "List int"}},
       false},
  };
  for (const EditCase& edit : cases) edit_requests::check(edit);
}

// Typing inside one item: the check of the text before kept its state where
// that item begins, and a hover inside it is answered from the item alone,
// checked on that state, before the new text is parsed and checked whole.
TEST(EditRequests, HoversInsideTheEditedItemAnsweredFromTheStateBeforeIt) {
  using edit_requests::EditCase;
  const std::string head =
      "measure m\ntype Shape = Circle float | Square float\n"
      "## Halves a length.\nlet half x = x / 2.0\nlet keep = 1\n";
  const std::string tail = "let after = 3\n";
  const std::string make_log =
      "let makeLog u =\n    let mut entries = []\n    fun x ->\n"
      "        entries <- List.concat entries [x]\n        entries\n\n";
  const std::vector<EditCase> cases = {
      {"locals, a constructor, a measure and a documented function",
       head + "let size s = 1.0\n" + tail,
       head + "let size s =\n    match s:\n        case Circle r: half r * 2.0<m>\n"
              "        case Square w: w * 1.0<m>\n" + tail,
       {{"hover", "r *", 0, 0, "float"},
        {"hover", "Circle r", 0, 0, "float -> Shape"},
        {"hover", "m>", 0, 0, "measure m"},
        {"hover", "half r", 0, 0, "Halves a length."},
        {"hover", "size s", 0, 0, "Shape -> float<m>"}},
       true,
       head + "let size s =\n    match s:\n        case Circle r: r\n        case Square w: w\n" +
           tail},
      {"a name in an f-string hole",
       head + "let size s = 1.0\n" + tail,
       head + "let size s = f\"{half s}\"\n" + tail,
       {{"hover", "s}", 0, 0, "float"}, {"definition", "s}", 0, 0, "\"line\":5"}},
       true,
       head + "let size s = f\"{s}\"\n" + tail},
      {"a use that a later item binds: a recursive group may form",
       "let f x = x\nlet g x = f x\n", "let f x = if x > 0 then g (x - 1) else x\nlet g x = f x\n",
       {{"hover", "x >", 0, 0, "int"}},
       false,
       "let f x = x + 0\nlet g x = f x\n"},
      {"a computed value that a later item may still fix",
       make_log + "let log = makeLog ()\nlet first = log 1\n",
       make_log + "let log =\n    makeLog ()\nlet first = log 1\n",
       {{"hover", "log =", 0, 0, "List int"}},
       false,
       make_log + "let log = (makeLog ())\nlet first = log 1\n"},
  };
  for (const EditCase& edit : cases) edit_requests::check(edit);
}
