// Checking a loaded project module by module, and the tolerant import
// resolution of the analysis, over module files in a temporary directory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "lib/analysis.h"
#include "project/project.h"
#include "project/resolve.h"
#include "types/show.h"

namespace {

namespace fs = std::filesystem;

class ProjectFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvel_project_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  // The type of value `name` in the exports, as the checker prints it.
  static std::string value_type(const types::ModuleExports& exports, const std::string& name) {
    auto it = exports.values.find(name);
    return it == exports.values.end() ? "<absent>" : types::show(it->second.ty);
  }

  fs::path dir_;
};

std::vector<std::string> messages(const orvel::Analysis& a) {
  std::vector<std::string> out;
  for (const types::TypeError& e : a.errors)
    out.push_back(e.message + " @" + std::to_string(e.span.start) + ".." +
                  std::to_string(e.span.end));
  return out;
}

TEST_F(ProjectFiles, CheckReportsEachFailingModuleAndGoesOn) {
  write({{"main.orvel", "import A\nlet fine = A.good + 1\nlet bad = A.good + \"s\"\n"},
         {"a.orvel", "let good = 1\nlet broken = nowhere\n"},
         {"b.orvel", "let unused = missing\n"}});
  auto project = project::build_from_path(dir_ / "main.orvel");
  ASSERT_TRUE(project.ok()) << project.error();
  std::vector<project::ModuleErrors> errors = project::check(project.value());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].module, "A");
  ASSERT_EQ(errors[0].errors.size(), 1u);
  EXPECT_EQ(errors[0].errors[0].message, "unbound name `nowhere`");
  // Main is checked against A's exports despite A's error: only its own error shows.
  EXPECT_EQ(errors[1].module, "Main");
  ASSERT_EQ(errors[1].errors.size(), 1u);
  EXPECT_EQ(errors[1].errors[0].span, (lexer::token::Span{50, 53}));  // the "s"

  write({{"main.orvel", "import A\nlet fine = A.good + 1\n"}});
  auto clean_main = project::build_from_path(dir_ / "main.orvel");
  ASSERT_TRUE(clean_main.ok()) << clean_main.error();
  errors = project::check(clean_main.value());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].module, "A");

  write({{"a.orvel", "let good = 1\n"}});
  auto clean = project::build_from_path(dir_ / "main.orvel");
  ASSERT_TRUE(clean.ok()) << clean.error();
  EXPECT_TRUE(project::check(clean.value()).empty());
}

TEST_F(ProjectFiles, EntryIsReadFromItsOwnFile) {
  write({{"Main.orvel", "import A\n"}, {"a.orvel", ""}});
  auto capitalised = project::build_from_path(dir_ / "Main.orvel");
  ASSERT_TRUE(capitalised.ok()) << capitalised.error();
  EXPECT_EQ(capitalised->entry().name, "Main");
  EXPECT_EQ(project::module_source_name(dir_ / "Main.orvel", "Main"), "Main.orvel");
  EXPECT_EQ(project::module_source_name(dir_ / "Main.orvel", "A"), "a.orvel");

  // Each missing module names the file that was looked for.
  auto gone = project::build_from_path(dir_ / "\u00c4rger.orvel");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(),
            "cannot find module `\u00c4rger` (expected `\u00c4rger.orvel`)");
  // An entry whose module name does not lower-case back to its file name
  // (the upper case of \u00df is "SS") is still read from that file.
  write({{"\u00dftra\u00dfe.orvel", "import A\n"}, {"a.orvel", ""}});
  auto sharp = project::build_from_path(dir_ / "\u00dftra\u00dfe.orvel");
  ASSERT_TRUE(sharp.ok()) << sharp.error();
  EXPECT_EQ(sharp->entry().name, "SStra\u00dfe");
  write({{"main.orvel", "import B\n"}});
  auto imported = project::build_from_path(dir_ / "main.orvel");
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error().display(),
            "cannot find module `B` (expected `b.orvel`), imported by `Main`");

  // A path without a module name is reported as it is, shown lossily.
  auto no_name = project::build_from_path("Up/..");
  ASSERT_FALSE(no_name.ok());
  EXPECT_EQ(no_name.error().display(), "cannot find module `Up/..` (expected `up/...orvel`)");
  auto not_utf8 = project::build_from_path("\xff.orvel");
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().display(),
            "cannot find module `\uFFFD.orvel` (expected `\uFFFD.orvel.orvel`)");
}

