#pragma once
// Shared by the statement printer and the class printer: the output text, the
// reusable expression printer and line helpers.

#include <string>
#include <string_view>

#include "python_emitter/print_expr_detail.h"
#include "python_emitter/py_stmt.h"

namespace python_emitter {

struct StmtWriter {
  std::string& out;
  ExprPrinter exprs;

  explicit StmtWriter(std::string& o) : out(o), exprs(o) {}

  void indent(unsigned level) { out.append(std::size_t{level} * 4, ' '); }
  // A whole line of fixed text.
  void line(unsigned level, std::string_view text) {
    indent(level);
    out += text;
    out += '\n';
  }
  void block(const std::vector<PyStmt>& stmts, unsigned level);
  void stmt(const PyStmt& s, unsigned level);
  void class_def(const PyStmt::ClassDef& c, unsigned level);
  void class_head_and_fields(const PyStmt::ClassDef& c, unsigned level);
  void deep_class_def(const PyStmt::ClassDef& c, unsigned level);
};

}  // namespace python_emitter
