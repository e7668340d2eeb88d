#pragma once
// The entry point of the emitter: prints a generated module as the text of a
// Python source file, for Python 3.12 or, after rewriting the f-strings that 3.11
// cannot read, for Python 3.11. Layout: four blanks per level, a line feed after
// every line, no blank lines, `pass` for an empty body.

#include <string>
#include <vector>

#include "python_emitter/print_expr.h"
#include "python_emitter/py_stmt.h"

namespace python_emitter {

// The module's source text for Python 3.12 (`py311` clear) or 3.11 (`py311` set).
// The module is never changed: the 3.11 rewrite works on a copy.
std::string emit_for(const PyModule& module, bool py311);

// The module's text without any rewrite: the dataclass imports its top-level
// classes need, then the statements at level 0.
std::string emit(const PyModule& module);

// Appends `stmts` at indentation `level` to `out`; an empty list writes "pass".
void emit_block(const std::vector<PyStmt>& stmts, unsigned level, std::string& out);

// A module written in pieces, with the same text `emit_for` gives for the whole:
// the statements of its body as they are made (each piece is printed and
// dropped at once, so the module's tree is never whole), then the statements
// that go before them.
class ModuleWriter {
 public:
  explicit ModuleWriter(bool py311) : py311_(py311) {}

  // Prints `stmts` after those added so far.
  void add(std::vector<PyStmt> stmts);
  // The module's text: `head`, then every statement added.
  std::string finish(std::vector<PyStmt> head);

 private:
  // Rewrites `stmts` for the target and notes the classes among them.
  void prepare(std::vector<PyStmt>& stmts);

  bool py311_;
  bool any_class_ = false;
  bool total_ordering_ = false;
  std::size_t statements_ = 0;
  std::string body_;
};

}  // namespace python_emitter
