// Arithmetic: the typing of `+`, `-`, `*`, `/`, `//` and `%` over integers
// and floats with units of measure and open numeric kinds. Integers and
// floats never mix; `+`, `-` and `%` need equal units, `*` multiplies them,
// `/` and `//` divide them, and `/` always gives a float.

#include <string>
#include <variant>

#include "types/infer.h"
#include "types/show.h"

namespace types {

namespace ast = parser::ast;

support::Result<std::pair<NumRef, Unit>, TypeError> Infer::expect_num(const Ty& ty,
                                                                      lexer::token::Span span) {
  Ty t = apply(ty);
  if (const Ty::Int* i = t.as<Ty::Int>()) return std::pair{NumRef::int_(), i->unit};
  if (const Ty::Float* f = t.as<Ty::Float>()) return std::pair{NumRef::float_(), f->unit};
  if (const Ty::Num* n = t.as<Ty::Num>()) return std::pair{NumRef::var(n->kind), n->unit};
  if (const Ty::Var* v = t.as<Ty::Var>()) {
    // An operand not yet known becomes a number of open kind with a unit
    // variable of its own; bound directly, it needs no occurs or ordering test.
    uint32_t kind = fresh_id();
    uint32_t unit_var = fresh_id();
    Unit u = Unit::var(unit_var);
    bind_ty(v->id, num(kind, u));
    return std::pair{NumRef::var(kind), u};
  }
  return support::err(TypeError{"expected int, found " + show(t), span});
}

Ty Infer::num_ty(const NumRef& kind, const Unit& unit) const {
  NumRef k = kind.is_var() ? resolve_kind(kind.id) : kind;
  switch (k.kind) {
    case NumRef::Kind::Int:
      return int_ty(unit);
    case NumRef::Kind::Float:
      return float_ty(unit);
    case NumRef::Kind::Var:
      break;
  }
  return num(k.id, unit);
}

TypeError Infer::string_concat_hint(ast::BinOp op, const Ty& operand,
                                    const TypeError& rejection) const {
  if (op == ast::BinOp::Add && apply(operand).is<Ty::Str>()) {
    return TypeError{
        "`+` is numeric and does not concatenate strings — use `String.concat a b`",
        rejection.span};
  }
  return rejection;
}

namespace {

// `abs -5` reads as `abs - 5`: a function on the left of a `-` that stands
// right before its operand, after a space, was meant to take a negative
// argument.
void add_negative_argument_hint(const ast::Expr& lhs, const ast::Expr& rhs, TypeError& error) {
  if (rhs.span.start != lhs.span.end + 2) return;
  std::string call = "f (-x)";
  const auto* name = std::get_if<ast::ExprKind::Var>(&lhs.kind);
  const auto* number = std::get_if<ast::ExprKind::Int>(&rhs.kind);
  if (name && number) call = name->name + " (-" + std::to_string(number->value) + ")";
  error.message += " — `-` here subtracts; to pass a negative argument, write `" + call + "`";
}

}  // namespace

support::Result<Ty, TypeError> Infer::arithmetic_rest(ast::BinOp op, const ast::Expr& lhs,
                                                      const Ty& lt, const ast::Expr& rhs,
                                                      lexer::token::Span span, Env& env) {
  auto left = expect_num(lt, lhs.span);
  if (!left.ok()) {
    TypeError error = string_concat_hint(op, lt, left.error());
    if (op == ast::BinOp::Sub && apply(lt).is<Ty::Fun>())
      add_negative_argument_hint(lhs, rhs, error);
    return support::err(std::move(error));
  }
  auto [lk, lu] = std::move(*left);

  support::Result<Ty, TypeError> rt = infer_expr(rhs, env);
  if (!rt.ok()) return rt;
  auto right = expect_num(*rt, rhs.span);
  if (!right.ok()) return support::err(string_concat_hint(op, *rt, right.error()));
  auto [rk, ru] = std::move(*right);

  // The two sides as they stand at the moment of the failure.
  auto kind_mismatch = [&]() {
    return support::err(mismatch(num_ty(lk, apply_unit(lu)), num_ty(rk, apply_unit(ru)), span));
  };
  kind_site_ = span;
  if (!merge_kinds(lk, rk)) {
    ++kind_clashes;
    TypeError clash = mismatch(num_ty(lk, apply_unit(lu)), num_ty(rk, apply_unit(ru)), span);
    return support::err(note_fixed_kind({&lhs, &rhs}, env, std::move(clash)));
  }

  // Unit arithmetic is checked: an exponent leaving the 32-bit range is an
  // error of its own rather than a wrapped-around unit.
  auto numeric = [&](Unit u) -> support::Result<Ty, TypeError> {
    if (u.overflow) return support::err(unit_overflow(span));
    return num_ty(lk, u);
  };
  switch (op) {
    case ast::BinOp::Add:
    case ast::BinOp::Sub:
    case ast::BinOp::Mod:
      switch (unify_unit_checked(lu, ru)) {
        case UnitSolve::Solved:
          break;
        case UnitSolve::Failed:
          return kind_mismatch();
        case UnitSolve::Overflow:
          return support::err(unit_overflow(span));
      }
      return numeric(apply_unit(lu));
    case ast::BinOp::Mul:
      return numeric(Unit::mul(apply_unit(lu), apply_unit(ru)));
    case ast::BinOp::Div: {
      Unit u = Unit::div(apply_unit(lu), apply_unit(ru));
      if (u.overflow) return support::err(unit_overflow(span));
      return float_ty(std::move(u));
    }
    case ast::BinOp::FloorDiv:
      return numeric(Unit::div(apply_unit(lu), apply_unit(ru)));
    default:
      break;
  }
  support::invariant_failure("arithmetic on an operator that is not arithmetic");
}

}  // namespace types
