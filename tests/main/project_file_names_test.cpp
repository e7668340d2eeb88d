// Project module files never shadow Python's modules, the runtime module or
// each other: projects whose modules are named like standard modules or
// builtins compile to files that run under 3.12 and 3.11, and `-o` reports
// the files it wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

// One project together with what compiling and running it must give; `expect_projects_run` takes
// it through both steps.
struct ProjectCase {
  std::string name;
  std::map<std::string, std::string> files;  // file name to source
  std::string entry;
  // Order matters: the entry's file comes last, or last but one when `_orvel_rt.py` closes the
  // list, because the file to run is picked by that position.
  std::vector<std::string> written;  // the Python files, in project order
  std::string output;
};

// Compiles each project with `-o`, checks the files written and runs the
// entry's file under 3.12 and 3.11.
void expect_projects_run(const std::vector<ProjectCase>& cases);

// The modules carry the values 1 to 6, so the printed sum of 21 needs every import to reach the
// project's own file. The decoding line and `List.min` then exercise library functions beside
// modules named `Json`, `Math` and `Collections`. In the last case the entry shares its stem with
// the runtime module, so it is written as `_orvel_rt_.py` and both files exist side by side.
TEST(ProjectFileNames, ModulesNamedLikePythonModulesRun) {
  const std::string decode = "print (Decode.decodeString Decode.int \"3\")\n";
  const std::vector<ProjectCase> cases = {
      {"standard-library and builtin names",
       {{"main.orvel",
         "import Json\nimport Math\nimport Types\nimport Print\nimport Random\nimport Collections\n"
         "print (Json.a + Math.b + Types.c + Print.d + Random.e + Collections.f)\n" +
             decode + "print (List.min [3, 1, 2])\n"},
        {"json.orvel", "let a = 1\n"},
        {"math.orvel", "let b = 2\n"},
        {"types.orvel", "let c = 3\n"},
        {"print.orvel", "let d = 4\n"},
        {"random.orvel", "let e = 5\n"},
        {"collections.orvel", "let f = 6\n"}},
       "main.orvel",
       {"json_.py", "math_.py", "types_.py", "print_.py", "random_.py", "collections_.py",
        "main.py", "_orvel_rt.py"},
       "21\nOk(3)\nSome(1)\n"},
      {"an entry file named json.orvel",
       {{"json.orvel", "import Util\nprint (Util.twice 2)\n" + decode},
        {"util.orvel", "let twice n = n * 2\n"}},
       "json.orvel",
       {"util.py", "json_.py", "_orvel_rt.py"},
       "4\nOk(3)\n"},
      {"an entry file named like the runtime module",
       {{"_orvel_rt.orvel", "import Util\nprint (Util.first [5, 6])\n"},
        {"util.orvel", "let first xs = List.head xs\n"}},
       "_orvel_rt.orvel",
       {"util.py", "_orvel_rt_.py", "_orvel_rt.py"},
       "Some(5)\n"},
  };
  expect_projects_run(cases);
}

