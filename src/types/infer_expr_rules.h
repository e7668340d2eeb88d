#pragma once
// Private to the expression rules: the rules that open a scope (lambda,
// match, block) and the chain rules' spine test, shared between the files
// infer_expr.cpp, infer_expr_spine.cpp and infer_expr_scope.cpp.

#include "parser/ast/ast.h"
#include "support/result.h"
#include "types/infer.h"

namespace types::expr_rules {

namespace ast = parser::ast;
using TyResult = support::Result<Ty, TypeError>;

// Kinds whose rule first infers one child and then finishes with that type
// (operators, application, pipes, prefix operators, `try`, `if`): long chains
// of them are walked iteratively.
bool is_spine(const ast::Expr& expr);

TyResult infer_lambda(Infer& inf, const ast::ExprKind::Lambda& lambda, Env& env);
TyResult infer_match(Infer& inf, const ast::Expr& expr, const ast::ExprKind::Match& match,
                     Env& env);
TyResult infer_block(Infer& inf, const ast::ExprKind::Block& block, Env& env);

// The curried type p1 -> ... -> pn -> result with `effect` on the innermost
// arrow and every outer arrow pure; `result` itself when there is no parameter.
Ty curried(const std::vector<Ty>& params, const Ty& result, const Effect& effect);

}  // namespace types::expr_rules
