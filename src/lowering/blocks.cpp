// Tail position and blocks.
//
// A Python statement cannot be a value, so an `if`, a `match` or a block whose
// value a function returns is lowered as statements that each end in their
// own `return`. A block is also a scope of the local-function tables and of
// the capture renames: what its `let`s record is undone when it ends.
#include <optional>
#include <string>
#include <utility>

#include "lowering/lowerer.h"
#include "parser/ast/free_names.h"

namespace lowering {

using namespace parser::ast;

namespace {

// The block in either position; in tail position the value stays `None` and
// the last expression is lowered by `lower_return` into `out`.
LowerResult<Lowered> lower_block(Lowerer& L, const std::vector<BlockStmt>& stmts,
                                 const Locals& outer, bool tail) {
  Locals locals = outer;
  LocalScope saved = L.save_local_scope();
  bool nested = false;
  if (!L.frames.empty()) {
    captures::Frame& top = L.frames.back();
    ++top.depth;
    nested = top.depth > 1 || !top.block_body;
  }
  Lowered out;
  for (std::size_t i = 0; i < stmts.size(); ++i) {
    const BlockStmt& stmt = stmts[i];
    if (const auto* let = std::get_if<LetBinding>(&stmt)) {
      ORVEL_LCHECK(L.lower_block_let(*let, locals, out.stmts, nested));
      continue;
    }
    const Expr& expr = std::get<Expr>(stmt);
    bool last = i + 1 == stmts.size();
    if (last && tail) {
      ORVEL_LTRY(ret, L.lower_return(expr, locals));
      for (auto& s : ret) out.stmts.push_back(std::move(s));
      continue;
    }
    ORVEL_LTRY(lowered, L.lower_value(expr, locals));
    for (auto& s : lowered.stmts) out.stmts.push_back(std::move(s));
    if (last) {
      out.value = std::move(lowered.value);
    } else if (!lowered.value.is<PyExpr::None>()) {
      out.stmts.push_back(PyStmt::Expr{std::move(lowered.value)});
    }
  }
  if (!L.frames.empty()) {
    captures::Frame& top = L.frames.back();
    if (top.depth > 0) --top.depth;
  }
  L.restore_local_scope(std::move(saved));
  return out;
}

bool is_lambda(const Expr& e) { return std::holds_alternative<ExprKind::Lambda>(e.kind); }

}  // namespace

LowerResult<Stmts> Lowerer::lower_return(const Expr& expr, const Locals& locals) {
  if (std::holds_alternative<ExprKind::If>(expr.kind)) {
    // An `elif` ladder is walked in a loop, however long it is: each link goes
    // into the else branch of the one before.
    Stmts out;
    Stmts* slot = &out;
    const Expr* cur = &expr;
    while (const auto* k = std::get_if<ExprKind::If>(&cur->kind)) {
      ORVEL_LTRY(cond, lower_value(*k->cond, locals));
      ORVEL_LTRY(then_body, lower_return(*k->then_branch, locals));
      for (auto& s : cond.stmts) slot->push_back(std::move(s));
      slot->push_back(PyStmt::If{std::move(cond.value), std::move(then_body), {}});
      slot = &std::get<PyStmt::If>(slot->back().node).else_body;
      cur = k->else_branch.get();
    }
    ORVEL_LTRY(else_body, lower_return(*cur, locals));
    *slot = std::move(else_body);
    return out;
  }
  if (const auto* k = std::get_if<ExprKind::Match>(&expr.kind)) {
    return lower_match_return(*k->scrutinee, k->arms, locals);
  }
  if (const auto* k = std::get_if<ExprKind::Block>(&expr.kind)) {
    return lower_block_return(k->stmts, locals);
  }
  ORVEL_LTRY(lowered, lower_value(expr, locals));
  Stmts out = std::move(lowered.stmts);
  out.push_back(PyStmt::Return{std::move(lowered.value)});
  return out;
}

LowerResult<Stmts> Lowerer::lower_block_return(const std::vector<BlockStmt>& stmts,
                                               const Locals& locals) {
  ORVEL_LTRY(lowered, lower_block(*this, stmts, locals, true));
  return std::move(lowered.stmts);
}

LowerResult<Lowered> Lowerer::lower_block_value(const std::vector<BlockStmt>& stmts,
                                                const Locals& locals) {
  return lower_block(*this, stmts, locals, false);
}

Status Lowerer::lower_block_let(const LetBinding& binding, Locals& locals, Stmts& out,
                                bool nested) {
  std::vector<std::string> names = Pattern::bound_names(binding.pattern);
  const auto* var = std::get_if<Pattern::Var>(&binding.pattern);
  bool plain = var != nullptr && !binding.mutable_;
  if (binding.mutable_) add_bound_names(binding.pattern, mutable_names);

  // Names that a closure in this scope would see changed get fresh Python
  // names for this binding.
  NameMap fresh;
  if (!frames.empty()) {
    for (const auto& n : names) {
      if (fresh.contains(n)) continue;
      const captures::Frame& top = frames.back();
      bool rename = nested ? top.must_rename(n, &binding) : top.must_rename_root(n);
      if (!rename) continue;
      std::string py = fresh_capture_name(n);
      frames.back().claimed.insert(py);
      fresh.emplace(n, std::move(py));
    }
  }

  const ExprKind::Lambda* lambda =
      binding.params.empty() ? std::get_if<ExprKind::Lambda>(&binding.body.kind) : nullptr;
  if (plain) {
    if (!binding.params.empty()) {
      local_arities[var->name] = static_cast<unsigned>(binding.params.size());
    } else if (lambda != nullptr) {
      local_arities[var->name] = static_cast<unsigned>(lambda->params.size());
    }
  }
  // A local function already calls itself by its new name, and adapts what
  // it passes to itself.
  if (!binding.params.empty()) {
    for (const auto& [n, py] : fresh) renames[n] = py;
    if (plain) local_fns[var->name] = local_fn(binding.params, binding.body, true, binding);
  }

  std::optional<std::string> hoisted;
  if (plain && !binding.params.empty() && fresh.empty()) {
    ORVEL_LTRY(moved, hoisted_local(binding, locals));
    hoisted = std::move(moved);
  }
  if (!hoisted) ORVEL_LCHECK(lower_let(binding, locals, out, fresh));

  if (!plain || (binding.params.empty() && !is_lambda(binding.body))) {
    for (const auto& n : names) local_arities.erase(n);
  }
  for (const auto& n : names) renames.erase(n);
  if (hoisted) renames[var->name] = std::move(*hoisted);
  if (plain && !binding.params.empty()) {
    local_fns[var->name] = local_fn(binding.params, binding.body, true, binding);
  } else if (plain && lambda != nullptr && lambda->params.size() == 2) {
    local_fns[var->name] = local_fn(lambda->params, *lambda->body, false, binding);
  } else {
    for (const auto& n : names) local_fns.erase(n);
  }
  for (const auto& [n, py] : fresh) renames[n] = py;
  // The binders are local for the statements after this `let`.
  for (auto& n : names) locals.insert(std::move(n));
  return ok();
}

FnDef Lowerer::local_fn(const std::vector<Param>& params, const Expr& body, bool by_params,
                        const LetBinding& binding) const {
  return FnDef{&params, &body, by_params, &binding.body, version_chain.size(), float_kinds.size()};
}

LowerResult<std::optional<std::string>> Lowerer::hoisted_local(const LetBinding& binding,
                                                               const Locals& locals) {
  if (hoist_targets.empty() || !facts) return std::optional<std::string>();
  const std::size_t target = hoist_targets.size() - 1;
  if (hoist_targets[target].scopes != scopes.size() ||
      hoist_targets[target].frames != frames.size())
    return std::optional<std::string>();
  auto versioned = facts->versioned_bindings.find(binding.body.id);
  if (versioned == facts->versioned_bindings.end() ||
      !facts->versions.bindings[versioned->second].shared)
    return std::optional<std::string>();
  if (auto done = hoist_targets[target].defined.find(binding.body.id);
      done != hoist_targets[target].defined.end())
    return std::optional<std::string>(done->second);
  // Defined beside the function around it, it must read none of that
  // function's names (nor of the functions around that one). The settling
  // judged its names against its whole item, which a name bound in a scope
  // around it and read elsewhere in the item passes: those in scope here
  // decide.
  types::NameSet bound;
  const auto& var = std::get<Pattern::Var>(binding.pattern);
  bound.insert(var.name);
  for (const Param& p : binding.params) types::pattern_names(p.pattern, bound);
  types::NameSet used;
  types::collect_free_or_assigned(binding.body, bound, used);
  for (const std::string& n : used)
    if (locals.contains(n) || renames.contains(n)) return std::optional<std::string>();
  std::string py = fresh_fn();
  hoist_targets[target].defined.emplace(binding.body.id, py);
  renames[var.name] = py;
  Stmts* into = hoist_targets[target].out;
  ORVEL_LCHECK(lower_binding_as(py, binding, locals, *into));
  return std::optional<std::string>(std::move(py));
}

LocalScope Lowerer::save_local_scope() const {
  return LocalScope{local_fns, local_arities, renames};
}

void Lowerer::restore_local_scope(LocalScope scope) {
  local_fns = std::move(scope.local_fns);
  local_arities = std::move(scope.local_arities);
  renames = std::move(scope.renames);
}

}  // namespace lowering
