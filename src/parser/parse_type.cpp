// Type expressions (named types with arguments, function types with effect
// labels, tuples) and units of measure, both after numeric literals
// (`9.81<m/s^2>`) and in derived measure declarations.

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "parser/parser_state.h"

namespace parser {

using lexer::token::Kind;
using lexer::token::Span;

// type = head [`->` [`{` label {`,` label} `}`] type]. Arrows associate to the
// right; the chain is collected first and folded from the back.
ast::TypeExpr Parser::parse_type() {
  NestGuard nest(*this);
  if (nest.too_deep()) return fail(too_deep_error());

  struct Arrow {
    ast::TypeExpr param;
    std::vector<std::string> effects;
  };
  std::vector<Arrow> arrows;
  ast::TypeExpr result;
  for (;;) {
    ast::TypeExpr head;
    if (at(Kind::Ident) && is_upper(cur().tok.text())) {
      ORVEL_PTRY(name, parse_type_name());
      std::vector<ast::TypeExpr> args;
      while (at(Kind::Ident) || at(Kind::LParen)) {
        ORVEL_PTRY(arg, parse_type_atom());
        args.push_back(std::move(arg));
      }
      head =
          ast::TypeExpr(ast::TypeExpr::Named{std::move(name.first), std::move(args), name.second});
    } else {
      ORVEL_PTRY(atom, parse_type_atom());
      head = std::move(atom);
    }
    if (!eat(Kind::Arrow)) {
      result = std::move(head);
      break;
    }
    std::vector<std::string> effects;
    if (eat(Kind::LBrace)) {
      do {
        ORVEL_PTRY(label, parse_ident("effect label"));
        effects.push_back(std::move(label));
      } while (eat(Kind::Comma));
      ORVEL_PCHECK(expect(Kind::RBrace, "`}`"));
    }
    arrows.push_back(Arrow{std::move(head), std::move(effects)});
  }
  while (!arrows.empty()) {
    Arrow arrow = std::move(arrows.back());
    arrows.pop_back();
    result = ast::TypeExpr(ast::TypeExpr::Fun{
        ast::box(std::move(arrow.param)), ast::box(std::move(result)), std::move(arrow.effects)});
  }
  return result;
}

ast::TypeExpr Parser::parse_type_atom() {
  if (at(Kind::Ident)) {
    ORVEL_PTRY(name, parse_type_name());
    return ast::TypeExpr(ast::TypeExpr::Named{std::move(name.first), {}, name.second});
  }
  if (!eat(Kind::LParen)) return fail(error("expected a type"));
  ORVEL_PTRY(first, parse_type());
  if (!eat(Kind::Comma)) {
    ORVEL_PCHECK(expect(Kind::RParen, "`)`"));
    return first;
  }
  std::vector<ast::TypeExpr> elems;
  elems.push_back(std::move(first));
  do {
    ORVEL_PTRY(elem, parse_type());
    elems.push_back(std::move(elem));
  } while (eat(Kind::Comma));
  ORVEL_PCHECK(expect(Kind::RParen, "`)`"));
  return ast::TypeExpr(ast::TypeExpr::Tuple{std::move(elems)});
}

std::pair<std::string, Span> Parser::parse_type_name() {
  uint64_t start = this->start();
  std::string name = bump_text();
  if (is_upper(name) && at(Kind::Dot) && peek().kind() == Kind::Ident &&
      is_upper(peek().tok.text())) {
    bump();
    name += '.';
    name += bump_text();
  }
  return std::pair{std::move(name), span_from(start)};
}

// A unit written directly after a numeric literal, with nothing between the
// literal and the `<`; otherwise the `<` is a comparison.
ast::Expr Parser::maybe_unit(ast::ExprKind literal, uint64_t start) {
  uint64_t literal_end = last_end();
  ast::Expr expr(std::move(literal), Span{start, literal_end});
  if (!at(Kind::Lt) || cur().span.start != literal_end) return expr;
  bump();
  ORVEL_PTRY(unit, parse_unit_body());
  ORVEL_PCHECK(expect(Kind::Gt, "`>`"));
  return mk(ast::ExprKind::WithUnit{ast::box(std::move(expr)), std::move(unit)}, start);
}

// [factor {factor} | `1`] [`/` {factor}], with a factor or the `1` at least.
ast::UnitExpr Parser::parse_unit_body() {
  ast::UnitExpr unit;
  bool numerator_one = false;
  if (at(Kind::Ident)) {
    while (at(Kind::Ident)) {
      ORVEL_PTRY(factor, parse_unit_factor(1));
      unit.factors.push_back(std::move(factor));
    }
  } else if (at(Kind::Int) && cur().tok.int_value() == 1) {
    bump();
    numerator_one = true;
  }
  if (eat(Kind::Slash)) {
    while (at(Kind::Ident)) {
      ORVEL_PTRY(factor, parse_unit_factor(-1));
      unit.factors.push_back(std::move(factor));
    }
  }
  if (unit.factors.empty() && !numerator_one) {
    return fail(error("expected a unit (e.g. `m`, `m/s`, or `1`)"));
  }
  return unit;
}

std::pair<std::string, int32_t> Parser::parse_unit_factor(int32_t sign) {
  ORVEL_PTRY(name, parse_ident("measure name"));
  int32_t exponent = sign;
  if (eat(Kind::Caret)) {
    if (!at(Kind::Int)) return fail(error("expected an integer exponent after `^`"));
    int64_t value = cur().tok.int_value();
    // Exponents are signed 32-bit; a larger literal would silently wrap.
    if (value > std::numeric_limits<int32_t>::max()) {
      return fail(error("unit exponent out of range (the largest is 2147483647)"));
    }
    bump();
    exponent = sign * static_cast<int32_t>(value);
  }
  return std::pair{std::move(name), exponent};
}

}  // namespace parser
