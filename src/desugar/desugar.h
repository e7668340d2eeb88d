#pragma once
// Desugaring of the three constructs that the syntax tree keeps as written:
// operator sections `(op)`, composition `f >> g` / `f << g`, and computation
// expressions of user-defined builders. The checker, meeting one of these
// nodes, calls the matching function with copies of the node's parts, checks
// the returned expression instead and hands it on with its results, so that
// the lowering lowers the very nodes that were checked (it expands a node
// itself only where no check ran). Every node created carries the span of
// the construct and an id of its own; the copied parts keep theirs.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/ast.h"
#include "support/result.h"

namespace desugar {

namespace syntax = parser::ast;
using lexer::token::Span;

// A computation expression whose items cannot be expanded: the message and
// the span of the offending item's expression. The checker reports it as a
// type error with the same message and span, the lowering as a lowering
// error with the message alone.
struct DesugarError {
  std::string message;
  Span span;

  friend bool operator==(const DesugarError&, const DesugarError&) = default;
};

// Building blocks; every created node gets the span `s`.
// `f x`.
syntax::Expr app(syntax::Expr f, syntax::Expr x, Span s);
// `fun p -> body`, the parameter spanning `param_span`.
syntax::Expr lam(syntax::Pattern p, Span param_span, syntax::Expr body, Span s);
// `fun _ -> body` whose parameter is a variable named "_" (not a wildcard).
syntax::Expr wild_lam(syntax::Expr body, Span s);
// `b.m`.
syntax::Expr member(std::string_view builder, std::string_view method, Span s);
// `b.m x y`.
syntax::Expr call2(std::string_view builder, std::string_view method, syntax::Expr x,
                   syntax::Expr y, Span s);

// `h` when no item remains, otherwise `b.combine h (b.delay (fun _ -> D(remaining)))`
// with D the expansion of desugar_ce (whose errors it reports).
support::Result<syntax::Expr, DesugarError> combined_with_rest(
    std::string_view builder, syntax::Expr head, std::span<const syntax::CeItem> remaining, Span s);

// `(op)` as `fun a b -> a op b`.
syntax::Expr op_func(syntax::BinOp op, Span s);

// `f >> g` as `fun x -> g (f x)` and `f << g` (backward) as `fun x -> f (g x)`,
// where the parameter is "_ov_x", or "_ov_x0", "_ov_x1", ... when f or g uses
// that name free.
syntax::Expr compose(syntax::Expr f, syntax::Expr g, bool backward, Span s);

// A computation expression of the builder object `builder` as calls of its
// methods (zero, bind, return_, returnFrom, yield_, yieldFrom, for_, combine,
// delay). Fails when `let!` or `let` ends the items or `return` / `return!`
// does not; the error is at the offending item's expression.
support::Result<syntax::Expr, DesugarError> desugar_ce(std::string_view builder,
                                                        const std::vector<syntax::CeItem>& items,
                                                        Span s);

}  // namespace desugar
