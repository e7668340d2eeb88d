#pragma once
// Printing generated statements for the runtime-family tests: a list of
// statements as a module, or one statement alone, for Python 3.12 (or 3.11).

#include <string>
#include <utility>
#include <vector>

#include "python_emitter/emit.h"

namespace lowering_tests {

inline std::string print(std::vector<python_emitter::PyStmt> stmts, bool py311 = false) {
  return python_emitter::emit_for(python_emitter::PyModule{std::move(stmts)}, py311);
}

inline std::string print_one(python_emitter::PyStmt stmt) {
  std::vector<python_emitter::PyStmt> stmts;
  stmts.push_back(std::move(stmt));
  return print(std::move(stmts));
}

// A generated definition by name, and the exact text it must print as.
struct TextCase {
  std::string name;
  std::string want;
};

}  // namespace lowering_tests
