// Prepare-rename, rename, completion and workspace symbols.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/server.h"
#include "lsp/vocabulary.h"
#include "lsp_test_util.h"
#include "testlib/scratch_dir.h"
#include "types/builtins/members.h"
#include "types/builtins/prelude.h"

namespace {

using lsp::json::Json;
using lsp_test::at;
using lsp_test::open;
using lsp_test::parse_json;
using lsp_test::position_of;
using lsp_test::quoted;
using lsp_test::range_text;
using lsp_test::request;
using lsp_test::result_of;
using lsp_test::text_of;
using lsp_test::uri_in;
using testing_support::ScratchDir;

// The params that at() builds hold an object, so newName can be appended to its members; std::get
// would throw if they ever held another kind of JSON. The caller gets the result as it came: an
// edit, or null where nothing can be renamed.
Json rename_at(lsp::Server& server, const std::string& uri, std::pair<uint32_t, uint32_t> pos,
               const std::string& new_name) {
  Json params = at(uri, pos);
  std::get<Json::Object>(params).members.emplace_back("newName", lsp::json::str(new_name));
  return result_of(server, request("textDocument/rename", std::move(params)));
}

// The message of the error that refuses a rename, or what came instead.
std::string refusal_at(lsp::Server& server, const std::string& uri,
                       std::pair<uint32_t, uint32_t> pos, const std::string& new_name) {
  Json params = at(uri, pos);
  std::get<Json::Object>(params).members.emplace_back("newName", lsp::json::str(new_name));
  // Calls handle() directly instead of result_of(), since the answer wanted here is an error.
  // Exactly one message must come back: with none or several, `error` stays null and the caller
  // gets `nothing` or the text of the first message, so a failed comparison prints what was sent.
  std::vector<Json> out = server.handle(request("textDocument/rename", std::move(params)));
  const Json* error = out.size() == 1 ? out.front().get("error") : nullptr;
  const Json* message = error ? error->get("message") : nullptr;
  if (!message || !message->as_string()) return out.empty() ? "nothing" : text_of(out.front());
  return *message->as_string();
}

Json prepare_at(lsp::Server& server, const std::string& uri, std::pair<uint32_t, uint32_t> pos) {
  return result_of(server, request("textDocument/prepareRename", at(uri, pos)));
}

// "file:line:char-line:char=new" per edit, files in the order of the changes object.
std::vector<std::string> edits(const Json& edit) {
  std::vector<std::string> out;
  const Json* changes = edit.get("changes");
  // A null result becomes a one-element list with its text, so a test that expects edits fails
  // with `null` in its output instead of dereferencing a null pointer.
  if (!changes || !changes->as_object()) {
    out.push_back(text_of(edit));
    return out;
  }
  // Neither the files nor the edits in each are sorted, so the expected lists below also pin the
  // order in which the server sends them.
  for (const auto& [uri, list] : changes->as_object()->members) {
    for (const Json& e : *list.as_array()) {
      const Json& r = *e.get("range");
      auto pos = [](const Json& p) {
        return std::to_string(static_cast<int>(*p.get("line")->as_number())) + ":" +
               std::to_string(static_cast<int>(*p.get("character")->as_number()));
      };
      // Cutting the directory off the URI keeps the scratch path out of the expected values. For
      // the bare URI `u`, rfind gives npos and npos + 1 wraps to 0, so the whole `u` is kept.
      out.push_back(uri.substr(uri.rfind('/') + 1) + ":" + pos(*r.get("start")) + "-" +
                    pos(*r.get("end")) + "=" + *e.get("newText")->as_string());
    }
  }
  return out;
}

using Names = std::vector<std::string>;

TEST(Rename, TypesInTheDocument) {
  lsp::Server server;
  const std::string text = "type T = { a: int }\nlet mk x = T { a = x }\n";
  open(server, "u", text);
  auto on_use = position_of(text, "T {", 0);
  EXPECT_EQ(text_of(prepare_at(server, "u", on_use)), range_text(1, 11, 1, 12));
  EXPECT_EQ(refusal_at(server, "u", on_use, "lower"),
            "cannot rename `T` to `lower`: the name of a type must start with a capital letter");
  // The use at 1:11 comes before the declaration at 0:5: the list is in the server's order, not in
  // text order.
  EXPECT_EQ(edits(rename_at(server, "u", on_use, "U")), (Names{"u:1:11-1:12=U", "u:0:5-0:6=U"}));
  // From the declaration's name too.
  EXPECT_EQ(edits(rename_at(server, "u", position_of(text, "T ="), "U")).size(), 2u);
}

TEST(Rename, LocalsAndRefusals) {
  lsp::Server server;
  const std::string text =
      "type Opt =\n    | Nothing\nlet f x =\n    let y = x + 1\n    y * y\nlet g = f 2 + 3\n";
  open(server, "u", text);
  auto y = position_of(text, "y * y");
  EXPECT_EQ(edits(rename_at(server, "u", y, "z")),
            (Names{"u:3:8-3:9=z", "u:4:4-4:5=z", "u:4:8-4:9=z"}));
  EXPECT_EQ(text_of(prepare_at(server, "u", y)), range_text(4, 4, 4, 5));
  EXPECT_EQ(refusal_at(server, "u", y, "let"), "cannot rename `y` to `let`: `let` is a keyword");
  EXPECT_EQ(refusal_at(server, "u", y, "Z"),
            "cannot rename `y` to `Z`: the name of a value must start with a lower-case letter");
  // A top-level function of a document that is not a module file of a directory.
  EXPECT_EQ(edits(rename_at(server, "u", position_of(text, "f 2"), "h")),
            (Names{"u:2:4-2:5=h", "u:5:8-5:9=h"}));
  // Keywords, literals and white space offer nothing to rename.
  for (const char* needle : {"let f", "2 +", " + 3"})
    EXPECT_EQ(text_of(prepare_at(server, "u", position_of(text, needle))), "null") << needle;
  // A constructor of the document is not a value binding.
  EXPECT_EQ(text_of(prepare_at(server, "u", position_of(text, "Nothing"))), "null");
  // In this document, which has the bare URI `u`, the answer is null and not a refusal, although
  // `none` lacks the capital. The next test renames a constructor of a module file in a directory.
  EXPECT_EQ(text_of(rename_at(server, "u", position_of(text, "Nothing"), "none")), "null");
  // No new name.
  EXPECT_EQ(text_of(result_of(server, request("textDocument/rename", at("u", y)))), "null");

  // A syntax error anywhere refuses both methods, however far away.
  open(server, "u", text + "let = =\n");
  // `y` still points at the same name, since the broken line was appended after it; the null
  // answers come from the syntax error and not from a shifted position.
  EXPECT_EQ(text_of(prepare_at(server, "u", y)), "null");
  EXPECT_EQ(text_of(rename_at(server, "u", y, "z")), "null");
}

TEST(Rename, TopLevelNamesAcrossModuleFiles) {
  ScratchDir dir("lsp_rename");
  const std::string util =
      "type Tree =\n    | Leaf\n    | Node Tree\nlet f x = x * 2\nlet g = f 1\n";
  const std::string main = "import Util\nlet a = Util.f 1\nlet t = Util.Leaf\n";
  dir.write("util.orvel", util);
  dir.write("main.orvel", main);
  lsp::Server server;
  const std::string main_uri = uri_in(dir, "main.orvel");
  open(server, main_uri, main);

  // Only the member part of a qualified name is offered.
  EXPECT_EQ(text_of(prepare_at(server, main_uri, position_of(main, "Util.f"))),
            range_text(1, 13, 1, 14));
  // The cursor is on the `U` at 1:8, yet the edit starts at 1:13, after `Util.`. util.orvel was
  // not opened, so its definition at 3:4 and the use at 4:8 are found through the directory.
  EXPECT_EQ(edits(rename_at(server, main_uri, position_of(main, "Util.f"), "double")),
            (Names{"main.orvel:1:13-1:14=double", "util.orvel:3:4-3:5=double",
                   "util.orvel:4:8-4:9=double"}));
  // Constructors keep their capital.
  EXPECT_EQ(refusal_at(server, main_uri, position_of(main, "Util.Leaf"), "leaf"),
            "cannot rename `Leaf` to `leaf`: the name of a constructor must start with a capital "
            "letter");
  EXPECT_EQ(edits(rename_at(server, main_uri, position_of(main, "Util.Leaf"), "Tip")),
            (Names{"main.orvel:2:13-2:17=Tip", "util.orvel:1:6-1:10=Tip"}));

  // From the defining file, its name refers to itself through the module name.
  const std::string util_uri = uri_in(dir, "util.orvel");
  open(server, util_uri, util);
  // Asked from util.orvel, the same three places change: the definition, the use in `let g = f 1`
  // and `Util.f` in main.orvel. A rename only returns edits, so the earlier ones have left the
  // files as they were.
  EXPECT_EQ(edits(rename_at(server, util_uri, position_of(util, "f 1"), "double")).size(), 3u);

  // A module file of the directory that does not parse blocks the rename,
  // and both methods say why.
  dir.write("broken.orvel", "let = =\n");
  const std::string refusal =
      R"({"code":-32803,"message":"cannot rename while `broken.orvel` has syntax errors: it may use the name"})";
  for (const char* method : {"textDocument/prepareRename", "textDocument/rename"}) {
    Json params = at(main_uri, position_of(main, "Util.f"));
    std::get<Json::Object>(params).members.emplace_back("newName", lsp::json::str("double"));
    std::vector<Json> out = server.handle(request(method, std::move(params)));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_NE(out.front().get("error"), nullptr) << text_of(out.front());
    EXPECT_EQ(text_of(*out.front().get("error")), refusal) << method;
  }
}

// A request reads and parses the module files once and shares them among its
// steps; nothing of that outlives it, so each request sees the files as they
// are when it comes.
TEST(Rename, EachRequestSeesTheModuleFilesAsTheyAreThen) {
  ScratchDir dir("lsp_rename_fresh");
  const std::string util = "let f x = x * 2\n";
  const std::string main = "import Util\nlet a = Util.f 1\n";
  dir.write("util.orvel", util);
  dir.write("main.orvel", main);
  lsp::Server server;
  const std::string main_uri = uri_in(dir, "main.orvel");
  open(server, main_uri, main);
  const auto where = position_of(main, "Util.f");
  // Counts the reference locations; an answer that is no array counts as 0, so it fails the
  // comparison instead of being dereferenced. The declaration is counted too: 2 stands for `f` in
  // util.orvel and `Util.f` in main.orvel.
  auto references = [&] {
    const Json found = result_of(server, request("textDocument/references", at(main_uri, where)));
    return found.as_array() ? found.as_array()->size() : std::size_t{0};
  };
  EXPECT_EQ(edits(rename_at(server, main_uri, where, "double")),
            (Names{"main.orvel:1:13-1:14=double", "util.orvel:0:4-0:5=double"}));
  EXPECT_EQ(references(), 2u);

  // A use written to disk between two requests is in the next edit.
  dir.write("util.orvel", util + "let g = f 1\n");
  // The server is sent no notification about the new text; the use at 1:8 can only come from
  // reading the file again for this request.
  EXPECT_EQ(edits(rename_at(server, main_uri, where, "double")),
            (Names{"main.orvel:1:13-1:14=double", "util.orvel:0:4-0:5=double",
                   "util.orvel:1:8-1:9=double"}));
  EXPECT_EQ(references(), 3u);

  // An open file's editor text wins over the file on disk.
  const std::string util_uri = uri_in(dir, "util.orvel");
  open(server, util_uri, "let f x = x * 2\nlet g = 1\nlet h = f 2\n");
  // The use of `f` is at 2:8 in the editor text and at 1:8 on disk, so the position tells which of
  // the two was read.
  EXPECT_EQ(edits(rename_at(server, main_uri, where, "double")),
            (Names{"main.orvel:1:13-1:14=double", "util.orvel:0:4-0:5=double",
                   "util.orvel:2:8-2:9=double"}));

  // Once a change to it could not be applied, its text is not the editor's:
  // a rename that edits it is refused until a save gives the text again,
  // here read from the file.
  server.handle(parse_json(
      R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":)" + quoted(util_uri) +
      R"(},"contentChanges":[{"range":{"start":{"line":"1","character":0},)"
      R"("end":{"line":1,"character":0}},"text":"x"}]}})"));
  // The change above cannot be applied because its start line is the string `1` where a number
  // belongs. The refusal names util.orvel, although the rename is asked in main.orvel.
  EXPECT_EQ(refusal_at(server, main_uri, where, "double"),
            "cannot rename `f` while `util.orvel` is out of step with the editor: save it first");
  server.handle(parse_json(R"({"method":"textDocument/didSave","params":{"textDocument":{"uri":)" +
                           quoted(util_uri) + "}}}"));
  // The save notification carries no text, so the server takes the file on disk, and the use is
  // back at 1:8 from the editor's 2:8.
  EXPECT_EQ(edits(rename_at(server, main_uri, where, "double")),
            (Names{"main.orvel:1:13-1:14=double", "util.orvel:0:4-0:5=double",
                   "util.orvel:1:8-1:9=double"}));
}

// (label, kind) of every item.
std::vector<std::pair<std::string, int>> labels(const Json& items) {
  std::vector<std::pair<std::string, int>> out;
  for (const Json& item : *items.as_array())
    out.emplace_back(*item.get("label")->as_string(),
                     static_cast<int>(*item.get("kind")->as_number()));
  return out;
}

// The pointer goes into `items`, which must outlive it; null means no item has that label, and the
// first match wins when there are several.
const Json* find_item(const Json& items, const std::string& label) {
  for (const Json& item : *items.as_array())
    if (*item.get("label")->as_string() == label) return &item;
  return nullptr;
}

Json complete(lsp::Server& server, const std::string& uri) {
  return result_of(server, request("textDocument/completion", at(uri, {0, 0})));
}

TEST(Completion, TheBuiltInListInTableOrder) {
  lsp::Server server;
  Json items = complete(server, "untitled:not-open");
  // The URI was never opened, so only built-ins are offered, in the order members, constructors,
  // types, keywords with kinds 3, 4, 7 and 14.
  std::vector<std::pair<std::string, int>> expected;
  for (const auto& m : types::MEMBER_DOCS) expected.emplace_back(std::string(m.key), 3);
  for (auto c : lsp::kBuiltinConstructors) expected.emplace_back(std::string(c), 4);
  for (auto t : lsp::kBuiltinTypes) expected.emplace_back(std::string(t), 7);
  for (auto k : lsp::kKeywords) expected.emplace_back(std::string(k), 14);
  EXPECT_EQ(labels(items), expected);
  // The expected list is built from tables, so comparing with it alone might not notice an entry
  // lost from a table. The counts pin them: 18 and 223 members, the second group starting at
  // `List.len`, then 4 constructors, 13 types and 23 keywords, 281 together. An added built-in
  // changes these numbers.
  ASSERT_EQ(expected.size(), 18u + 223u + 4u + 13u + 23u);
  EXPECT_EQ(expected[0].first, "print");
  EXPECT_EQ(expected[17].first, "snd");
  EXPECT_EQ(expected[18].first, "List.len");
  EXPECT_EQ(expected[240].first, "Seq.reduce");

  const Json* print = find_item(items, "print");
  ASSERT_TRUE(print);
  // Signature and documentation are joined in without escaping, so the comparison needs both to
  // hold no character that JSON would escape.
  EXPECT_EQ(text_of(*print), "{\"label\":\"print\",\"kind\":3,\"detail\":\"" +
                                 types::prelude_signatures().at("print") +
                                 "\",\"documentation\":{\"kind\":\"markdown\",\"value\":\"" +
                                 std::string(*types::member_doc("print")) + "\"}}");
}

TEST(Completion, DocumentDefinitionsComeFirstAndWin) {
  lsp::Server server;
  open(server, "u", "let print x = x\nlet map = 1\ntype Maybe =\n    | Some int\n");
  Json items = complete(server, "u");
  auto got = labels(items);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(std::vector(got.begin(), got.begin() + 4),
            (std::vector<std::pair<std::string, int>>{
                {"print", 12}, {"map", 12}, {"Maybe", 7}, {"Some", 4}}));
  // The document's own `print` replaces the built-in one: kind 12 instead of 3, and no detail or
  // documentation.
  EXPECT_EQ(text_of(*find_item(items, "print")), "{\"label\":\"print\",\"kind\":12}");
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto& p) { return p.first == "print"; }), 1);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto& p) { return p.first == "Some"; }), 1);
  EXPECT_TRUE(find_item(items, "List.map"));
  EXPECT_TRUE(find_item(items, "Set.map"));
  // 281 built-ins plus 4 definitions of the document, less the 2 built-ins they replace, gives
  // 283. `map` replaces nothing, because the built-in ones are offered as `List.map` and
  // `Set.map`.
  EXPECT_EQ(got.size(), 281u + 2u);  // print and Some were already offered
}

