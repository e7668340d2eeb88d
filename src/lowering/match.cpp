// The match dispatch (active patterns, lookups, ladders, then a Python
// `match`), and what every strategy shares: guards, arm bodies, arm scopes
// and the sealing of a Python `match`.
#include <algorithm>
#include <utility>

#include "lowering/lowerer.h"
#include "runtime/syntax_builders.h"

namespace lowering {

using namespace parser::ast;
using python_emitter::PyCase;
using runtime::append_stmts;

namespace {

bool is_ap_case(const Lowerer& L, const Pattern& pattern) {
  const auto* ctor = std::get_if<Pattern::Ctor>(&pattern);
  return ctor != nullptr && L.ap_uses.count(ctor->name) > 0;
}

// Some arm is an active-pattern case, or an or-pattern with such an
// alternative; only the top of each arm's pattern is looked at.
bool uses_active_patterns(const Lowerer& L, const std::vector<MatchArm>& arms) {
  if (L.ap_uses.empty()) return false;
  return std::any_of(arms.begin(), arms.end(), [&L](const MatchArm& arm) {
    if (is_ap_case(L, arm.pattern)) return true;
    const auto* alts = std::get_if<Pattern::Or>(&arm.pattern);
    return alts != nullptr && std::any_of(alts->alts.begin(), alts->alts.end(),
                                          [&L](const Pattern& p) { return is_ap_case(L, p); });
  });
}

// The Python `match` form. In value position (`value_target` set) the result
// temporary is taken once the scrutinee is lowered and each arm assigns its
// value to it; in tail position each arm returns.
LowerResult<Stmts> python_match(Lowerer& L, const Expr& scrutinee, const std::vector<MatchArm>& arms,
                                const Locals& locals, std::optional<std::string>* value_target) {
  ORVEL_LTRY(subject, L.lower_value(scrutinee, locals));
  std::optional<std::string> target;
  if (value_target != nullptr) {
    target = L.fresh_tmp();
    *value_target = target;
  }
  std::vector<PyCase> cases;
  // Room for the fallback case `seal_cases` may add: growing past the arms
  // would move every case once more.
  cases.reserve(arms.size() + 1);
  Stmts hoisted;
  for (std::size_t i = 0; i < arms.size(); ++i) {
    ArmScope scope = L.enter_arm(arms, i, locals);
    PyCase c;
    c.pattern = L.lower_pattern(arms[i].pattern);
    ORVEL_LTRY(guard, L.lower_guard(arms[i].guard.get(), scope.locals, hoisted));
    c.guard = std::move(guard);
    ORVEL_LTRY(body, L.lower_arm_body(arms[i].body, scope.locals, target));
    c.body = std::move(body);
    L.exit_arm(std::move(scope));
    cases.push_back(std::move(c));
  }
  seal_cases(arms, cases);
  Stmts out = std::move(subject.stmts);
  append_stmts(out, std::move(hoisted));
  out.push_back(PyStmt::Match{std::move(subject.value), std::move(cases)});
  return out;
}

}  // namespace

LowerResult<Lowered> Lowerer::lower_match_value(const Expr& scrutinee,
                                                const std::vector<MatchArm>& arms,
                                                const Locals& locals) {
  if (uses_active_patterns(*this, arms)) {
    std::string target = fresh_tmp();
    ORVEL_LTRY(stmts, lower_ap_match(scrutinee, arms, locals, target));
    return Lowered{std::move(stmts), PyExpr::Name{std::move(target)}};
  }
  if (is_lookup_match(scrutinee, arms)) {
    const unsigned before = tmp_counter;
    std::string target = fresh_tmp();
    ORVEL_LTRY(stmts, try_lower_lookup_match(scrutinee, arms, locals, target));
    if (stmts) return Lowered{std::move(*stmts), PyExpr::Name{std::move(target)}};
    tmp_counter = before;  // not reached: the lookup repeats the same test
  }
  {
    const unsigned before = tmp_counter;
    std::string target = fresh_tmp();
    ORVEL_LTRY(stmts, try_lower_ladder_match(scrutinee, arms, locals, target));
    if (stmts) return Lowered{std::move(*stmts), PyExpr::Name{std::move(target)}};
    // A declined ladder gives its number to the next temporary.
    tmp_counter = before;
  }
  std::optional<std::string> target;
  ORVEL_LTRY(stmts, python_match(*this, scrutinee, arms, locals, &target));
  return Lowered{std::move(stmts), PyExpr::Name{std::move(*target)}};
}

LowerResult<Stmts> Lowerer::lower_match_return(const Expr& scrutinee,
                                               const std::vector<MatchArm>& arms,
                                               const Locals& locals) {
  const std::optional<std::string> no_target;
  if (uses_active_patterns(*this, arms)) return lower_ap_match(scrutinee, arms, locals, no_target);
  {
    ORVEL_LTRY(stmts, try_lower_lookup_match(scrutinee, arms, locals, no_target));
    if (stmts) return std::move(*stmts);
  }
  {
    ORVEL_LTRY(stmts, try_lower_ladder_match(scrutinee, arms, locals, no_target));
    if (stmts) return std::move(*stmts);
  }
  return python_match(*this, scrutinee, arms, locals, nullptr);
}

LowerResult<std::optional<PyExpr>> Lowerer::lower_guard(const Expr* guard,
                                                        const Locals& locals, Stmts& hoisted) {
  if (!guard) return std::optional<PyExpr>{};
  FunctionLanding landing(*this);
  ORVEL_LTRY(lowered, lower_value(*guard, locals));
  if (lowered.stmts.empty()) return std::optional<PyExpr>{std::move(lowered.value)};
  // A Python guard is one expression: the statements run in a function of
  // their own, defined ahead of the test and called in it, so it reads the
  // names the arm has just bound.
  NameSet assigned;
  NameSet own;
  scan_scope(*guard, assigned, own);
  Stmts body = function_decls(assigned, own, landing.names());
  append_stmts(body, std::move(lowered.stmts));
  body.push_back(PyStmt::Return{std::move(lowered.value)});
  std::string fn = fresh_fn();
  hoisted.push_back(PyStmt::FunctionDef{fn, {}, std::move(body), false});
  return std::optional<PyExpr>{call0(fn)};
}

LowerResult<Stmts> Lowerer::lower_arm_body(const Expr& body, const Locals& locals,
                                           const std::optional<std::string>& target) {
  Stmts shared = share_arm_binders(body);
  if (!target) {
    ORVEL_LTRY(tail, lower_return(body, locals));
    if (shared.empty()) return tail;
    append_stmts(shared, std::move(tail));
    return shared;
  }
  ORVEL_LTRY(lowered, lower_value(body, locals));
  append_stmts(shared, std::move(lowered.stmts));
  return with_assign(std::move(shared), *target, std::move(lowered.value));
}

ArmScope Lowerer::enter_arm(const std::vector<MatchArm>& arms, std::size_t index,
                            const Locals& locals) {
  const MatchArm& arm = arms[index];
  note_arm_binders(arm);
  // The parameter arguments of an active-pattern case read variables of
  // the enclosing scope; they bind nothing.
  std::vector<std::string> reads;
  if (!ap_uses.empty()) {
    auto note = [&](const Pattern& p) {
      const auto* ctor = std::get_if<Pattern::Ctor>(&p);
      auto use = ctor ? ap_uses.find(ctor->name) : ap_uses.end();
      if (use == ap_uses.end()) return;
      for (std::size_t i = 0; i < use->second.params && i < ctor->args.size(); ++i)
        if (const auto* v = std::get_if<Pattern::Var>(&ctor->args[i])) reads.push_back(v->name);
    };
    note(arm.pattern);
    if (const auto* alts = std::get_if<Pattern::Or>(&arm.pattern))
      for (const Pattern& alt : alts->alts) note(alt);
  }
  std::vector<std::string> names;
  for (std::string& name : Pattern::bound_names(arm.pattern)) {
    if (auto read = std::find(reads.begin(), reads.end(), name); read != reads.end()) {
      reads.erase(read);
      continue;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  ArmScope scope;
  scope.locals = locals;
  scope.locals.insert(names.begin(), names.end());
  scope.shadowed = shadow_local_fns(names);
  for (const std::string& name : names) {
    if (frames.empty() || !frames.back().must_rename(name, &arm)) continue;
    std::string fresh = fresh_capture_name(name);
    frames.back().claimed.insert(fresh);
    renames.insert_or_assign(name, std::move(fresh));
    scope.renamed.push_back(name);
  }
  return scope;
}

void Lowerer::exit_arm(ArmScope scope) {
  for (const std::string& name : scope.renamed) renames.erase(name);
  unshadow_local_fns(std::move(scope.shadowed));
}

void seal_cases(const std::vector<MatchArm>& arms, std::vector<PyCase>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].guard && py_irrefutable(cases[i].pattern)) {
      cases.erase(cases.begin() + static_cast<std::ptrdiff_t>(i) + 1, cases.end());
      return;
    }
  }
  const bool covered = std::any_of(arms.begin(), arms.end(), [](const MatchArm& arm) {
    return !arm.guard && is_irrefutable(arm.pattern);
  });
  if (covered) return;
  PyCase fallback;
  fallback.pattern = PyPattern::Wildcard{};
  fallback.body.push_back(PyStmt::RaiseRuntimeError{"non-exhaustive match"});
  cases.push_back(std::move(fallback));
}

}  // namespace lowering
