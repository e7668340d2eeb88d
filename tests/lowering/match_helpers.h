#pragma once
// Shared steps of the match tests: lowering a program and checking that the
// generated Python contains given fragments and prints the expected output
// under Python 3.12 and 3.11; and direct access to the arms of a parsed
// (unchecked) match for the tests that call the lowering's parts themselves.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "lib/parse.h"
#include "lower_helpers.h"
#include "parser/ast/ast.h"
#include "testlib/python.h"

namespace match_tests {

struct MatchProgram {
  std::string name;
  std::string source;
  std::vector<std::string> fragments;  // each must occur in the 3.12 text
  std::string output;                  // standard output under both versions
};

inline void expect_program(const MatchProgram& p) {
  SCOPED_TRACE(p.name);
  for (bool py311 : {false, true}) {
    auto lowered = lowering_tests::lower_source(p.source, py311);
    ASSERT_TRUE(lowered) << lowered.error();
    const std::string& text = lowered->python;
    if (!py311) {
      for (const std::string& fragment : p.fragments) {
        EXPECT_NE(text.find(fragment), std::string::npos)
            << "missing:\n" << fragment << "\nin:\n" << text;
      }
    }
    const char* version = py311 ? "3.11" : "3.12";
    auto run = testing_support::run_python(version, text);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, 0) << run->err << "\n" << text;
    EXPECT_EQ(run->out, p.output) << version << "\n" << text;
  }
}

inline parser::ast::Module parse_ok(const std::string& source) {
  auto module = orvel::parse(source);
  if (!module) {
    ADD_FAILURE() << "does not parse:\n" << source;
    return {};
  }
  return std::move(*module);
}

using lowering_tests::find_let;

// The match that is the body of the top-level `name`.
inline const parser::ast::ExprKind::Match* match_body(const parser::ast::Module& m,
                                                      const std::string& name) {
  const auto* let = find_let(m, name);
  if (let == nullptr) return nullptr;
  const auto* match = std::get_if<parser::ast::ExprKind::Match>(&let->body.kind);
  if (match == nullptr) ADD_FAILURE() << name << " is not a match";
  return match;
}

}  // namespace match_tests
