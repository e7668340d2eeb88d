// Active patterns: the typing of a declaration (its cases registered as
// constructors of the pattern's own type, or as a partial binding or predicate
// case), the typing of a case used inside a `match` pattern, and the test
// whether a pattern mentions a case at all.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/overloaded.h"
#include "types/active_scan.h"
#include "types/infer.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace ast = parser::ast;

namespace {

// Puts the effect of the enclosing body back, whichever way a declaration ends.
class EffectScope {
 public:
  // The old effect is moved out first and the slot is then reset explicitly, because a moved-from
  // value need not be empty.
  explicit EffectScope(Effect& current) : current_(current), saved_(std::move(current)) {
    current_ = Effect{};
  }
  // This overwrites what the body performed, so performed() has to be read while the scope is
  // still alive.
  ~EffectScope() { current_ = std::move(saved_); }
  EffectScope(const EffectScope&) = delete;
  EffectScope& operator=(const EffectScope&) = delete;

  // What the body performed so far.
  const Effect& performed() const { return current_; }

 private:
  Effect& current_;
  Effect saved_;
};

std::string count_hint(ApKind kind, std::size_t expected, std::size_t found) {
  if (kind == ApKind::Binding && found < expected)
    return " (an Option active pattern binds its payload — add a binder)";
  if (kind == ApKind::Predicate && found > expected)
    return " (a bool active pattern is a predicate and binds nothing)";
  return "";
}

// A parameter argument written in a pattern, as the expression it stands for.
std::optional<ast::Expr> argument_expr(const ast::Pattern& p, lexer::token::Span span) {
  // The cast exposes the variant base to std::visit. Pattern forms without an arm of their own end
  // in the generic one, and bind_ap_pattern reports the nullopt as an error.
  return std::visit(support::overloaded{
                        [&](const ast::Pattern::Var& x) -> std::optional<ast::Expr> {
                          return ast::Expr(ast::ExprKind::Var{x.name}, span);
                        },
                        [&](const ast::Pattern::Int& x) -> std::optional<ast::Expr> {
                          return ast::Expr(ast::ExprKind::Int{x.value}, span);
                        },
                        [&](const ast::Pattern::Str& x) -> std::optional<ast::Expr> {
                          return ast::Expr(ast::ExprKind::Str{x.value}, span);
                        },
                        [&](const ast::Pattern::Bool& x) -> std::optional<ast::Expr> {
                          return ast::Expr(ast::ExprKind::Bool{x.value}, span);
                        },
                        [](const auto&) -> std::optional<ast::Expr> { return std::nullopt; },
                    },
                    static_cast<const ast::PatternVariant&>(p));
}

bool is_binder(const ast::Pattern& p) {
  return std::holds_alternative<ast::Pattern::Var>(p) ||
         std::holds_alternative<ast::Pattern::Wildcard>(p);
}

}  // namespace

