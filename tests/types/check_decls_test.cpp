// The declaration pass: the built-in tables, the module's measures, nested
// modules, type names and type bodies, with every error it reports in order.

#include <gtest/gtest.h>

#include <algorithm>

#include "check_harness.h"
#include "types/check/decl_pass.h"
#include "types/show.h"

namespace types::testing {
// Named after the file: other files of this test program use the same helper names.
namespace check_decls_test {

// Runs `build_decls` over small source texts and checks both the tables it fills and the errors it
// appends. `declare` parses a text, hands the items to the pass and keeps the result beside its
// errors. `lines` renders those errors in the form `error_at` gives for an expected one, and
// `scheme_text` renders the type of a name in the environment. Every call starts from a fresh
// error list and result, so no case sees what another one declared. The last test builds its items
// by hand and calls the pass directly.
struct Declared {
  DeclPassResult result;
  std::vector<TypeError> errors;
};

// A text that fails to parse marks the test as failed but returns an empty `Declared`, because
// gtest's ASSERT macros need a function returning void. The caller then goes on with default
// tables, where an `at` for an expected name throws.
Declared declare(std::string_view source, const Imports& imports = {}) {
  auto module = parse_source(source);
  if (!module) {
    ADD_FAILURE() << module.error();
    return {};
  }
  Declared out;
  // The parsed module dies when this function returns, so tests must not follow anything in the
  // result that would point back into its items.
  out.result = build_decls(module.value().items, imports, out.errors);
  return out;
}

// `error_lines` takes a whole `CheckOutcome`, so the errors are put into one whose other fields
// keep their defaults.
std::vector<std::string> lines(const std::vector<TypeError>& errors) {
  CheckOutcome o;
  o.errors = errors;
  return error_lines(o);
}

std::string scheme_text(const Env& env, const std::string& name) {
  const Scheme* s = env.lookup(name);
  return s ? show(s->ty) : "<none>";
}

TEST(CheckDecls, AnEmptyModuleHoldsTheBuiltInsOnly) {
  Declared d = declare("");
  EXPECT_TRUE(d.errors.empty());
  // The four constructors are `Ok`, `Error`, `Some` and `None`. The total is exact, so adding a
  // library member means raising it here too.
  EXPECT_EQ(d.result.env.size(), 245u);  // 241 library members and four constructors
  EXPECT_TRUE(d.result.admitted.empty());
  const Decls& t = d.result.decls;
  for (const auto& [name, arity] :
       std::vector<std::pair<std::string, std::size_t>>{{"Async", 1},
                                                        {"Scope", 0},
                                                        {"Seq", 1},
                                                        {"Result", 2},
                                                        {"List", 1},
                                                        {"Set", 1},
                                                        {"Map", 2},
                                                        {"Option", 1},
                                                        {"Decoder", 1},
                                                        {"Exception", 0}}) {
    // Stops the test with the missing name in the message; `at` on the next line would throw
    // without saying which type it was.
    ASSERT_TRUE(t.type_arity.count(name)) << name;
    EXPECT_EQ(t.type_arity.at(name), arity) << name;
  }
  // Together with the ten names matched in the loop, an equal size rules out any further built-in
  // type.
  EXPECT_EQ(t.type_arity.size(), 10u);
  EXPECT_EQ(t.type_ctors.at("Result"), (std::vector<std::string>{"Ok", "Error"}));
  EXPECT_EQ(t.type_ctors.at("Option"), (std::vector<std::string>{"Some", "None"}));
  // `Seq` has an entry with an empty list, while `List` has no entry at all, so code that reads
  // `type_ctors` must tell the two apart and cannot use `at` for every built-in type.
  EXPECT_TRUE(t.type_ctors.at("Seq").empty());
  EXPECT_FALSE(t.type_ctors.count("List"));
  // The letters are to be read by position: the payload of `Error` is the second argument of
  // `Result`, whereas the payload of `Ok` is the first.
  EXPECT_EQ(show(t.ctors.at("Error").scheme.ty), "'a -> Result 'b 'a");
  EXPECT_EQ(t.ctors.at("None").arity, 0u);
  EXPECT_EQ(scheme_text(d.result.env, "Ok"), "'a -> Result 'a 'b");
  EXPECT_EQ(scheme_text(d.result.env, "Some"), "'a -> Option 'a");
  EXPECT_EQ(t.records.at("Exception").fields.size(), 2u);
  EXPECT_EQ(t.field_records.at("errorMessage"), std::vector<std::string>{"Exception"});
  // The built-in `Exception` counts as a local record although the source is empty.
  EXPECT_TRUE(t.local_records.count("Exception"));
}

// Occurrences count from 0 and match plain substrings. In `type T = A | B` followed by `type T =
// A`, the pair `type T = A` and 1 picks the second declaration.
struct ErrorCase {
  const char* name;
  std::string source;
  // (message, text the span covers, occurrence of that text)
  std::vector<std::tuple<std::string, std::string, int>> errors;
};

// The order is measures, modules, type names, type bodies, externs. The last case proves it by
// writing the extern first and the measures last, yet expecting the measure error first and the
// `print` error at the end. Within a step the errors follow the source.
TEST(CheckDecls, DeclarationErrorsInStepOrder) {
  // A refused type name does not stop its body from being read: the second `type T = A` reports
  // both `T` and `A`. Spans differ by kind of error: a repeated constructor is marked at its own
  // name, while a repeated field or an unknown payload type is marked over the whole declaration.
  const std::vector<ErrorCase> cases = {
      {"measure twice",
       "measure km\nmeasure km = s\n",
       {{"measure `km` is already defined", "measure km = s", 0}}},
      {"alias of a measure declared below",
       "measure mi = km\nmeasure km\n",
       {{"unknown measure `km`", "measure mi = km", 0}}},
      {"built-in module",
       "module List =\n    let x = 1\n",
       {{"cannot redefine built-in module `List`", "List", 0}}},
      {"module twice",
       "module M =\n    let x = 1\nmodule M =\n    let y = 2\n",
       {{"module `M` is already defined", "M", 1}}},
      {"built-in types",
       "type Option a = X\ntype Exception = Y\n",
       {{"type `Option` is already defined", "type Option a = X", 0},
        {"type `Exception` is already defined", "type Exception = Y", 0}}},
      {"second body of a repeated type",
       "type T = A | B\ntype T = A\n",
       {{"type `T` is already defined", "type T = A", 1},
        {"constructor `A` is already defined", "A", 1}}},
      {"record declared twice, once as the built-in one",
       "type R = { a: int }\ntype R = { b: float, b: int }\ntype Exception = { errorKind: int }\n",
       {{"type `R` is already defined", "type R = { b: float, b: int }", 0},
        {"type `Exception` is already defined", "type Exception = { errorKind: int }", 0},
        {"field `b` is declared twice in record `R`", "type R = { b: float, b: int }", 0}}},
      {"constructor repeated in one type",
       "type Shape = Circle float | Square float | Circle int\n",
       {{"constructor `Circle` is already defined", "Circle", 1}}},
      {"built-in constructor",
       "type M = Some int | Ok\n",
       {{"constructor `Some` is already defined — it clashes with the built-in `Option` "
         "constructor; choose another name",
         "Some", 0},
        {"constructor `Ok` is already defined — it clashes with the built-in `Result` "
         "constructor; choose another name",
         "Ok", 0}}},
      {"field declared twice",
       "type P = { x: int, y: int, x: float }\n",
       {{"field `x` is declared twice in record `P`", "type P = { x: int, y: int, x: float }", 0}}},
      {"every failing payload reports",
       "type T = A Foo Bar | B\n",
       {{"unknown type `Foo`", "type T = A Foo Bar | B", 0},
        {"unknown type `Bar`", "type T = A Foo Bar | B", 0}}},
      {"arity of a field type",
       "type R = { a: List }\n",
       {{"type `List` expects 1 argument(s), found 0", "type R = { a: List }", 0}}},
      {"opaque type named like a constructor",
       "type A = UserId\nopaque type UserId = int\n",
       {{"constructor `UserId` is already defined", "opaque type UserId = int", 0}}},
      {"steps, not source order",
       "extern print : int = m.p\ntype T = A | A\ntype T = B\nmodule Seq =\n    let x = 1\n"
       "measure m\nmeasure m\n",
       {{"measure `m` is already defined", "measure m", 1},
        {"cannot redefine built-in module `Seq`", "Seq", 0},
        {"type `T` is already defined", "type T = B", 0},
        {"constructor `A` is already defined", "A", 1},
        {"`print` is already defined", "extern print : int = m.p", 0}}},
  };
  for (const ErrorCase& c : cases) {
    Declared d = declare(c.source);
    std::vector<std::string> expected;
    for (const auto& [message, text, nth] : c.errors)
      expected.push_back(error_at(c.source, message, text, nth));
    // Whole lists are compared, so an extra, missing or reordered error fails the case. The check
    // is not fatal, so the remaining cases still run.
    EXPECT_EQ(lines(d.errors), expected) << c.name;
  }
}

// Several of these sources contain errors on purpose. The blocks look at what stays in the tables
// afterwards, which later lookups depend on.
TEST(CheckDecls, WhatEachDeclarationEnters) {
  {
    // Measures are read from top to bottom, so `mi` fails because `km` comes after it, while `km`
    // itself is still entered.
    Declared d = declare("measure mi = km\nmeasure km\nmeasure m\nmeasure s\nmeasure N = kg m\n");
    EXPECT_FALSE(d.result.decls.measures.count("mi"));
    EXPECT_TRUE(d.result.decls.measures.count("km"));
    EXPECT_FALSE(d.result.decls.measures.count("N"));  // `kg` is unknown
    Declared speed = declare("measure m\nmeasure s\nmeasure v = m / s\n");
    ASSERT_TRUE(speed.result.decls.measure_aliases.count("v"));
    // An alias stands in both tables, a plain measure such as `m` is absent from
    // `measure_aliases`.
    EXPECT_TRUE(speed.result.decls.measures.count("v"));
    EXPECT_FALSE(speed.result.decls.measure_aliases.count("m"));
  }
  {
    Declared d = declare("module List =\n    let x = 1\nmodule M =\n    let x = 1\n");
    // The set holds neither the refused `List` nor the built-in modules, only `M`.
    EXPECT_EQ(d.result.decls.modules, (std::unordered_set<std::string>{"M"}));
  }
  {
    Declared d = declare("type Shape = Circle float | Square float | Circle int\n");
    EXPECT_EQ(d.result.decls.type_ctors.at("Shape"),
              (std::vector<std::string>{"Circle", "Square"}));
    // The first `Circle` wins. Had the later one replaced it, the type would read `int -> Shape`.
    EXPECT_EQ(scheme_text(d.result.env, "Circle"), "float -> Shape");
  }
  {
    Declared d = declare("type P = { x: int, y: int, x: float }\n");
    // A repeated field discards the whole record, including its first `x`; what remains is the
    // type's name with its arity.
    EXPECT_TRUE(d.result.decls.type_arity.count("P"));
    EXPECT_FALSE(d.result.decls.records.count("P"));
    EXPECT_FALSE(d.result.decls.local_records.count("P"));
    EXPECT_FALSE(d.result.decls.field_records.count("x"));
    EXPECT_FALSE(d.result.decls.type_ctors.count("P"));
  }
  {
    // A record declared again keeps the fields of its first declaration.
    Declared d = declare("type R = { a: int }\ntype R x = { b: x }\ntype Exception = { c: int }\n");
    ASSERT_EQ(d.result.decls.records.at("R").fields.size(), 1u);
    EXPECT_EQ(d.result.decls.records.at("R").fields[0].first, "a");
    // The second `R` has a parameter, so an arity of 1 here would mean that it had overwritten the
    // first.
    EXPECT_EQ(d.result.decls.records.at("R").arity, 0u);
    EXPECT_EQ(d.result.decls.field_records.at("a"), std::vector<std::string>{"R"});
    EXPECT_FALSE(d.result.decls.field_records.count("b"));
    EXPECT_FALSE(d.result.decls.field_records.count("c"));
    EXPECT_EQ(d.result.decls.records.at("Exception").fields.size(), 2u);
  }
  {
    Declared d = declare("type Holder a = { value: a, all: List a }\n");
    const RecordInfo& r = d.result.decls.records.at("Holder");
    EXPECT_EQ(r.arity, 1u);
    ASSERT_EQ(r.fields.size(), 2u);
    EXPECT_EQ(r.fields[0].first, "value");
    // A type parameter becomes the variable numbered by its position, so `a` is `var(0)` both
    // alone and inside `List a`.
    EXPECT_EQ(r.fields[0].second, var(0));
    EXPECT_EQ(r.fields[1].second, con("List", {var(0)}));
    EXPECT_EQ(d.result.decls.field_records.at("all"), std::vector<std::string>{"Holder"});
    // A record type brings no constructor function, unlike a variant or an opaque type.
    EXPECT_FALSE(d.result.env.contains("Holder"));
  }
  {
    Declared d = declare("opaque type UserId = int\n");
    EXPECT_TRUE(d.result.decls.newtypes.count("UserId"));
    // An opaque type is entered as a type with one constructor of the same name, and `newtypes`
    // marks it as such.
    EXPECT_EQ(d.result.decls.type_ctors.at("UserId"), std::vector<std::string>{"UserId"});
    EXPECT_EQ(d.result.decls.ctors.at("UserId").arity, 1u);
    EXPECT_EQ(scheme_text(d.result.env, "UserId"), "int -> UserId");
  }
  {
    Declared d = declare("type A = UserId\nopaque type UserId = int\n");
    EXPECT_TRUE(d.result.decls.newtypes.count("UserId"));
    // `UserId` was taken by the constructor of `A`, so the name builds an `A` even though
    // `newtypes` lists the opaque type. Membership there does not tell what the constructor in the
    // environment returns.
    EXPECT_EQ(scheme_text(d.result.env, "UserId"), "A");
  }
  {
    // A repeated parameter name stands for its last position; the arity counts both.
    Declared d = declare("type T a a = A a\n");
    EXPECT_EQ(d.result.decls.type_arity.at("T"), 2u);
    const Scheme& s = d.result.decls.ctors.at("A").scheme;
    EXPECT_EQ(s.vars, (std::vector<uint32_t>{0, 1}));
    // The payload `a` resolves to position 1, while the result type lists both positions, so
    // variable 0 occurs in the result alone.
    EXPECT_EQ(s.ty, fun(var(1), con("T", {var(0), var(1)})));
  }
  {
    // Bodies may use types declared below them, and each other.
    Declared d = declare("type A = MkA B | NoA\ntype B = MkB A (List B)\nextern type Handle\n");
    EXPECT_TRUE(d.errors.empty());
    // This works because all type names are entered before the first body is read.
    EXPECT_EQ(scheme_text(d.result.env, "MkB"), "A -> (List B) -> B");
    EXPECT_EQ(d.result.decls.type_arity.at("Handle"), 0u);
    EXPECT_FALSE(d.result.decls.type_ctors.count("Handle"));
  }
}

// The parser refuses a lower-case type name, so this declaration is built by
// hand: `type int = Wrapped string`.
TEST(CheckDecls, ABuiltinTypeNameIsRefusedButItsBodyRead) {
  namespace ast = parser::ast;
  std::vector<ast::TypeExpr> payload;
  payload.push_back(ast::TypeExpr(ast::TypeExpr::Named{"string", {}, {}}));
  std::vector<ast::VariantDecl> variants;
  variants.push_back(ast::VariantDecl{"Wrapped", std::move(payload), {}});
  ast::Item::Type decl;
  decl.name = "int";
  decl.kind = ast::TypeDeclKind(ast::TypeDeclKind::Variants{std::move(variants)});
  // There is no source text here, so the span is made up. It returns as `@3..9` in the message,
  // which shows that the error takes the declaration's span.
  decl.span = lexer::token::Span{3, 9};
  std::vector<ast::Item> items;
  items.push_back(ast::Item(std::move(decl)));

  std::vector<TypeError> errors;
  DeclPassResult r = build_decls(items, {}, errors);
  EXPECT_EQ(lines(errors), std::vector<std::string>{"cannot redefine builtin type `int` @3..9"});
  EXPECT_EQ(r.decls.type_arity.count("int"), 0u);
  // The name `int` is refused and gets no table entry, but its constructor is still entered and
  // returns the existing `int`.
  EXPECT_EQ(scheme_text(r.env, "Wrapped"), "string -> int");
  EXPECT_FALSE(r.decls.type_ctors.count("int"));
}

}  // namespace check_decls_test
}  // namespace types::testing
