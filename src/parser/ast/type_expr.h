#pragma once
// Types and units of measure as written in the source: the signatures of
// externs, the payloads and fields of type declarations, and the units after
// numeric literals. They carry spans only on named types.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/span.h"

namespace parser::ast {

using lexer::token::Span;

// A unit of measure: each measure name with its exponent, in source order; a
// negative exponent is a factor of the denominator; empty is the unit `1`.
struct UnitExpr {
  std::vector<std::pair<std::string, int32_t>> factors;

  friend bool operator==(const UnitExpr&, const UnitExpr&) = default;
};

struct TypeExpr;

struct TypeExprCases {
  struct Named {
    std::string name;  // may be qualified: `M.T`
    std::vector<TypeExpr> args;
    Span span;  // the name
  };
  // A function of several arguments is a chain of Fun through `ret`.
  struct Fun {
    std::unique_ptr<TypeExpr> param;
    std::unique_ptr<TypeExpr> ret;
    std::vector<std::string> effects;  // labels of `->{io, async}`; empty for `->`
  };
  struct Tuple {
    std::vector<TypeExpr> elems;
  };
};

using TypeExprVariant =
    std::variant<TypeExprCases::Named, TypeExprCases::Fun, TypeExprCases::Tuple>;

// A type expression is its variant (`TypeExpr::Named`, `TypeExpr::Fun`,
// `TypeExpr::Tuple`). Move-only; copy with `clone`. Destruction, copy and
// comparison are iterative, so long arrow chains are safe.
struct TypeExpr : TypeExprCases, TypeExprVariant {
  using TypeExprVariant::TypeExprVariant;
  TypeExpr() = default;
  TypeExpr(TypeExpr&&) noexcept = default;
  TypeExpr& operator=(TypeExpr&&) noexcept = default;
  TypeExpr(const TypeExpr&) = delete;
  TypeExpr& operator=(const TypeExpr&) = delete;
  ~TypeExpr();
};

TypeExpr clone(const TypeExpr& type);
inline UnitExpr clone(const UnitExpr& unit) { return unit; }

bool operator==(const TypeExpr& a, const TypeExpr& b);
bool equal_ignoring_spans(const TypeExpr& a, const TypeExpr& b);

}  // namespace parser::ast