TEST(WorkspaceSymbols, DefinitionsOfTheModuleFilesBesideOpenDocuments) {
  ScratchDir dir("lsp_workspace");
  dir.write("a.orvel", "let fromMap m = m\nlet other = 1\n");
  dir.write("b.orvel", "let onDisk = 1\n");
  // This text does not parse; the file must be skipped without spoiling the answer for its
  // neighbours.
  dir.write("c.orvel", "let = =\n");
  lsp::Server server;
  // Open and saved: read from the editor text.
  open(server, uri_in(dir, "b.orvel"), "let inEditor = 1\n");
  // Open but never saved: not in the directory listing.
  open(server, uri_in(dir, "unsaved.orvel"), "let unsavedMap = 1\n");
  auto names = [&](const std::string& query) {
    Json result = result_of(
        server, request("workspace/symbol", lsp::json::obj({{"query", lsp::json::str(query)}})));
    Names out;
    for (const Json& s : *result.as_array()) {
      const std::string& uri = *s.get("location")->get("uri")->as_string();
      out.push_back(uri.substr(uri.rfind('/') + 1) + ":" + *s.get("name")->as_string() + "/" +
                    std::to_string(static_cast<int>(*s.get("kind")->as_number())));
    }
    return out;
  };
  // The match ignores case and looks inside the name: `MAP` finds `fromMap`. `unsavedMap` would
  // match as well, but its document has no file in the directory.
  EXPECT_EQ(names("MAP"), (Names{"a.orvel:fromMap/12"}));
  EXPECT_EQ(names(""), (Names{"a.orvel:fromMap/12", "a.orvel:other/12", "b.orvel:inEditor/12"}));
  Json no_query = result_of(server, request("workspace/symbol", parse_json("{}")));
  EXPECT_EQ(no_query.as_array()->size(), 3u);

  // No document is open in this server, so there is no directory to look in; the answer is an
  // empty array and not null.
  lsp::Server empty;
  EXPECT_EQ(text_of(result_of(empty, request("workspace/symbol", parse_json("{\"query\":\"\"}")))),
            "[]");
}

}  // namespace
