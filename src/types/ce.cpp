// Computation expressions: the monadic blocks `async`, `result` and `option`
// and the sequence block `seq`, typed item by item with their placement rules
// (where `return`, `yield` and `for` may stand). A block of a user-defined
// builder is desugared into calls of the builder's members and inferred as an
// ordinary expression.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desugar/desugar.h"
#include "support/overloaded.h"
#include "support/result.h"
#include "types/infer.h"

namespace types {

namespace ast = parser::ast;
using lexer::token::Span;

namespace {

using TyResult = support::Result<Ty, TypeError>;

// "an" before a builder whose name starts with a vowel, "a" otherwise.
std::string article(const std::string& type_name) {
  // Only the first letter decides, in either case: "Async" and "Option" take "an", "Result" takes
  // "a".
  constexpr std::string_view kVowels = "AEIOUaeiou";
  if (!type_name.empty() && kVowels.find(type_name.front()) != std::string_view::npos) return "an";
  return "a";
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "an `async` block", "a `result` block".
std::string block_words(const std::string& type_name) {
  return article(type_name) + " `" + lower(type_name) + "` block";
}

// The right side of a `let` item, then its pattern; gives the right side's type.
TyResult let_item(Infer& inf, const ast::Pattern& pattern, Span pattern_span, const ast::Expr& expr,
                  Env& env) {
  // The right side is inferred before the pattern is bound, so the names that the pattern brings
  // in are not visible in it.
  auto t = inf.infer_expr(expr, env);
  if (!t) return t;
  Ty applied = inf.apply(*t);
  if (inf.record_types) inf.expr_types.emplace_back(pattern_span, applied);
  if (Status s = inf.bind_pattern(pattern, applied, pattern_span, env); !s)
    return support::err(std::move(s).error());
  return applied;
}

}  // namespace

support::Result<Ty, TypeError> Infer::infer_ce(const ast::Expr& expr, Env& env) {
  // Picks the typing by builder. The flag passed to infer_monad says whether the type has an error
  // argument, which only `Result` does.
  const auto& ce = *std::get<ast::ExprKind::Ce>(expr.kind).parts;
  return std::visit(
      support::overloaded{
          [&](const ast::CeBuilder::Seq&) { return infer_seq(ce.items, expr.span, env); },
          [&](const ast::CeBuilder::Result&) {
            return infer_monad(ce.items, expr.span, env, "Result", true);
          },
          [&](const ast::CeBuilder::Option&) {
            return infer_monad(ce.items, expr.span, env, "Option", false);
          },
          [&](const ast::CeBuilder::Async&) {
            TyResult t = infer_monad(ce.items, expr.span, env, "Async", false);
            // An `async` block also performs an effect in the surrounding code, but only once its
            // items have been typed without error.
            if (t) perform(Effect::label());
            return t;
          },
          [&](const ast::CeBuilder::Custom& custom) -> TyResult {
            // When this expression has been expanded before, the kept tree is inferred again
            // instead of desugaring the items a second time.
            if (auto kept = expansions.find(expr.id); kept != expansions.end())
              return infer_expr(*kept->second, env);
            auto desugared = desugar::desugar_ce(custom.name, ce.items, expr.span);
            if (!desugared) {
              desugar::DesugarError& error = desugared.error();
              return support::err(TypeError{std::move(error.message), error.span});
            }
            return infer_expr(expansion(expr, [&] { return std::move(*desugared); }), env);
          },
      },
      static_cast<const ast::CeBuilderVariant&>(ce.builder));
}

Ty Infer::monad_ty(const std::string& type_name, bool has_error, const Ty& value,
                   const Ty& error_ty) const {
  // The value comes first and the error second: an `int` value with a `string` error gives `Result
  // int string`. Without an error argument error_ty is ignored, as in `Option int`.
  if (has_error) return con(type_name, {value, apply(error_ty)});
  return con(type_name, {value});
}

Status Infer::bind_ce_let(const ast::Pattern& pattern, Span pattern_span, const ast::Expr& expr,
                          Env& env) {
  // For callers that need the bindings in env but not the type of the right side.
  TyResult t = let_item(*this, pattern, pattern_span, expr, env);
  if (!t) return support::err(std::move(t).error());
  return ok_status();
}

// Binds the loop pattern to the element type of the source. The names go straight into env, so
// callers pass a copy of their scope that ends with the loop.
Status Infer::bind_for_target(const ast::Pattern& pattern, Span pattern_span,
                              const ast::Expr& source, Env& env) {
  auto inferred = infer_expr(source, env);
  if (!inferred) return support::err(std::move(inferred).error());
  // Resolved before the test below: a variable already known to be a `Seq` would otherwise miss
  // the first branch and be forced to a `List`.
  const Ty ts = apply(*inferred);
  Ty elem;
  const Ty::Con* c = ts.as<Ty::Con>();
  if (c && (c->name == "List" || c->name == "Seq") && c->args.size() == 1) {
    elem = c->args.front();
  } else {
    // A source of still unknown type is taken to be a `List`. Any other type, such as `int`, fails
    // to unify and is reported at the source.
    Ty v = fresh_var();
    if (Status s = unify(con("List", {v}), ts, source.span); !s) return s;
    elem = apply(v);
  }
  if (record_types) expr_types.emplace_back(pattern_span, elem);
  return bind_pattern(pattern, elem, pattern_span, env);
}

support::Result<Ty, TypeError> Infer::infer_monad(const std::vector<ast::CeItem>& items, Span span,
                                                  const Env& env, const std::string& type_name,
                                                  bool has_error) {
  // One error type serves the whole block, so in a `result` block the errors of all the unwrapped
  // items must agree.
  Ty error_ty = fresh_var();
  // The items bind into a copy, which keeps their names from reaching the code around the block.
  Env scope = env;
  auto value = infer_monad_items(items, scope, type_name, has_error, error_ty, false, span);
  if (!value) return support::err(std::move(value).error());
  // No value means that no item closed the block: it is empty, or it ends in a `for` or in
  // something like `let x = 1`.
  if (!*value)
    return support::err(TypeError{
        article(type_name) + " `" + lower(type_name) + "` block must end with `return`", span});
  // Applied last, so that the type reflects what every item has taught about the value and the
  // error.
  return apply(monad_ty(type_name, has_error, **value, error_ty));
}

// Types the items in order, each seeing the names bound into env by those before it. Gives the
// type of the block's value without its monad, or nothing if no item supplies one. Calls itself
// with in_for set for the body of a loop.
support::Result<std::optional<Ty>, TypeError> Infer::infer_monad_items(
    const std::vector<ast::CeItem>& items, Env& env, const std::string& type_name, bool has_error,
    const Ty& error_ty, bool in_for, Span span) {
  using Out = support::Result<std::optional<Ty>, TypeError>;
  // Set only by the last item and only outside a loop, so the call for a `for` body leaves it
  // empty.
  std::optional<Ty> final_value;

  // `return` and `return!` may stand only last, and never in a `for` body.
  auto placement = [&](const char* label, const ast::Expr& e, bool last) -> Status {
    // Tested before the position, so a `return` in a loop gets this message whether or not it
    // comes last there.
    if (in_for)
      return support::err(TypeError{
          std::string(label) + " cannot appear inside a `for` body in " + block_words(type_name) +
              ": the body runs once per element, and the block's value comes "
              "after the loop",
          e.span});
    if (!last) return support::err(TypeError{std::string(label) + " must be the final item", span});
    return ok_status();
  };
  // Infers a monadic value `M a` and gives `a`.
  auto unwrap = [&](const ast::Expr& e) -> TyResult {
    auto te = infer_expr(e, env);
    if (!te) return te;
    // Unifying with the monad around a fresh variable checks the builder, ties the error type to
    // error_ty and leaves the inner type in the variable: from `Option int` the caller gets `int`.
    // Callers apply the result where they need it resolved.
    Ty a = fresh_var();
    if (Status s = unify(monad_ty(type_name, has_error, a, error_ty), *te, e.span); !s)
      return support::err(std::move(s).error());
    return a;
  };

  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool last = i + 1 == items.size();
    Status s = std::visit(
        support::overloaded{
            [&](const ast::CeItem::LetBang& item) -> Status {
              // The expression is inferred first, so it cannot see the names of its own pattern.
              TyResult a = unwrap(item.expr);
              if (!a) return support::err(std::move(a).error());
              Ty bound = apply(*a);
              if (record_types) expr_types.emplace_back(item.span, bound);
              return bind_pattern(item.pattern, bound, item.span, env);
            },
            [&](const ast::CeItem::Let& item) -> Status {
              TyResult t = let_item(*this, item.pattern, item.span, item.expr, env);
              if (!t) return support::err(std::move(t).error());
              // A closing `let _ = e` ends the block with the value unit, and e must itself be
              // unit. Any other closing `let` supplies no value, and infer_monad then refuses the
              // block.
              if (last && !in_for &&
                  std::holds_alternative<ast::Pattern::Wildcard>(
                      static_cast<const ast::PatternVariant&>(item.pattern))) {
                if (Status u = unify(unit_ty(), *t, item.expr.span); !u) return u;
                final_value = unit_ty();
              }
              return ok_status();
            },
            [&](const ast::CeItem::DoBang& item) -> Status {
              TyResult a = unwrap(item.expr);
              if (!a) return support::err(std::move(a).error());
              // Only a closing `do!` has to give unit, since its result becomes the block's.
              // Elsewhere, and in a loop, a result of any type is dropped.
              if (last && !in_for) {
                if (Status u = unify(*a, unit_ty(), item.expr.span); !u) return u;
                final_value = unit_ty();
              }
              return ok_status();
            },
            [&](const ast::CeItem::Return& item) -> Status {
              // The position is checked before the expression is inferred, so a misplaced `return`
              // is reported ahead of type errors inside it.
              if (Status p = placement("`return`", item.expr, last); !p) return p;
              auto t = infer_expr(item.expr, env);
              if (!t) return support::err(std::move(t).error());
              final_value = *t;
              return ok_status();
            },
            [&](const ast::CeItem::ReturnBang& item) -> Status {
              if (Status p = placement("`return!`", item.expr, last); !p) return p;
              // The expression is already monadic, so only its inner type is kept; infer_monad
              // wraps it again. Storing the full type would give a nested one, such as `Option
              // (Option int)`.
              TyResult a = unwrap(item.expr);
              if (!a) return support::err(std::move(a).error());
              final_value = apply(*a);
              return ok_status();
            },
            [&](const ast::CeItem::Yield&) -> Status {
              return support::err(
                  TypeError{"`yield` is not allowed in " + block_words(type_name), span});
            },
            [&](const ast::CeItem::YieldBang&) -> Status {
              return support::err(
                  TypeError{"`yield` is not allowed in " + block_words(type_name), span});
            },
            [&](const ast::CeItem::For& item) -> Status {
              // The loop's pattern and the bindings of its body live in this copy and are gone for
              // the items after the loop.
              Env body_scope = env;
              if (Status b = bind_for_target(item.pattern, item.span, item.source, body_scope); !b)
                return b;
              // The body shares error_ty, so a `let!` inside the loop must agree with the block's
              // error type. Only failure matters here: the body has no value, and a block that
              // ends with this loop has none either.
              Out body = infer_monad_items(item.body, body_scope, type_name, has_error, error_ty,
                                           true, span);
              if (!body) return support::err(std::move(body).error());
              return ok_status();
            },
        },
        static_cast<const ast::CeItemVariant&>(items[i]));
    // The first failing item ends the check; later items could depend on names that it did not
    // bind.
    if (!s) return support::err(std::move(s).error());
  }
  return final_value;
}

support::Result<Ty, TypeError> Infer::infer_seq(const std::vector<ast::CeItem>& items, Span span,
                                                const Env& env) {
  // One variable stands for the element type of every `yield`, at any loop depth. With no `yield`
  // it stays open, so an empty block is not an error here.
  Ty elem = fresh_var();
  Env scope = env;
  if (Status s = infer_seq_items(items, elem, scope, span); !s)
    return support::err(std::move(s).error());
  return apply(con("Seq", {elem}));
}

Status Infer::infer_seq_items(const std::vector<ast::CeItem>& items, const Ty& elem, Env& env,
                              Span span) {
  // Reported at the item that is not allowed, not at the whole block.
  auto not_allowed = [&](Span at) -> Status {
    return support::err(
        TypeError{"only `yield`, `yield!`, `let`, and `for` are allowed in a `seq` block", at});
  };
  // Unlike the monadic blocks, a `seq` block needs no closing item, so position plays no part.
  for (const ast::CeItem& item : items) {
    Status s = std::visit(
        support::overloaded{
            [&](const ast::CeItem::Let& it) -> Status {
              return bind_ce_let(it.pattern, it.span, it.expr, env);
            },
            [&](const ast::CeItem::Yield& it) -> Status {
              auto t = infer_expr(it.expr, env);
              if (!t) return support::err(std::move(t).error());
              // The first `yield` fixes the element type and later ones must match: after `yield
              // 1`, `yield "a"` is an error at "a".
              return unify(elem, *t, it.expr.span);
            },
            [&](const ast::CeItem::YieldBang& it) -> Status {
              auto t = infer_expr(it.expr, env);
              if (!t) return support::err(std::move(t).error());
              // The operand must be a `Seq` with the same elements. A `List` does not unify with
              // it, although a `for` accepts either as its source.
              return unify(con("Seq", {elem}), *t, it.expr.span);
            },
            [&](const ast::CeItem::For& it) -> Status {
              // A copy, so that names bound in the loop end with it.
              Env body_scope = env;
              if (Status b = bind_for_target(it.pattern, it.span, it.source, body_scope); !b)
                return b;
              // Passes the same elem on, so a `yield` in the body adds to the block's own sequence
              // and must match the ones outside.
              return infer_seq_items(it.body, elem, body_scope, span);
            },
            [&](const ast::CeItem::LetBang& it) -> Status { return not_allowed(it.span); },
            [&](const ast::CeItem::DoBang& it) -> Status { return not_allowed(it.expr.span); },
            [&](const ast::CeItem::Return& it) -> Status { return not_allowed(it.keyword); },
            [&](const ast::CeItem::ReturnBang& it) -> Status {
              return not_allowed(it.expr.span);
            },
        },
        static_cast<const ast::CeItemVariant&>(item));
    if (!s) return s;
  }
  return ok_status();
}

}  // namespace types
