#pragma once
// Shared steps of the fold-loop, decoder and computation-expression tests:
// parsing a program, switching an environment variable for the lifetime of a
// scope, and checking a lowered program's text and its output under Python
// 3.12 and 3.11.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/parse.h"
#include "lower_helpers.h"
#include "parser/ast/ast.h"
#include "testlib/python.h"

namespace lowering_tests {

// A parsed module kept at a stable address: plans and frames point into it.
inline std::unique_ptr<parser::ast::Module> parse_module_ptr(const std::string& source) {
  auto module = orvel::parse(source);
  if (!module) {
    ADD_FAILURE() << "does not parse:\n" << source;
    return std::make_unique<parser::ast::Module>();
  }
  return std::make_unique<parser::ast::Module>(std::move(*module));
}

// Sets (or, with nullopt, removes) an environment variable until the end of
// the scope, then puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

struct RunCase {
  std::string name;
  std::string source;
  std::vector<std::string> fragments;  // each must occur in the 3.12 text
  std::string output;                  // standard output under both versions
  std::vector<std::string> absent = {};  // none may occur in the 3.12 text
  // Also run with the fold rewrite switched off, which must print the same.
  bool unoptimised_too = false;
};

// Lowers the program for both targets, checks the fragments in the 3.12
// text and the output of both.
inline void expect_run(const RunCase& c) {
  SCOPED_TRACE(c.name);
  for (bool py311 : {false, true}) {
    auto lowered = lower_source(c.source, py311);
    ASSERT_TRUE(lowered) << lowered.error();
    const std::string& text = lowered->python;
    if (!py311) {
      for (const std::string& fragment : c.fragments)
        EXPECT_NE(text.find(fragment), std::string::npos)
            << "missing:\n" << fragment << "\nin:\n" << text;
      for (const std::string& fragment : c.absent)
        EXPECT_EQ(text.find(fragment), std::string::npos)
            << "unexpected:\n" << fragment << "\nin:\n" << text;
    }
    const char* version = py311 ? "3.11" : "3.12";
    auto run = testing_support::run_python(version, text);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, 0) << run->err << "\n" << text;
    EXPECT_EQ(run->out, c.output) << version << "\n" << text;
    if (!c.unoptimised_too) continue;
    std::optional<LoweredText> plain;
    {
      ScopedEnv off("ORVEL_NO_FOLD_OPT", std::string("1"));
      auto lowered_off = lower_source(c.source, py311);
      ASSERT_TRUE(lowered_off) << lowered_off.error();
      plain = std::move(*lowered_off);
    }
    auto plain_run = testing_support::run_python(version, plain->python);
    ASSERT_TRUE(plain_run) << plain_run.error();
    EXPECT_EQ(plain_run->out, c.output) << version << ", rewrites off\n" << plain->python;
  }
}

}  // namespace lowering_tests
