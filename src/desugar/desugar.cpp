/*
 * Builds the replacement trees out of small node constructors, which take their parts by value and
 * move them into the new nodes. Computation expressions go through two passes: first_error checks
 * where the items stand, and only then does Expander fold them into builder calls. The order
 * matters, because Expander reads the continuation of a `let!` or `let` without checking that
 * there is one. Expander gets the items as const and clones what it needs, so the caller's items
 * stay intact.
 */
#include "desugar/desugar.h"

#include <optional>
#include <span>
#include <utility>

#include "parser/ast/free_names.h"
#include "support/overloaded.h"

namespace desugar {

using K = syntax::ExprKind;
using C = syntax::CeItem;

syntax::Expr app(syntax::Expr f, syntax::Expr x, Span s) {
  return syntax::Expr(K::App{syntax::box(std::move(f)), syntax::box(std::move(x))}, s);
}

syntax::Expr lam(syntax::Pattern p, Span param_span, syntax::Expr body, Span s) {
  std::vector<syntax::Param> params;
  params.push_back(syntax::Param{std::move(p), param_span});
  return syntax::Expr(K::Lambda{std::move(params), syntax::box(std::move(body))}, s);
}

syntax::Expr wild_lam(syntax::Expr body, Span s) {
  return lam(syntax::Pattern::Var{"_", syntax::NodeSpan{s}}, s, std::move(body), s);
}

syntax::Expr member(std::string_view builder, std::string_view method, Span s) {
  syntax::Expr object(K::Var{std::string(builder)}, s);
  return syntax::Expr(K::Field{syntax::box(std::move(object)), std::string(method)}, s);
}

syntax::Expr call2(std::string_view builder, std::string_view method, syntax::Expr x,
                   syntax::Expr y, Span s) {
  // App holds one argument, so two arguments take two nested nodes: `b.bind x y` is built as
  // `(b.bind x) y`.
  return app(app(member(builder, method, s), std::move(x), s), std::move(y), s);
}

// The body refers to nothing but its own two parameters, so the fixed names "a" and "b" cannot
// capture a name of the user's.
syntax::Expr op_func(syntax::BinOp op, Span s) {
  auto var = [s](const char* name) { return syntax::Expr(K::Var{name}, s); };
  std::vector<syntax::Param> params;
  params.push_back(syntax::Param{syntax::Pattern::Var{"a", syntax::NodeSpan{s}}, s});
  params.push_back(syntax::Param{syntax::Pattern::Var{"b", syntax::NodeSpan{s}}, s});
  syntax::Expr body(K::BinOp{syntax::box(var("a")), op, syntax::box(var("b"))}, s);
  return syntax::Expr(K::Lambda{std::move(params), syntax::box(std::move(body))}, s);
}

syntax::Expr compose(syntax::Expr f, syntax::Expr g, bool backward, Span s) {
  // Both operands are scanned before either is moved from. The parameter scopes over both, so a
  // name free in f or g would be captured if it were reused: with `_ov_x` free in f, the loop
  // tries `_ov_x0` next and stops at the first unused name.
  types::NameSet used;
  const types::NameSet bound;
  types::collect_free(f, bound, used);
  types::collect_free(g, bound, used);
  std::string name = "_ov_x";
  for (uint64_t counter = 0; used.contains(name); ++counter)
    name = "_ov_x" + std::to_string(counter);

  // `first` is the function applied to the parameter: f for `f >> g`, g for `f << g`.
  syntax::Expr& first = backward ? g : f;
  syntax::Expr& second = backward ? f : g;
  syntax::Expr x(K::Var{name}, s);
  syntax::Expr inner = app(std::move(first), std::move(x), s);
  syntax::Expr body = app(std::move(second), std::move(inner), s);
  return lam(syntax::Pattern::Var{name, syntax::NodeSpan{s}}, s, std::move(body), s);
}

namespace {

// The lambdas spell out their reference return type; with a deduced one they would return copies,
// and the result would refer to a destroyed temporary.
const syntax::Expr& item_expr(const syntax::CeItem& item) {
  return std::visit(support::overloaded{
                        [](const C::For& x) -> const syntax::Expr& { return x.source; },
                        [](const auto& x) -> const syntax::Expr& { return x.expr; },
                    },
                    static_cast<const syntax::CeItemVariant&>(item));
}

// The first misplaced item, in the order the expansion meets them: each item
// before the body of a `for`, the body before the items after the `for`.
std::optional<DesugarError> first_error(std::span<const syntax::CeItem> items) {
  // A stack of runs still to check, in place of recursion. A run is the item list, a `for` body or
  // what follows a `for`.
  std::vector<std::span<const syntax::CeItem>> todo{items};
  while (!todo.empty()) {
    std::span<const syntax::CeItem> run = todo.back();
    todo.pop_back();
    for (size_t i = 0; i < run.size(); ++i) {
      const syntax::CeItem& item = run[i];
      // Last within its own run: a `return` that ends a `for` body passes even when items follow
      // the `for`.
      const bool last = i + 1 == run.size();
      const char* message = nullptr;
      if (std::holds_alternative<C::LetBang>(item) && last)
        message = "`let!` must be followed by another item";
      else if (std::holds_alternative<C::Let>(item) && last)
        message = "a `let` must be followed by another item";
      else if (std::holds_alternative<C::Return>(item) && !last)
        message = "`return` must be the final item";
      else if (std::holds_alternative<C::ReturnBang>(item) && !last)
        message = "`return!` must be the final item";
      if (message) return DesugarError{message, item_expr(item).span};
      if (const auto* f = std::get_if<C::For>(&item)) {
        // The tail is pushed before the body, so the body is popped first. For `for` with body
        // [`let`], then `return`, then `yield`, the `let` is reported and not the `return`. An
        // empty tail or body simply yields no items.
        todo.push_back(run.subspan(i + 1));
        todo.push_back(f->body);
        break;
      }
    }
  }
  return std::nullopt;
}

// Holds the builder's name as a view, so the caller's string must outlive the expander.
class Expander {
 public:
  Expander(std::string_view builder, Span s) : b_(builder), s_(s) {}

