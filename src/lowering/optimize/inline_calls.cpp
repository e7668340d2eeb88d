// Library calls written inline: membership tests, emptiness and string
// prefixes become Python operators and methods at the call site, and list
// searches whose predicate is an equality become dedicated runtime functions
// that compare with `==`, as the predicate does. Only an application with exactly the member's
// number of arguments is inlined; anything else is an ordinary call.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/lowerer.h"
#include "lowering/value_steps.h"
#include "parser/ast/free_names.h"

namespace lowering {

using namespace parser::ast;
using value_steps::lower_operands_then;
using value_steps::Step;

namespace {

enum class Shape : uint8_t { In, Not, StartsWith, EndsWith };

struct Row {
  std::string_view member;
  std::size_t args;
  Shape shape;
};

constexpr std::array<Row, 7> kRows = {{
    {"Set.contains", 2, Shape::In},
    {"Map.contains", 2, Shape::In},
    {"List.contains", 2, Shape::In},
    {"String.contains", 2, Shape::In},
    {"List.isEmpty", 1, Shape::Not},
    {"String.startsWith", 2, Shape::StartsWith},
    {"String.endsWith", 2, Shape::EndsWith},
}};

// `left in right`.
PyExpr in(PyExpr left, PyExpr right) {
  PyExpr::Compare compare{std::make_unique<PyExpr>(std::move(left)), {}, {}};
  compare.ops.push_back(python_emitter::PyBinOp::In);
  compare.comparators.push_back(std::move(right));
  return compare;
}

// `receiver.method(argument)`.
PyExpr method_call(PyExpr receiver, std::string_view method, PyExpr argument) {
  std::vector<PyExpr> args;
  args.push_back(std::move(argument));
  return PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Attribute{
                          std::make_unique<PyExpr>(std::move(receiver)), std::string(method)}),
                      std::move(args)};
}

PyExpr inline_value(Shape shape, std::vector<PyExpr>& a) {
  switch (shape) {
    case Shape::In:
      return in(std::move(a[0]), std::move(a[1]));
    case Shape::Not:
      return PyExpr::Not{std::make_unique<PyExpr>(std::move(a[0]))};
    case Shape::StartsWith:
      return method_call(std::move(a[1]), "startswith", std::move(a[0]));
    case Shape::EndsWith:
      return method_call(std::move(a[1]), "endswith", std::move(a[0]));
  }
  return PyExpr::None{};
}

const Expr* var_named(const Expr& e, const std::string& name) {
  const auto* v = std::get_if<ExprKind::Var>(&e.kind);
  return v && v->name == name ? &e : nullptr;
}

// The value an equality predicate looks for: `v` of `((==) v)`, of
// `fun p -> p == v` and of `fun p -> v == p` when `v` does not mention `p`.
const Expr* equality_target(const Expr& predicate) {
  if (const auto* app = std::get_if<ExprKind::App>(&predicate.kind)) {
    const auto* section = std::get_if<ExprKind::OpSection>(&app->func->kind);
    return section && section->op == BinOp::Eq ? app->arg.get() : nullptr;
  }
  const auto* lambda = std::get_if<ExprKind::Lambda>(&predicate.kind);
  if (!lambda || lambda->params.size() != 1) return nullptr;
  const auto* param = std::get_if<Pattern::Var>(&lambda->params[0].pattern);
  const auto* eq = std::get_if<ExprKind::BinOp>(&lambda->body->kind);
  if (!param || !eq || eq->op != BinOp::Eq) return nullptr;
  const Expr* target = nullptr;
  if (var_named(*eq->lhs, param->name)) {
    target = eq->rhs.get();
  } else if (var_named(*eq->rhs, param->name)) {
    target = eq->lhs.get();
  } else {
    return nullptr;
  }
  types::NameSet free;
  types::collect_free(*target, {}, free);
  return free.count(param->name) ? nullptr : target;
}

}  // namespace

namespace value_steps {

std::optional<Step> begin_inline_call(Lowerer& L, std::string_view qualified,
                                      const std::vector<const Expr*>& args, const Locals& locals) {
  for (const Row& row : kRows) {
    if (row.member != qualified || row.args != args.size()) continue;
    return lower_operands_then(
        L, args, locals, {}, {},
        [&L, shape = row.shape](Stmts stmts, std::vector<PyExpr> values) -> LowerResult<Lowered> {
          // The method form reads the second argument first: a first argument
          // with an effect is taken before it.
          const bool swapped = shape == Shape::StartsWith || shape == Shape::EndsWith;
          if (swapped && !L.may_read_later(values[0]) && !L.may_read_later(values[1]))
            values[0] = L.hoist_tmp(std::move(values[0]), stmts);
          return Lowered{std::move(stmts), inline_value(shape, values)};
        });
  }
  if (args.size() != 2) return std::nullopt;
  std::string_view helper;
  if (qualified == "List.exists") {
    helper = "_ov_exists_eq";
  } else if (qualified == "List.find") {
    helper = "_ov_find_eq";
  } else if (qualified == "List.findIndex") {
    helper = "_ov_index_of";
  } else {
    return std::nullopt;
  }
  const Expr* target = equality_target(*args[0]);
  if (!target) return std::nullopt;
  return lower_operands_then(
      L, {target, args[1]}, locals, {}, {},
      [&L, helper](Stmts stmts, std::vector<PyExpr> values) -> LowerResult<Lowered> {
        // Recorded only now that both operands lowered without an error.
        L.collection_helpers.insert(std::string(helper));
        if (helper != "_ov_exists_eq") L.uses_option = true;
        return Lowered{std::move(stmts),
                       PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{std::string(helper)}),
                                    std::move(values)}};
      });
}

}  // namespace value_steps

}  // namespace lowering
