#include <gtest/gtest.h>

#include "lower_helpers.h"

namespace {

// The whole pipeline on a program that touches values, calls, bindings and a
// match; the text is checked by running it in the tests of each area.
TEST(LowerSmoke, SimpleProgramLowers) {
  auto out = lowering_tests::lower_source("let add a b = a + b\nprint (add 1 2)\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->python.find("def add(a, b):"), std::string::npos) << out->python;
}

}  // namespace
