// References, document symbols and the occurrence search across the module
// files of a directory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/server.h"
#include "lsp_test_util.h"
#include "testlib/scratch_dir.h"

namespace {

using lsp::json::Json;
using lsp_test::at;
using lsp_test::open;
using lsp_test::parse_json;
using lsp_test::position_of;
using lsp_test::range_text;
using lsp_test::request;
using lsp_test::result_of;
using lsp_test::text_of;
using lsp_test::uri_in;
using testing_support::ScratchDir;

// Each location as "file:line:character-line:character", file without directory.
std::vector<std::string> brief(const Json& locations) {
  std::vector<std::string> out;
  // A result that is no array, such as null, becomes one entry holding its text, so a failed
  // comparison shows what came instead. A check of the size alone would count it as one place.
  if (!locations.as_array()) {
    out.push_back(text_of(locations));
    return out;
  }
  for (const Json& loc : *locations.as_array()) {
    std::string uri = *loc.get("uri")->as_string();
    const Json& range = *loc.get("range");
    auto pos = [](const Json& p) {
      return std::to_string(static_cast<int>(*p.get("line")->as_number())) + ":" +
             std::to_string(static_cast<int>(*p.get("character")->as_number()));
    };
    // A URI without a slash stays whole: `rfind` gives npos, and npos + 1 wraps to 0, so
    // `untitled:t` is kept as it is.
    out.push_back(uri.substr(uri.rfind('/') + 1) + ":" + pos(*range.get("start")) + "-" +
                  pos(*range.get("end")));
  }
  return out;
}

// `include` has three states: true and false are sent as context.includeDeclaration, and nullopt
// leaves the context member out, which lets a test see what the server does by default.
Json references_at(lsp::Server& server, const std::string& uri, std::pair<uint32_t, uint32_t> pos,
                   std::optional<bool> include) {
  Json params = at(uri, pos);
  if (include) {
    std::get<Json::Object>(params).members.emplace_back(
        "context", lsp::json::obj({{"includeDeclaration", Json(Json::Bool{*include})}}));
  }
  return result_of(server, request("textDocument/references", std::move(params)));
}

using Names = std::vector<std::string>;

TEST(References, TypeNamesListUsesThenTheDeclaration) {
  lsp::Server server;
  const std::string text =
      "type T = { a: int }\nlet mk x = T { a = x }\nlet get t =\n    match t:\n        case T { a "
      "}: a\n";
  open(server, "untitled:t", text);
  auto pos = position_of(text, "T {", 0);
  EXPECT_EQ(brief(references_at(server, "untitled:t", pos, false)),
            (Names{"untitled:t:1:11-1:12", "untitled:t:4:13-4:14"}));
  // The declaration at 0:5 is put after the uses, not sorted in by its place in the text.
  EXPECT_EQ(brief(references_at(server, "untitled:t", pos, true)),
            (Names{"untitled:t:1:11-1:12", "untitled:t:4:13-4:14", "untitled:t:0:5-0:6"}));
  // The context member counts only when it says exactly `true`.
  Json params = at("untitled:t", pos);
  std::get<Json::Object>(params).members.emplace_back("context",
                                                      parse_json("{\"includeDeclaration\":1}"));
  EXPECT_EQ(brief(result_of(server, request("textDocument/references", std::move(params)))).size(),
            2u);
}

TEST(References, TopLevelNamesAcrossTheModuleFilesOfTheDirectory) {
  ScratchDir dir("lsp_refs");
  const std::string util = "let f x = x * 2\nlet g = f 1\n";
  const std::string main = "import Util\nlet a = Util.f 1\nlet b = Util. f 2\n";
  dir.write("util.orvel", util);
  dir.write("main.orvel", main);
  dir.write("bad.orvel", "let = =\n");
  dir.write("notes.txt", "Util.f");
  lsp::Server server;
  const std::string main_uri = uri_in(dir, "main.orvel");
  open(server, main_uri, main);
  // Files in name order; in main.orvel only the member name; bad.orvel skipped.
  EXPECT_EQ(brief(references_at(server, main_uri, position_of(main, "Util.f", 0, 5), true)),
            (Names{"main.orvel:1:13-1:14", "main.orvel:2:14-2:15", "util.orvel:0:4-0:5",
                   "util.orvel:1:8-1:9"}));
  // `Util.` is five characters, the offset given above; without it the place asked about is the
  // module name, and the search is still for `f`. Only 0:4 of util.orvel, the declaration, drops
  // out.
  EXPECT_EQ(brief(references_at(server, main_uri, position_of(main, "Util.f"), false)),
            (Names{"main.orvel:1:13-1:14", "main.orvel:2:14-2:15", "util.orvel:1:8-1:9"}));

  // From the defining file, through the bare name.
  const std::string util_uri = uri_in(dir, "util.orvel");
  open(server, util_uri, util);
  EXPECT_EQ(brief(references_at(server, util_uri, position_of(util, "f 1"), std::nullopt)).size(),
            4u);

  // The strict search fails on the broken file; the tolerant one skips it.
  EXPECT_TRUE(server.symbol_occurrences(main_uri, "Util", "f", true, false));
  // bad.orvel is what makes this one fail: the last argument asks that the module files all parse,
  // and the answer then has no value rather than a partial list.
  EXPECT_FALSE(server.symbol_occurrences(main_uri, "Util", "f", true, true));
  // A module the directory does not define, or a name it does not define.
  EXPECT_FALSE(server.symbol_occurrences(main_uri, "Other", "f", true, false));
  EXPECT_FALSE(server.symbol_occurrences(main_uri, "Util", "h", true, false));
}

TEST(References, ValueAndConstructorNamesAreToldApartByTheirFirstLetter) {
  ScratchDir dir("lsp_ctors");
  const std::string tree =
      "type Tree =\n    | Leaf\n    | Node Tree Tree\nlet leaf = Leaf\nlet size t =\n    match "
      "t:\n        case Leaf: 0\n        case Node _ _: 1\n";
  dir.write("tree.orvel", tree);
  lsp::Server server;
  const std::string uri = uri_in(dir, "tree.orvel");
  open(server, uri, tree);
  // The module is named `Tree` after its file, and its type has that name too. The strict search
  // can succeed because tree.orvel is the only file in the directory.
  auto ctor = server.symbol_occurrences(uri, "Tree", "Leaf", true, true);
  ASSERT_TRUE(ctor);
  EXPECT_EQ(ctor->size(), 3u);  // the declaration, the value use, the pattern
  auto value = server.symbol_occurrences(uri, "Tree", "leaf", true, true);
  ASSERT_TRUE(value);
  // Just the `let` that defines it. A search that ignored case would also take the three places of
  // `Leaf` and give four.
  EXPECT_EQ(value->size(), 1u);
}

TEST(References, ExternsAndNonFileUrisStayInTheDocument) {
  ScratchDir dir("lsp_extern");
  const std::string text =
      "extern now : unit -> float = time.time\nlet a = now ()\nlet b = now ()\n";
  dir.write("clock.orvel", text);
  lsp::Server server;
  for (const std::string& uri : {uri_in(dir, "clock.orvel"), std::string("untitled:clock")}) {
    open(server, uri, text);
    const std::string file = uri.substr(uri.rfind('/') + 1);
    // The declaration's range is the whole extern line, 38 characters from 0, and not just the
    // name; it comes first here, while a type's comes last.
    EXPECT_EQ(brief(references_at(server, uri, position_of(text, "now", 1), true)),
              (Names{file + ":0:0-0:38", file + ":1:8-1:11", file + ":2:8-2:11"}))
        << uri;
  }
}

TEST(DocumentSymbols, EveryTopLevelDefinitionWithItsKind) {
  lsp::Server server;
  const std::string text =
      "import Util\nmeasure m\ntype Shape =\n    | Circle float\ntype P = { x: int }\n"
      "extern now : unit -> float = time.time\nlet (|Even|Odd|) n = if n % 2 == 0 then Even else "
      "Odd\n"
      "let (a, b) = (1, 2)\nmodule M =\n    let inner = 1\n";
  open(server, "u", text);
  Json symbols = result_of(server, request("textDocument/documentSymbol",
                                           parse_json("{\"textDocument\":{\"uri\":\"u\"}}")));
  std::vector<std::string> got;
  for (const Json& s : *symbols.as_array())
    got.push_back(*s.get("name")->as_string() + "/" +
                  std::to_string(static_cast<int>(*s.get("kind")->as_number())));
  // The list is flat: `Circle` follows `Shape` as a sibling, and `inner` carries its module's name
  // while `M` has no entry. `(|Even|Odd|)` gives one entry for each case, with the same kind as a
  // constructor, and a tuple pattern one for each name it binds.
  EXPECT_EQ(got, (Names{"Util/2", "m/16", "Shape/10", "Circle/22", "P/23", "now/12", "Even/22",
                        "Odd/22", "a/12", "b/12", "M.inner/12"}));
  const Json& first = symbols.as_array()->front();
  EXPECT_EQ(text_of(*first.get("range")), range_text(0, 0, 0, 11));
  EXPECT_EQ(text_of(*first.get("selectionRange")), range_text(0, 0, 0, 11));

  // A document with syntax errors still lists what its recovered tree defines.
  open(server, "broken", "let ok = 1\nlet = =\nlet also = 2\n");
  // `ok` and `also` stand on either side of the broken line, so the parser must pick up again
  // after it, not just stop there.
  Json partial = result_of(server, request("textDocument/documentSymbol",
                                           parse_json("{\"textDocument\":{\"uri\":\"broken\"}}")));
  EXPECT_EQ(partial.as_array()->size(), 2u);
}

TEST(SymbolServices, RenameableTargetsAndTypeDeclarations) {
  lsp::Server server;
  open(server, "u", "type T = { a: int }\nlet f x = g x\n");
  const parser::ast::Module& tree = *server.analysis("u")->module;
  EXPECT_TRUE(lsp::is_renameable(tree, lsp::resolve::Target::Global{"f"}));
  // `g` is used but not defined in this tree, and `T` is defined as a type, not a value; neither
  // can be renamed as a global.
  EXPECT_FALSE(lsp::is_renameable(tree, lsp::resolve::Target::Global{"g"}));
  EXPECT_FALSE(lsp::is_renameable(tree, lsp::resolve::Target::Global{"T"}));
  // The span is in offsets from the start of the text: the first line takes 20 with its line
  // break, `let f ` six more, so 26 to 27 is the parameter `x`.
  EXPECT_TRUE(lsp::is_renameable(tree, lsp::resolve::Target::Local{{26, 27}}));
  EXPECT_EQ(lsp::user_type_decl_span(tree, "T"), (lsp::Span{5, 6}));
  EXPECT_EQ(lsp::user_type_decl_span(tree, "f"), std::nullopt);
}

}  // namespace
