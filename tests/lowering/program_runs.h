#pragma once
// Whole programs compiled and run under Python 3.12 and 3.11, each compared
// with the output its source should print.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_helpers.h"
#include "run_both.h"

namespace lowering_tests {

struct Program {
  std::string name;
  std::string source;
  std::string output;
};

inline void expect_runs(const std::vector<Program>& programs) {
  for (const Program& p : programs) {
    auto out = lower_source(p.source);
    ASSERT_TRUE(out) << p.name << ": " << out.error();
    EXPECT_EQ(run_both(out->python), p.output) << p.name << "\n" << out->python;
  }
}

}  // namespace lowering_tests