// Works in three steps: a total pattern's cases become constructors of a type named by the key,
// the body is typed as a function over the parameters, and for a partial pattern the result type
// decides the kind. The entries used for matching are written only at the end, so a body that
// fails to type leaves none for this pattern in `active_patterns` or `env`.
Status Infer::infer_active_pattern(const ast::Item::ActivePattern& decl, Env& env) {
  const std::string key = ap_fn_key(decl);
  for (const ast::ApCase& c : decl.cases) {
    // Checked for all cases before the first is registered, so a clash leaves the declarations as
    // they were.
    if (decls.ctors.count(c.name) || decls.active_patterns.count(c.name))
      return support::err(TypeError{"active-pattern case `" + c.name +
                                        "` clashes with an existing constructor or active pattern",
                                    c.span});
  }
  std::vector<std::string> names;
  names.reserve(decl.cases.size());
  for (const ast::ApCase& c : decl.cases) names.push_back(c.name);

  // The body is typed in a copy, so the parameters and case constructors bound here do not reach
  // the caller's `env`.
  Env scope = env;
  const Ty pattern_ty = con(key);
  if (!decl.partial) {
    // The payload counts must be known before the body is typed, because the constructors it uses
    // need types; the scan reads them from the syntax alone.
    auto arities = ap_case_arities(decl);
    if (!arities.ok()) return support::err(TypeError{std::move(arities).error(), decl.span});
    decls.type_ctors.insert_or_assign(key, names);
    for (const auto& [name, count] : arities.value()) {
      std::vector<Ty> payloads;
      payloads.reserve(count);
      // The payload types start as unknowns, and typing the body can fill them in. A case with two
      // payloads gets a function from two fresh variables to the pattern type; one with none is a
      // plain value of that type.
      for (std::size_t i = 0; i < count; ++i) payloads.push_back(fresh_var());
      Scheme scheme = Scheme::mono(count == 0 ? pattern_ty : fun(std::move(payloads), pattern_ty));
      scope.insert_or_assign(name, scheme);
      decls.ctors.insert_or_assign(name, CtorInfo{std::move(scheme), unsigned(count)});
    }
  }

  Ty fn_ty;
  Ty body_ty;
  {
    EffectScope effect(current_effect);
    if (Status s = distinct_binders(decl.params); !s.ok()) return s;
    std::vector<Ty> params;
    params.reserve(decl.params.size());
    for (const ast::Param& p : decl.params) {
      params.push_back(fresh_var());
      auto bound = bind_pattern(p.pattern, params.back(), p.span, scope);
      if (!bound.ok()) return bound;
    }
    auto body = infer_expr(decl.body, scope);
    if (!body.ok()) return support::err(std::move(body).error());
    body_ty = std::move(body).value();
    // The effect is read before the closing brace restores the outer one; declaring a pattern
    // therefore adds nothing to the effect of the enclosing body.
    fn_ty = params.empty() ? body_ty : fun(std::move(params), body_ty, effect.performed());
  }

  ApKind kind = ApKind::Total;
  if (decl.partial) {
    // The substitution is applied first so that a variable already bound to `Option` or `bool` is
    // recognised; one still unbound is refused below.
    Ty applied = apply(body_ty);
    const auto* c = applied.as<Ty::Con>();
    if (applied.is<Ty::Bool>()) {
      kind = ApKind::Predicate;
    } else if (c && c->name == "Option") {
      kind = ApKind::Binding;
    } else {
      return support::err(TypeError{
          "a partial active pattern's body must return `Option a` (a binding case) or `bool` "
          "(a predicate), found " +
              show(applied),
          decl.body.span});
    }
  } else {
    auto unified = unify(body_ty, pattern_ty, decl.body.span);
    if (!unified.ok()) return unified;
  }

  // The last parameter receives the matched value, so only the ones before it are written in a
  // pattern: two parameters give 1. The zero test keeps the unsigned subtraction from wrapping.
  const std::size_t params = decl.params.empty() ? 0 : decl.params.size() - 1;
  for (const std::string& name : names)
    decls.active_patterns.insert_or_assign(name, ApInfo{key, names, params, kind});

  if (record_types) {
    for (const ast::ApCase& c : decl.cases) {
      auto ctor = decls.ctors.find(c.name);
      if (ctor != decls.ctors.end()) expr_types.emplace_back(c.span, ctor->second.scheme.ty);
    }
  }
  env.insert_or_assign(key, Scheme::mono(apply(fn_ty)));
  return ok_status();
}

