// Project compilation: the tables an imported module offers its importers
// (arities, nullary constructors and their shared instances, newtypes,
// records), the import context built from them, and the compiled files of
// whole projects (names, order, the runtime module, notes, errors), run as
// the same code written in one file.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/compile.h"
#include "lib/parse.h"
#include "project/compile.h"
#include "project/naming.h"
#include "project/project.h"
#include "testlib/deep_sources.h"
#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {


// A parse failure is recorded without stopping the test, since a helper that returns a value
// cannot use the ASSERT macros. The caller then gets an empty module, so the expectations after it
// can fail as well; the message with the source is the one to read first.
parser::ast::Module parsed(const std::string& source) {
  auto module = orvel::parse(source);
  if (!module) ADD_FAILURE() << "does not parse: " << source;
  return module ? std::move(module).value() : parser::ast::Module{};
}

// The table lists just the names that take arguments. A plain value, a tuple pattern, an extern
// without an arrow and the constructor Dot get no entry at all, not an entry of 0. An extern's
// arity is read from its type: `string -> string -> string` has two arrows and gives 2.
TEST(ProjectTables, Arities) {
  struct Case {
    std::string source;
    std::map<std::string, unsigned> arities;
  };
  const std::vector<Case> cases = {
      {"let add a b = a + b\n", {{"add", 2}}},
      {"let add3 = fun a b c -> a + b + c\n", {{"add3", 3}}},
      {"let n = 42\n", {}},
      {"let (a, b) = (1, 2)\n", {}},
      {"extern shout: string -> unit = print\n", {{"shout", 1}}},
      {"extern join2: string -> string -> string = j\n", {{"join2", 2}}},
      {"extern version: string = v\n", {}},
      {"type Shape =\n    | Circle float\n    | Rect float float\n    | Dot\n",
       {{"Circle", 1}, {"Rect", 2}}},
      // A later declaration of the same name replaces the earlier one.
      {"let f a = a\nlet f a b = a + b\n", {{"f", 2}}},
  };
  // Comparing the whole map also catches an extra entry, such as one for `n` or Dot.
  for (const Case& c : cases) EXPECT_EQ(project::export_arities(parsed(c.source)), c.arities) << c.source;
}

TEST(ProjectTables, ConstructorsNewtypesAndRecords) {
  // None, True and False are declared here by the module itself, so they must come out like its
  // other constructors. Mix takes an int and is therefore missing from the nullary set and the
  // singletons.
  const parser::ast::Module m = parsed(
      "type Color =\n    | Red\n    | Green\n    | Mix int\n"
      "type Answer =\n    | None\n    | True\n    | False\n"
      "opaque type UserId = int\n"
      "type Point = { x: float, y: float }\n"
      "type Size = { w: int, h: int }\n");
  EXPECT_EQ(project::export_nullary_ctors(m),
            (std::set<std::string>{"False", "Green", "None", "Red", "True"}));
  // Nothing in this module binds a name that an instance would use, so the singletons equal the
  // nullary constructors. The next test shows where the two sets part.
  EXPECT_EQ(project::export_singletons(m),
            (std::set<std::string>{"False", "Green", "None", "Red", "True"}));
  EXPECT_EQ(project::export_newtypes(m), (std::set<std::string>{"UserId"}));
  // The fields are a list in declaration order, not a sorted set: Size gives w before h.
  EXPECT_EQ(project::export_records(m),
            (project::RecordFields{{"Point", {"x", "y"}}, {"Size", {"w", "h"}}}));
}

