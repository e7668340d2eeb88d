// Declarations whose written types chain or nest thousands of levels, and
// f-strings nested tens of thousands deep: `parse`, `check` and
// `compile` answer with a located error instead of exhausting the stack, and
// so does the analysis behind the language server.

#include <gtest/gtest.h>

#include <string>

#include "lib/analysis.h"
#include "testlib/deep_sources.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

namespace {

using testing_support::orvel_binary;
using testing_support::run_process;

const std::string kTypeTooDeep =
    "this type is nested too deeply to check (more than 1000 levels)";

testing_support::ProcessResult run(const std::string& command, const std::string& file,
                                   const testing_support::ScratchDir& scratch) {
  if (command == "compile")
    return run_process({orvel_binary(), command, file, "-o", (scratch.path() / "out.py").string()});
  return run_process({orvel_binary(), command, file});
}

TEST(DeepDeclarations, EveryCommandReportsTheType) {
  testing_support::ScratchDir scratch{"orvel_deep_decls"};
  for (const auto& decl : testing_support::deep_declarations(20000)) {
    SCOPED_TRACE(decl.name);
    const std::string file = scratch.write("deep.orvel", decl.source);
    auto parsed = run_process({orvel_binary(), "parse", file});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    for (const char* command : {"check", "compile"}) {
      auto r = run(command, file, scratch);
      EXPECT_EQ(r.status, 1) << command << r.err;
      // Located at line 1, where the declaration starts.
      EXPECT_NE(r.err.find(kTypeTooDeep), std::string::npos) << command << r.err;
      EXPECT_NE(r.err.find(" --> 1:1\n"), std::string::npos) << command << r.err;
    }
    orvel::Analysis a = orvel::analyze(decl.source);
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0].message, kTypeTooDeep);
    EXPECT_EQ(a.errors[0].span.start, 0u);
  }
  // At the limit the same declarations check.
  for (const auto& decl : testing_support::deep_declarations(990)) {
    orvel::Analysis a = orvel::analyze(decl.source);
    EXPECT_TRUE(a.errors.empty()) << decl.name << ": " << a.errors.front().message;
  }
}

TEST(DeepDeclarations, FunctionsOfTensOfThousandsOfParameters) {
  // A function's type is as deep as its parameters are many: refused, not
  // walked until the stack runs out.
  testing_support::ScratchDir scratch{"orvel_wide_functions"};
  std::string params;
  for (int i = 0; i < 30000; ++i) params += " a" + std::to_string(i);
  for (const std::string& source :
       {"let f" + params + " = a0\n", "let g = fun" + params + " -> a0\n"}) {
    const std::string file = scratch.write("wide.orvel", source);
    for (const char* command : {"check", "compile"}) {
      auto r = run(command, file, scratch);
      EXPECT_EQ(r.status, 1) << command << source.substr(0, 12) << r.err;
      EXPECT_NE(r.err.find("the type of this expression is nested too deeply to check (more "
                           "than 1000 levels)"),
                std::string::npos)
          << command << source.substr(0, 12) << r.err;
    }
  }
}

TEST(DeepDeclarations, NestsBelowTheGuardsCheck) {
  // Below the checker's guards the stack never decides, whatever the build's
  // frame sizes: the command runs on a stack its own size.
  testing_support::ScratchDir scratch{"orvel_nests_below_guards"};
  std::string calls = "1";
  for (int i = 0; i < 999; ++i) calls = "f (" + calls + ")";
  std::string options = "1";
  for (int i = 0; i < 990; ++i) options = "Some (" + options + ")";
  for (const std::string& source :
       {"let f x = x + 1\nlet v = " + calls + "\n", "let v = " + options + "\n"}) {
    const std::string file = scratch.write("nests.orvel", source);
    auto r = run("check", file, scratch);
    EXPECT_EQ(r.status, 0) << source.substr(0, 30) << r.err;
  }
}

TEST(DeepDeclarations, NestedFStrings) {
  testing_support::ScratchDir scratch{"orvel_deep_fstrings"};
  const std::string source = testing_support::nested_fstrings(40000);
  const std::string file = scratch.write("deep.orvel", source);
  for (const char* command : {"parse", "check", "compile"}) {
    auto r = run(command, file, scratch);
    EXPECT_EQ(r.status, 1) << command << r.err;
    EXPECT_NE(r.err.find("f-strings are nested too deeply (more than 100 levels)"),
              std::string::npos)
        << command << r.err.substr(0, 300);
  }
  orvel::Analysis a = orvel::analyze(source);
  ASSERT_FALSE(a.errors.empty());
  EXPECT_EQ(a.errors[0].message, "f-strings are nested too deeply (more than 100 levels)");
}

TEST(DeepDeclarations, EverGrowingDecodeIsRefusedAtOnce) {
  orvel::Analysis a = orvel::analyze(
      "type Nest a = Leaf a | Node (Nest (Option a))\n"
      "let f s =\n"
      "    match Decode.decodeString Decode.auto s:\n"
      "        case Ok (Leaf x): x + 1\n"
      "        case _: 0\n");
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].message.rfind("cannot derive a decoder for `Nest int`: it holds itself at "
                                      "ever larger type arguments",
                                      0),
            0u)
      << a.errors[0].message;
}

}  // namespace
