// JSON codec descriptors: the literal of every codec kind, class references of
// records and constructors (local, shared instances, imported), the codec
// table for named and recursive types, the `Decode.auto` site, and programs
// that decode JSON through derived codecs under Python 3.12 and 3.11.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lower_helpers.h"
#include "lowering/lowerer.h"
#include "parser/ast/ast.h"
#include "python_emitter/emit.h"
#include "run_both.h"
#include "testlib/python.h"

namespace {

using lowering::Lowerer;
using types::Codec;

// The tests compare emitted Python text, so details such as the comma in `("int",)` count: without
// it Python would read a plain string, not a tuple.
std::string text(const python_emitter::PyExpr& e) { return python_emitter::emit_expr(e, 0); }

Codec integer() { return Codec{Codec::Int{}}; }
Codec flt() { return Codec{Codec::Float{}}; }
Codec str() { return Codec{Codec::Str{}}; }

// Constructors stay in the order given, and the expected dictionaries list them in that order.
Codec adt(std::vector<std::pair<std::string, std::vector<Codec>>> ctors) {
  return Codec{Codec::Adt{std::move(ctors)}};
}

class CodecDesc : public ::testing::Test {
 protected:
  parser::ast::Module module;
  // Holds on to `module`, so it must be declared after it: members are built in declaration order.
  // Each test gets a new pair, so flags and tables set in one do not reach another.
  Lowerer L{module};
};

TEST_F(CodecDesc, PrimitivesAndContainers) {
  struct Row {
    Codec codec;
    std::string expected;
  };
  std::vector<Row> rows;
  rows.push_back({integer(), "(\"int\",)"});
  rows.push_back({flt(), "(\"float\",)"});
  rows.push_back({Codec{Codec::Bool{}}, "(\"bool\",)"});
  rows.push_back({str(), "(\"str\",)"});
  rows.push_back({Codec{Codec::Unit{}}, "(\"unit\",)"});
  rows.push_back({Codec::list(integer()), "(\"list\", (\"int\",))"});
  rows.push_back({Codec::set(str()), "(\"set\", (\"str\",))"});
  rows.push_back({Codec::option(Codec::list(flt())), "(\"option\", (\"list\", (\"float\",)))"});
  rows.push_back({Codec{Codec::Tuple{}}, "(\"tuple\", [])"});
  std::vector<Codec> items;
  items.push_back(integer());
  items.push_back(str());
  rows.push_back({Codec{Codec::Tuple{std::move(items)}}, "(\"tuple\", [(\"int\",), (\"str\",)])"});
  rows.push_back({Codec::map(str(), flt()), "(\"map\", (\"str\",), (\"float\",))"});
  rows.push_back(
      {Codec::map(integer(), Codec::list(str())), "(\"map\", (\"int\",), (\"list\", (\"str\",)))"});
  for (const Row& row : rows) EXPECT_EQ(text(L.codec_desc(row.codec)), row.expected);
  // None of these codecs refers to a named type, so nothing is entered in the table.
  EXPECT_TRUE(L.codec_table.empty());
}

// A field name is written as a string, so `class` can stay as it is although it is a reserved word
// in Python. The record's class is written as a Python name, and there `Exception` becomes
// `_Exception`, apart from Python's built-in class.
TEST_F(CodecDesc, RecordsNameTheirClassAndKeepSourceFieldNames) {
  Codec point{Codec::Record{"Point", {}}};
  std::get<Codec::Record>(point.v).fields.emplace_back("x", flt());
  std::get<Codec::Record>(point.v).fields.emplace_back("class", flt());
  EXPECT_EQ(text(L.codec_desc(point)),
            "(\"record\", Point, [(\"x\", (\"float\",)), (\"class\", (\"float\",))])");
  EXPECT_EQ(text(L.codec_desc(Codec{Codec::Record{"Empty", {}}})), "(\"record\", Empty, [])");
  EXPECT_EQ(text(L.codec_desc(Codec{Codec::Record{"Exception", {}}})),
            "(\"record\", _Exception, [])");
}

TEST_F(CodecDesc, ResultIsAnAdtOfTheRuntimeClasses) {
  std::vector<std::pair<std::string, std::vector<Codec>>> ctors;
  ctors.emplace_back("Ok", std::vector<Codec>{});
  ctors.back().second.push_back(integer());
  ctors.emplace_back("Error", std::vector<Codec>{});
  ctors.back().second.push_back(str());
  EXPECT_EQ(text(L.codec_desc(adt(std::move(ctors)))),
            "(\"adt\", {\"Ok\": (Ok, [(\"int\",)]), \"Error\": (Error, [(\"str\",)])})");
  EXPECT_TRUE(L.uses_result);
}

// A constructor with arguments is described by its class, one without by a finished value: `Red()`
// makes a new one, `_Red` names the shared one. The codec is built anew for each call, and the
// second call must notice the name added to `singleton_ctors` in between.
TEST_F(CodecDesc, NullaryConstructorsUseTheSharedInstanceWhenThereIsOne) {
  auto color = [] {
    std::vector<std::pair<std::string, std::vector<Codec>>> ctors;
    ctors.emplace_back("Red", std::vector<Codec>{});
    ctors.emplace_back("Rgb", std::vector<Codec>{});
    for (int k = 0; k < 3; ++k) ctors.back().second.push_back(integer());
    return adt(std::move(ctors));
  };
  EXPECT_EQ(
      text(L.codec_desc(color())),
      "(\"adt\", {\"Red\": (Red(), []), \"Rgb\": (Rgb, [(\"int\",), (\"int\",), (\"int\",)])})");
  L.singleton_ctors.insert("Red");
  EXPECT_EQ(
      text(L.codec_desc(color())),
      "(\"adt\", {\"Red\": (_Red, []), \"Rgb\": (Rgb, [(\"int\",), (\"int\",), (\"int\",)])})");
}

// The encoder writes a case under its Python class name: a case named `True`
// is also read back under `True_`.
TEST_F(CodecDesc, CasesRenamedInPythonAreReadUnderBothNames) {
  std::vector<std::pair<std::string, std::vector<Codec>>> ctors;
  ctors.emplace_back("True", std::vector<Codec>{});
  ctors.emplace_back("Maybe", std::vector<Codec>{});
  ctors.back().second.push_back(integer());
  EXPECT_EQ(text(L.codec_desc(adt(std::move(ctors)))),
            "(\"adt\", {\"True\": (True_(), []), \"True_\": (True_(), []), "
            "\"Maybe\": (Maybe, [(\"int\",)])})");
}

// The dictionary key drops the module prefix, while the class is reached through the Python module
// `geo`. `imported_singletons` is looked up by the full name: `Geo.Empty` is in it and becomes
// `geo._Empty`, `Geo.Blank` is not and is built by a call.
TEST_F(CodecDesc, ImportedConstructorsGoThroughTheirModule) {
  L.imported_modules.insert("Geo");
  L.imported_singletons.insert("Geo.Empty");
  std::vector<std::pair<std::string, std::vector<Codec>>> ctors;
  ctors.emplace_back("Geo.Circle", std::vector<Codec>{});
  ctors.back().second.push_back(flt());
  ctors.emplace_back("Geo.Empty", std::vector<Codec>{});
  ctors.emplace_back("Geo.Blank", std::vector<Codec>{});
  EXPECT_EQ(text(L.codec_desc(adt(std::move(ctors)))),
            "(\"adt\", {\"Circle\": (geo.Circle, [(\"float\",)]), \"Empty\": (geo._Empty, []), "
            "\"Blank\": (geo.Blank(), [])})");
  // Describing the type must also record the import, or the name `geo` would be undefined in the
  // Python.
  EXPECT_TRUE(L.imports.count("geo"));
}

TEST_F(CodecDesc, NamedTypesAreDescribedOnceInTheTable) {
  // type Tree = Leaf | Node Tree int Tree
  std::vector<std::pair<std::string, std::vector<Codec>>> ctors;
  ctors.emplace_back("Leaf", std::vector<Codec>{});
  ctors.emplace_back("Node", std::vector<Codec>{});
  ctors.back().second.push_back(Codec::ref("Tree"));
  ctors.back().second.push_back(integer());
  ctors.back().second.push_back(Codec::ref("Tree"));
  // The definition has to be in `named` before the first reference is described. References inside
  // `Node` stay references, which is what ends the recursion.
  L.codecs.named.emplace("Tree", adt(std::move(ctors)));
  L.singleton_ctors.insert("Leaf");

  EXPECT_EQ(text(L.codec_desc(Codec::ref("Tree"))), "(\"ref\", \"Tree\")");
  EXPECT_EQ(text(L.codec_desc(Codec::list(Codec::ref("Tree")))), "(\"list\", (\"ref\", \"Tree\"))");
  ASSERT_EQ(L.codec_table.size(), 1u);
  EXPECT_EQ(text(L.codec_table.at("Tree")),
            "(\"adt\", {\"Leaf\": (_Leaf, []), \"Node\": (Node, [(\"ref\", \"Tree\"), (\"int\",), "
            "(\"ref\", \"Tree\")])})");
}

// The chain is long so that a walk nesting one call per link would go 20000 deep. The remainder
// closes the ring: type 19999 refers to (19999 + 1) % 20000 = 0.
TEST_F(CodecDesc, ChainsOfNamedTypes) {
  // T0 refers to T1, ..., T{n-1} to T0: every one described once.
  const int n = 20000;
  for (int k = 0; k < n; ++k) {
    Codec record{Codec::Record{"T" + std::to_string(k), {}}};
    std::get<Codec::Record>(record.v).fields.emplace_back(
        "next", Codec::option(Codec::ref("T" + std::to_string((k + 1) % n))));
    L.codecs.named.emplace("T" + std::to_string(k), std::move(record));
  }
  EXPECT_EQ(text(L.codec_desc(Codec::ref("T0"))), "(\"ref\", \"T0\")");
  ASSERT_EQ(L.codec_table.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(text(L.codec_table.at("T7")),
            "(\"record\", T7, [(\"next\", (\"option\", (\"ref\", \"T8\")))])");
}

// The site's codec is found by node id. Lowering it also records what the decoder needs: the
// `json` import, the helper and `uses_option`, which is set although this codec holds no option.
TEST_F(CodecDesc, AutoDecoderSite) {
  const parser::ast::NodeId site = 7;
  L.codecs.by_node.emplace(site, Codec::list(integer()));
  EXPECT_EQ(text(L.lower_auto_decoder(site)), "_ov_dec_auto((\"list\", (\"int\",)))");
  EXPECT_TRUE(L.imports.count("json"));
  EXPECT_TRUE(L.codec_helpers.count("_ov_dec_auto"));
  EXPECT_TRUE(L.uses_option);
}

// ---- Whole programs.

TEST(CodecPrograms, DecodesRecordsSumTypesAndRecursiveTypes) {
  // A float field turns JSON 1 into 1.0 but rejects `true`, although Python's bool is a kind of
  // int. `Dot` is read without a `fields` key. The tree is a node holding 4 with a node holding 5
  // on its right, so its size is 0 + 1 + (0 + 1 + 0) = 2. `Twig` names no constructor, so decoding
  // fails and gives -1.
  const std::string source = R"(type Point = { x: float, y: float }
type Shape = Circle float | Square float | Dot
type Tree = Leaf | Node Tree int Tree

let showPoint s =
    match Decode.decodeString Decode.auto s:
        case Ok (Point { x = x, y = y }): print f"{x} {y}"
        case Error e: print "error"

let describe sh =
    match sh:
        case Circle r: f"circle {r}"
        case Square a: f"square {a}"
        case Dot: "dot"

let shapes s =
    match Decode.decodeString Decode.auto s:
        case Ok xs: List.map describe xs
        case Error e: [e.errorKind]

let size t =
    match t:
        case Leaf: 0
        case Node l _ r: size l + 1 + size r

let treeSize s =
    match Decode.decodeString Decode.auto s:
        case Ok t: size t
        case Error e: -1

showPoint "{\"x\": 1, \"y\": 2.5}"
showPoint "{\"x\": true, \"y\": 2.5}"
print (shapes "[{\"type\": \"Circle\", \"fields\": [2]}, {\"type\": \"Dot\"}]")
print (treeSize "{\"type\": \"Node\", \"fields\": [{\"type\": \"Leaf\"}, 4, {\"type\": \"Node\", \"fields\": [{\"type\": \"Leaf\"}, 5, {\"type\": \"Leaf\"}]}]}")
print (treeSize "{\"type\": \"Twig\"}")
)";
  auto out = lowering_tests::lower_source(source);
  ASSERT_TRUE(out) << out.error();
  // `Tree` refers to itself, so its descriptor needs the table in the emitted program.
  EXPECT_NE(out->python.find("_ov_codecs = {"), std::string::npos) << out->python;
  EXPECT_EQ(lowering_tests::run_both(out->python), "1.0 2.5\nerror\n['circle 2.0', 'dot']\n2\n-1\n")
      << out->python;
}

}  // namespace
