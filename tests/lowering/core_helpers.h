#pragma once
// Helpers of the lowering-core tests: a parsed module to build a `Lowerer`
// from, printing of statements and expressions, and running a lowered
// program under both Python versions.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/parse.h"
#include "lower_helpers.h"
#include "lowering/lowerer.h"
#include "python_emitter/print_expr.h"
#include "runtime/print_helpers.h"
#include "testlib/python.h"

namespace lowering_tests {

// The syntax tree of `source`; a parse error fails the calling test.
inline parser::ast::Module parse_module(std::string_view source) {
  auto module = orvel::parse(source);
  EXPECT_TRUE(module) << "source does not parse:\n" << source;
  if (!module) return {};
  return std::move(module).value();
}

inline std::string print_expr(const python_emitter::PyExpr& expr) {
  return python_emitter::emit_expr(expr, 0);
}

// The output of the lowered program under Python 3.12, after checking that
// 3.11 prints the same; a lowering error or a failed run is the error text.
inline std::string run_lowered(std::string_view source, const std::string& input = "") {
  std::string out312;
  for (bool py311 : {false, true}) {
    auto lowered = lower_source(source, py311);
    if (!lowered) return "lowering failed: " + lowered.error();
    auto run = testing_support::run_python(py311 ? "3.11" : "3.12", lowered->python, input);
    if (!run) return "cannot run: " + run.error();
    if (run->status != 0)
      return "exit " + std::to_string(run->status) + ": " + run->err + "\n" + lowered->python;
    if (!py311) {
      out312 = run->out;
    } else if (run->out != out312) {
      return "3.11 differs: " + run->out + " vs " + out312;
    }
  }
  return out312;
}

}  // namespace lowering_tests
