// The project loader over an in-memory directory: the dependency order of the
// modules, what each module records, and the first missing module, broken
// module or import cycle, with the texts those errors display.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "project/project.h"

namespace {

// Files by file name, read the way the real loader reads them (through the
// lower-cased module file name), counting the reads of each module name.
struct Dir {
  // Keyed by file name, such as `utils.orvel`, while the counts below are keyed by module name.
  // `Utils` and `UTILS` therefore share one entry here but are counted apart.
  std::map<std::string, std::string> files;
  std::map<std::string, int> reads;

  // The returned function holds a pointer to this object, so the directory must stay alive and in
  // place until the load is over. The tests keep it in a local variable past the call to build.
  project::SourceReader reader() {
    return [this](const std::string& name) -> std::optional<std::string> {
      const std::string file = project::module_file_name(name);
      // Counted before the lookup, so a read that finds no file counts too. A name without a count
      // was never asked for at all.
      ++reads[name];
      auto it = files.find(file);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::vector<std::string> names(const project::Project& p) {
  std::vector<std::string> out;
  for (const auto& m : p.modules) out.push_back(m.name);
  return out;
}

TEST(ProjectLoad, DependencyOrder) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;
    std::vector<std::string> order;
  };
  // The expected order is that of a depth-first walk that lists a module after its imports. In the
  // diamond, Main goes to B, which first brings in A; C then finds A already loaded, and Main
  // comes last: A, B, C, Main.
  const std::vector<Case> cases = {
      {"no imports", {{"main.orvel", "let x = 1\n"}}, {"Main"}},
      {"imports in source order, each after what it imports",
       {{"main.orvel", "import B\nimport A\n"}, {"b.orvel", "import A\n"}, {"a.orvel", ""}},
       {"A", "B", "Main"}},
      {"diamond",
       {{"main.orvel", "import B\nimport C\n"},
        {"b.orvel", "import A\n"},
        {"c.orvel", "import A\n"},
        {"a.orvel", "let a = 1\n"}},
       {"A", "B", "C", "Main"}},
      {"names differing in case are two modules from one file",
       {{"main.orvel", "import Utils\nimport UTILS\n"}, {"utils.orvel", "let u = 1\n"}},
       {"Utils", "UTILS", "Main"}},
  };
  for (const Case& c : cases) {
    Dir dir{c.files, {}};
    auto project = project::build("Main", dir.reader());
    ASSERT_TRUE(project.ok()) << c.what << ": " << project.error();
    EXPECT_EQ(names(project.value()), c.order) << c.what;
    EXPECT_EQ(project.value().entry().name, "Main") << c.what;
    // One read for each name, however many modules import it: in the diamond both B and C import
    // A, yet A is read once.
    for (const auto& [name, count] : dir.reads) EXPECT_EQ(count, 1) << c.what << ": " << name;
  }
}

TEST(ProjectLoad, LoadedModuleFields) {
  Dir dir{{{"main.orvel", "import A\nlet x = A.a\nimport A\n"}, {"a.orvel", "let a = 1\n"}}, {}};
  auto project = project::build("Main", dir.reader());
  ASSERT_TRUE(project.ok()) << project.error();
  const project::LoadedModule& entry = project.value().entry();
  // The source is kept as it was read, with both import lines and the final newline.
  EXPECT_EQ(entry.source, "import A\nlet x = A.a\nimport A\n");
  EXPECT_EQ(entry.imports, (std::vector<std::string>{"A", "A"}));  // listed twice, loaded once
  // The repeated import stays in the syntax tree: two imports and one let make three items.
  EXPECT_EQ(entry.module.items.size(), 3u);
  EXPECT_EQ(dir.reads["A"], 1);
  // The first module is A, as dependencies come before the entry, and A imports nothing.
  EXPECT_TRUE(project.value().modules.front().imports.empty());
}

TEST(ProjectLoad, Errors) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;
    std::string display;
  };
  // Positions are offsets into the broken module's own text. `let x = (1 +` and its newline take
  // 13 bytes, so the end of input is 13..13; the unclosed string starts at offset 8 and runs to
  // the end at 14. The cycle A -> B -> A leaves out Main, which leads into the cycle but is no
  // part of it.
  const std::vector<Case> cases = {
      {"missing entry", {}, "cannot find module `Main` (expected `main.orvel`)"},
      {"missing import",
       {{"main.orvel", "import Utils\n"}},
       "cannot find module `Utils` (expected `utils.orvel`), imported by `Main`"},
      {"cycle through two modules",
       {{"main.orvel", "import A\n"}, {"a.orvel", "import B\n"}, {"b.orvel", "import A\n"}},
       "import cycle: A -> B -> A"},
      {"the entry imports itself", {{"main.orvel", "import Main\n"}}, "import cycle: Main -> Main"},
      {"a cycle through the entry",
       {{"main.orvel", "import A\n"}, {"a.orvel", "import Main\n"}},
       "import cycle: Main -> A -> Main"},
      {"syntax error in a module",
       {{"main.orvel", "import A\n"}, {"a.orvel", "let x = (1 +\n"}},
       "in module `A`: parse error: expected an expression, found end of input (at 13..13)"},
      {"a module named like a library module",
       {{"main.orvel", "import List\nlet m = List.mine\n"},
        {"list.orvel", "let mine = 1\nlet map f xs = 0\n"}},
       "module `List` has the name of a built-in module, so `list.orvel` cannot be imported — "
       "rename it (imported by `Main`)"},
      {"a library module's name without its file",
       {{"main.orvel", "import Seq\n"}},
       "cannot find module `Seq` (expected `seq.orvel`), imported by `Main`"},
      {"lexical error in a module",
       {{"main.orvel", "import A\n"}, {"a.orvel", "let s = \"open\n"}},
       "in module `A`: lex error: unterminated string literal (at 8..14)"},
  };
  for (const Case& c : cases) {
    Dir dir{c.files, {}};
    auto project = project::build("Main", dir.reader());
    // Stops the test here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(project.ok()) << c.what;
    EXPECT_EQ(project.error().display(), c.display) << c.what;
  }
}