// An importer spells every member of another module as that module does,
// also where the module's own classes change a value's Python name.
TEST(ProjectFileNames, ImportersSpellMembersAsTheirModule) {
  // In the first case `Shapes.Count` prints 0, then two `bump` calls give 1 and 2, and reading it
  // again in the same tuple gives 2: the importer must see the module's current value, not one
  // copied at import. `Crate_` stays 9 and `Shapes.Box_` stays 5 although each is spelled like a
  // class name with an underscore added. In the second case `Lib.Pair 2 3` is the function, giving
  // 5, while `Lib.Pair_` is 7 and the entry's own `Pair_` is 1.
  const std::vector<ProjectCase> cases = {
      {"values named like their module's classes",
       {{"main.orvel",
         "import Shapes\ntype Crate = Crate int | Other\nlet Crate_ = 9\n"
         "print (Shapes.Box, Shapes.Box_, (Shapes.Box { v = 4 }).v, Shapes.Count)\n"
         "print (Shapes.bump 0, Shapes.bump 0, Shapes.Count, Crate_)\n"
         "print (match Crate 2:\n    case Crate n: n\n    case Other: 0)\n"},
        {"shapes.orvel",
         "type Box = { v: int }\ntype Count = Count_ int\nlet Box = 3\nlet Box_ = 5\n"
         "let mut Count = 0\nlet bump u =\n    Count <- Count + 1\n    Count\n"}},
       "main.orvel",
       {"shapes.py", "main.py"},
       "(3, 5, 4, 0)\n(1, 2, 2, 9)\n2\n"},
      {"a function and a constructor of the same stem in two modules",
       {{"main.orvel",
         "import Lib\nlet Pair_ = 1\nprint (Lib.Pair 2 3, Lib.Pair_, Pair_)\n"
         "print (match Lib.Mk 4:\n    case Lib.Mk n: n)\n"},
        {"lib.orvel",
         "type P = Mk int\ntype Pair = { a: int, b: int }\nlet Pair x y = x + y\nlet Pair_ = 7\n"}},
       "main.orvel",
       {"lib.py", "main.py"},
       "(5, 7, 1)\n4\n"},
      {"a record and a constructor of the same name, both named like a Python class",
       {{"main.orvel",
         "import M\nlet r = M.KeyError { key = \"a\" }\nprint (r.key, (M.mk \"b\").key)\n"
         "print (M.KeyError 3, r)\n"},
        {"m.orvel",
         "type Err = KeyError int | Other\ntype KeyError = { key: string }\n"
         "let mk k = KeyError { key = k }\n"}},
       "main.orvel",
       {"m.py", "main.py"},
       "('a', 'b')\n(KeyError(3), KeyError(key='a'))\n"},
  };
  expect_projects_run(cases);
}

// The fatal assertions return from this function, so a project that fails to compile, or a missing
// interpreter, also ends the cases after it. The other checks let the loop go on.
void expect_projects_run(const std::vector<ProjectCase>& cases) {
  for (const ProjectCase& c : cases) {
    // A fresh directory for each case keeps one project's sources and output files away from the
    // next, which the exact comparison of the folder's contents depends on.
    testing_support::ScratchDir scratch("orvel_project_names");
    for (const auto& [file, source] : c.files) scratch.write(file, source);
    const fs::path out = scratch.path() / "out";
    auto compiled = run_process(
        {orvel_binary(), "compile", (scratch.path() / c.entry).string(), "-o", out.string()});
    ASSERT_EQ(compiled.status, 0) << c.name << ": " << compiled.err;
    // The count covers the runtime module as well: the first project reports 8 files for its 7
    // modules.
    EXPECT_EQ(compiled.err, "wrote " + std::to_string(c.written.size()) + " files to " +
                                out.string() + "\n")
        << c.name;
    std::vector<std::string> on_disk;
    for (const auto& entry : fs::directory_iterator(out)) on_disk.push_back(entry.path().filename());
    // Sorted as a copy, because directory iteration has no fixed order while `c.written` must keep
    // its project order for choosing the file to run. With `util.py`, `json_.py`, `_orvel_rt.py`
    // the index is 3 - 2 = 1, which is `json_.py`; with `shapes.py`, `main.py` it is 2 - 1 = 1,
    // which is `main.py`.
    std::vector<std::string> expected = c.written;
    std::sort(on_disk.begin(), on_disk.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(on_disk, expected) << c.name;
    // The entry's file is the last module file.
    const fs::path main = out / c.written[c.written.size() - (c.written.back() == "_orvel_rt.py" ? 2 : 1)];
    // Both interpreters run the same compiled files; nothing is compiled again for the older one.
    for (const char* version : {"3.12", "3.11"}) {
      auto python = testing_support::python_for(version);
      ASSERT_TRUE(python) << testing_support::python_missing_message(version);
      // The entry is started by its path, so Python puts the output folder first on its module
      // search path. A file there named `json.py` would be found ahead of the standard module,
      // which is why the exact file names matter.
      auto ran = run_process({*python, main.string()});
      EXPECT_EQ(ran.status, 0) << c.name << " " << version << ": " << ran.err;
      EXPECT_EQ(ran.out, c.output) << c.name << " " << version;
    }
  }
}

}  // namespace
