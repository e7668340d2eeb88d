#pragma once
// The syntax tree of one source file: the parser's result and the input of the
// printer, the desugaring, the checker and the lowering. Include this header to
// get every node type (pattern.h, type_expr.h, ce_builder.h, operators.h,
// expr.h, item.h, clone.h).
//
// Shape. A node with several forms is a struct that *is* its std::variant and
// also names its cases, so cases read `ExprKind::App`, `Pattern::Var`,
// `Item::Type`, `CeItem::For`, and `std::visit` / `std::get_if` apply directly
// (for an expression, to `expr.kind`). `Item::Let` and `BlockStmt::Let` are
// LetBinding itself; `Item::Expr` and `BlockStmt::Expr` are Expr itself.
// Single children are `std::unique_ptr` (build them with `box`), lists are
// `std::vector`. Traits such as std::variant_size need the plain variant
// (`PatternVariant`, `ExprKindVariant`, ...). The `let mut` flag is the field
// `mutable_`, `mutable` being a C++ keyword.
//
// Copying. Nodes that own children are move-only; a deep copy is always the
// explicit `clone(node)` (overloaded for every type, plus `clone_n` for n
// copies of a pattern), so that no pass copies a whole tree by accident.
// Leaf records without children (Span, NodeSpan, UnitExpr, CeBuilder,
// ExternArg, ApCase) stay ordinary copyable values.
//
// Depth. Expressions, patterns and type expressions are destroyed, cloned and
// compared with explicit work lists instead of native recursion, so a
// 100,000-term operator chain or 10,000 nested brackets never exhaust the
// stack. `operator==` compares everything including spans;
// `equal_ignoring_spans` compares the shape only (a reparsed printout).

#include "parser/ast/ce_builder.h"
#include "parser/ast/clone.h"
#include "parser/ast/expr.h"
#include "parser/ast/item.h"
#include "parser/ast/operators.h"
#include "parser/ast/pattern.h"
#include "parser/ast/type_expr.h"
