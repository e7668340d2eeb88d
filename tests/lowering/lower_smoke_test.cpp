#include <gtest/gtest.h>

#include "core_helpers.h"

namespace {

// The whole pipeline on a program that touches values, calls, bindings, a
// block, a record and a match, compiled for both Python versions and run.
TEST(LowerSmoke, SimpleProgramLowersAndRuns) {
  const char* source =
      "type Shape = Circle float | Square float\n"
      "type Box = { label: string, shape: Shape }\n"
      "let add a b = a + b\n"
      "let area s =\n"
      "    match s:\n"
      "        case Circle r: 3.0 * r * r\n"
      "        case Square w: w * w\n"
      "let describe b =\n"
      "    let a = area b.shape\n"
      "    f\"{b.label}: {a}\"\n"
      "print (add 1 2)\n"
      "print (describe (Box { label = \"sq\", shape = Square 2.0 }))\n";
  auto out = lowering_tests::lower_source(source);
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->python.find("def add(a, b):"), std::string::npos) << out->python;
  EXPECT_EQ(lowering_tests::run_lowered(source), "3\nsq: 4.0\n");
}

}  // namespace