// An import of the entry's own module name means the entry, unless that
// name's own file is another file: then the two files clash.
TEST_F(ProjectFiles, AnEntryAndTheFileOfItsNameClash) {
  write({{"Lib.orvel", "import Lib\nprint Lib.x\n"}, {"lib.orvel", "let x = 1\n"}});
  auto direct = project::build_from_path(dir_ / "Lib.orvel");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().display(),
            "module `Lib` names both the entry file `Lib.orvel` and `lib.orvel` — rename one of "
            "them (imported by `Lib`)");

  write({{"Lib.orvel", "import A\n"}, {"a.orvel", "import Lib\n"}});
  auto through = project::build_from_path(dir_ / "Lib.orvel");
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().display(),
            "module `Lib` names both the entry file `Lib.orvel` and `lib.orvel` — rename one of "
            "them (imported by `A`)");

  // The entry's own file, or no other file of its name: a cycle as before.
  auto itself = project::build_from_path(dir_ / "lib.orvel");
  ASSERT_TRUE(itself.ok()) << itself.error();
  write({{"lib.orvel", "import Lib\n"}});
  auto cycle = project::build_from_path(dir_ / "lib.orvel");
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error().display(), "import cycle: Lib -> Lib");
  fs::remove(dir_ / "lib.orvel");
  auto alone = project::build_from_path(dir_ / "Lib.orvel");
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().display(), "import cycle: Lib -> A -> Lib");
}

TEST_F(ProjectFiles, ResolveImportsLeavesOutWhatCannotBeUsed) {
  write({{"valid.orvel", "let v = 1\n"},
         {"broken.orvel", "let = 1\n"},
         {"typed.orvel", "let t = \"x\"\nlet wrong = 1 + \"y\"\n"},
         {"list.orvel", "let mine = 1\n"}});
  parser::ast::Module document;
  // A module named like a library module is never mixed into the library's.
  for (const char* name : {"Missing", "Broken", "Valid", "Typed", "List"})
    document.items.emplace_back(parser::ast::Item::Import{name, {}});
  types::Imports imports = project::resolve_imports(dir_, document);
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(value_type(imports.at("Valid"), "v"), "int");
  // A module with type errors still offers the exports the checker produced.
  EXPECT_EQ(value_type(imports.at("Typed"), "t"), "string");
}

TEST_F(ProjectFiles, ResolveImportsThroughACycle) {
  // A and B import each other: resolving A checks B without A (the import
  // that closes the cycle is left out), then A with B's exports.
  write({{"a.orvel", "import B\nlet a = B.b + 1.5\n"},
         {"b.orvel", "import A\nlet b = 2.0\nlet c = A.a\n"}});
  parser::ast::Module document;
  document.items.emplace_back(parser::ast::Item::Import{"A", {}});
  types::Imports imports = project::resolve_imports(dir_, document);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(value_type(imports.at("A"), "a"), "float");

  project::ExportsCache cache;
  std::unordered_set<std::string> visiting{"A"};
  std::optional<types::ModuleExports> b = project::resolve_exports(dir_, "B", cache, visiting);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(value_type(*b, "b"), "float");
  EXPECT_EQ(cache.exports.count("A"), 0u);
  EXPECT_EQ(visiting, std::unordered_set<std::string>{"A"});
}

TEST_F(ProjectFiles, AnalysisImportsFromTheDirectory) {
  write({{"utils.orvel", "let double x = x * 2\n"}});
  const std::string source = "import Utils\nlet four = Utils.double 2\n";
  orvel::Analysis with_dir = project::analyze_in_dir(source, dir_);
  orvel::Analysis without = orvel::analyze(source);
  EXPECT_TRUE(with_dir.errors.empty()) << testing::PrintToString(messages(with_dir));
  EXPECT_EQ(messages(without),
            std::vector<std::string>{"`double` is not a member of `Utils` @24..36"});
}

TEST_F(ProjectFiles, ResolveExportsReadsEachModuleOnce) {
  // The cache answers the second request even after the file is gone, and a
  // module that could not be read is not tried again.
  write({{"a.orvel", "let a = 1\n"}});
  project::ExportsCache cache;
  std::unordered_set<std::string> visiting;
  ASSERT_TRUE(project::resolve_exports(dir_, "A", cache, visiting).has_value());
  EXPECT_FALSE(project::resolve_exports(dir_, "Z", cache, visiting).has_value());
  fs::remove(dir_ / "a.orvel");
  write({{"z.orvel", "let z = 1\n"}});
  EXPECT_TRUE(project::resolve_exports(dir_, "A", cache, visiting).has_value());
  EXPECT_FALSE(project::resolve_exports(dir_, "Z", cache, visiting).has_value());
}

}  // namespace
