/*
 * Builds Python syntax nodes that own what they hold: names are copied in, child nodes moved in.
 * Larger builders use smaller ones, as `isinstance_test` reaches `name_expr` and `boxed` through
 * `call_named`.
 */
#include "runtime/syntax_builders.h"

#include <utility>

namespace runtime {

using python_emitter::PyExpr;
using python_emitter::PyStmt;

PyExpr name_expr(std::string_view name) { return PyExpr{PyExpr::Name{std::string(name)}}; }

std::unique_ptr<PyExpr> boxed(PyExpr expr) { return std::make_unique<PyExpr>(std::move(expr)); }

PyExpr call_named(std::string_view fn, std::vector<PyExpr> args) {
  return PyExpr{PyExpr::Call{boxed(name_expr(fn)), std::move(args)}};
}

PyExpr isinstance_test(std::string_view subject, std::string_view cls) {
  // Filled by `push_back` because a braced list would copy its elements, and an expression owning
  // its children through `unique_ptr` can only be moved.
  std::vector<PyExpr> args;
  args.push_back(name_expr(subject));
  args.push_back(name_expr(cls));
  return call_named("isinstance", std::move(args));
}

void append_stmts(std::vector<PyStmt>& out, std::vector<PyStmt> more) {
  // An empty `out` takes over the whole list at once, giving up any capacity it had reserved.
  if (out.empty()) {
    out = std::move(more);
    return;
  }
  for (PyStmt& s : more) out.push_back(std::move(s));
}

PyStmt return_def(std::string_view name, const std::vector<std::string_view>& params,
                  PyExpr value) {
  std::vector<PyStmt> body;
  body.push_back(PyStmt{PyStmt::Return{std::move(value)}});
  return PyStmt{PyStmt::FunctionDef{std::string(name), owned_strs(params), std::move(body), false}};
}

std::vector<std::string> numbered_names(std::string_view prefix, std::size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  // Prefix "a" with count 2 gives "a0", "a1"; count 0 gives no names.
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

std::vector<std::string> owned_strs(const std::vector<std::string_view>& items) {
  return std::vector<std::string>(items.begin(), items.end());
}

}  // namespace runtime
