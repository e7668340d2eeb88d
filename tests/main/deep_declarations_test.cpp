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
