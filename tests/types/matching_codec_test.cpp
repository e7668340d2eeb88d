// JSON codec derivation on its own: declaration tables built by the
// declaration pass from a few type declarations (a handful of entries added
// by hand for shapes the source cannot express), and types written here.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "check_harness.h"
#include "types/check/decl_pass.h"
#include "types/infer.h"
#include "types/show.h"

namespace types::testing {
namespace {

namespace ast = parser::ast;

const char* const kCodecDecls =
    "type Point = { x: float, y: float }\n"
    "type Tree = Leaf | Node Tree int Tree\n"
    "type Box a = { value: a }\n"
    "type Wrap a = Wrapped a | Empty\n"
    "type Rose a = Rose a (List (Rose a))\n"
    "type Person = { name: string, home: Option Point, tags: List string }\n"
    "opaque type Meters = float\n"
    "extern type Handle\n"
    "type Mixed = { at: Point, h: Handle }\n"
    "type Chain = { value: int, next: Option Chain }\n"
    "type Expr = Lit int | Let Binding\n"
    "type Binding = { name: string, body: Expr }\n"
    "type Nest a = Flat a | Nested (Nest (Option a))\n"
    "type Grow a = { top: a, rest: Option (Grow (List a)) }\n"
    "type Skew a = Skew a (Skew (List int))\n"
    "measure m\n";

// A fresh inference state over the declarations above, plus entries for a
// newtype without constructor (Ghost), a newtype whose constructor carries
// nothing (Flag), an imported record (R, under two qualified names), a record
// known only from another module's exports (C), one nobody can name (N) and
// a sum type whose constructor is missing from the table (Bad).
Infer make_infer() {
  static const ast::Module module = [] {
    auto parsed = parse_source(kCodecDecls);
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.ok() ? std::move(parsed).value() : ast::Module{};
  }();
  std::vector<TypeError> errors;
  Infer inf;
  inf.decls = build_decls(module.items, {}, errors).decls;
  EXPECT_TRUE(errors.empty()) << errors.front().message;
  Decls& d = inf.decls;
  d.newtypes.insert("Ghost");
  d.newtypes.insert("Flag");
  d.type_ctors["Flag"] = {"Flag"};
  d.ctors["Flag"] = CtorInfo{Scheme::mono(con("Flag")), 0};
  d.records["R"] = RecordInfo{{{"n", int_ty()}}, 0};
  d.qualified_records["Zed.R"] = "R";
  d.qualified_records["Lib.R"] = "R";
  d.records["C"] = RecordInfo{{{"n", int_ty()}}, 0};
  d.carried_record_modules["C"] = "Shapes";
  d.records["N"] = RecordInfo{{{"n", int_ty()}}, 0};
  d.type_ctors["Bad"] = {"Nope"};
  return inf;
}

std::string named_text(const std::map<std::string, Codec>& named) {
  std::string out;
  for (const auto& [name, codec] : named) out += name + " = " + debug(codec) + "\n";
  return out;
}

struct CodecCase {
  Ty ty;
  std::string codec;  // the debug form, or the error message
  std::string named;  // the named map afterwards, one "name = codec" line each
};

void run_codec_cases(const std::vector<CodecCase>& cases) {
  for (const CodecCase& c : cases) {
    Infer inf = make_infer();
    std::map<std::string, Codec> named;
    std::vector<std::string> stack;
    auto got = inf.codec_of(c.ty, lexer::token::Span{3, 14}, named, stack);
    EXPECT_EQ(got.ok() ? debug(got.value()) : got.error(), c.codec) << show(c.ty);
    EXPECT_EQ(named_text(named), c.named) << show(c.ty);
    EXPECT_TRUE(stack.empty()) << show(c.ty);
  }
}

TEST(MatchingCodec, PrimitivesAndBuiltInContainers) {
  run_codec_cases({
      {int_ty(), "Int", ""},
      {int_ty(Unit::base("m")), "Int", ""},
      {num(7), "Int", ""},
      {float_ty(Unit::base("m")), "Float", ""},
      {bool_ty(), "Bool", ""},
      {str_ty(), "Str", ""},
      {unit_ty(), "Unit", ""},
      {con("List", {con("Option", {int_ty()})}), "List(Option(Int))", ""},
      {con("Map", {str_ty(), con("Set", {int_ty()})}), "Map(Str, Set(Int))", ""},
      {tuple({int_ty(), bool_ty(), unit_ty()}), "Tuple([Int, Bool, Unit])", ""},
      {con("Result", {int_ty(), str_ty()}), "Adt([(\"Ok\", [Int]), (\"Error\", [Str])])", ""},
  });
}

TEST(MatchingCodec, RecordsAndSumTypesBecomeNamedEntries) {
  run_codec_cases({
      {con("Point"), "Ref(\"Point\")",
       "Point = Record(\"Point\", [(\"x\", Float), (\"y\", Float)])\n"},
      {con("Person"), "Ref(\"Person\")",
       "Person = Record(\"Person\", [(\"name\", Str), (\"home\", Option(Ref(\"Point\"))), "
       "(\"tags\", List(Str))])\n"
       "Point = Record(\"Point\", [(\"x\", Float), (\"y\", Float)])\n"},
      {con("Tree"), "Ref(\"Tree\")",
       "Tree = Adt([(\"Leaf\", []), (\"Node\", [Ref(\"Tree\"), Int, Ref(\"Tree\")])])\n"},
      {con("Rose", {int_ty()}), "Ref(\"Rose int\")",
       "Rose int = Adt([(\"Rose\", [Int, List(Ref(\"Rose int\"))])])\n"},
      {con("Wrap", {con("Box", {str_ty()})}), "Ref(\"Wrap (Box string)\")",
       "Box string = Record(\"Box\", [(\"value\", Str)])\n"
       "Wrap (Box string) = Adt([(\"Wrapped\", [Ref(\"Box string\")]), (\"Empty\", [])])\n"},
      // Recursion through an option, and through another type.
      {con("Chain"), "Ref(\"Chain\")",
       "Chain = Record(\"Chain\", [(\"value\", Int), (\"next\", Option(Ref(\"Chain\")))])\n"},
      {con("Expr"), "Ref(\"Expr\")",
       "Binding = Record(\"Binding\", [(\"name\", Str), (\"body\", Ref(\"Expr\"))])\n"
       "Expr = Adt([(\"Lit\", [Int]), (\"Let\", [Ref(\"Binding\")])])\n"},
      {con("List", {con("Tree")}), "List(Ref(\"Tree\"))",
       "Tree = Adt([(\"Leaf\", []), (\"Node\", [Ref(\"Tree\"), Int, Ref(\"Tree\")])])\n"},
      // Newtypes are transparent.
      {con("Meters"), "Float", ""},
      {con("Flag"), "Unit", ""},
      // Imported records are built by a qualified name, the first in byte order.
      {con("R"), "Ref(\"R\")", "R = Record(\"Lib.R\", [(\"n\", Int)])\n"},
  });
}

TEST(MatchingCodec, GenericTypesAtTwoInstantiationsShareOneMap) {
  Infer inf = make_infer();
  std::map<std::string, Codec> named;
  std::vector<std::string> stack;
  auto a = inf.codec_of(con("Box", {int_ty()}), {}, named, stack);
  auto b = inf.codec_of(con("Box", {str_ty()}), {}, named, stack);
  auto c = inf.codec_of(con("Box", {int_ty()}), {}, named, stack);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(debug(a.value()), "Ref(\"Box int\")");
  EXPECT_EQ(debug(b.value()), "Ref(\"Box string\")");
  EXPECT_EQ(debug(c.value()), "Ref(\"Box int\")");
  EXPECT_EQ(named_text(named),
            "Box int = Record(\"Box\", [(\"value\", Int)])\n"
            "Box string = Record(\"Box\", [(\"value\", Str)])\n");

  // The same for a generic sum type, whose payloads are taken at each instance.
  auto d = inf.codec_of(con("Wrap", {int_ty()}), {}, named, stack);
  auto e = inf.codec_of(con("Wrap", {con("List", {str_ty()})}), {}, named, stack);
  ASSERT_TRUE(d.ok() && e.ok());
  EXPECT_EQ(debug(d.value()), "Ref(\"Wrap int\")");
  EXPECT_EQ(debug(e.value()), "Ref(\"Wrap (List string)\")");
  EXPECT_EQ(debug(named.at("Wrap int")), "Adt([(\"Wrapped\", [Int]), (\"Empty\", [])])");
  EXPECT_EQ(debug(named.at("Wrap (List string)")),
            "Adt([(\"Wrapped\", [List(Str)]), (\"Empty\", [])])");
  EXPECT_EQ(named.size(), 4u);
}

TEST(MatchingCodec, TypesWithoutAJsonForm) {
  const std::string open =
      "cannot tell what `Decode.auto` decodes into here: its type is still open (`Decoder 'a`); "
      "use it where the decoded value's type is fixed, such as a `match` over the decoded "
      "record, a field access, or an argument to a function whose parameter type names it";
  const std::string extern_handle =
      "cannot derive a decoder for `Handle`: it is an extern type, so only Python knows its "
      "shape; decode into a Orvel record or sum type instead";
  const Ty int_to_int = fun(int_ty(), int_ty());
  run_codec_cases({
      {var(90), open, ""},
      {con("Option", {var(90)}), open, ""},
      {con("Box", {var(90)}), open, ""},
      {int_to_int, "cannot derive a decoder for `int -> int`: a function has no JSON form", ""},
      {con("List", {int_to_int}),
       "cannot derive a decoder for `int -> int`: a function has no JSON form", ""},
      {con("Seq", {int_ty()}),
       "cannot derive a decoder for a lazy `Seq`: decode a `List` and convert with `Seq.ofList`",
       ""},
      {con("Async", {int_ty()}), "cannot derive a decoder for `Async int`: it has no JSON form",
       ""},
      {con("Decoder", {con("Point")}),
       "cannot derive a decoder for `Decoder Point`: it has no JSON form", ""},
      {con("Scope"), "cannot derive a decoder for `Scope`: it has no JSON form", ""},
      {con("Handle"), extern_handle, ""},
      // The entries completed before the error stay; the failing record gets none.
      {con("Mixed"), extern_handle,
       "Point = Record(\"Point\", [(\"x\", Float), (\"y\", Float)])\n"},
      {tuple({int_ty(), con("Handle"), int_to_int}), extern_handle, ""},
      {con("Ghost"), "newtype `Ghost` has no constructor", ""},
      {con("C"),
       "cannot derive a codec for `C` here: it is declared in `Shapes`, which this module does "
       "not import directly (add `import Shapes`)",
       ""},
      {con("N"), "record `N` has no construction tag here", ""},
      {con("Bad"), "constructor `Nope` is not registered", ""},
  });
}

TEST(MatchingCodec, TheSubstitutionIsAppliedFirst) {
  Infer inf = make_infer();
  Ty v = inf.fresh_var();
  ASSERT_TRUE(inf.unify(v, con("Box", {float_ty()}), {}).ok());
  std::map<std::string, Codec> named;
  std::vector<std::string> stack;
  auto got = inf.codec_of(con("List", {v}), {}, named, stack);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(debug(got.value()), "List(Ref(\"Box float\"))");
  EXPECT_EQ(named_text(named), "Box float = Record(\"Box\", [(\"value\", Float)])\n");
}

TEST(MatchingCodec, ConstructorPayloadsAtAnInstance) {
  Infer inf = make_infer();
  auto wrapped = inf.ctor_payloads("Wrapped", con("Wrap", {str_ty()}), {});
  ASSERT_TRUE(wrapped.ok()) << wrapped.error();
  ASSERT_EQ(wrapped->size(), 1u);
  EXPECT_EQ(show(wrapped->front()), "string");
  auto empty = inf.ctor_payloads("Empty", con("Wrap", {str_ty()}), {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto wrong = inf.ctor_payloads("Leaf", con("Wrap", {str_ty()}), {});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "type mismatch: expected Tree, found Wrap string");
}

}  // namespace
}  // namespace types::testing

namespace types::testing {
namespace {

// A type that holds itself at ever larger arguments has no finite codec: it
// is refused after a few levels instead of being expanded until the types
// are too deep; one that holds another fixed instance of itself derives.
TEST(MatchingCodec, EverGrowingInstancesAreRefused) {
  auto growing = [](const std::string& outer, const std::string& inner) {
    return "cannot derive a decoder for `" + outer +
           "`: it holds itself at ever larger type arguments (`" + inner +
           "` within it), so its JSON form has no end; decode a type that holds itself at the "
           "same arguments instead";
  };
  run_codec_cases({
      {con("Nest", {int_ty()}),
       growing("Nest int", "Nest (Option (Option (Option int)))"), ""},
      {con("List", {con("Grow", {str_ty()})}),
       growing("Grow string", "Grow (List (List (List string)))"), ""},
      {con("Skew", {bool_ty()}), "Ref(\"Skew bool\")",
       "Skew (List int) = Adt([(\"Skew\", [List(Int), Ref(\"Skew (List int)\")])])\n"
       "Skew bool = Adt([(\"Skew\", [Bool, Ref(\"Skew (List int)\")])])\n"},
  });
}

}  // namespace
}  // namespace types::testing