  // D(items) for items already known to be well placed. Siblings are folded
  // from the last to the first, so a long item list needs no deep recursion.
  syntax::Expr expand(std::span<const syntax::CeItem> items) {
    if (items.empty()) return member(b_, "zero", s_);
    std::optional<syntax::Expr> rest;
    // `rest` is the expansion of everything after item i, and is empty only for the last item. For
    // `let! x = e; return y`, i = 1 gives `b.return_ y`, then i = 0 gives `b.bind e (fun x ->
    // b.return_ y)`.
    for (size_t i = items.size(); i-- > 0;) rest = expand_item(items[i], std::move(rest));
    return std::move(*rest);
  }

  // C(head, rest): `b.combine head (b.delay (fun _ -> rest))`, or head alone.
  syntax::Expr combined(syntax::Expr head, std::optional<syntax::Expr> rest) {
    if (!rest) return head;
    // The rest goes in as the body of a function, so it is not evaluated as a plain argument of
    // `combine`.
    syntax::Expr delayed = app(member(b_, "delay", s_), wild_lam(std::move(*rest), s_), s_);
    return call2(b_, "combine", std::move(head), std::move(delayed), s_);
  }

 private:

  syntax::Expr call1(std::string_view method, const syntax::Expr& arg) {
    return app(member(b_, method, s_), syntax::clone(arg), s_);
  }

  // An empty `rest` marks the final item. The `let!` and `let` cases dereference it, and the two
  // `return` cases drop it; both rely on first_error having accepted the items.
  syntax::Expr expand_item(const syntax::CeItem& item, std::optional<syntax::Expr> rest) {
    using syntax::clone;
    return std::visit(
        support::overloaded{
            [&](const C::LetBang& x) {
              return call2(b_, "bind", clone(x.expr),
                           lam(clone(x.pattern), x.span, std::move(*rest), s_), s_);
            },
            [&](const C::Let& x) {
              // A plain `let` uses no builder method: it becomes `(fun p -> rest) e`.
              return app(lam(clone(x.pattern), x.span, std::move(*rest), s_), clone(x.expr), s_);
            },
            [&](const C::DoBang& x) {
              // A final `do!` is the expression itself, with no `bind` around it.
              if (!rest) return clone(x.expr);
              return call2(b_, "bind", clone(x.expr), wild_lam(std::move(*rest), s_), s_);
            },
            [&](const C::Return& x) { return call1("return_", x.expr); },
            [&](const C::ReturnBang& x) { return call1("returnFrom", x.expr); },
            [&](const C::Yield& x) { return combined(call1("yield_", x.expr), std::move(rest)); },
            [&](const C::YieldBang& x) {
              return combined(call1("yieldFrom", x.expr), std::move(rest));
            },
            [&](const C::For& x) {
              // The only recursion here, so its depth follows the nesting of `for` and not the
              // number of items. An empty body becomes `b.zero`.
              syntax::Expr body = lam(clone(x.pattern), x.span, expand(x.body), s_);
              return combined(call2(b_, "for_", clone(x.source), std::move(body), s_),
                              std::move(rest));
            },
        },
        static_cast<const syntax::CeItemVariant&>(item));
  }

  std::string_view b_;
  Span s_;
};

}  // namespace

support::Result<syntax::Expr, DesugarError> combined_with_rest(
    std::string_view builder, syntax::Expr head, std::span<const syntax::CeItem> remaining, Span s) {
  // Returning early keeps expand from turning an empty list into `b.zero`, which would then be
  // combined with the head.
  if (remaining.empty()) return head;
  if (auto error = first_error(remaining)) return support::err(std::move(*error));
  Expander expander(builder, s);
  std::optional<syntax::Expr> rest = expander.expand(remaining);
  return expander.combined(std::move(head), std::move(rest));
}

support::Result<syntax::Expr, DesugarError> desugar_ce(std::string_view builder,
                                                        const std::vector<syntax::CeItem>& items,
                                                        Span s) {
  // An empty list passes this check and expands to `b.zero`.
  if (auto error = first_error(items)) return support::err(std::move(*error));
  return Expander(builder, s).expand(items);
}

}  // namespace desugar