// Types the pattern as a call of the active-pattern function: the leading arguments are its
// parameters, the matched value of type `expected` comes last, and the remaining arguments bind
// the payloads of the result.
Status Infer::bind_ap_pattern(const std::string& name, lexer::token::Span name_span,
                              const ApInfo& info, const std::vector<ast::Pattern>& args,
                              const Ty& expected, Env& env) {
  const CtorInfo* ctor = nullptr;
  std::size_t payloads = 0;
  switch (info.kind) {
    case ApKind::Total: {
      auto found = decls.ctors.find(name);
      if (found != decls.ctors.end()) {
        ctor = &found->second;
        payloads = ctor->arity;
      }
      break;
    }
    case ApKind::Binding:
      payloads = 1;
      break;
    case ApKind::Predicate:
      payloads = 0;
      break;
  }
  // With one parameter and a binding case, want is 2: one literal or variable passed in, one
  // binder coming out.
  const std::size_t want = info.params + payloads;
  if (args.size() != want)
    return support::err(TypeError{"active pattern `" + name + "` expects " + std::to_string(want) +
                                      " argument(s) here, found " + std::to_string(args.size()) +
                                      count_hint(info.kind, want, args.size()),
                                  name_span});

  auto fn = env.find(info.fn_key);
  if (fn == env.end())
    return support::err(
        TypeError{"active pattern `" + name + "` cannot be used before its declaration completes",
                  name_span});
  Ty f = instantiate(fn->second);

  // Each round consumes one arrow: f becomes the type left after that argument, so after the loop
  // f is the function awaiting the matched value.
  for (std::size_t i = 0; i < info.params; ++i) {
    std::optional<ast::Expr> arg = argument_expr(args[i], name_span);
    if (!arg)
      return support::err(
          TypeError{"an active-pattern parameter argument must be a literal or a variable (in `" +
                        name + "`)",
                    name_span});
    // A variable argument is read from `env` here, not bound by the pattern.
    auto arg_ty = infer_expr(*arg, env);
    if (!arg_ty.ok()) return support::err(std::move(arg_ty).error());
    auto next = apply_ap_arrow(f, arg_ty.value(), name_span, name);
    if (!next.ok()) return support::err(std::move(next).error());
    f = std::move(next).value();
  }
  auto matched = apply_ap_arrow(f, expected, name_span, name);
  if (!matched.ok()) return support::err(std::move(matched).error());
  const Ty result = std::move(matched).value();

  // All payload positions are checked before the first one is bound.
  for (std::size_t i = info.params; i < args.size(); ++i) {
    if (!is_binder(args[i]))
      return support::err(
          TypeError{"an active-pattern case argument must be a variable or `_` (in `" + name + "`)",
                    name_span});
  }

  switch (info.kind) {
    case ApKind::Binding: {
      // The function's result must be an Option of a fresh type; after unification that type is
      // what the binder gets.
      Ty payload = fresh_var();
      auto unified = unify(result, con("Option", {payload}), name_span);
      if (!unified.ok()) return unified;
      return bind_pattern(args[info.params], apply(payload), name_span, env);
    }
    case ApKind::Predicate:
      return unify(result, bool_ty(), name_span);
    case ApKind::Total: {
      if (!ctor) return unify(result, con(info.fn_key), name_span);
      // With arity 2, the constructor type splits into two payload types and the pattern type. The
      // result is unified with the latter before the payloads are bound, in order, to the
      // arguments after the parameters.
      auto [payload_tys, case_ty] = split_fun(instantiate(ctor->scheme), ctor->arity);
      auto unified = unify(case_ty, result, name_span);
      if (!unified.ok()) return unified;
      for (std::size_t i = 0; i < payload_tys.size() && info.params + i < args.size(); ++i) {
        auto bound = bind_pattern(args[info.params + i], payload_tys[i], name_span, env);
        if (!bound.ok()) return bound;
      }
      return ok_status();
    }
  }
  return ok_status();
}

// Unifies f with an arrow from arg to a fresh result and a fresh effect, so f may still be a bare
// variable; the effect is then merged into the current one and the result returned applied.
support::Result<Ty, TypeError> Infer::apply_ap_arrow(const Ty& f, const Ty& arg,
                                                     lexer::token::Span span,
                                                     const std::string& case_name) {
  const uint32_t r = fresh_id();
  const uint32_t e = fresh_id();
  auto unified = unify(f, fun(arg, var(r), Effect::var(e)), span);
  if (!unified.ok()) {
    TypeError failure = std::move(unified).error();
    return support::err(
        TypeError{"in active pattern `" + case_name + "`: " + failure.message, failure.span});
  }
  // An active pattern that performs `io` makes the body that matches with it perform `io`.
  current_effect.merge(apply_eff(Effect::var(e)));
  return apply(var(r));
}

bool Infer::pattern_mentions_ap(const ast::Pattern& p) const {
  if (decls.active_patterns.empty()) return false;
  auto any = [this](const std::vector<ast::Pattern>& ps) {
    return std::any_of(ps.begin(), ps.end(),
                       [this](const ast::Pattern& q) { return pattern_mentions_ap(q); });
  };
  return std::visit(
      support::overloaded{
          [&](const ast::Pattern::Ctor& x) {
            // The arguments are searched too, since a case may sit inside an ordinary
            // constructor's argument.
            return decls.active_patterns.count(x.name) != 0 || any(x.args);
          },
          [&](const ast::Pattern::Record& x) {
            return std::any_of(
                x.fields.begin(), x.fields.end(),
                [this](const ast::FieldPattern& f) { return pattern_mentions_ap(f.pattern); });
          },
          [&](const ast::Pattern::Tuple& x) { return any(x.elems); },
          [&](const ast::Pattern::List& x) {
            return any(x.prefix) || any(x.suffix) || (x.rest && pattern_mentions_ap(*x.rest));
          },
          [&](const ast::Pattern::Or& x) { return any(x.alts); },
          [&](const ast::Pattern::As& x) { return pattern_mentions_ap(*x.pattern); },
          [](const auto&) { return false; },
      },
      static_cast<const ast::PatternVariant&>(p));
}

}  // namespace types
