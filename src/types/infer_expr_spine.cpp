// The chain rules: binary operators, application, both pipes, the prefix
// operators, `try` and `if`. Each of them infers one child first (or after a
// few steps that do not depend on it) and then finishes with that child's
// type, so a chain of them (a 100,000-term sum, a long pipeline, an `elif`
// ladder) is walked down iteratively and finished bottom-up, in exactly the
// order, with exactly the fresh variables and hover records, of the
// recursive rules.

#include <variant>
#include <vector>

#include "types/infer_expr_rules.h"

namespace types {

namespace ast = parser::ast;
using expr_rules::TyResult;

namespace {

// `xs[0]`: a one-element list written right after the value it is given to,
// as other languages index.
bool written_as_index(const ast::ExprKind::App& app) {
  const auto* list = std::get_if<ast::ExprKind::List>(&app.arg->kind);
  return list && list->elems.size() == 1 && app.arg->span.start == app.func->span.end;
}

}  // namespace

namespace expr_rules {

bool is_spine(const ast::Expr& expr) {
  const ast::ExprKind& k = expr.kind;
  return std::holds_alternative<ast::ExprKind::BinOp>(k) ||
         std::holds_alternative<ast::ExprKind::App>(k) ||
         std::holds_alternative<ast::ExprKind::Pipe>(k) ||
         std::holds_alternative<ast::ExprKind::Unary>(k) ||
         std::holds_alternative<ast::ExprKind::Try>(k) ||
         std::holds_alternative<ast::ExprKind::If>(k);
}

}  // namespace expr_rules

namespace {

bool is_pow(const ast::Expr& expr) {
  const auto* b = std::get_if<ast::ExprKind::BinOp>(&expr.kind);
  return b != nullptr && b->op == ast::BinOp::Pow;
}

bool is_arithmetic(ast::BinOp op) {
  switch (op) {
    case ast::BinOp::Add:
    case ast::BinOp::Sub:
    case ast::BinOp::Mul:
    case ast::BinOp::Div:
    case ast::BinOp::FloorDiv:
    case ast::BinOp::Mod:
      return true;
    default:
      return false;
  }
}

// For a pipe, the function side and the argument side.
std::pair<const ast::Expr*, const ast::Expr*> pipe_sides(const ast::ExprKind::Pipe& p) {
  return p.backward ? std::pair{p.lhs.get(), p.rhs.get()} : std::pair{p.rhs.get(), p.lhs.get()};
}

}  // namespace

TyResult Infer::infer_spine(const ast::Expr& top, Env& env) {
  // This spine's links are spine_[base ..]; nested spines push above them.
  const std::size_t base = spine_.size();
  struct Release {
    std::vector<SpineLink>& stack;
    std::size_t base;
    ~Release() { stack.resize(base); }
  } release{spine_, base};
  const ast::Expr* cur = &top;

  // Down the spine: the steps of each node that come before its child.
  for (;;) {
    SpineLink link{cur, nullptr, Ty()};
    const ast::ExprKind& k = cur->kind;
    if (const auto* b = std::get_if<ast::ExprKind::BinOp>(&k)) {
      if (b->op == ast::BinOp::Pow) {
        // `**` is right-associative: its left operand comes first.
        TyResult tl = infer_expr(*b->lhs, env);
        if (!tl.ok()) return tl;
        if (Status u = unify(float_ty(), *tl, b->lhs->span); !u.ok()) {
          return support::err(u.error());
        }
        link.child = b->rhs.get();
      } else {
        link.child = b->lhs.get();
      }
    } else if (const auto* a = std::get_if<ast::ExprKind::App>(&k)) {
      link.child = a->func.get();
    } else if (const auto* p = std::get_if<ast::ExprKind::Pipe>(&k)) {
      auto [func, arg] = pipe_sides(*p);
      TyResult tf = infer_expr(*func, env);
      if (!tf.ok()) return tf;
      link.early = std::move(*tf);
      link.child = arg;
    } else if (const auto* u = std::get_if<ast::ExprKind::Unary>(&k)) {
      link.child = u->operand.get();
    } else if (const auto* t = std::get_if<ast::ExprKind::Try>(&k)) {
      link.child = t->expr.get();
    } else {
      const auto& i = std::get<ast::ExprKind::If>(k);
      TyResult tc = infer_expr(*i.cond, env);
      if (!tc.ok()) return tc;
      if (Status u = unify(bool_ty(), *tc, i.cond->span); !u.ok()) return support::err(u.error());
      TyResult ta = infer_expr(*i.then_branch, env);
      if (!ta.ok()) return ta;
      link.early = std::move(*ta);
      link.child = i.else_branch.get();
    }
    spine_.push_back(std::move(link));
    if (!expr_rules::is_spine(*spine_.back().child)) break;
    cur = spine_.back().child;
  }

  TyResult leaf = infer_expr(*spine_.back().child, env);
  if (!leaf.ok()) return leaf;
  Ty t = std::move(*leaf);

  // Up the spine: each node finishes with its child's type `t`. Nested
  // spines may grow the stack, so links are read by index, and copied.
  for (std::size_t n = spine_.size(); n-- > base;) {
    const ast::Expr& node = *spine_[n].node;
    const Ty early = spine_[n].early;
    const ast::ExprKind& k = node.kind;
    TyResult r = unit_ty();
    if (const auto* b = std::get_if<ast::ExprKind::BinOp>(&k)) {
      ast::BinOp op = b->op;
      if (is_arithmetic(op)) {
        r = arithmetic_rest(op, *b->lhs, t, *b->rhs, node.span, env);
      } else if (op == ast::BinOp::Pow) {
        if (Status u = unify(float_ty(), t, b->rhs->span); !u.ok()) return support::err(u.error());
        r = float_ty();
      } else if (op == ast::BinOp::And || op == ast::BinOp::Or) {
        if (Status u = unify(bool_ty(), t, b->lhs->span); !u.ok()) return support::err(u.error());
        TyResult tr = infer_expr(*b->rhs, env);
        if (!tr.ok()) return tr;
        if (Status u = unify(bool_ty(), *tr, b->rhs->span); !u.ok()) {
          return support::err(u.error());
        }
        r = bool_ty();
      } else {
        // ==, != and the four orderings.
        TyResult tr = infer_expr(*b->rhs, env);
        if (!tr.ok()) return tr;
        const uint64_t clashes = kind_clashes;
        if (Status u = unify(t, *tr, node.span); !u.ok()) {
          if (kind_clashes == clashes) return support::err(u.error());
          return support::err(note_fixed_kind({b->lhs.get(), b->rhs.get()}, env, u.error()));
        }
        if (ast::is_ordering(op)) {
          if (Status o = require_ord(t, node.span); !o.ok()) return support::err(o.error());
        }
        r = bool_ty();
      }
    } else if (const auto* a = std::get_if<ast::ExprKind::App>(&k)) {
      note_callee(*a->func, t, true);
      TyResult ta = infer_expr(*a->arg, env);
      if (!ta.ok()) return ta;
      note_callee(*a->arg, *ta, false);
      if (record_for_lowering) async_values.note_arg(*a->arg, *ta, t, *this);
      const uint64_t clashes = kind_clashes;
      r = apply_function(t, *ta, node.span);
      if (!r.ok() && written_as_index(*a) && apply(t).is<Ty::Con>() &&
          apply(t).as<Ty::Con>()->name == "List") {
        TypeError error = r.error();
        error.message += " — lists are indexed with `List.get` (`List.get 0 xs` gives an `Option`)";
        return support::err(std::move(error));
      }
      if (!r.ok())
        return support::err(note_fixed_call(*a->func, *a->arg, kind_clashes != clashes, env,
                                            std::move(r).error()));
    } else if (const auto* p = std::get_if<ast::ExprKind::Pipe>(&k)) {
      auto [func, arg] = pipe_sides(*p);
      note_callee(*func, early, true);
      note_callee(*arg, t, false);
      if (record_for_lowering) async_values.note_arg(*arg, t, early, *this);
      const uint64_t clashes = kind_clashes;
      r = apply_function(early, t, node.span);
      if (!r.ok())
        return support::err(
            note_fixed_call(*func, *arg, kind_clashes != clashes, env, std::move(r).error()));
    } else if (const auto* un = std::get_if<ast::ExprKind::Unary>(&k)) {
      if (un->op == ast::UnaryOp::Neg) {
        auto kind_unit = expect_num(t, un->operand->span);
        if (!kind_unit.ok()) return support::err(std::move(kind_unit).error());
        r = num_ty(kind_unit->first, apply_unit(kind_unit->second));
      } else {
        if (Status u = unify(bool_ty(), t, un->operand->span); !u.ok()) {
          return support::err(u.error());
        }
        r = bool_ty();
      }
    } else if (std::holds_alternative<ast::ExprKind::Try>(k)) {
      r = con("Result", {apply(t), con("Exception")});
    } else {
      const auto& i = std::get<ast::ExprKind::If>(k);
      if (Status u = unify(early, t, i.else_branch->span); !u.ok()) {
        return support::err(u.error());
      }
      r = apply(early);
    }
    if (!r.ok()) return r;
    t = std::move(*r);
    if (t.depth() > kMaxTypeDepth) return support::err(type_too_deep(node.span));
    // The top node's record is made by infer_expr, which called us.
    // The lowering reads the type of every `**` (a `float` power).
    if (n > base && record_types) expr_types.emplace_back(node.span, t);
    if (n > base && record_for_lowering && is_pow(node)) lowering_types.emplace_back(node.id, t);
    if (n > base && record_for_lowering) async_values.note(node, t);
  }
  return t;
}

}  // namespace types
