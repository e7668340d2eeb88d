#pragma once
// Value-position lowering without native recursion along the chains that the
// parser builds without a nesting limit: operator chains, `elif` ladders,
// prefix operators, `try` and pipelines. Lowering one node either finishes
// at once or names the one child that continues the chain together with what
// to do with that child's value; a driver walks down such children in a loop
// and then applies the pending steps bottom-up. Internal to the value,
// application and inlined-call lowering.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lowering/lowerer.h"

namespace lowering::value_steps {

// What remains to be done with the value of the child a step descends into.
class Then {
 public:
  virtual ~Then() = default;
  virtual LowerResult<Lowered> finish(Lowered child) = 0;
};

template <class F>
class ThenFn final : public Then {
 public:
  explicit ThenFn(F f) : f_(std::move(f)) {}
  LowerResult<Lowered> finish(Lowered child) override { return f_(std::move(child)); }

 private:
  F f_;
};

// One step: either `done` holds the result, or `child` is lowered next (with
// the same locals) and its value handed to `then`. With `in_block`, the
// child's statements go into a block that `then` opens (a `try`).
struct Step {
  std::optional<LowerResult<Lowered>> done;
  const parser::ast::Expr* child = nullptr;
  std::unique_ptr<Then> then;
  bool in_block = false;
};

inline Step done(LowerResult<Lowered> result) { return Step{std::move(result), nullptr, nullptr}; }

template <class F>
Step descend(const parser::ast::Expr& child, F then) {
  return Step{std::nullopt, &child, std::make_unique<ThenFn<F>>(std::move(then))};
}

template <class F>
Step descend_into_block(const parser::ast::Expr& child, F then) {
  return Step{std::nullopt, &child, std::make_unique<ThenFn<F>>(std::move(then)), true};
}

// The first step of lowering `expr` in value position (values.cpp).
Step begin_value(Lowerer& L, const parser::ast::Expr& expr, const Locals& locals);

// The first step of lowering an application or pipe (application.cpp).
Step begin_application(Lowerer& L, const parser::ast::Expr& expr, const Locals& locals);

// The first step of an inlined library call, or nullopt when the call is not
// one that is inlined (optimize/inline_calls.cpp).
std::optional<Step> begin_inline_call(Lowerer& L, std::string_view qualified,
                                      const std::vector<const parser::ast::Expr*>& args,
                                      const Locals& locals);

// An f-string from its part `first` on, the holes computed in order
// (values.cpp).
LowerResult<Lowered> lower_fstr_parts(Lowerer& L, const parser::ast::ExprKind::FStr& fstr,
                                      std::size_t first, const Locals& locals);

// Runs `first` and every step it leads to (values.cpp).
LowerResult<Lowered> run(Lowerer& L, Step first, const Locals& locals);

// Whether computing `value` can neither have an effect nor fail, nor read
// what an effect could change first: what `may_read_later` allows, lambdas,
// tuples and lists of these, sums, differences and products, `len` and list
// concatenation of them. Such a value may be computed in any order.
bool neither_acts_nor_fails(const Lowerer& L, const PyExpr& value);

// Lowered operands joined in evaluation order (operand_order.cpp). The
// statements of an operand run before the expression that holds all the
// values, so a value taken earlier (a call, or a name those statements or
// the calls in them may rebind) is first assigned to a temporary when a later
// operand brings statements; literals, lambdas and names that may be read
// later stay in place, so operands without statements give the expression
// unchanged.
class OperandOrder {
 public:
  explicit OperandOrder(Lowerer& L) : L_(&L) {}
  // Appends the next operand.
  void add(Lowered operand);
  Stmts stmts;
  std::vector<PyExpr> values;

