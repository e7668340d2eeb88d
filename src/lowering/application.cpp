// Applications and pipes: the rewrites offered first (fold loops, decoder
// specialisation, inlined library calls), then the head classified (externs
// bound to Python, erased constructors, functions with or without a known
// arity) and the call handed to the call builders.
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/lowerer.h"
#include "lowering/value_steps.h"
#include "runtime/syntax_builders.h"

namespace lowering {

using namespace parser::ast;
using value_steps::done;
using value_steps::lower_operands_then;
using value_steps::Step;
using runtime::boxed;

namespace {

using Args = std::vector<const Expr*>;

const KwList kNoKwargs;

const KwList& kwargs_of(const Lowerer& L, const std::string& name) {
  auto it = L.extern_kwargs.find(name);
  return it == L.extern_kwargs.end() ? kNoKwargs : it->second;
}

const std::vector<std::string>& path_of(const Lowerer& L, const std::string& name) {
  auto it = L.extern_paths.find(name);
  if (it == L.extern_paths.end()) support::invariant_failure("every extern has a target path");
  return it->second;
}

bool has_pass_through(const KwList& kwargs) {
  for (const auto& [name, source] : kwargs)
    if (std::holds_alternative<KwSource::Arg>(source.source)) return true;
  return false;
}

bool contains(const std::vector<unsigned>& slots, std::size_t i) {
  for (unsigned s : slots)
    if (s == i) return true;
  return false;
}

// Where a call hands its arguments to `_ov_apply`, which finds the value's
// arity at run time.
struct RunTimeArity {
  // The operand index of the first argument `_ov_apply` takes.
  std::size_t from = 0;
  // Before it, the arguments of the lambda of known arity that the head's
  // own call returns.
  std::size_t lambda_args = 0;
  // The arrows of the value `_ov_apply` is first given, by its type.
  unsigned arrows = 0;
};

// The operands of a call through `_ov_apply` joined so that a later argument
// that is not inert is computed after the calls the arguments before it
// allow: each stage is a call of `_ov_stage`, whose result (the function
// returned, or the application still waiting) the next stage continues.
// Without such an argument the operands are those of the one call.
class StagedApply {
 public:
  StagedApply(Lowerer& L, RunTimeArity at)
      : ops(L), L_(&L), at_(at), arrows_(at.arrows), lambda_due_(at.lambda_args > 0) {}

  value_steps::OperandOrder ops;

  void add(std::size_t index, Lowered operand) {
    const bool cuts = index > at_.from || (index == at_.from && lambda_due_);
    if (cuts && !value_steps::inert(*L_, operand)) {
      // The call is an operand like the others: taken into a temporary when
      // this argument brings statements.
      value_steps::OperandOrder next(*L_);
      next.stmts = std::move(ops.stmts);
      next.add(Lowered{{}, call_so_far(true)});
      ops = std::move(next);
      staged_ = true;
    }
    ops.add(std::move(operand));
  }

  // Whether `add` will split the call given these operands (`lowered`, in
  // call order); piped values, computed first, never split it.
  static bool splits(Lowerer& L, RunTimeArity at, const Args& exprs,
                     const std::vector<Lowered>& lowered) {
    for (std::size_t i = at.from; i < lowered.size(); ++i)
      if ((i > at.from || at.lambda_args > 0) && !L.piped_args.count(exprs[i]->id) &&
          !value_steps::inert(L, lowered[i]))
        return true;
    return false;
  }

  // The call, or nothing when it was never staged.
  std::optional<Lowered> end() {
    if (!staged_) return std::nullopt;
    PyExpr value = call_so_far(false);
    return Lowered{std::move(ops.stmts), std::move(value)};
  }

