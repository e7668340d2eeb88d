// The expression rules that open a scope: lambdas (which also isolate the
// effect of their body on their innermost arrow), `match` with the placement
// rules of active-pattern cases, and blocks of statements. Each works on its
// own copy of the environment, so the caller's is unchanged.

#include <variant>

#include "types/infer_expr_rules.h"
#include "types/show.h"

namespace types::expr_rules {

Ty curried(const std::vector<Ty>& params, const Ty& result, const Effect& effect) {
  if (params.empty()) return result;
  Ty t = fun(params.back(), result, effect);
  for (std::size_t i = params.size() - 1; i-- > 0;) t = fun(params[i], t, Effect::pure());
  return t;
}

TyResult infer_lambda(Infer& inf, const ast::ExprKind::Lambda& lambda, Env& env) {
  Env scope = env;
  if (Status s = Infer::distinct_binders(lambda.params); !s.ok()) return support::err(s.error());
  std::vector<Ty> params;
  params.reserve(lambda.params.size());
  for (const ast::Param& p : lambda.params) {
    Ty t = inf.fresh_var();
    if (Status s = inf.bind_pattern(p.pattern, t, p.span, scope); !s.ok()) {
      return support::err(s.error());
    }
    params.push_back(std::move(t));
  }
  Effect saved = std::move(inf.current_effect);
  inf.current_effect = Effect::pure();
  TyResult body = inf.infer_expr(*lambda.body, scope);
  Effect performed = std::move(inf.current_effect);
  // Creating a lambda performs nothing.
  inf.current_effect = std::move(saved);
  if (!body.ok()) return body;
  Ty t = curried(params, *body, performed);
  // Refused before any walk over it: see the same check on `let` functions.
  if (t.depth() > Infer::kMaxTypeDepth)
    return support::err(Infer::type_too_deep(lambda.body->span));
  return t;
}

namespace {

const ast::Pattern::Ctor* as_ap_case(const Infer& inf, const ast::Pattern& p) {
  const auto* c = std::get_if<ast::Pattern::Ctor>(&p);
  if (c && inf.decls.active_patterns.count(c->name)) return c;
  return nullptr;
}

// Where an arm may use active-pattern cases: as its whole pattern, or as the
// alternatives of an or-pattern that binds nothing through them.
Status check_ap_placement(const Infer& inf, const ast::Pattern& p, lexer::token::Span span) {
  auto fail = [&](std::string message) -> Status {
    return support::err(TypeError{std::move(message), span});
  };
  if (const ast::Pattern::Ctor* c = as_ap_case(inf, p)) {
    for (const ast::Pattern& arg : c->args) {
      if (inf.pattern_mentions_ap(arg)) {
        return fail("an active pattern may only appear as the whole pattern of a `case` arm");
      }
    }
    return ok_status();
  }
  const auto* alts = std::get_if<ast::Pattern::Or>(&p);
  if (alts && inf.pattern_mentions_ap(p)) {
    for (const ast::Pattern& alt : alts->alts) {
      if (!as_ap_case(inf, alt)) {
        return fail("an or-pattern using active-pattern cases may combine only active-pattern cases");
      }
    }
    for (const ast::Pattern& alt : alts->alts) {
      const ast::Pattern::Ctor* c = as_ap_case(inf, alt);
      const ApInfo& info = inf.decls.active_patterns.at(c->name);
      std::size_t k = std::min(info.params, c->args.size());
      for (std::size_t i = k; i < c->args.size(); ++i) {
        if (!std::holds_alternative<ast::Pattern::Wildcard>(c->args[i])) {
          return fail("an active-pattern case in an or-pattern cannot bind — use `_` for `" +
                      c->name + "`'s fields");
        }
      }
    }
    return ok_status();
  }
  if (inf.pattern_mentions_ap(p)) {
    return fail(
        "an active pattern may only appear as the whole pattern of a `case` arm (or as an "
        "alternative in an or-pattern of cases)");
  }
  return ok_status();
}

}  // namespace

TyResult infer_match(Infer& inf, const ast::Expr& expr, const ast::ExprKind::Match& match,
                     Env& env) {
  TyResult ts = inf.infer_expr(*match.scrutinee, env);
  if (!ts.ok()) return ts;
  for (const ast::MatchArm& arm : match.arms) {
    if (Status s = check_ap_placement(inf, arm.pattern, arm.pattern_span); !s.ok()) {
      return support::err(s.error());
    }
  }
  Ty r = inf.fresh_var();
  for (const ast::MatchArm& arm : match.arms) {
    Env scope = env;
    // A fault in the pattern is shown under the arm's pattern: the names it
    // mentions, or the whole pattern when it has none (literals and
    // wildcards); the scrutinee only for a tree built without positions.
    const bool placed = arm.pattern_span.end > arm.pattern_span.start;
    const lexer::token::Span at = ast::Pattern::name_extent(arm.pattern)
                                      .value_or(placed ? arm.pattern_span : match.scrutinee->span);
    if (Status s = inf.bind_pattern(arm.pattern, *ts, at, scope); !s.ok()) {
      return support::err(s.error());
    }
    if (arm.guard) {
      TyResult tg = inf.infer_expr(*arm.guard, scope);
      if (!tg.ok()) return tg;
      if (Status u = inf.unify(bool_ty(), *tg, arm.guard->span); !u.ok()) {
        return support::err(u.error());
      }
    }
    TyResult tb = inf.infer_expr(arm.body, scope);
    if (!tb.ok()) return tb;
    if (Status u = inf.unify(r, *tb, arm.body.span); !u.ok()) return support::err(u.error());
  }
  if (Status s = inf.check_exhaustive(*ts, match.arms, expr.span); !s.ok()) {
    return support::err(s.error());
  }
  return inf.apply(r);
}

TyResult infer_block(Infer& inf, const ast::ExprKind::Block& block, Env& env) {
  Env scope = env;
  Ty result = unit_ty();
  for (std::size_t i = 0; i < block.stmts.size(); ++i) {
    const ast::BlockStmt& stmt = block.stmts[i];
    if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
      auto bound = inf.infer_binding(*let, scope);
      if (!bound.ok()) return support::err(std::move(bound).error());
      // The effect of a value binding is already in current_effect.
      for (auto& [name, scheme] : bound->names) scope.insert_or_assign(name, std::move(scheme));
      result = unit_ty();
      continue;
    }
    const ast::Expr& e = std::get<ast::Expr>(stmt);
    TyResult t = inf.infer_expr(e, scope);
    if (!t.ok()) return t;
    Ty applied = inf.apply(*t);
    if (i + 1 == block.stmts.size()) {
      result = std::move(applied);
    } else if (Status u = inf.unify(unit_ty(), applied, e.span); !u.ok()) {
      return support::err(TypeError{"this statement has type " + show(applied) +
                                        " but must be `unit`; bind it with `let` or make it the "
                                        "block's final expression",
                                    e.span});
    }
  }
  return result;
}

}  // namespace types::expr_rules