// A binding counts wherever it stands: at top level, as a parameter, or as a local inside a
// function. Each one takes away the singleton of that constructor and leaves the others.
TEST(ProjectTables, ASingletonNameBoundInTheModuleHasNoSharedInstance) {
  struct Case {
    std::string binding;
    std::set<std::string> singletons;
  };
  // The candidate name of None is _None_, of Red it is _Red.
  const std::string types = "type Color =\n    | Red\n    | Blue\ntype Opt =\n    | None\n";
  // Each set names what is left of Red, Blue and None. `_Red` as a value or as a parameter removes
  // Red, and the local `_Blue` removes Blue. `_None_` removes None, but `_None` matches no
  // candidate name, so the last case keeps all three.
  const std::vector<Case> cases = {
      {"let _Red = 1\n", {"Blue", "None"}},
      {"let f _Red = 1\n", {"Blue", "None"}},
      {"let g x =\n    let _Blue = x\n    x + 1\n", {"None", "Red"}},
      {"let _None_ = 0\n", {"Blue", "Red"}},
      {"let _None = 0\n", {"Blue", "None", "Red"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(project::export_singletons(parsed(types + c.binding)), c.singletons) << c.binding;
}

// The imports are collected before the module is moved into the result. Collecting them afterwards
// would read a module that has been moved from.
project::LoadedModule loaded(const std::string& name, const std::string& source) {
  parser::ast::Module m = parsed(source);
  std::vector<std::string> imports = project::collect_imports(m.items);
  return project::LoadedModule{name, source, std::move(m), std::move(imports)};
}

TEST(ProjectImportContext, QualifiedTablesAndFieldOwners) {
  std::unordered_map<std::string, project::ModuleTables> tables;
  // The tables are keyed by module name and hold unqualified names. The import context is what
  // puts the `A.` in front, as in `A.Node`.
  tables["A"] = project::module_tables(parsed(
      "type T =\n    | Leaf\n    | Node int int\nopaque type Id = int\n"
      "type R = { n: int, a: int }\nlet f x y = x\n"));
  tables["B"] = project::module_tables(parsed("type S = { n: string, b: int }\n"));
  const project::LoadedModule m = loaded("Main", "import A\nimport B\nlet z = 1\n");
  // The empty last argument means that no import has exports to offer, so nothing can be carried.
  // That is why the two checks on `carried` below expect no answer even for A, which is imported
  // directly.
  lowering::ImportContext ctx = project::import_context(m, tables, {});
  EXPECT_EQ(ctx.modules, (std::set<std::string>{"A", "B"}));
  // A.Leaf is missing here because it takes no arguments; it shows up among the nullary
  // constructors instead. The newtype A.Id has no arity entry either.
  EXPECT_EQ(ctx.arities, (std::map<std::string, unsigned>{{"A.Node", 2}, {"A.f", 2}}));
  EXPECT_EQ(ctx.nullary_ctors, (std::set<std::string>{"A.Leaf"}));
  EXPECT_EQ(ctx.singletons, (std::set<std::string>{"A.Leaf"}));
  EXPECT_EQ(ctx.newtypes, (std::set<std::string>{"A.Id"}));
  EXPECT_EQ(ctx.record_fields["A.R"], (std::vector<std::string>{"n", "a"}));
  EXPECT_EQ(ctx.record_fields["B.S"], (std::vector<std::string>{"n", "b"}));
  // The later import owns the shared field name.
  EXPECT_EQ(ctx.field_owners, (std::map<std::string, std::string>{
                                  {"a", "A.R"}, {"b", "B.S"}, {"n", "B.S"}}));
  EXPECT_FALSE(ctx.carried.carries_from("A"));
  EXPECT_FALSE(ctx.carried.fields("A.R"));

  // With the same tables and the imports turned round, `n` moves from B.S to A.R. The owner thus
  // follows the order of the import lines, not the order of the unordered map.
  const project::LoadedModule swapped = loaded("Main", "import B\nimport A\n");
  EXPECT_EQ(project::import_context(swapped, tables, {}).field_owners.at("n"), "A.R");
}

// Main can reach K.P in two ways, by importing K and through A's exports, while J.Q comes through
// A alone. The direct import must win for K.P, and J.Q must stay apart from the records of direct
// imports.
TEST(ProjectImportContext, CarriedRecordsNeverReplaceDirectImports) {
  std::unordered_map<std::string, project::ModuleTables> tables;
  tables["K"] = project::module_tables(parsed("type P = { x: int, y: int }\n"));
  tables["A"] = project::module_tables(parsed("import K\nlet f p = p\n"));
  types::ModuleExports a_exports;
  // The last member names the module that the record comes from, and together with the record's
  // name it makes the key: P from K is looked up as `K.P`, Q from J as `J.Q`.
  a_exports.records.push_back(types::ExportedRecord{"P", {}, 0, std::string("K")});
  a_exports.records.back().fields = {{"x", types::Ty{}}, {"y", types::Ty{}}};
  a_exports.records.push_back(types::ExportedRecord{"Q", {}, 0, std::string("J")});
  a_exports.records.back().fields = {{"q", types::Ty{}}};
  const std::unordered_map<std::string, types::ModuleExports> exports{{"A", a_exports}};

  // Both orders must give the same result. With A first, the carried P is met before K's own
  // table, and K.P must still end up as the direct record and as the owner of x.
  for (const char* order : {"import A\nimport K\n", "import K\nimport A\n"}) {
    lowering::ImportContext ctx = project::import_context(loaded("Main", order), tables, exports);
    EXPECT_EQ(ctx.record_fields.at("K.P"), (std::vector<std::string>{"x", "y"})) << order;
    // J is not imported by Main, so its record is absent from the direct tables and is found
    // through `carried`. The same split holds for the owner of q below.
    EXPECT_EQ(ctx.record_fields.count("J.Q"), 0u) << order;
    EXPECT_EQ(ctx.carried.fields("J.Q"), (std::vector<std::string>{"q"})) << order;
    EXPECT_EQ(ctx.field_owners.at("x"), "K.P") << order;
    EXPECT_EQ(ctx.field_owners.count("q"), 0u) << order;
    EXPECT_EQ(ctx.carried.field_owner("q"), "J.Q") << order;
    EXPECT_TRUE(ctx.carried.carries_from("J")) << order;
    // K counts as a carrier although Main also imports it directly. A does not, because it passes
    // the records on but is not the module any of them is keyed by.
    EXPECT_TRUE(ctx.carried.carries_from("K")) << order;
    EXPECT_FALSE(ctx.carried.carries_from("A")) << order;
  }
}

// Builds a record with the key `carrier.name`. The field types are left at their default because
// these tests compare field names and keys alone.
types::ExportedRecord carried_record(const std::string& carrier, const std::string& name,
                                     const std::vector<std::string>& fields) {
  types::ExportedRecord r{name, {}, 0, carrier};
  for (const std::string& f : fields) r.fields.emplace_back(f, types::Ty{});
  return r;
}

// Records of shared tables are read through the tables, as a copy of every
// carried record in import order would have them: of two records of one
// key the first met stands for it.
TEST(ProjectImportContext, CarriedRecordsOfSharedTables) {
  std::unordered_map<std::string, project::ModuleTables> tables;
  tables["A"] = project::module_tables(parsed("let a = 1\n"));
  tables["B"] = project::module_tables(parsed("let b = 1\n"));
  // A's tail: two tables, so that a lookup crosses from one to the next.
  auto a_low = types::extend_carried({carried_record("C0", "R0", {"v", "w"})}, {}, {}, nullptr);
  // `a_low` is handed over as the table that follows this one. A walk from `a_tail` therefore
  // meets C1.R1, then C2.R2, and then crosses over to C0.R0.
  auto a_tail = types::extend_carried(
      {carried_record("C1", "R1", {"prev", "w"}), carried_record("C2", "R2", {"prev"})}, {}, {},
      a_low);
  types::ModuleExports a_exports;
  a_exports.records.push_back(carried_record("C3", "R3", {"prev", "u"}));
  a_exports.carried_tail = a_tail;
  // B carries a record of A's key C1.R1 with other fields, and one of its own.
  types::ModuleExports b_exports;
  // This key is already in A's tail, where it has the fields prev and w. Giving it the single
  // field z here lets the checks below tell which of the two records answered.
  b_exports.carried_tail = types::extend_carried(
      {carried_record("C1", "R1", {"z"}), carried_record("D", "S", {"w", "z"})}, {}, {}, nullptr);
  const std::unordered_map<std::string, types::ModuleExports> exports{{"A", a_exports},
                                                                     {"B", b_exports}};

  // With A imported first, the records are met in the order C3.R3, C1.R1, C2.R2, C0.R0 from A,
  // then C1.R1 with z and D.S from B. The expectations below follow from this order.
  lowering::ImportContext ctx =
      project::import_context(loaded("Main", "import A\nimport B\n"), tables, exports);
  const lowering::CarriedRecords& c = ctx.carried;
  EXPECT_EQ(c.fields("C0.R0"), (std::vector<std::string>{"v", "w"}));
  EXPECT_EQ(c.fields("C1.R1"), (std::vector<std::string>{"prev", "w"}));
  EXPECT_EQ(c.fields("C3.R3"), (std::vector<std::string>{"prev", "u"}));
  EXPECT_EQ(c.fields("D.S"), (std::vector<std::string>{"w", "z"}));
  // Carrier C0 and record name R1 both exist, but not together, so a lookup must match the whole
  // key. The bare name in the next check finds nothing for the same reason.
  EXPECT_FALSE(c.fields("C0.R1"));
  EXPECT_FALSE(c.fields("R0"));
  // The listed record comes before the tail; the tail in its order.
  EXPECT_EQ(c.field_owner("prev"), "C3.R3");
  EXPECT_EQ(c.field_owner("w"), "C1.R1");
  // A field's owner is the first record met that declares it, even where
  // another record of its key stands for the key.
  EXPECT_EQ(c.field_owner("z"), "C1.R1");
  EXPECT_FALSE(c.field_owner("q"));
  // The number is the most keys to return. Nine is more than can match here, so the full list
  // comes back in the order met.
  EXPECT_EQ(c.keys_declaring("prev", 9), (std::vector<std::string>{"C3.R3", "C1.R1", "C2.R2"}));
  EXPECT_EQ(c.keys_declaring("w", 9), (std::vector<std::string>{"C1.R1", "C0.R0", "D.S"}));
  // C1.R1 is left out, unlike in `field_owner` above. The record that stands for this key is A's,
  // with prev and w, and it does not declare z.
  EXPECT_EQ(c.keys_declaring("z", 9), (std::vector<std::string>{"D.S"}));
  // The first ones only, leaving out the keys held elsewhere.
  EXPECT_EQ(c.keys_declaring("prev", 2), (std::vector<std::string>{"C3.R3", "C1.R1"}));
  auto held = [](const std::string& key) { return key == "C1.R1" || key == "C0.R0"; };
  // Held keys are skipped before the limit is counted. The keys for w are C1.R1, C0.R0 and D.S;
  // the first two are held, so the one place goes to D.S. If they used up the limit, the list
  // would be empty.
  EXPECT_EQ(c.keys_declaring("w", 1, held), (std::vector<std::string>{"D.S"}));
  EXPECT_EQ(c.keys_declaring("prev", 2, held), (std::vector<std::string>{"C3.R3", "C2.R2"}));
  for (const char* carrier : {"C0", "C1", "C2", "C3", "D"})
    EXPECT_TRUE(c.carries_from(carrier)) << carrier;
  EXPECT_FALSE(c.carries_from("A"));

  // The other order: B's C1.R1 stands for the key.
  lowering::ImportContext swapped =
      project::import_context(loaded("Main", "import B\nimport A\n"), tables, exports);
  EXPECT_EQ(swapped.carried.fields("C1.R1"), (std::vector<std::string>{"z"}));
  EXPECT_EQ(swapped.carried.field_owner("z"), "C1.R1");
  // Now B's C1.R1 stands for the key and has only z. A's record of that key does declare w, but it
  // is hidden, which leaves D.S from B and then C0.R0 from A's lower table.
  EXPECT_EQ(swapped.carried.keys_declaring("w", 9),
            (std::vector<std::string>{"D.S", "C0.R0"}));
}

// A project built from in-memory files.
project::Project build(const std::map<std::string, std::string>& files, const std::string& entry) {
  // The callback is given a module name and turns it into a file name, so `My_lib` is looked up as
  // `my_lib.orvel`. Returning nullopt tells the build that there is no such module. A failed build
  // is reported and yields an empty project, so a test goes on after it.
  auto built = project::build(entry, [&files](const std::string& name) -> std::optional<std::string> {
    auto it = files.find(project::module_file_name(name));
    if (it == files.end()) return std::nullopt;
    return it->second;
  });
  if (!built) ADD_FAILURE() << built.error().display();
  return built ? std::move(built).value() : project::Project{};
}

std::vector<std::string> file_names(const project::CompiledProject& compiled) {
  std::vector<std::string> names;
  for (const auto& f : compiled.files) names.push_back(f.name);
  return names;
}

// These run the real lowering.
TEST(ProjectCompile, FilesInProjectOrderWithTheRuntimeModuleLast) {
  // The lone operator in `twice` needs nothing from the runtime, so no runtime file is written.
  // The imported module comes before its importer, although Main is the entry.
  const project::Project without = build(
      {{"main.orvel", "import My_lib\nlet x = My_lib.twice 2\n"},
       {"my_lib.orvel", "let twice n = n * 2\n"}},
      "Main");
  auto plain = project::compile_targeting(without, false);
  ASSERT_TRUE(plain) << plain.error().error.message;
  EXPECT_EQ(file_names(*plain), (std::vector<std::string>{"my_lib.py", "main.py"}));

  // Here `List.head` is a library function that the generated code takes from the runtime, so
  // `_orvel_rt.py` joins the list. It comes from use in Util, not in the entry.
  const project::Project with = build(
      {{"main.orvel", "import Util\nlet x = Util.first [1, 2]\n"},
       {"util.orvel", "let first xs = List.head xs\n"}},
      "Main");
  auto rt = project::compile_targeting(with, false);
  ASSERT_TRUE(rt) << rt.error().error.message;
  EXPECT_EQ(file_names(*rt), (std::vector<std::string>{"util.py", "main.py", "_orvel_rt.py"}));
  std::vector<std::string> texts;
  for (const auto& f : rt->files) texts.push_back(f.text);
  // The false passed to the compile selects the target that is not Python 3.11, hence the check
  // under 3.12.
  EXPECT_TRUE(testing_support::py_compiles("3.12", texts));
  EXPECT_NE(rt->files.back().text.find("class Some"), std::string::npos);
}

TEST(ProjectCompile, NotesNameTheirModule) {
  // An awaited call of a local of the function's own name stays as it is
  // and leaves a note.
  const project::Project p = build(
      {{"main.orvel", "import Count\nlet n = Count.go 3\n"},
       {"count.orvel",
        "let go i = async {\n    let go = fun x -> Async.sleep 0.0\n"
        "    return! if i == 0 then Async.sleep 0.0 else go (i - 1)\n}\n"}},
      "Main");
  auto compiled = project::compile_targeting(p, false);
  ASSERT_TRUE(compiled) << compiled.error().error.message;
  // This has to stop the test when there are no notes, because the loop below would pass without
  // checking anything.
  ASSERT_FALSE(compiled->warnings.empty());
  // Searching backwards from position 0 can match just at the start, so this tests for the prefix.
  for (const std::string& w : compiled->warnings)
    EXPECT_EQ(w.rfind("in `Count`: ", 0), 0u) << w;
}

// A comes before B and has nothing wrong with it, yet the result is an error and not a partial
// list of files. The error names the module it arose in, B, and not the entry that imports it.
TEST(ProjectCompile, ALoweringErrorEndsTheWholeCompilation) {
  const project::Project p = build(
      {{"main.orvel", "import B\nlet x = B.nest true\n"},
       {"b.orvel", "import A\nlet y = A.a\n" + testing_support::too_deep_for_python()},
       {"a.orvel", "let a = 0\n"}},
      "Main");
  auto compiled = project::compile_targeting(p, false);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().module, "B");
  EXPECT_EQ(compiled.error().error.message,
            "`nest` is nested too deeply for Python (its blocks need more than 99 levels of "
            "indentation) — move inner blocks into functions of their own");
}

// Each module is checked against the exports of what it imports, lent to its
// check: a module that several others import, and one whose record they
// pass on, must serve every importer alike, in the check and in the compile.
TEST(ProjectCompile, AModuleImportedByManyServesEachOfThem) {
  // Main sees Pt both directly from Base and inside the Box of Left. `b.inner.y` in `deep` and the
  // Pt passed to `Right.size` work only if all these modules agree that it is one and the same
  // type.
  const project::Project p = build(
      {{"main.orvel",
        "import Left\nimport Right\nimport Base\n"
        "let total = Left.size (Left.wrap 2) + Right.size (Base.Pt { x = 1, y = 2 })\n"
        "let deep b = b.inner.y\nprint (total + deep (Left.wrap 3))\n"},
       {"left.orvel",
        "import Base\ntype Box = { inner: Base.Pt }\nlet wrap n = Box { inner = Base.origin n }\n"
        "let size b = b.inner.x\n"},
       {"right.orvel", "import Base\nlet size p = Base.norm p\n"},
       {"base.orvel",
        "type Pt = { x: int, y: int }\nlet origin n = Pt { x = n, y = n }\n"
        "let norm p = p.x + p.y\n"}},
      "Main");
  const std::vector<project::ModuleErrors> errors = project::check(p);
  // Prints each message before the check for emptiness, which by itself would not say what went
  // wrong.
  for (const project::ModuleErrors& m : errors)
    for (const types::TypeError& e : m.errors) ADD_FAILURE() << m.module << ": " << e.message;
  EXPECT_TRUE(errors.empty());
  auto compiled = project::compile_targeting(p, false);
  ASSERT_TRUE(compiled) << compiled.error().error.message;
  // Base comes first because the other three import it, and it is listed once. Left and Right then
  // follow the order of Main's imports.
  EXPECT_EQ(file_names(*compiled),
            (std::vector<std::string>{"base.py", "left.py", "right.py", "main.py"}));
}

// Modules whose Python names meet the importer's own names as Python spells
// them: locals and parameters of the module's lower-case name (which a
// builtin's or a library module's name spells alike), runtime functions, the
// names the generated code imports, extern aliases, and a module that only
// the records of an import name. Each project prints what the same code in
// one file prints (nested modules standing for the imported ones), under
// both Pythons.
TEST(ProjectCompile, ImportedModulesRunAsTheSameCodeInOneFile) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;  // main.orvel among them
    std::string one_file;
  };
  // The expected output is never written down here, but it can be worked out. In the first case
  // `Range.make 5` is 6 and making it again prints 7; `f 4` is 12, and `g 3` goes from 2 to 20 to
  // the sorted list of 1 and 20. In the last case p keeps y = 3 and gets x = 5. When adding a
  // case, keep the statements of `one_file` equal to those of main.orvel, since the two outputs
  // are compared as text.
  const std::vector<Case> cases = {
      {"modules named like builtins and library modules beside locals and parameters",
       {{"range.orvel", "let make k = k + 1\n"},
        {"math.orvel", "let make k = k * 3\n"},
        {"json.orvel", "let make k = k - 1\n"},
        {"len.orvel", "let make k = k * 10\n"},
        {"sorted.orvel", "let make k = [k, 1]\n"},
        {"main.orvel",
         "import Range\nimport Math\nimport Json\nimport Len\nimport Sorted\n"
         "let range = Range.make 5\nprint (Range.make range)\n"
         "let f math = Math.make math\n"
         "let g u =\n    let json = Json.make u\n    let len = Len.make json\n"
         "    let sorted = List.sort (Sorted.make len)\n    (json, len, sorted)\n"
         "print (f 4, g 3)\n"}},
       "module Range =\n    let make k = k + 1\nmodule Math =\n    let make k = k * 3\n"
       "module Json =\n    let make k = k - 1\nmodule Len =\n    let make k = k * 10\n"
       "module Sorted =\n    let make k = [k, 1]\n"
       "let range = Range.make 5\nprint (Range.make range)\n"
       "let f math = Math.make math\n"
       "let g u =\n    let json = Json.make u\n    let len = Len.make json\n"
       "    let sorted = List.sort (Sorted.make len)\n    (json, len, sorted)\n"
       "print (f 4, g 3)\n"},
      {"modules named like runtime functions beside locals of their names",
       {{"head.orvel", "let first xs = List.head xs\n"},
        {"rev.orvel", "let back xs = List.rev xs\n"},
        {"codecs.orvel", "let one = 1\n"},
        {"main.orvel",
         "import Head\nimport Rev\nimport Codecs\ntype P = { p: int }\n"
         "let head = Head.first [1, 2]\nlet rev = Rev.back [1, 2]\nlet codecs = Codecs.one\n"
         "print (head, rev, codecs)\nprint (List.map List.head [[5], []], List.rev [3, 4])\n"
         "let d =\n    match Decode.decodeString Decode.auto \"{\\\"p\\\": 2}\":\n"
         "        case Ok r: r.p\n        case Error e: 0\nprint d\n"}},
       "module Head =\n    let first xs = List.head xs\nmodule Rev =\n    let back xs = List.rev xs\n"
       "module Codecs =\n    let one = 1\ntype P = { p: int }\n"
       "let head = Head.first [1, 2]\nlet rev = Rev.back [1, 2]\nlet codecs = Codecs.one\n"
       "print (head, rev, codecs)\nprint (List.map List.head [[5], []], List.rev [3, 4])\n"
       "let d =\n    match Decode.decodeString Decode.auto \"{\\\"p\\\": 2}\":\n"
       "        case Ok r: r.p\n        case Error e: 0\nprint d\n"},
      {"modules named like the names the class header imports",
       {{"dataclass.orvel", "let twice n = n * 2\n"},
        {"total_ordering.orvel", "let thrice n = n * 3\n"},
        {"main.orvel",
         "import Dataclass\nimport Total_ordering\ntype P = { x: int }\ntype C = Red | Green\n"
         "print (Dataclass.twice (P { x = 3 }).x, Total_ordering.thrice 2, Red < Green)\n"}},
       "module Dataclass =\n    let twice n = n * 2\n"
       "module Total_ordering =\n    let thrice n = n * 3\ntype P = { x: int }\n"
       "type C = Red | Green\n"
       "print (Dataclass.twice (P { x = 3 }).x, Total_ordering.thrice 2, Red < Green)\n"},
      {"a module aliased beside an extern import aliased after the same name",
       {{"mth.orvel", "let k = 7\n"},
        {"main.orvel",
         "import Mth\nextern import math as mth\nextern fl: float -> int = mth.floor\n"
         "let mth = Mth.k\nprint (fl 2.5, mth)\n"}},
       "module Mth =\n    let k = 7\nextern import math as mth\n"
       "extern fl: float -> int = mth.floor\nlet mth = Mth.k\nprint (fl 2.5, mth)\n"},
      {"a record carried from a module named like a standard module",
       {{"json.orvel", "type Pt = { x: int, y: int }\nlet origin n = Pt { x = n, y = n }\n"},
        {"box.orvel",
         "import Json\ntype Box = { inner: Json.Pt }\nlet wrap n = Box { inner = Json.origin n }\n"},
        {"main.orvel",
         "import Box\nlet b = Box.wrap 3\nlet p = { b.inner with x = 5 }\nprint (p.x, p.y)\n"}},
       "type Pt = { x: int, y: int }\nlet origin n = Pt { x = n, y = n }\n"
       "type Box = { inner: Pt }\nlet wrap n = Box { inner = origin n }\n"
       "let b = wrap 3\nlet p = { b.inner with x = 5 }\nprint (p.x, p.y)\n"},
  };
  testing_support::ScratchDir scratch("orvel_project_names");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const project::Project p = build(c.files, "Main");
    for (const project::ModuleErrors& m : project::check(p))
      for (const types::TypeError& e : m.errors) ADD_FAILURE() << c.what << ": " << e.message;
    for (const char* version : testing_support::python_versions()) {
      // The version is a C string, so it is wrapped in a string_view to compare the text; a bare
      // == would compare pointers. The flag goes to both compiles, so the two programs are made
      // for the same Python.
      const bool py311 = std::string_view(version) == "3.11";
      auto python = testing_support::python_for(version);
      ASSERT_TRUE(python) << testing_support::python_missing_message(version);
      auto one = orvel::compile_collecting(c.one_file, py311);
      ASSERT_TRUE(one) << c.what << ": " << one.error().display();
      auto expected = testing_support::run_python(version, one->python);
      ASSERT_TRUE(expected) << expected.error();
      // The single file must run to its end before its output can serve as the expected one.
      // Otherwise two programs failing at the same point could look alike.
      ASSERT_EQ(expected->status, 0) << c.what << " in one file: " << expected->err;

      auto compiled = project::compile_targeting(p, py311);
      ASSERT_TRUE(compiled) << c.what << ": " << compiled.error().error.message;
      // Each case and version gets a directory of its own, such as `p0_3.12`. In a shared one,
      // main.py would be overwritten and module files of an earlier case would stay importable.
      const std::filesystem::path dir =
          scratch.path() / ("p" + std::to_string(i) + "_" + version);
      std::filesystem::create_directories(dir);
      for (const project::OutputFile& f : compiled->files) scratch.write((dir / f.name).string(), f.text);
      // Python puts the directory of the script first on its import path. This is how main.py
      // finds the modules beside it, and also why a generated file with the name of a standard
      // module would be imported in that module's place.
      auto ran = testing_support::run_process({*python, (dir / compiled->entry_file).string()});
      EXPECT_EQ(ran.status, 0) << c.what << " (" << version << "): " << ran.err;
      EXPECT_EQ(ran.out, expected->out) << c.what << " (" << version << ")";
    }
  }
}