 private:
  void hoist(std::size_t index);
  Lowerer* L_;
  // Values taken since the last statements, that may have an effect or be
  // changed by a call: hoisted before any further statements.
  std::vector<std::size_t> open_;
  // Names kept in place, by name: hoisted when later statements rebind them;
  // those taken since the last statements are not indexed yet.
  std::unordered_map<std::string, std::vector<std::size_t>> names_;
  std::vector<std::size_t> kept_;
};

// Whether computing `operand` may move past a call: it brings no statement
// but definitions, and its value has no effect, cannot fail and reads
// nothing an effect could change first.
bool inert(const Lowerer& L, const Lowered& operand);
// The same for a value that needs no statement.
bool inert_value(const Lowerer& L, const PyExpr& value);

// Lowers `exprs` in order, appending their statements to `stmts` and their
// values to `values` (in evaluation order, see `OperandOrder`), then returns
// `finish(stmts, values)`. The last
// expression is descended into, so a chain that continues through it (a
// pipeline) does not recurse. An error of any of them is the result.
// Whether some operand after the first is a value piped forward (`x |> f a`
// lowers `x` last, as the last argument, but reads it first).
bool has_piped(const Lowerer& L, const std::vector<const parser::ast::Expr*>& exprs);

// Operands lowered in call order, joined in the order the source reads them:
// each piped value before every operand ahead of it in the call, taken into a
// temporary when its value would otherwise be computed after an effect that
// the source runs later. `stmts` and `values` come from the caller, as for
// `lower_operands_then`; the values come back in call order.
std::pair<Stmts, std::vector<PyExpr>> join_in_source_order(
    Lowerer& L, const std::vector<const parser::ast::Expr*>& exprs, std::vector<Lowered> lowered,
    Stmts stmts, std::vector<PyExpr> values);

// The same for a call whose head (operand 0) is given more than its `arity`
// arguments and called with its own first: the values come back as that
// call followed by the later arguments, in call order. With `lambda_arity`
// above zero the head returns a lambda of that many parameters, given more
// arguments still: it is called with them first too, and the values come
// back as that second call followed by the arguments past it.
std::pair<Stmts, std::vector<PyExpr>> join_over_applied(
    Lowerer& L, const std::vector<const parser::ast::Expr*>& exprs, std::vector<Lowered> lowered,
    unsigned arity, unsigned lambda_arity = 0);

// Every operand but the last, lowered in call order: the caller descends
// into the last, so that a pipeline through it does not recurse.
inline LowerResult<std::vector<Lowered>> lower_all_but_last(
    Lowerer& L, const std::vector<const parser::ast::Expr*>& exprs, const Locals& locals) {
  std::vector<Lowered> lowered;
  lowered.reserve(exprs.size());
  for (std::size_t i = 0; i + 1 < exprs.size(); ++i) {
    auto one = L.lower_value(*exprs[i], locals);
    if (!one) return support::err(std::move(one).error());
    lowered.push_back(std::move(*one));
  }
  return lowered;
}

template <class F>
Step lower_operands_then(Lowerer& L, const std::vector<const parser::ast::Expr*>& exprs,
                         const Locals& locals, Stmts stmts, std::vector<PyExpr> values, F finish) {
  if (exprs.empty()) return done(finish(std::move(stmts), std::move(values)));
  if (has_piped(L, exprs)) {
    auto lowered = lower_all_but_last(L, exprs, locals);
    if (!lowered) return done(support::err(std::move(lowered).error()));
    return descend(*exprs.back(),
                   [&L, exprs, lowered = std::move(*lowered), stmts = std::move(stmts),
                    values = std::move(values),
                    finish = std::move(finish)](Lowered last) mutable -> LowerResult<Lowered> {
                     lowered.push_back(std::move(last));
                     auto [joined, in_call_order] = join_in_source_order(
                         L, exprs, std::move(lowered), std::move(stmts), std::move(values));
                     return finish(std::move(joined), std::move(in_call_order));
                   });
  }
  // Values given by the caller are taken before any operand.
  OperandOrder ops(L);
  ops.stmts = std::move(stmts);
  ops.values = std::move(values);
  for (std::size_t i = 0; i + 1 < exprs.size(); ++i) {
    auto lowered = L.lower_value(*exprs[i], locals);
    if (!lowered) return done(support::err(std::move(lowered).error()));
    ops.add(std::move(*lowered));
  }
  return descend(*exprs.back(),
                 [ops = std::move(ops),
                  finish = std::move(finish)](Lowered last) mutable -> LowerResult<Lowered> {
                   ops.add(std::move(last));
                   return finish(std::move(ops.stmts), std::move(ops.values));
                 });
}

// The qualified name `M.x` of a field expression when it names a module
// member (a library member, a member of a nested or imported module); nullopt
// for a field of a value, `Maybe.bind` of a builder object bound to a
// capitalised name included.
std::optional<std::string> member_name(const Lowerer& L, const parser::ast::Expr& expr,
                                       const Locals& locals);

}  // namespace lowering::value_steps
