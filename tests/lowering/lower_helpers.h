#pragma once
// Running the front end, the checker and the lowering on a single source
// file, as a compile does, and printing the Python; the lowering tests compare
// that text or run it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/analysis.h"
#include "lib/check.h"
#include "lib/compile.h"
#include "lib/parse.h"
#include "lowering/lowerer.h"
#include "python_emitter/emit.h"
#include "support/result.h"

namespace lowering_tests {

struct LoweredText {
  std::string python;
  std::vector<std::string> notes;
};

// The Python text of `source` (3.12 unless `py311`), or the first error's text.
inline support::Result<LoweredText, std::string> lower_source(std::string_view source,
                                                              bool py311 = false) {
  auto module = orvel::parse(source);
  if (!module) return support::err(orvel::CompileError::message(module.error()));
  auto outcome = orvel::check_for_compile(*module);
  if (!outcome) return support::err(orvel::CompileError::message(outcome.error()));
  std::unordered_set<std::string> ord(outcome->ord_types.begin(), outcome->ord_types.end());
  const lowering::CheckFacts facts = lowering::check_facts(std::move(outcome->lowering));
  auto lowered = lowering::lower_collecting(*module, std::move(ord), outcome->codecs,
                                            outcome->recursive_groups, &facts);
  if (!lowered) return support::err(lowered.error().message);
  auto text = python_emitter::emit_for(python_emitter::PyModule{std::move(lowered->stmts)}, py311);
  return LoweredText{std::move(text), std::move(lowered->notes)};
}

// The top-level `let` named `name`, or null (with a test failure).
inline const parser::ast::LetBinding* find_let(const parser::ast::Module& m,
                                               const std::string& name) {
  for (const auto& item : m.items) {
    if (const auto* let = std::get_if<parser::ast::LetBinding>(&item)) {
      const auto* var = std::get_if<parser::ast::Pattern::Var>(&let->pattern);
      if (var != nullptr && var->name == name) return let;
    }
  }
  ADD_FAILURE() << "no top-level let " << name;
  return nullptr;
}

}  // namespace lowering_tests
