/*
 * Lets a test write a syntax tree as nested calls, each returning a finished node that the
 * enclosing call moves into its own. Expressions are all made through `ex`, which gives them a
 * default span, so positions in these trees carry no information. Names become patterns through
 * `pv`, which the lambda, binding and computation-expression helpers share, and lists of children
 * of any length are gathered by `vec`.
 */
#pragma once
// Small builders of syntax trees for the types tests, so that a tree reads
// close to the source it stands for: app(v("Pair"), v("a"), v("b")).

#include <string>
#include <utility>
#include <vector>

#include "parser/ast/ast.h"

namespace types::testing {

namespace ast = parser::ast;

// Pushes the items one at a time because a braced initializer list exposes its elements as const
// and would copy each node instead of moving it. With no items the result is an empty vector.
template <class T, class... Ts>
std::vector<T> vec(Ts&&... items) {
  std::vector<T> out;
  (out.push_back(std::forward<Ts>(items)), ...);
  return out;
}

inline ast::Expr ex(ast::ExprKind kind) { return ast::Expr(std::move(kind), ast::Span{}); }
inline ast::Expr v(std::string name) { return ex(ast::ExprKind::Var{std::move(name)}); }
inline ast::Expr lit(int64_t n) { return ex(ast::ExprKind::Int{n}); }

// Ends the recursion of the overload below: with no arguments left, the tree built so far is the
// result.
inline ast::Expr app(ast::Expr f) { return f; }
template <class... Rest>
ast::Expr app(ast::Expr f, ast::Expr a, Rest&&... rest) {
  // Wraps the function and its first argument before going on, so application nests to the left:
  // `app(f, a, b)` gives App(App(f, a), b), one node per argument.
  ast::Expr one = ex(ast::ExprKind::App{ast::box(std::move(f)), ast::box(std::move(a))});
  return app(std::move(one), std::forward<Rest>(rest)...);
}

inline ast::Expr bin(ast::Expr l, ast::Expr r, ast::BinOp op = ast::BinOp::Add) {
  return ex(ast::ExprKind::BinOp{ast::box(std::move(l)), op, ast::box(std::move(r))});
}
// `l |> r`, or `l <| r` when backward.
inline ast::Expr pipe(ast::Expr l, ast::Expr r, bool backward = false) {
  return ex(ast::ExprKind::Pipe{ast::box(std::move(l)), ast::box(std::move(r)), backward});
}
inline ast::Expr ifte(ast::Expr c, ast::Expr t, ast::Expr e) {
  return ex(
      ast::ExprKind::If{ast::box(std::move(c)), ast::box(std::move(t)), ast::box(std::move(e))});
}
inline ast::Expr field(ast::Expr obj, std::string name) {
  return ex(ast::ExprKind::Field{ast::box(std::move(obj)), std::move(name)});
}
inline ast::Expr assign(std::string name, ast::Expr value) {
  return ex(ast::ExprKind::Assign{std::move(name), ast::box(std::move(value))});
}

inline ast::Pattern pv(std::string name) {
  return ast::Pattern(ast::Pattern::Var{std::move(name), {}});
}
// With no further arguments this is a constructor pattern with an empty argument list, as for
// `None`.
template <class... Ps>
ast::Pattern pctor(std::string name, Ps&&... args) {
  return ast::Pattern(
      ast::Pattern::Ctor{std::move(name), {}, vec<ast::Pattern>(std::forward<Ps>(args)...)});
}
inline ast::Param param(ast::Pattern p) { return ast::Param{std::move(p), {}}; }

// All names go into one Lambda node with several parameters, not into nested one-parameter
// lambdas. Each name becomes a plain variable pattern.
inline ast::Expr lam(std::vector<std::string> names, ast::Expr body) {
  std::vector<ast::Param> params;
  for (std::string& n : names) params.push_back(param(pv(std::move(n))));
  return ex(ast::ExprKind::Lambda{std::move(params), ast::box(std::move(body))});
}

inline ast::MatchArm arm(ast::Pattern p, ast::Expr body) {
  return ast::MatchArm{std::move(p), nullptr, std::move(body)};
}
template <class... Arms>
ast::Expr match(ast::Expr scrutinee, Arms&&... arms) {
  return ex(ast::ExprKind::Match{ast::box(std::move(scrutinee)),
                                 vec<ast::MatchArm>(std::forward<Arms>(arms)...)});
}

// An empty `params` gives a binding of a plain value; otherwise the names become the parameters of
// a function binding. Members not set here keep their defaults.
inline ast::LetBinding let(std::string name, std::vector<std::string> params, ast::Expr body) {
  ast::LetBinding b;
  b.pattern = pv(std::move(name));
  for (std::string& n : params) b.params.push_back(param(pv(std::move(n))));
  b.body = std::move(body);
  return b;
}
template <class... Stmts>
ast::Expr block(Stmts&&... stmts) {
  return ex(ast::ExprKind::Block{vec<ast::BlockStmt>(std::forward<Stmts>(stmts)...)});
}

// The builder is always a custom one, known by name; the items keep the order in which they are
// passed.
template <class... Items>
ast::Expr ce(std::string builder, Items&&... items) {
  return ex(ast::ExprKind::Ce{ast::box(
      ast::ExprKind::Ce::Parts{ast::CeBuilder::Custom{std::move(builder)},
                               vec<ast::CeItem>(std::forward<Items>(items)...)})});
}
inline ast::CeItem let_bang(std::string name, ast::Expr e) {
  return ast::CeItem(ast::CeItem::LetBang{pv(std::move(name)), std::move(e), {}});
}
inline ast::CeItem ret(ast::Expr e) { return ast::CeItem(ast::CeItem::Return{std::move(e)}); }
template <class... Items>
ast::CeItem for_in(std::string name, ast::Expr source, Items&&... body) {
  return ast::CeItem(ast::CeItem::For{
      pv(std::move(name)), std::move(source), vec<ast::CeItem>(std::forward<Items>(body)...), {}});
}

// Type expressions.
template <class... Args>
ast::TypeExpr tn(std::string name, Args&&... args) {
  return ast::TypeExpr(
      ast::TypeExpr::Named{std::move(name), vec<ast::TypeExpr>(std::forward<Args>(args)...), {}});
}
// Takes one parameter, so a function of two arguments is written `tf(a, tf(b, r))`. The effects
// belong to this arrow alone, and none are given by default.
inline ast::TypeExpr tf(ast::TypeExpr p, ast::TypeExpr r, std::vector<std::string> effects = {}) {
  return ast::TypeExpr(
      ast::TypeExpr::Fun{ast::box(std::move(p)), ast::box(std::move(r)), std::move(effects)});
}
template <class... Elems>
ast::TypeExpr tt(Elems&&... elems) {
  return ast::TypeExpr(ast::TypeExpr::Tuple{vec<ast::TypeExpr>(std::forward<Elems>(elems)...)});
}

}  // namespace types::testing
