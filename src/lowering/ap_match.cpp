// Matches whose arms use active patterns, lowered to `if` chains: each
// active-pattern function is called once per distinct argument list, and each
// arm tests the call's result (or compares the subject with a literal). Arms
// of other shapes become one-case Python `match` statements between the tests.
#include <algorithm>
#include <utility>

#include "lowering/lowerer.h"
#include "runtime/syntax_builders.h"

namespace lowering {

using namespace parser::ast;
using runtime::append_stmts;
using runtime::call_named;
using runtime::isinstance_test;
using runtime::name_expr;

namespace {

PyExpr attr(const std::string& value, std::string field) {
  return PyExpr::Attribute{std::make_unique<PyExpr>(name_expr(value)), std::move(field)};
}

PyExpr binop(python_emitter::PyBinOp op, PyExpr left, PyExpr right) {
  return PyExpr::BinOp{op, std::make_unique<PyExpr>(std::move(left)),
                       std::make_unique<PyExpr>(std::move(right))};
}

// One active-pattern call of the match, placed once and shared by every arm
// that calls the same function with equal arguments.
struct ApCall {
  std::string fn;
  std::vector<PyExpr> args;
  std::string result;
};

bool same_args(const std::vector<PyExpr>& a, const std::vector<PyExpr>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

struct ArmTest {
  std::optional<PyExpr> test;
  Stmts bindings;
};

std::optional<PyExpr> literal(const Pattern& pattern) {
  if (const auto* i = std::get_if<Pattern::Int>(&pattern)) return PyExpr{PyExpr::Int{i->value}};
  if (const auto* s = std::get_if<Pattern::Str>(&pattern)) return PyExpr{PyExpr::Str{s->value}};
  if (const auto* b = std::get_if<Pattern::Bool>(&pattern)) return PyExpr{PyExpr::Bool{b->value}};
  return std::nullopt;
}

// The test of an active-pattern case and the bindings of its payload. New
// calls are appended to `calls_out` and remembered in `calls`.
LowerResult<ArmTest> case_test(Lowerer& L, const Pattern::Ctor& ctor, const ApUse& use,
                               const std::string& subject, const Locals& locals,
                               std::vector<ApCall>& calls, Stmts& calls_out) {
  if (ctor.args.size() < use.params) {
    support::invariant_failure("an active-pattern case has its parameter arguments");
  }
  std::vector<PyExpr> args;
  args.reserve(use.params + 1);
  for (std::size_t i = 0; i < use.params; ++i) {
    const Pattern& arg = ctor.args[i];
    if (const auto* var = std::get_if<Pattern::Var>(&arg)) {
      args.push_back(L.lower_ap_arg(*var, locals));
    } else if (std::optional<PyExpr> lit = literal(arg)) {
      args.push_back(std::move(*lit));
    } else {
      return fail("an active-pattern parameter argument must be a literal or a variable");
    }
  }
  args.push_back(name_expr(subject));

  std::string result;
  auto found = std::find_if(calls.begin(), calls.end(), [&](const ApCall& c) {
    return c.fn == use.py_fn && same_args(c.args, args);
  });
  if (found != calls.end()) {
    result = found->result;
  } else {
    result = L.fresh_tmp();
    calls_out.push_back(PyStmt::Assign{result, call_named(use.py_fn, python_emitter::deep_copy(args))});
    calls.push_back(ApCall{use.py_fn, std::move(args), result});
  }

  ArmTest out;
  const std::size_t payloads = ctor.args.size() - use.params;
  if (use.total) {
    out.test = isinstance_test(result, "_" + ctor.name);
    for (std::size_t i = 0; i < payloads; ++i) {
      if (const auto* var = std::get_if<Pattern::Var>(&ctor.args[use.params + i])) {
        out.bindings.push_back(
            PyStmt::Assign{L.py_binder_name(var->name), attr(result, "_" + std::to_string(i))});
      }
    }
  } else if (payloads == 1) {
    L.uses_option = true;
    out.test = isinstance_test(result, "Some");
    if (const auto* var = std::get_if<Pattern::Var>(&ctor.args[use.params])) {
      out.bindings.push_back(PyStmt::Assign{L.py_binder_name(var->name), attr(result, "_0")});
    }
  } else {
    out.test = name_expr(result);  // a predicate: the result's truth value
  }
  return out;
}

LowerResult<ArmTest> ap_arm_test(Lowerer& L, const Pattern& pattern, const std::string& subject,
                                 const Locals& locals, std::vector<ApCall>& calls,
                                 Stmts& calls_out) {
  if (std::holds_alternative<Pattern::Wildcard>(pattern)) return ArmTest{};
  if (const auto* var = std::get_if<Pattern::Var>(&pattern)) {
    ArmTest out;
    out.bindings.push_back(PyStmt::Assign{L.py_binder_name(var->name), name_expr(subject)});
    return out;
  }
  if (std::optional<PyExpr> lit = literal(pattern)) {
    ArmTest out;
    out.test = binop(python_emitter::PyBinOp::Eq, name_expr(subject), std::move(*lit));
    return out;
  }
  if (const auto* ctor = std::get_if<Pattern::Ctor>(&pattern)) {
    auto use = L.ap_uses.find(ctor->name);
    if (use != L.ap_uses.end()) {
      return case_test(L, *ctor, use->second, subject, locals, calls, calls_out);
    }
  }
  if (const auto* alts = std::get_if<Pattern::Or>(&pattern)) {
    std::optional<PyExpr> combined;
    for (const Pattern& alt : alts->alts) {
      ORVEL_LTRY(part, ap_arm_test(L, alt, subject, locals, calls, calls_out));
      if (!part.test) {
        return fail("an or-pattern alternative in an active-pattern match must be a testable case");
      }
      // The alternatives bind nothing the arm can use.
      combined = combined ? binop(python_emitter::PyBinOp::Or, std::move(*combined),
                                  std::move(*part.test))
                          : std::move(*part.test);
    }
    ArmTest out;
    out.test = std::move(combined);
    return out;
  }
  return fail("unsupported pattern in a match using active patterns");
}

// Arms the `if` chain can test: catch-alls, literals, active-pattern cases
// and or-patterns made only of such cases.
bool is_chain_arm(const Lowerer& L, const Pattern& pattern) {
  auto is_case = [&L](const Pattern& p) {
    const auto* ctor = std::get_if<Pattern::Ctor>(&p);
    return ctor != nullptr && L.ap_uses.count(ctor->name) > 0;
  };
  if (std::holds_alternative<Pattern::Wildcard>(pattern) ||
      std::holds_alternative<Pattern::Var>(pattern) || literal(pattern) || is_case(pattern)) {
    return true;
  }
  const auto* alts = std::get_if<Pattern::Or>(&pattern);
  return alts != nullptr && std::all_of(alts->alts.begin(), alts->alts.end(), is_case);
}

// `if cond:` with `body` and no else branch.
PyStmt if_then(PyExpr cond, Stmts body) { return PyStmt::If{std::move(cond), std::move(body), {}}; }

}  // namespace

LowerResult<Stmts> Lowerer::lower_ap_match(const Expr& scrutinee, const std::vector<MatchArm>& arms,
                                           const Locals& locals,
                                           const std::optional<std::string>& target) {
  ORVEL_LTRY(lowered, lower_value(scrutinee, locals));
  Stmts out = std::move(lowered.stmts);
  // Each active pattern is a call, made between the tests.
  std::string subject = subject_name(std::move(lowered.value), out, true);
  std::vector<ApCall> calls;

  // In the simple form each arm after the first that calls an active pattern
  // may nest the rest of the chain one level deeper (its calls go before its
  // test); past a few such arms the general form keeps the arms flat.
  constexpr std::size_t kNestedCallArmsMax = 16;
  std::size_t call_arms = 0;
  for (std::size_t i = 1; i < arms.size(); ++i) {
    const Pattern& p = arms[i].pattern;
    if (!std::holds_alternative<Pattern::Wildcard>(p) && !std::holds_alternative<Pattern::Var>(p) &&
        !literal(p)) {
      ++call_arms;
    }
  }
  const bool simple = call_arms <= kNestedCallArmsMax &&
                      std::all_of(arms.begin(), arms.end(), [this](const MatchArm& arm) {
                        return !arm.guard && is_chain_arm(*this, arm.pattern);
                      });

  if (simple) {
    // Each call is placed just before the test of the first arm that needs
    // it, so it runs only when that arm is reached; arms after it share it.
    struct Branch {
      std::optional<PyExpr> test;
      Stmts body;   // bindings, then the arm body
      Stmts calls;  // the calls this arm needs first
    };
    std::vector<Branch> branches;
    for (std::size_t i = 0; i < arms.size(); ++i) {
      ArmScope scope = enter_arm(arms, i, locals);
      Stmts own;
      ORVEL_LTRY(tested, ap_arm_test(*this, arms[i].pattern, subject, scope.locals, calls, own));
      ORVEL_LTRY(body, lower_arm_body(arms[i].body, scope.locals, target));
      exit_arm(std::move(scope));
      Branch branch{std::move(tested.test), std::move(tested.bindings), std::move(own)};
      append_stmts(branch.body, std::move(body));
      const bool catch_all = !branch.test;
      branches.push_back(std::move(branch));
      if (catch_all) break;  // later arms are unreachable
    }
    Stmts chain;
    if (!branches.back().test) {
      chain = std::move(branches.back().body);
      branches.pop_back();
    } else {
      chain.push_back(PyStmt::RaiseRuntimeError{"non-exhaustive match"});
    }
    for (std::size_t i = branches.size(); i-- > 0;) {
      Stmts next = std::move(branches[i].calls);
      next.push_back(PyStmt::If{std::move(*branches[i].test), std::move(branches[i].body),
                                std::move(chain)});
      chain = std::move(next);
    }
    append_stmts(out, std::move(chain));
    return out;
  }

  // The general form: arms one after the other. In value position a sentinel
  // records that an arm has produced the value, and guards every later arm.
  std::optional<std::string> sentinel;
  if (target) {
    sentinel = fresh_tmp();
    out.push_back(PyStmt::Assign{*sentinel, PyExpr::Bool{false}});
  }
  auto finish_body = [&](Stmts body) {
    if (sentinel) body.push_back(PyStmt::Assign{*sentinel, PyExpr::Bool{true}});
    return body;
  };
  auto place = [&](Stmts arm_stmts) {
    if (sentinel) {
      out.push_back(if_then(PyExpr::Not{std::make_unique<PyExpr>(name_expr(*sentinel))},
                            std::move(arm_stmts)));
    } else {
      append_stmts(out, std::move(arm_stmts));
    }
  };
  bool ended = false;
  for (std::size_t i = 0; i < arms.size(); ++i) {
    const MatchArm& arm = arms[i];
    if (is_chain_arm(*this, arm.pattern)) {
      Stmts own;  // the calls this arm needs first, then its test
      ArmScope scope = enter_arm(arms, i, locals);
      ORVEL_LTRY(tested, ap_arm_test(*this, arm.pattern, subject, scope.locals, calls, own));
      ORVEL_LTRY(guard, lower_guard(arm.guard.get(), scope.locals, own));
      ORVEL_LTRY(body, lower_arm_body(arm.body, scope.locals, target));
      exit_arm(std::move(scope));
      Stmts arm_stmts = std::move(tested.bindings);
      const bool guarded = guard.has_value();
      if (guard) {
        arm_stmts.push_back(if_then(std::move(*guard), finish_body(std::move(body))));
      } else {
        append_stmts(arm_stmts, finish_body(std::move(body)));
      }
      const bool tested_arm = tested.test.has_value();
      if (tested.test) {
        own.push_back(if_then(std::move(*tested.test), std::move(arm_stmts)));
      } else {
        append_stmts(own, std::move(arm_stmts));
      }
      place(std::move(own));
      if (!target && !tested_arm && !guarded) {
        ended = true;  // an unconditional arm returns on every path
        break;
      }
    } else {
      ArmScope scope = enter_arm(arms, i, locals);
      python_emitter::PyCase c;
      c.pattern = lower_pattern(arm.pattern);
      Stmts one;
      ORVEL_LTRY(guard, lower_guard(arm.guard.get(), scope.locals, one));
      c.guard = std::move(guard);
      ORVEL_LTRY(body, lower_arm_body(arm.body, scope.locals, target));
      exit_arm(std::move(scope));
      c.body = finish_body(std::move(body));
      // One unsealed case: a value it does not match falls through.
      std::vector<python_emitter::PyCase> cases;
      cases.push_back(std::move(c));
      one.push_back(PyStmt::Match{name_expr(subject), std::move(cases)});
      place(std::move(one));
    }
  }
  if (!target && !ended) out.push_back(PyStmt::RaiseRuntimeError{"non-exhaustive match"});
  return out;
}

}  // namespace lowering