TEST(ProjectCompile, ModuleFilesAvoidPythonsModulesAndEachOther) {
  EXPECT_EQ(project::module_py_name("Json"), "json_.py");
  // `json_.py` is already the file of Json, so a module that is itself called Json_ gets one more
  // underscore. Without it the two would share a file.
  EXPECT_EQ(project::module_py_name("Json_"), "json__.py");
  EXPECT_EQ(project::module_py_name("Print"), "print_.py");
  // `class` is a keyword, and an import statement could not name a module called that. The next
  // name is kept free for the runtime's own file.
  EXPECT_EQ(project::module_py_name("Class"), "class_.py");
  EXPECT_EQ(project::module_py_name("_orvel_rt"), "_orvel_rt_.py");
  EXPECT_EQ(project::module_py_name("Geometry"), "geometry.py");

  // The Python module that an extern target imports keeps its name.
  const project::Project foreign = build(
      {{"main.orvel", "import Mylib\nextern absolute: int -> int = mylib.absolute\nlet k = Mylib.k\n"},
       {"mylib.orvel", "let k = 1\n"}},
      "Main");
  auto beside = project::compile_targeting(foreign, false);
  ASSERT_TRUE(beside) << beside.error().error.message;
  EXPECT_EQ(file_names(*beside), (std::vector<std::string>{"mylib_.py", "main.py"}));

  // Modules whose names differ only in case would share a file.
  project::Project p;
  p.modules.push_back(loaded("Util", "let x = 1\n"));
  p.modules.push_back(loaded("UTIL", "import Util\nlet y = Util.x\n"));
  auto compiled = project::compile_targeting(p, false);
  ASSERT_FALSE(compiled);
  // The clash lies between two modules, so the error is attached to neither, and the message names
  // both.
  EXPECT_EQ(compiled.error().module, std::nullopt);
  EXPECT_EQ(compiled.error().error.message,
            "modules `Util` and `UTIL` would both compile to `util.py`; rename one of them");
}

}  // namespace