 private:
  // The function so far applied to the arguments taken since; `more`: other
  // stages follow.
  PyExpr call_so_far(bool more) {
    std::vector<PyExpr>& values = ops.values;
    PyExpr fn = std::move(values.front());
    std::size_t k = 1;
    if (lambda_due_) {
      std::vector<PyExpr> own;
      for (; k <= at_.lambda_args; ++k) own.push_back(std::move(values[k]));
      fn = PyExpr::Call{boxed(std::move(fn)), std::move(own)};
      lambda_due_ = false;
    }
    if (k == values.size()) return fn;
    const std::size_t taken = values.size() - k;
    std::vector<PyExpr> args;
    args.reserve(taken + 2);
    args.push_back(std::move(fn));
    args.push_back(PyExpr::Int{std::int64_t(arrows_)});
    args.push_back(PyExpr::Bool{more});
    for (; k < values.size(); ++k) args.push_back(std::move(values[k]));
    arrows_ = arrows_ > taken ? arrows_ - static_cast<unsigned>(taken) : 0;
    // The last stage ends in `_ov_apply`.
    L_->record_helper(Family::Combinator, "_ov_apply");
    return PyExpr::Call{boxed(L_->record_helper(Family::Combinator, "_ov_stage")),
                        std::move(args)};
  }

