/*
 * Builds expression, pattern and type nodes in one call each, so that a test can write a tree as
 * nested calls. Nodes with a name take a start offset and derive their end from the name's length:
 * `var("fetch", 269)` spans 269 to 274. An offset left out is zero.
 */
#pragma once
// Small constructors for hand-built syntax trees in the syntax-tree tests.

#include <string>
#include <utility>
#include <vector>

#include "parser/ast/ast.h"

namespace ast_test {

namespace ast = parser::ast;
using lexer::token::Span;

inline Span sp(uint64_t start, uint64_t end) { return Span{start, end}; }
inline ast::NodeSpan ns(uint64_t start, uint64_t end) { return ast::NodeSpan{Span{start, end}}; }

inline ast::Expr ex(ast::ExprKind kind, Span span = {}) { return ast::Expr(std::move(kind), span); }
inline ast::Expr var(std::string name, uint64_t at = 0) {
  Span span{at, at + name.size()};
  return ex(ast::ExprKind::Var{std::move(name)}, span);
}
inline ast::Expr num(int64_t value, uint64_t at = 0) {
  return ex(ast::ExprKind::Int{value}, sp(at, at + 1));
}

inline ast::Pattern pvar(std::string name, uint64_t at = 0) {
  Span span{at, at + name.size()};
  return ast::Pattern::Var{std::move(name), ast::NodeSpan{span}};
}

// Items are pushed one at a time because the elements of an initializer list are const and can be
// copied but not moved out. With no arguments the result is empty.
template <class T, class... Ts>
std::vector<T> list_of(Ts&&... items) {
  std::vector<T> out;
  (out.push_back(std::forward<Ts>(items)), ...);
  return out;
}

inline ast::Pattern pctor(std::string name, uint64_t at, std::vector<ast::Pattern> args) {
  Span span{at, at + name.size()};
  return ast::Pattern::Ctor{std::move(name), ast::NodeSpan{span}, std::move(args)};
}

inline ast::TypeExpr tname(std::string name, uint64_t at = 0,
                           std::vector<ast::TypeExpr> args = {}) {
  Span span{at, at + name.size()};
  return ast::TypeExpr::Named{std::move(name), std::move(args), span};
}

}  // namespace ast_test