TEST(ProjectLoad, FirstFailureStopsTheLoad) {
  // The imports after a missing one are never visited, and the first broken
  // module is the one reported even when later ones are broken too.
  Dir missing{{{"main.orvel", "import Gone\nimport Later\n"}, {"later.orvel", ""}}, {}};
  auto first = project::build("Main", missing.reader());
  ASSERT_FALSE(first.ok());
  // Gives null when the error is of another kind, so the check below has to stop the test before
  // the pointer is used.
  const auto* gone = std::get_if<project::ProjectError::MissingModule>(&first.error());
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->name, "Gone");
  EXPECT_EQ(gone->imported_by, std::optional<std::string>("Main"));
  // Looks the name up with count, since indexing the map would add an entry for it.
  EXPECT_EQ(missing.reads.count("Later"), 0u);

  Dir broken{
      {{"main.orvel", "import A\nimport B\n"}, {"a.orvel", "let = 1\n"}, {"b.orvel", "let = 2\n"}},
      {}};
  auto second = project::build("Main", broken.reader());
  ASSERT_FALSE(second.ok());
  const auto* in_module = std::get_if<project::ProjectError::InModule>(&second.error());
  ASSERT_NE(in_module, nullptr);
  EXPECT_EQ(in_module->module, "A");
  EXPECT_EQ(in_module->error.index(), 1u);  // CompileError::Parse
  EXPECT_EQ(broken.reads.count("B"), 0u);
}

TEST(ProjectLoad, LongImportChain) {
  // Each module imports the next; the depth-first search must not run out
  // of stack on a long chain.
  Dir dir;
  const int n = 20000;
  dir.files["main.orvel"] = "import M0\n";
  // The keys use a small `m` because the reader lower-cases names: module `M0` is looked up as
  // `m0.orvel`. The last file, `m19999.orvel`, imports nothing and so ends the chain.
  for (int i = 0; i < n; ++i)
    dir.files["m" + std::to_string(i) + ".orvel"] =
        i + 1 < n ? "import M" + std::to_string(i + 1) + "\n" : "let last = 1\n";
  auto project = project::build("Main", dir.reader());
  ASSERT_TRUE(project.ok()) << project.error();
  // The 20000 numbered modules and Main make 20001. The deepest one, M19999, is finished first and
  // so stands at the front.
  ASSERT_EQ(project.value().modules.size(), static_cast<size_t>(n + 1));
  EXPECT_EQ(project.value().modules.front().name, "M" + std::to_string(n - 1));
  EXPECT_EQ(project.value().entry().name, "Main");
}

}  // namespace
