// Records through whole programs: construction, update (through sub-fields
// too) and field access with their types; every record message with its
// span; deferred accesses of fields that several records declare; records of
// imported modules, carried records and hidden ones.

#include <gtest/gtest.h>

#include "shapes_support.h"

namespace types::testing {
// Named after the file: other files of this test program use the same helper names.
namespace shapes_records_test {

const char* const kDecls =
    "type P = { x: int, y: string }\n"
    "type P3 = { a: int, b: int, c: int }\n"
    "type Box v = { value: v }\n"
    "type Inner = { n: int, xs: List int }\n"
    "type Outer = { inner: Inner, tag: string }\n"
    "type Person = { name: string, age: int }\n"
    "type Pet = { name: string, legs: int }\n"
    "type Sum = Q | W\n";

std::string with_decls(const std::string& body) { return kDecls + body; }

TEST(ShapesRecords, ConstructionUpdateAndAccess) {
  expect_types({
      {with_decls("let p = P { x = 1, y = \"a\" }\n"), "p", "P"},
      {with_decls("let p = P { y = \"a\", x = 1 }\n"), "p", "P"},
      {with_decls("let mk v = Box { value = v }\n"), "mk", "'a -> Box 'a"},
      {with_decls("let two = (Box { value = 1 }, Box { value = \"a\" })\n"), "two",
       "(Box int, Box string)"},
      {with_decls("let getx p = p.x\n"), "getx", "P -> int"},
      {with_decls("let unbox b = b.value\n"), "unbox", "(Box 'a) -> 'a"},
      {with_decls("let deep o = o.inner.xs\n"), "deep", "Outer -> List int"},
      {with_decls("let setx p = { p with x = 2 }\n"), "setx", "P -> P"},
      {with_decls("let both p = { p with y = \"b\", x = 2 }\n"), "both", "P -> P"},
      {with_decls("let bump o = { o with inner.n = 5 }\n"), "bump", "Outer -> Outer"},
      {with_decls("let bump o = { o with inner.n = 5, tag = \"t\" }\n"), "bump", "Outer -> Outer"},
      {with_decls("let rebox b = { b with value = 1 }\n"), "rebox", "(Box int) -> Box int"},
      {with_decls("let msg e = e.errorMessage\n"), "msg", "Exception -> string"},
  });
}

// A field that several records declare, on a value whose record is not yet
// known, is decided at the end of the binding.
TEST(ShapesRecords, DeferredFieldAccesses) {
  expect_types({
      {with_decls("let h p = (p.name, match p: case Person { age }: age)\n"), "h",
       "Person -> (string, int)"},
      {with_decls("let legs p = (p.name, p.legs)\n"), "legs", "Pet -> (string, int)"},
  });
  expect_errors({
      {with_decls("let f p = «p.name»\n"),
       "field `name` is ambiguous here: nothing says what this value is, and "
       "`name` is "
       "declared by records `Person` and `Pet`. Name the record where the "
       "value arrives \u2014 "
       "in a parameter (`fun (Person { name }) -> \u2026`) or in a pattern "
       "(`case Person { name }:`) \u2014 or give it a type some other way"},
      // Settled on a record that turns out not to declare the field.
      {with_decls("let f p = («p.name», match p: case P { x }: x)\n"),
       "record `P` has no field `name`"},
      // Settled on a named type that is no record: still ambiguous.
      {with_decls("let f p = («p.name», List.len p)\n"),
       "field `name` is ambiguous here: nothing says what this value is, and "
       "`name` is declared by records `Person` and `Pet`. Name the record where the "
       "value arrives \u2014 in a parameter (`fun (Person { name }) -> \u2026`) or in a "
       "pattern (`case Person { name }:`) \u2014 or give it a type some other way"},
  });
}

TEST(ShapesRecords, ConstructionErrors) {
  expect_errors({
      {with_decls("let p = P { x = 1, x = «2» }\n"), "field `x` is set twice"},
      {with_decls("let p = P3 { a = 1, a = «2» }\n"), "field `a` is set twice"},
      {with_decls("let p = P { x = 1, z = «2», y = \"a\" }\n"), "record `P` has no field `z`"},
      {with_decls("let p = «P3 { b = 1 }»\n"), "record `P3` is missing field(s) `a`, `c`"},
      {with_decls("let p = P { y = 1, x = «\"b\"» }\n"),
       "type mismatch: expected int, found string"},
      {with_decls("let p = «Sum» { x = 1 }\n"), "`Sum` is not a record type"},
      {with_decls("let p = «Nope» { x = 1 }\n"), "`Nope` is not a record type"},
      {with_decls("let p = «M.Q» { x = 1 }\n"), "`Q` is not a member of `M`"},
  });
}

TEST(ShapesRecords, AccessErrors) {
  expect_errors({
      {with_decls("let p = Person { name = \"a\", age = 1 }\nlet q = «p.nmae»\n"),
       "record `Person` has no field `nmae` (did you mean `name`?)"},
      {with_decls("let p = Person { name = \"a\", age = 1 }\nlet q = «p.zzzzzz»\n"),
       "record `Person` has no field `zzzzzz`"},
      {with_decls("let f p = «p.nothing»\n"), "unknown record field `nothing`"},
      {with_decls("let f = «(1, 2)».x\n"), "type mismatch: expected P, found (int, int)"},
  });
}

TEST(ShapesRecords, UpdateErrors) {
  expect_errors({
      {with_decls("let f o = { o with inner = Inner { n = 1, xs = [] }, "
                  "inner.n = «2» }\n"),
       "field `inner` is updated both directly and through a sub-field"},
      {with_decls("let f p = { p with x = 1, x = «2» }\n"),
       "field `x` is updated both directly and through a sub-field"},
      {with_decls("let f o = { o with inner.n.z = «1» }\n"),
       "field `n` is not a record, so `.z` cannot be updated through it"},
      {with_decls("let f o = { o with inner.xs.z = «1» }\n"),
       "field `xs` (type `List`) is not a record type, so `.z` cannot be "
       "updated"},
      {with_decls("let f o = { o with inner.zz = «1» }\n"), "record `Inner` has no field `zz`"},
      {with_decls("let p = P { x = 1, y = \"a\" }\nlet q = «{ p with yy = \"b\" }»\n"),
       "record `P` has no field `yy` (did you mean `y`?)"},
      {with_decls("let f p = { p with x = «\"s\"» }\n"),
       "type mismatch: expected int, found string"},
      {with_decls("let f o = { o with inner.n = «\"s\"» }\n"),
       "type mismatch: expected int, found string"},
  });
}

ModuleExports record_module(std::string name, std::vector<std::pair<std::string, Ty>> fields,
                            std::optional<std::string> carrier = std::nullopt) {
  ModuleExports ex;
  ex.records.push_back(ExportedRecord{std::move(name), std::move(fields), 0, std::move(carrier)});
  return ex;
}

TEST(ShapesRecords, ImportedRecords) {
  Imports a_only;
  a_only.emplace("A", record_module("R", {{"f", int_ty()}}));
  expect_types({{"import A\nlet r = A.R { f = 1 }\n", "r", "R"},
                {"import A\nlet g r = r.f\n", "g", "R -> int"}},
               a_only);
  expect_errors({{"import A\nlet r = «R» { f = 1 }\n", "`R` is not a record type"},
                 {"import A\nlet r = «A.S» { f = 1 }\n", "`S` is not a member of `A`"}},
                a_only);

  // B's exports carry A's record R; this module imports B only.
  Imports carried;
  carried.emplace("B", record_module("R", {{"f", int_ty()}}, "A"));
  expect_errors({{"import B\nlet r = «R» { f = 1 }\n",
                  "the record `R` is declared in module `A`; import `A` to "
                  "construct its values here"},
                 {"import B\nlet f v = match v: case «R» { f }: f\n",
                  "the record `R` is declared in module `A`; import `A` to "
                  "match its values here"}},
                carried);
  // A field that this module's own record and a carried record both declare
  // belongs to the own record.
  expect_types({{"import B\ntype Mine = { f: string }\nlet g r = r.f\n", "g", "Mine -> string"}},
               carried);

  // A2's own record R is in scope, so the R that B carries from A would be
  // taken for it: the import of B is refused, and the hidden record's
  // fields are explained, not silently unknown.
  Imports hidden;
  hidden.emplace("A2", record_module("R", {{"g", int_ty()}}));
  hidden.emplace("B", record_module("R", {{"h", str_ty()}}, "A"));
  const std::string source = "import A2\nimport B\nlet f p = p.h\n";
  auto out = check_source(source, hidden);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(located_errors(out.value(), source),
            (std::vector<std::string>{
                "imported module `B` uses the type `R` of module `A`, which clashes with another "
                "type named `R` here @ `import B`",
                "unknown record field `h`; the record `R` in module `A` declares this field, but "
                "another type named `R` is already in scope here, so that record is hidden @ "
                "`p.h`"}));
}

}  // namespace shapes_records_test
}  // namespace types::testing
