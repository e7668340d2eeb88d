// Module names from entry paths, and the file names that module names give:
// the rules that decide which file a project reads for each module.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "project/naming.h"

namespace {

TEST(ProjectNaming, ModuleNameFromPath) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"main.orvel", "Main"},
      {"src/my_lib.orvel", "My_lib"},
      {"app.test.orvel", "App.test"},
      {"/abs/dir/Already.orvel", "Already"},
      {"noext", "Noext"},
      {".hidden", ".hidden"},           // a leading dot alone is no extension
      {"dir/main.orvel/", "Main"},      // trailing slashes do not hide the name
      {"\xc3\xa9t\xc3\xa9.orvel", "\xc3\x89t\xc3\xa9"},  // été -> Été
      {"\xc3\x9f" "er.orvel", "SSer"},                      // ß upper-cases to two letters
      {"", std::nullopt},
      {"/", std::nullopt},
      {"dir/..", std::nullopt},
      {"dir/.", std::nullopt},
      {"\xff.orvel", std::nullopt},  // a stem that is not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(project::module_name_from_path(c.path), c.name) << c.path;
}

TEST(ProjectNaming, FileNamesAreLowerCased) {
  EXPECT_EQ(project::module_file_name("Utils"), "utils.orvel");
  EXPECT_EQ(project::module_file_name("MyLib"), "mylib.orvel");
  EXPECT_EQ(project::module_file_name("\xc3\x89t\xc3\xa9"), "\xc3\xa9t\xc3\xa9.orvel");
  EXPECT_EQ(project::module_py_name("Utils"), "utils.py");
  EXPECT_EQ(project::module_py_name("App.test"), "app.test.py");
}

// A module never takes the name of a Python module that an `extern import`
// of the project names; like a standard-library name, it gets an underscore.
TEST(ProjectNaming, ForeignModuleNamesAreReserved) {
  const project::ForeignModules foreign{"pip", "helpers", "Camel"};
  struct Case {
    std::string module;
    std::string py;
  };
  const std::vector<Case> cases = {
      {"Pip", "pip_.py"},         {"Pip_", "pip__.py"},   {"Helpers", "helpers_.py"},
      {"Json", "json_.py"},       {"Tools", "tools.py"},  {"Pipe", "pipe.py"},
      {"Camel", "camel.py"},  // Python names keep their case: `Camel` is not `camel`
      // Modules a bundled page's Python has: the platform's and those of its newer Python.
      {"Pyodide", "pyodide_.py"}, {"Js", "js_.py"},       {"Compression", "compression_.py"},
      {"Annotationlib", "annotationlib_.py"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project::module_py_name(c.module, foreign), c.py) << c.module;
    EXPECT_EQ(project::py_module_of(c.module, foreign) + ".py", c.py) << c.module;
  }
  EXPECT_EQ(project::module_py_name("Pip"), "pip.py");
}

TEST(ProjectNaming, ProjectDirectoryAndModuleFiles) {
  EXPECT_EQ(project::project_dir("main.orvel"), "");
  EXPECT_EQ(project::project_dir("/main.orvel"), "/");
  EXPECT_EQ(project::project_dir("a/b//main.orvel"), "a/b");
  EXPECT_EQ(project::module_file_path("a/b", "Utils"), std::filesystem::path("a/b/utils.orvel"));
  EXPECT_EQ(project::module_file_path("", "Utils"), std::filesystem::path("utils.orvel"));
  // Whatever a name holds, its file stays one component of the directory.
  for (const std::string& name :
       std::vector<std::string>{"../Secret", "Sub/Module", "/etc/Passwd", std::string("A\0B", 3)})
    EXPECT_EQ(project::module_file_path("dir", name), std::nullopt) << name;
  EXPECT_EQ(project::module_file_path("dir", ".."), std::filesystem::path("dir/...orvel"));
}

TEST(ProjectNaming, LossyUtf8) {
  EXPECT_EQ(project::lossy_utf8("plain/été"), "plain/été");
  EXPECT_EQ(project::lossy_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  // A truncated sequence is one replacement; stray continuation bytes are one each.
  EXPECT_EQ(project::lossy_utf8("\xe2\x82" "x"), "\xef\xbf\xbd" "x");
  EXPECT_EQ(project::lossy_utf8("\x80\x80"), "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
