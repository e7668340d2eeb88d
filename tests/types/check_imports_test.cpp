// What the imported modules bring in: their type names and arities (with the
// clashes and carried records of the import pass), then their constructors,
// records, measures and values, entered by the import step under qualified
// names. The imported exports are built by hand here.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "check_harness.h"
#include "types/check/decl_pass.h"
#include "types/check/imports.h"
#include "types/show.h"

namespace types::testing {
namespace {

// Builds an exported sum type whose constructors take no argument, so each has arity 0 and its
// scheme is the type itself. With arity 1, `Color` and `Red` give `Red` the type `Color` applied
// to variable 0, quantified over variable 0.
ExportedType sum_type(const std::string& name, std::vector<std::string> ctors, unsigned arity = 0) {
  ExportedType t{name, {}, arity};
  std::vector<Ty> args;
  std::vector<uint32_t> vars;
  // The type's arguments and the quantified ids are filled in step, so every variable that occurs
  // in a constructor's type is also bound by its scheme.
  for (unsigned i = 0; i < arity; ++i) {
    args.push_back(var(i));
    vars.push_back(i);
  }
  for (std::string& c : ctors)
    t.ctors.emplace_back(std::move(c), CtorInfo{Scheme{.vars = vars, .ty = con(name, args)}, 0});
  return t;
}

// Builds a record of `int` fields with no type parameters. A `carrier` names the module the record
// really belongs to, for an exporter that only passes it along; without one the record is the
// exporter's own.
ExportedRecord int_record(const std::string& name, std::vector<std::string> fields,
                          std::optional<std::string> carrier = std::nullopt) {
  ExportedRecord r{name, {}, 0, std::move(carrier)};
  for (std::string& f : fields) r.fields.emplace_back(std::move(f), int_ty());
  return r;
}

// What the two declaration steps leave behind, with the errors already printed as lines.
struct Imported {
  // The imports read, which the admitted pairs view.
  std::shared_ptr<const Imports> imports;
  Decls decls;
  Env env;
  // The (module, type) pairs let in. They view strings owned by `imports`, so they must not be
  // used after the last owner of that map is gone.
  AdmittedTypes admitted;
  std::vector<std::string> errors;
};

// The declaration pass and the import step, as `types::run` runs them.
Imported import_into(const std::string& source, const Imports& given) {
  auto module = parse_source(source);
  // ADD_FAILURE is used because the ASSERT macros return nothing and cannot stand in a function
  // with a result. The caller goes on with an empty `Imported`, whose `imports` is null.
  if (!module) {
    ADD_FAILURE() << module.error();
    return {};
  }
  // The map is copied to the heap before anything reads it, so the views in `admitted` stay valid
  // when the result is returned and when `given` was a temporary.
  auto imports = std::make_shared<const Imports>(given);
  std::vector<TypeError> errors;
  // The order matters: `enter_imported_decls` needs the admitted types and the declarations this
  // pass produced. Both append to the same `errors`, so the pass's errors come first.
  DeclPassResult r = build_decls(module.value().items, *imports, errors);
  enter_imported_decls(*imports, r.admitted, r.decls, errors);
  // A throwaway outcome, filled only to reuse the line format of `error_lines`.
  CheckOutcome o;
  o.errors = errors;
  return Imported{imports, std::move(r.decls), std::move(r.env), std::move(r.admitted),
                  error_lines(o)};
}

// Expected text for a refused import. The clash has no place in the source text, hence the fixed
// span 0..0.
std::string imported_type(const std::string& what, const std::string& name, const std::string& m) {
  return "imported " + what + " `" + name + "` (from `" + m +
         "`) clashes with an existing type @0..0";
}

// For a type that `m` passes along from `carrier`: the message names both modules, as the clashing
// type is not declared in the one imported.
std::string carried_clash(const std::string& name, const std::string& carrier,
                          const std::string& m) {
  return "imported module `" + m + "` uses the type `" + name + "` of module `" + carrier +
         "`, which clashes with another type named `" + name + "` here @0..0";
}

// When two types want one bare name, the first to be entered keeps it: this module's own types
// come before imported ones, and modules are taken by name. The loser is dropped completely, under
// its bare and its qualified name.
TEST(CheckImports, ImportedTypeNamesAndTheirClashes) {
  ModuleExports geo;
  geo.records.push_back(int_record("Point", {"x", "y"}));
  Imported local_point = import_into("type Point = P\n", {{"Geo", geo}});
  EXPECT_EQ(local_point.errors, std::vector<std::string>{imported_type("record", "Point", "Geo")});
  // The refused record leaves no trace, not even as `Geo.Point`, so nothing later can reach it by
  // the qualified name.
  EXPECT_FALSE(local_point.decls.type_arity.count("Geo.Point"));
  EXPECT_FALSE(local_point.decls.records.count("Point"));
  EXPECT_TRUE(local_point.admitted.empty());

  ModuleExports a, b;
  a.types.push_back(sum_type("Color", {"Red"}, 1));
  b.types.push_back(sum_type("Color", {"Blue"}));
  // B is listed first, yet A wins: the order in which the test lists the imports has no effect.
  Imported both = import_into("", {{"B", b}, {"A", a}});
  EXPECT_EQ(both.errors, std::vector<std::string>{imported_type("type", "Color", "B")});
  // Arity 1 is A's; B's `Color` has arity 0, so this number shows whose type holds the bare name.
  EXPECT_EQ(both.decls.type_arity.at("Color"), 1u);
  EXPECT_EQ(both.decls.type_arity.at("A.Color"), 1u);
  EXPECT_FALSE(both.decls.type_arity.count("B.Color"));
  EXPECT_EQ(both.admitted, (AdmittedTypes{{"A", "Color"}}));
  // A constructor is listed under the bare type name but by its own qualified name, and B's `Blue`
  // is not added to the list.
  EXPECT_EQ(both.decls.type_ctors.at("Color"), std::vector<std::string>{"A.Red"});
  EXPECT_TRUE(both.decls.ctors.count("A.Red"));
  EXPECT_FALSE(both.decls.ctors.count("B.Blue"));

  // Module names in byte order: upper case first.
  ModuleExports zeta, alpha;
  // "Z" sorts before "a", so Zeta's `Int` is entered first and alpha's is the one refused. `List`
  // clashes although neither import nor the empty source declares another, because the name is
  // already taken by the language's own list type.
  zeta.types.push_back(sum_type("Int", {"I"}));
  alpha.opaques.push_back(ExportedOpaque{"Int", std::nullopt, 0});
  zeta.records.push_back(int_record("List", {"head"}));
  Imported order = import_into("", {{"alpha", alpha}, {"Zeta", zeta}});
  EXPECT_EQ(order.errors, (std::vector<std::string>{imported_type("record", "List", "Zeta"),
                                                    imported_type("type", "Int", "alpha")}));
}

// A carried type is one an import's values mention but another module owns. It counts as the same
// type when the owner is imported too, is brought in by itself when the owner is absent, and is
// refused when its bare name already means something else.
TEST(CheckImports, CarriedRecordsAndExternTypes) {
  ModuleExports shapes, draw, other;
  shapes.records.push_back(int_record("Pt", {"x", "y"}));
  draw.records.push_back(int_record("Pt", {"x", "y"}, "Shapes"));
  other.records.push_back(int_record("Pt", {"x", "y"}, "Shapes"));

  // Draw sorts before Shapes, but the owner's record is the one admitted; Draw's copy adds no
  // clash and no second entry.
  Imported direct = import_into("", {{"Shapes", shapes}, {"Draw", draw}});
  EXPECT_TRUE(direct.errors.empty());
  EXPECT_EQ(direct.admitted, (AdmittedTypes{{"Shapes", "Pt"}}));
  EXPECT_TRUE(direct.decls.hidden_fields.empty());
  EXPECT_TRUE(direct.decls.carried_record_modules.empty());
  EXPECT_EQ(direct.decls.qualified_records.at("Shapes.Pt"), "Pt");
  // One entry, although two imports offer a record with field `x`; a second would make the field
  // look ambiguous.
  EXPECT_EQ(direct.decls.field_records.at("x"), std::vector<std::string>{"Pt"});

  Imported carried = import_into("", {{"Draw", draw}});
  EXPECT_EQ(carried.admitted, (AdmittedTypes{{"Draw", "Pt"}}));
  // With the owner absent, the table keeps its name, so the record is still known to be Shapes'
  // and not Draw's.
  EXPECT_EQ(carried.decls.carried_record_modules.at("Pt"), "Shapes");
  EXPECT_TRUE(carried.decls.type_arity.count("Pt"));
  // The type can be named bare, but not as `Draw.Pt`: Draw does not own it.
  EXPECT_FALSE(carried.decls.type_arity.count("Draw.Pt"));
  EXPECT_TRUE(carried.decls.records.count("Pt"));
  EXPECT_FALSE(carried.decls.qualified_records.count("Draw.Pt"));

  // Draw's values hold Shapes' Pt, which this module's own Pt would be taken for.
  Imported hidden = import_into("type Pt = Local\n", {{"Draw", draw}, {"Other", other}});
  EXPECT_EQ(hidden.errors, (std::vector<std::string>{carried_clash("Pt", "Shapes", "Draw"),
                                                     carried_clash("Pt", "Shapes", "Other")}));
  using Hidden = std::vector<std::pair<std::string, std::string>>;
  // Both imports are refused and reported, yet each field lists the hidden record once, since both
  // copies are the same type of the same module.
  EXPECT_EQ(hidden.decls.hidden_fields.at("x"), (Hidden{{"Pt", "Shapes"}}));
  EXPECT_EQ(hidden.decls.hidden_fields.at("y"), (Hidden{{"Pt", "Shapes"}}));
  EXPECT_FALSE(hidden.decls.records.count("Pt"));

  ModuleExports ext, carrier;
  // Ext owns a `Handle` of arity 1, while Wire carries Io's `Handle` of arity 2. They are
  // different types that share a bare name.
  ext.opaques.push_back(ExportedOpaque{"Handle", std::nullopt, 1});
  carrier.opaques.push_back(ExportedOpaque{"Conn", std::string("Net"), 0});
  carrier.opaques.push_back(ExportedOpaque{"Handle", std::string("Io"), 2});
  Imported opaque = import_into("extern type Conn\n", {{"Ext", ext}, {"Wire", carrier}});
  // A carried extern type whose name means another type here is refused.
  EXPECT_EQ(opaque.errors, (std::vector<std::string>{carried_clash("Conn", "Net", "Wire"),
                                                     carried_clash("Handle", "Io", "Wire")}));
  // Arity 1 shows that Ext's type stayed in place after Wire's was refused.
  EXPECT_EQ(opaque.decls.type_arity.at("Handle"), 1u);
  EXPECT_EQ(opaque.decls.type_arity.at("Ext.Handle"), 1u);
  // Here the import owns the type, so the message is the plain clash and not the one for carried
  // types.
  Imported clash = import_into("extern type Handle\n", {{"Ext", ext}});
  EXPECT_EQ(clash.errors, std::vector<std::string>{imported_type("type", "Handle", "Ext")});
}

// Aliases are compared by the unit they stand for, not by where they come from. Equal definitions
// merge silently; for different ones the first stays and the later one is reported.
TEST(CheckImports, ImportedMeasures) {
  // The two rival meanings of `km` below: `m` to the power 1, and `m` to the power 2, which is
  // what the source text `m m` denotes.
  const Unit km = Unit::base("m", 1);
  const Unit mile = Unit::base("m", 2);
  ModuleExports a, b, base;
  a.measures = {"m", "km"};
  a.measure_aliases = {{"km", km}};
  b.measures = {"km"};
  b.measure_aliases = {{"km", mile}};
  base.measures = {"km", "lap"};

  // Two modules with the same definition, as happens when both got it from a common place, do not
  // conflict.
  Imported same = import_into("", {{"A", a}, {"A2", a}});
  EXPECT_TRUE(same.errors.empty());
  EXPECT_EQ(same.decls.measure_aliases.at("km"), km);

  // A is entered before B whatever the listing, so A's `km` stays and B's is the one reported.
  Imported differ = import_into("", {{"B", b}, {"A", a}});
  EXPECT_EQ(differ.errors,
            std::vector<std::string>{"imported measure alias `km` (from `B`) conflicts with a "
                                     "different definition already in scope @0..0"});
  EXPECT_EQ(differ.decls.measure_aliases.at("km"), km);

  Imported own = import_into("measure m\nmeasure km = m m\n", {{"A", a}});
  // Exactly one error, for the alias: declaring `m` here while A also exports the base measure `m`
  // is no conflict.
  EXPECT_EQ(own.errors.size(), 1u);
  EXPECT_EQ(own.decls.measure_aliases.at("km"), mile);

  // An imported alias over an own base measure becomes the alias; an
  // imported base measure leaves an own alias alone.
  Imported over_base = import_into("measure km\n", {{"A", a}});
  EXPECT_TRUE(over_base.errors.empty());
  EXPECT_EQ(over_base.decls.measure_aliases.at("km"), km);
  Imported under_alias = import_into("measure m\nmeasure km = m m\n", {{"Base", base}});
  EXPECT_TRUE(under_alias.errors.empty());
  EXPECT_EQ(under_alias.decls.measure_aliases.at("km"), mile);
  EXPECT_TRUE(under_alias.decls.measures.count("lap"));
}

// Exported schemes carry variable ids from their own module, so ids can repeat between imports:
// `A.zip` and `B.id` both use 0. Entering them gives each scheme new ids from the importing
// module's counter, in a fixed order, so that a run's numbering can be repeated.
TEST(CheckImports, ImportedValuesAreRefreshedInSortedOrder) {
  ModuleExports a, b;
  b.values["id"] = Scheme{.vars = {0}, .ty = fun(var(0), var(0))};
  a.values["zip"] = Scheme{.vars = {0, 1}, .ty = fun(var(0), var(1))};
  a.values["const"] = Scheme{.vars = {3}, .ty = fun(var(3), int_ty())};
  a.types.push_back(sum_type("Box", {"Box"}, 1));
  b.types.push_back(sum_type("Box", {"Crate"}, 1));

  Imported r = import_into("", {{"B", b}, {"A", a}});
  Infer inf;
  // The declarations have to be in `inf` before the values are entered, so the step works on the
  // state the earlier passes left.
  inf.decls = std::move(r.decls);
  Env env = std::move(r.env);
  enter_imported_values({{"B", b}, {"A", a}}, inf, env);
  // A.const, A.zip, A.Box, then B.id, B.Crate: the first fresh variable is 5.
  EXPECT_EQ(env.at("A.const").vars, std::vector<uint32_t>{5});
  EXPECT_EQ(env.at("A.zip").vars, (std::vector<uint32_t>{6, 7}));
  EXPECT_EQ(env.at("A.Box").vars, std::vector<uint32_t>{8});
  // The body is renamed together with the list of quantified ids; a leftover `var(0)` would no
  // longer be bound by the scheme.
  EXPECT_EQ(env.at("B.id").ty, fun(var(9), var(9)));
  // Not admitted (B's Box clashes with A's), but still a value.
  EXPECT_EQ(env.at("B.Crate").vars, std::vector<uint32_t>{10});
  // Six ids were handed out from 5 on: one for `const`, two for `zip`, and one each for `Box`,
  // `id` and `Crate`, which leaves 11 as the next.
  EXPECT_EQ(inf.next_id, 11u);
  // `B.Crate` has a type in the environment but is not registered as a constructor, because its
  // type was refused.
  EXPECT_FALSE(inf.decls.ctors.count("B.Crate"));
}

// A module's export descriptors are built from its own items, so nothing of `M` may turn up in
// them. The source also holds a repeated type and a record with an unknown field type, to fix what
// is described when declarations are faulty.
TEST(CheckImports, OwnExportDescriptorsIgnoreImports) {
  ModuleExports m;
  m.records.push_back(int_record("Far", {"z"}));
  m.types.push_back(sum_type("Shade", {"Dark"}));
  const std::string source =
      "type Rec = { a: int }\ntype Sum = One | Two int\nopaque type Id = string\n"
      "extern type Raw\ntype Sum = Three\ntype Bad = { b: Nope }\n";
  auto module = parse_source(source);
  ASSERT_TRUE(module.ok()) << module.error();
  // Collected because `build_decls` needs a place for them; the checks below are only about the
  // descriptors.
  std::vector<TypeError> errors;
  DeclPassResult r = build_decls(module.value().items, {{"M", m}}, errors);
  OwnExports own = describe_own_types(module.value().items, r.decls);
  std::vector<std::string> types;
  for (const ExportedType& t : own.types) {
    // Each type becomes a line of constructors with their arities, such as "Id: Id/1": an opaque
    // type is described like a sum with one constructor around its representation.
    std::string text = t.name + ":";
    for (const auto& [ctor, info] : t.ctors) text += " " + ctor + "/" + std::to_string(info.arity);
    types.push_back(text);
  }
  // The list has one entry per declaring item, in source order, but constructors are looked up by
  // type name. Both `Sum` items therefore show the same three constructors.
  EXPECT_EQ(types, (std::vector<std::string>{"Sum: One/0 Two/1 Three/0", "Id: Id/1",
                                             "Sum: One/0 Two/1 Three/0"}));
  // Only `Rec` is left: `Bad` has a field of unknown type and gets no descriptor, and `Far`
  // belongs to the import.
  ASSERT_EQ(own.records.size(), 1u);
  EXPECT_EQ(own.records[0].name, "Rec");
  EXPECT_FALSE(own.records[0].carrier.has_value());
  ASSERT_EQ(own.opaques.size(), 1u);
  EXPECT_EQ(own.opaques[0].name, "Raw");
}


// A program that uses what its imports offer: qualified values (each use
// instantiated afresh), qualified constructors in expressions and patterns,
// an imported record (its type by the bare name, its values by the qualified
// one) and an imported measure.
TEST(CheckImports, ImportedMembersInAProgram) {
  ModuleExports geo;
  // Written out by hand because `sum_type` makes only constructors without arguments, and `Circle`
  // takes a float. Its arity of 1 has to agree with the function type in its scheme.
  ExportedType shape{"Shape", {}, 0};
  shape.ctors.emplace_back("Circle", CtorInfo{Scheme{.ty = fun(float_ty(), con("Shape"))}, 1});
  shape.ctors.emplace_back("Dot", CtorInfo{Scheme{.ty = con("Shape")}, 0});
  geo.types.push_back(shape);
  geo.records.push_back(int_record("Pt", {"x", "y"}));
  geo.values["area"] = Scheme{.ty = fun(con("Shape"), float_ty())};
  geo.values["ident"] = Scheme{.vars = {0}, .ty = fun(var(0), var(0))};
  geo.measures = {"m"};

  const std::string source =
      "type Local = { spot: Pt }\n"
      "let a = Geo.area (Geo.Circle 1.5)\n"
      "let i = (Geo.ident 1, Geo.ident \"s\")\n"
      "let p = Geo.Pt { x = 1, y = 2 }\n"
      "let l = Local { spot = p }\n"
      "let d = 3.0<m>\n"
      "let radius s =\n    match s:\n        case Geo.Circle r: r\n        case Geo.Dot: 0.0\n";
  auto out = check_source(source, {{"Geo", geo}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(error_lines(out.value()), std::vector<std::string>{});
  // The whole map is compared, so this also shows that imported names such as `Geo.area` are not
  // exported again by the module that uses them.
  EXPECT_EQ(top_level_types(out.value()),
            (std::map<std::string, std::string>{{"a", "float"},
                                                {"i", "(int, string)"},
                                                {"p", "Pt"},
                                                {"l", "Local"},
                                                {"d", "float<m>"},
                                                {"radius", "Shape -> float"}}));

  // Without the import (as `orvel check` sees a single file) the same names
  // are simply not in scope.
  auto alone = check_collecting_source("import Geo\nlet a = Geo.area Geo.Dot\n");
  ASSERT_TRUE(alone.ok()) << alone.error();
  // One message only: the unresolved `Geo.Dot` in the same expression adds none of its own.
  EXPECT_EQ(error_messages(alone.value()),
            std::vector<std::string>{"`area` is not a member of `Geo`"});
}

// A constructor of a type refused at its import for a clash is not reported
// again where it is used: the clash says why.
TEST(CheckImports, AClashAtAnImportIsReportedAlone) {
  // B's `Shape` has only `Circle`. The local type has `Square` as well, which lets the program
  // tell a constructor lost to the clash from one B never had.
  ModuleExports b;
  b.types.push_back(sum_type("Shape", {"Circle"}));
  const std::string source =
      "type Shape = Circle | Square\n"
      "let f s =\n    match s:\n        case B.Circle: 1\n        case _: 0\n"
      "let g s =\n    match s:\n        case B.Square: 1\n        case _: 0\n";
  auto out = check_source(source, {{"B", b}});
  ASSERT_TRUE(out.ok()) << out.error();
  // `B.Circle` stays silent because the refused type explains it. `B.Square` is still reported:
  // the clash does not excuse every unknown name with the prefix `B.`.
  EXPECT_EQ(error_lines(out.value()),
            (std::vector<std::string>{
                imported_type("type", "Shape", "B"),
                error_at(source,
                         "unknown constructor `B.Square` — active patterns are used from their "
                         "own module only; define one here that calls that module's functions",
                         "B.Square")}));
}

// Errors are never reordered: every step's errors come before the next
// step's, whatever the source order of the items that cause them.
TEST(CheckImports, ErrorsOfEveryStepInStepOrder) {
  // B supplies two of the conflicts, in different steps: its `Color` meets the local type while
  // types are declared, and its `km`, `m` squared, meets the local `km = m` only when imported
  // declarations are entered.
  ModuleExports b;
  b.types.push_back(sum_type("Color", {"Blue"}));
  b.measures = {"km"};
  b.measure_aliases = {{"km", Unit::base("m", 2)}};
  const std::string source =
      "let bad = nothere\n"
      "let dec = Decode.auto\n"
      "extern print : int = m.p\n"
      "type T = A Foo\n"
      "type Color = Red\n"
      "measure m\n"
      "measure km = m\n"
      "measure m\n";
  auto out = check_source(source, {{"B", b}});
  ASSERT_TRUE(out.ok()) << out.error();
  // The source order is almost reversed. The repeated `measure m` on the last line comes first,
  // then the type names, type bodies and externs, then the imported alias, and only then the
  // unbound name from the first line. The open `Decode.auto` comes last, as its type can be judged
  // open only once inference had its chance to fix it.
  EXPECT_EQ(error_lines(out.value()),
            (std::vector<std::string>{
                error_at(source, "measure `m` is already defined", "measure m", 1),
                imported_type("type", "Color", "B"),
                error_at(source, "unknown type `Foo`", "type T = A Foo"),
                error_at(source, "`print` is already defined", "extern print : int = m.p"),
                "imported measure alias `km` (from `B`) conflicts with a different definition "
                "already in scope @0..0",
                error_at(source, "unbound name `nothere`", "nothere"),
                error_at(source,
                         "cannot tell what `Decode.auto` decodes into here: its type is still "
                         "open (`Decoder 'a`); use it where the decoded value's type is fixed, "
                         "such as a `match` over the decoded record, a field access, or an "
                         "argument to a function whose parameter type names it",
                         "Decode.auto")}));
}

}  // namespace
}  // namespace types::testing