  Lowerer* L_;
  RunTimeArity at_;
  unsigned arrows_;
  bool lambda_due_;
  bool staged_ = false;
};

// The head lowered first, then the arguments, then one call.
// `shared` marks the arguments that are shared once lowered: the `Async`
// payloads of a constructor, which may be awaited each time they are read.
Step general_call(Lowerer& L, const Expr& head, const Args& args, const Locals& locals, bool known,
                  unsigned arity, std::vector<bool> shared = {}) {
  Args exprs;
  exprs.reserve(args.size() + 1);
  exprs.push_back(&head);
  exprs.insert(exprs.end(), args.begin(), args.end());
  const std::string* var = nullptr;
  if (const auto* v = std::get_if<ExprKind::Var>(&head.kind); v && !locals.count(v->name)) {
    var = &v->name;
  }
  // How the call meets a function value whose arity is not known: the value
  // itself, or what a call of known arity returns. One argument is passed
  // directly where the type fixes the value's arity at one.
  const std::size_t given = args.size();
  std::optional<unsigned> then_arity;
  bool then_by_type = true;
  if (!known) {
    then_by_type = given < 2 && !L.unknown_heads.count(head.id) && !L.may_return_function(head, 1);
  } else if (arity > 0 && given > arity) {
    then_arity = L.result_arity(head, locals);
    then_by_type = given == arity + 1 && !L.may_return_function(head, given);
    // Past the returned lambda's parameters, what it returns in turn.
    if (then_arity && given > arity + *then_arity)
      then_by_type = given == arity + *then_arity + 1 && !L.may_return_function(head, given);
  }
  // The arrows of the value `_ov_apply` is given, by its type: what has no
  // Python code to count is called by them.
  const unsigned head_arrows = L.call_arrows(head);
  // Given more arguments than its arity, the head is called with its own
  // first, as written order and `f(a1…an)(rest…)` have it: before the
  // statements of a later argument run. (A call with extern thunks or
  // shared payloads keeps one operand list.)
  const bool pre_apply = known && arity > 0 && given > arity && shared.empty() &&
                         !(var && L.extern_thunk_slots.count(*var));
  // So is the lambda of known arity that the head returns, given more
  // arguments than its own (unless the call is staged, which calls it).
  const unsigned lambda_arity =
      pre_apply && then_arity && given > arity + *then_arity ? *then_arity : 0;
  // A value whose arity is found at run time takes its arguments through
  // `_ov_apply`, which computes them all before its first call: staged when
  // a later one may have an effect or fail. The type's arrows must cover
  // them, since what has no Python code to count is called by those.
  RunTimeArity run_time;
  if (!known && !then_by_type) {
    run_time.from = 1;
  } else if (known && !then_by_type && arity > 0 && given > arity) {
    run_time.lambda_args = then_arity ? *then_arity : 0;
    if (given > arity + run_time.lambda_args) run_time.from = arity + run_time.lambda_args + 1;
  }
  if (run_time.from > 0) {
    const unsigned taken = known ? arity + static_cast<unsigned>(run_time.lambda_args) : 0;
    run_time.arrows = head_arrows > taken ? head_arrows - taken : 0;
  }
  const std::size_t applied = exprs.size() - run_time.from;
  const bool staged = run_time.from > 0 && applied >= 2 && run_time.arrows >= applied &&
                      (!known || pre_apply) && shared.empty() &&
                      !(var && L.extern_thunk_slots.count(*var));
  // `lambda_called`: `values` start with that lambda already called.
  auto finish = [&L, var, known, arity, then_arity, then_by_type, head_arrows, pre_apply,
                 shared = std::move(shared)](Stmts stmts, std::vector<PyExpr> values,
                                             bool lambda_called = false) -> LowerResult<Lowered> {
        PyExpr callee = std::move(values.front());
        values.erase(values.begin());
        for (std::size_t i = 0; i < shared.size() && i < values.size(); ++i)
          if (shared[i]) values[i] = L.share_async(std::move(values[i]));
        if (var && L.extern_thunk_slots.count(*var) && !L.top_level_names.count(*var)) {
          // An extern read as a value is a lambda that makes thunks of its
          // arguments; a call that passes them all makes them itself.
          if (!known || values.size() >= arity) {
            callee = dotted_path(L.extern_path(L.extern_paths.at(*var)));
            L.wrap_thunk_args(*var, values);
          }
        } else if (var) {
          L.wrap_thunk_args(*var, values);
        }
        // With `pre_apply`, `callee` is the head already called with its
        // first `arity` arguments (and with `lambda_called`, what that
        // returns called with its own) and `values` the rest.
        auto call_first = [&]() -> PyExpr {
          if (pre_apply) return std::move(callee);
          std::vector<PyExpr> first;
          for (unsigned i = 0; i < arity; ++i) first.push_back(std::move(values[i]));
          values.erase(values.begin(), values.begin() + arity);
          return PyExpr::Call{boxed(std::move(callee)), std::move(first)};
        };
        if (known && !then_arity && !then_by_type) {
          // The value the first `arity` arguments return takes the rest.
          callee = call_first();
        } else if (lambda_called) {
          // Passed directly, by type: one argument past the lambda's.
          if (then_by_type)
            return Lowered{std::move(stmts),
                           PyExpr::Call{boxed(std::move(callee)), std::move(values)}};
        } else if (known && then_arity && (pre_apply || values.size() > arity)) {
          PyExpr called = call_first();
          if (values.size() <= *then_arity || then_by_type) {
            return Lowered{std::move(stmts),
                           L.build_call(std::move(called), true, *then_arity, std::move(values))};
          }
          std::vector<PyExpr> next;
          for (unsigned i = 0; i < *then_arity; ++i) next.push_back(std::move(values[i]));
          values.erase(values.begin(), values.begin() + *then_arity);
          callee = PyExpr::Call{boxed(std::move(called)), std::move(next)};
        } else if (pre_apply) {
          // Passed directly, by type: one argument past the arity.
          return Lowered{std::move(stmts),
                         PyExpr::Call{boxed(call_first()), std::move(values)}};
        } else if (known || then_by_type) {
          return Lowered{std::move(stmts),
                         L.build_call(std::move(callee), known, arity, std::move(values))};
        }
        // The value's arity is found when it is called.
        unsigned taken = known ? arity + (then_arity ? *then_arity : 0) : 0;
        values.insert(values.begin(),
                      PyExpr::Int{head_arrows > taken ? std::int64_t(head_arrows - taken) : 0});
        values.insert(values.begin(), std::move(callee));
        return Lowered{std::move(stmts),
                       PyExpr::Call{boxed(L.record_helper(Family::Combinator, "_ov_apply")),
                                    std::move(values)}};
      };
  if (staged && value_steps::has_piped(L, exprs)) {
    auto lowered = value_steps::lower_all_but_last(L, exprs, locals);
    if (!lowered) return done(support::err(std::move(lowered).error()));
    return value_steps::descend(
        *exprs.back(),
        [&L, exprs, arity, pre_apply, run_time, lowered = std::move(*lowered),
         finish = std::move(finish)](Lowered last) mutable -> LowerResult<Lowered> {
          lowered.push_back(std::move(last));
          if (!StagedApply::splits(L, run_time, exprs, lowered)) {
            auto [stmts, values] =
                pre_apply ? value_steps::join_over_applied(L, exprs, std::move(lowered), arity)
                          : value_steps::join_in_source_order(L, exprs, std::move(lowered), {}, {});
            return finish(std::move(stmts), std::move(values));
          }
          // The piped values first, the outermost pipe's first, each taken
          // into a temporary unless it is inert; then the head and the
          // arguments in call order, the call split as without pipes.
          value_steps::OperandOrder piped(L);
          std::vector<std::size_t> slots;
          for (std::size_t i = exprs.size(); i-- > 1;) {
            if (!L.piped_args.count(exprs[i]->id)) continue;
            slots.push_back(i);
            piped.add(std::move(lowered[i]));
          }
          for (std::size_t k = 0; k < slots.size(); ++k) {
            PyExpr& v = piped.values[k];
            if (!value_steps::inert_value(L, v)) v = L.hoist_tmp(std::move(v), piped.stmts);
            lowered[slots[k]] = Lowered{{}, std::move(v)};
          }
          StagedApply call(L, run_time);
          std::size_t i = 0;
          if (pre_apply) {
            value_steps::OperandOrder first(L);
            first.stmts = std::move(piped.stmts);
            for (; i <= arity; ++i) first.add(std::move(lowered[i]));
            std::vector<PyExpr> own;
            for (std::size_t j = 1; j <= arity; ++j) own.push_back(std::move(first.values[j]));
            call.ops.add(Lowered{std::move(first.stmts),
                                 PyExpr::Call{boxed(std::move(first.values.front())), std::move(own)}});
          } else {
            call.ops.stmts = std::move(piped.stmts);
          }
          for (; i < exprs.size(); ++i) call.add(i, std::move(lowered[i]));
          if (auto staged_call = call.end()) return std::move(*staged_call);
          return finish(std::move(call.ops.stmts), std::move(call.ops.values));
        });
  }
  if (staged) {
    auto call = std::make_shared<StagedApply>(L, run_time);
    std::size_t i = 0;
    if (pre_apply) {
      value_steps::OperandOrder first(L);
      for (; i <= arity; ++i) {
        auto lowered = L.lower_value(*exprs[i], locals);
        if (!lowered) return done(support::err(std::move(lowered).error()));
        first.add(std::move(*lowered));
      }
      std::vector<PyExpr> own;
      for (std::size_t j = 1; j <= arity; ++j) own.push_back(std::move(first.values[j]));
      call->ops.add(Lowered{std::move(first.stmts),
                            PyExpr::Call{boxed(std::move(first.values.front())), std::move(own)}});
    }
    for (; i + 1 < exprs.size(); ++i) {
      auto lowered = L.lower_value(*exprs[i], locals);
      if (!lowered) return done(support::err(std::move(lowered).error()));
      call->add(i, std::move(*lowered));
    }
    return value_steps::descend(
        *exprs.back(), [call, last = exprs.size() - 1,
                        finish = std::move(finish)](Lowered lowered) mutable -> LowerResult<Lowered> {
          call->add(last, std::move(lowered));
          if (auto staged_call = call->end()) return std::move(*staged_call);
          return finish(std::move(call->ops.stmts), std::move(call->ops.values));
        });
  }
  if (!pre_apply) return lower_operands_then(L, exprs, locals, {}, {}, std::move(finish));
  if (value_steps::has_piped(L, exprs)) {
    // The last operand is descended into, so a pipeline that continues
    // through the piped value does not recurse.
    auto lowered = value_steps::lower_all_but_last(L, exprs, locals);
    if (!lowered) return done(support::err(std::move(lowered).error()));
    return value_steps::descend(
        *exprs.back(), [&L, exprs, arity, lambda_arity, lowered = std::move(*lowered),
                        finish = std::move(finish)](Lowered last) mutable -> LowerResult<Lowered> {
          lowered.push_back(std::move(last));
          auto [stmts, values] =
              value_steps::join_over_applied(L, exprs, std::move(lowered), arity, lambda_arity);
          return finish(std::move(stmts), std::move(values), lambda_arity > 0);
        });
  }
  value_steps::OperandOrder first(L);
  for (std::size_t i = 0; i <= arity; ++i) {
    auto lowered = L.lower_value(*exprs[i], locals);
    if (!lowered) return done(support::err(std::move(lowered).error()));
    first.add(std::move(*lowered));
  }
  std::vector<PyExpr> first_args;
  for (std::size_t i = 1; i <= arity; ++i) first_args.push_back(std::move(first.values[i]));
  Lowered called{std::move(first.stmts),
                 PyExpr::Call{boxed(std::move(first.values.front())), std::move(first_args)}};
  // The call is an operand like the others: taken into a temporary when a
  // later argument brings statements.
  auto ops = std::make_shared<value_steps::OperandOrder>(L);
  ops->add(std::move(called));
  for (std::size_t i = arity + 1; i + 1 < exprs.size(); ++i) {
    auto lowered = L.lower_value(*exprs[i], locals);
    if (!lowered) return done(support::err(std::move(lowered).error()));
    ops->add(std::move(*lowered));
    if (lambda_arity == 0 || i != arity + lambda_arity) continue;
    // The returned lambda's call is the operand the later arguments follow.
    PyExpr fn = std::move(ops->values.front());
    std::vector<PyExpr> own(std::make_move_iterator(ops->values.begin() + 1),
                            std::make_move_iterator(ops->values.end()));
    auto next = std::make_shared<value_steps::OperandOrder>(L);
    next->stmts = std::move(ops->stmts);
    next->add(Lowered{{}, PyExpr::Call{boxed(std::move(fn)), std::move(own)}});
    ops = std::move(next);
  }
  return value_steps::descend(
      *exprs.back(), [ops, lambda_arity, finish = std::move(finish)](
                         Lowered last) mutable -> LowerResult<Lowered> {
        ops->add(std::move(last));
        return finish(std::move(ops->stmts), std::move(ops->values), lambda_arity > 0);
      });
}

// `T x` of an opaque type's constructor is `x`; further arguments apply to it.
// The payload is kept in place of the value, so an `Async` one is shared as
// a constructor's would be.
Step erased_call(Lowerer& L, const Args& args, const Locals& locals) {
  const Expr& payload = *args.front();
  return lower_operands_then(L, args, locals, {}, {},
                             [&L, &payload](Stmts stmts,
                                            std::vector<PyExpr> values) -> LowerResult<Lowered> {
                               PyExpr value = L.share_if_async(payload, std::move(values.front()));
                               values.erase(values.begin());
                               if (!values.empty())
                                 value =
                                     L.build_call(std::move(value), false, 0, std::move(values));
                               return Lowered{std::move(stmts), std::move(value)};
                             });
}

// An extern whose target starts with `.`: a method or attribute of its first
// argument.
Step method_extern(Lowerer& L, const std::string& name, const Args& args, const Locals& locals) {
  Receiver kind = L.receivers.at(name);
  const std::vector<std::string>& path = path_of(L, name);
  auto arity_it = L.arities.find(name);
  bool known = arity_it != L.arities.end();
  unsigned arity = known ? arity_it->second : 0;
  std::vector<unsigned> slots;
  if (auto it = L.extern_unit_slots.find(name); it != L.extern_unit_slots.end()) {
    for (unsigned s : it->second)
      if (s != 0) slots.push_back(s - 1);
  }
  const KwList& kwargs = kwargs_of(L, name);
  return lower_operands_then(
      L, args, locals, {}, {},
      [&L, &name, &path, &kwargs, kind, known, arity, slots = std::move(slots)](
          Stmts stmts, std::vector<PyExpr> values) -> LowerResult<Lowered> {
        L.wrap_thunk_args(name, values);
        PyExpr receiver = std::move(values.front());
        values.erase(values.begin());
        unsigned remaining = arity > 0 ? arity - 1 : 0;
        bool short_call = known && values.size() < remaining;

        if (kind == Receiver::Attribute) {
          // A dropped unit argument that has an effect runs as a statement;
          // what is evaluated before it is hoisted to keep the order.
          bool effectful_unit = false;
          for (std::size_t i = 0; i < values.size(); ++i)
            if (contains(slots, i) && !L.may_read_later(values[i])) effectful_unit = true;
          if (effectful_unit) receiver = L.hoist_tmp(std::move(receiver), stmts);
          PyExpr value = attr_path(std::move(receiver), path);
          for (std::size_t i = 0; i < values.size(); ++i) {
            std::vector<PyExpr> call_args;
            if (contains(slots, i)) {
              if (!L.may_read_later(values[i]))
                stmts.push_back(PyStmt::Expr{std::move(values[i])});
            } else if (effectful_unit && !L.may_read_later(values[i])) {
              call_args.push_back(L.hoist_tmp(std::move(values[i]), stmts));
            } else {
              call_args.push_back(std::move(values[i]));
            }
            value = PyExpr::Call{std::make_unique<PyExpr>(std::move(value)), std::move(call_args)};
          }
          return Lowered{std::move(stmts), std::move(value)};
        }

        const std::size_t hoisted = stmts.size();
        // A call that becomes a `lambda` over the missing arguments must not
        // read the receiver later than the application.
        if (short_call && (has_pass_through(kwargs) || !slots.empty())) {
          receiver = L.hoist_tmp(std::move(receiver), stmts);
        }
        PyExpr callee = attr_path(std::move(receiver), path);
        PyExpr value;
        if (!slots.empty()) {
          unsigned a = known ? remaining : static_cast<unsigned>(values.size());
          value = L.build_call_units(std::move(callee), a, slots, std::move(values), kwargs, stmts);
        } else if (!kwargs.empty()) {
          value = L.build_call_kw(std::move(callee), known, remaining, std::move(values), kwargs,
                                  stmts);
        } else if (values.empty()) {
          value = known && remaining == 0
                      ? PyExpr(PyExpr::Call{std::make_unique<PyExpr>(std::move(callee)), {}})
                      : std::move(callee);
        } else {
          value = L.build_call(std::move(callee), known, remaining, std::move(values));
        }
        value = L.bind_pass_values(std::move(value), stmts, hoisted);
        return Lowered{std::move(stmts), std::move(value)};
      });
}

// An extern with `unit` parameters (`units`) or keyword arguments.
Step plain_extern(Lowerer& L, const std::string& name, const Args& args, const Locals& locals,
                  bool units) {
  PyExpr callee = dotted_path(L.extern_path(path_of(L, name)));
  auto arity_it = L.arities.find(name);
  bool known = arity_it != L.arities.end();
  if (units && !known) support::invariant_failure("every extern with unit parameters has an arity");
  unsigned arity = known ? arity_it->second : 0;
  const KwList& kwargs = kwargs_of(L, name);
  const std::vector<unsigned>* slots = units ? &L.extern_unit_slots.at(name) : nullptr;
  return lower_operands_then(
      L, args, locals, {}, {},
      [&L, &name, &kwargs, slots, known, arity, callee = std::move(callee)](
          Stmts stmts, std::vector<PyExpr> values) mutable -> LowerResult<Lowered> {
        L.wrap_thunk_args(name, values);
        const std::size_t hoisted = stmts.size();
        PyExpr value = slots ? L.build_call_units(std::move(callee), arity, *slots,
                                                  std::move(values), kwargs, stmts)
                             : L.build_call_kw(std::move(callee), known, arity, std::move(values),
                                               kwargs, stmts);
        value = L.bind_pass_values(std::move(value), stmts, hoisted);
        return Lowered{std::move(stmts), std::move(value)};
      });
}

// The arguments of a constructor call typed `Async`, shared as its payloads.
std::vector<bool> async_payloads(const Lowerer& L, const Args& args, unsigned arity) {
  std::vector<bool> shared;
  for (std::size_t i = 0; i < args.size() && i < arity; ++i)
    if (L.typed_async(*args[i])) {
      shared.resize(i + 1);
      shared[i] = true;
    }
  return shared;
}

// A constructor with `Async` payloads given all of them is called as it is;
// read as a value in any other way, it shares them itself.
void note_full_ctor_head(Lowerer& L, const Expr& head, const std::string& key, const Args& args) {
  auto slots = L.async_ctor_slots.find(key);
  if (slots != L.async_ctor_slots.end() && args.size() >= slots->second.size())
    L.full_ctor_heads.insert(head.id);
}

Step var_head(Lowerer& L, const Expr& head, const std::string& name, const Args& args,
              const Locals& locals) {
  bool local = locals.count(name) > 0;
  bool top_level = L.top_level_names.count(name) > 0;
  if (!local && L.receivers.count(name)) return method_extern(L, name, args, locals);
  if (!local && !top_level && L.extern_unit_slots.count(name)) {
    return plain_extern(L, name, args, locals, true);
  }
  if (!local && !top_level && L.extern_kwargs.count(name)) {
    return plain_extern(L, name, args, locals, false);
  }
  if (!local && L.erased_ctors.count(name)) return erased_call(L, args, locals);
  if (!local) note_full_ctor_head(L, head, name, args);
  if (auto it = L.local_arities.find(name); it != L.local_arities.end()) {
    return general_call(L, head, args, locals, true, it->second);
  }
  if (auto it = L.fixed_arity_heads.find(head.id); it != L.fixed_arity_heads.end()) {
    return general_call(L, head, args, locals, true, it->second);
  }
  if (local) return general_call(L, head, args, locals, false, 0);
  if (L.nested_module && L.nested_module->second.count(name)) {
    auto it = L.arities.find(L.nested_module->first + "." + name);
    if (it != L.arities.end()) return general_call(L, head, args, locals, true, it->second);
    return general_call(L, head, args, locals, false, 0);
  }
  if (auto it = L.arities.find(name); it != L.arities.end()) {
    return general_call(L, head, args, locals, true, it->second);
  }
  if (auto it = L.ctor_arities.find(name); it != L.ctor_arities.end()) {
    return general_call(L, head, args, locals, true, it->second,
                        async_payloads(L, args, it->second));
  }
  return general_call(L, head, args, locals, false, 0);
}

}  // namespace

namespace value_steps {

Step begin_application(Lowerer& L, const Expr& expr, const Locals& locals) {
  Args args;
  const Expr& head = flatten_app(expr, args);
  std::vector<std::size_t> piped = forward_piped(expr, args.size());
  L.adapt_args(head, args, locals);
  if (!piped.empty()) {
    // Past the head's arity, a call of the head runs before the argument.
    std::optional<unsigned> n = L.value_arity(head, locals);
    if (!n) {
      std::optional<std::string> key;
      if (const auto* v = std::get_if<ExprKind::Var>(&head.kind); v && !locals.count(v->name))
        key = v->name;
      if (std::holds_alternative<ExprKind::Field>(head.kind)) key = member_name(L, head, locals);
      if (key)
        if (auto it = L.arities.find(*key); it != L.arities.end()) n = it->second;
    }
    for (std::size_t i : piped) L.piped_args[args[i]->id] = n && i >= *n;
  }

  std::optional<std::string> member;
  if (std::holds_alternative<ExprKind::Field>(head.kind)) member = member_name(L, head, locals);
  if (member && member->starts_with("Async.") && L.facts && !L.facts->async_values.empty())
    for (const Expr* arg : args)
      if (std::holds_alternative<ExprKind::List>(arg->kind)) L.unshared_lists.insert(arg->id);
  // A call made for an `Async` member's argument (`Async.race (List.map
  // fetch xs)`) leaves its arguments raw too: the member cancels the losers.
  if (L.facts && !L.facts->async_args.empty() &&
      ((member && (member->starts_with("Async.") || member->starts_with("Task."))) ||
       L.async_member_args.contains(expr.id)))
    for (const Expr* arg : args) L.async_member_args.insert(arg->id);

  if (auto folded = L.try_fold_application(head, args, locals)) return done(std::move(*folded));

  if (member && *member == "Decode.decodeString") {
    if (auto decoded = L.try_decode_application(args, locals)) return done(std::move(*decoded));
  }

  if (const auto* v = std::get_if<ExprKind::Var>(&head.kind)) {
    return var_head(L, head, v->name, args, locals);
  }
  if (const auto* lambda = std::get_if<ExprKind::Lambda>(&head.kind)) {
    return general_call(L, head, args, locals, true, static_cast<unsigned>(lambda->params.size()));
  }
  if (std::holds_alternative<ExprKind::OpSection>(head.kind)) {
    return general_call(L, head, args, locals, true, 2);
  }
  // `f >> g` takes one argument: given more, it is called with that one
  // before the later arguments are computed.
  if (std::holds_alternative<ExprKind::Compose>(head.kind) && args.size() > 1) {
    return general_call(L, head, args, locals, true, 1);
  }
  if (member) {
    if (auto inlined = begin_inline_call(L, *member, args, locals)) return std::move(*inlined);
    if (L.erased_ctors.count(*member)) return erased_call(L, args, locals);
    if (auto it = L.arities.find(*member); it != L.arities.end()) {
      // An imported constructor's `Async` payloads are shared as a local one's.
      if (L.async_ctor_slots.contains(*member)) {
        note_full_ctor_head(L, head, *member, args);
        return general_call(L, head, args, locals, true, it->second,
                            async_payloads(L, args, it->second));
      }
      return general_call(L, head, args, locals, true, it->second);
    }
  }
  return general_call(L, head, args, locals, false, 0);
}

}  // namespace value_steps

}  // namespace lowering
