// Structural equality of expressions and the records that hold them, with or
// without spans. Child expressions are compared from a work list, so deep
// trees need no native recursion.

#include <cmath>

#include "parser/ast/expr.h"
#include "support/overloaded.h"

namespace parser::ast {

using support::overloaded;

namespace {

// Compares in two stages: shallow() settles everything except child expressions and queues those
// as pairs, and run() works through the pairs. A true result from shallow() is therefore
// provisional until run() has also returned true. A false result is final, and whatever is still
// queued is abandoned, so one Comparer serves one comparison.
class Comparer {
 public:
  explicit Comparer(bool spans) : spans_(spans) {}

  // Stores addresses only, so both trees must stay alive and unchanged until run() returns.
  void queue(const Expr& a, const Expr& b) { exprs_.emplace_back(&a, &b); }
  void queue(const CeItem& a, const CeItem& b) { items_.emplace_back(&a, &b); }

  // Returns true only once every queued pair, including those added along the way, has matched.
  // With nothing queued it returns true at once.
  bool run() {
    while (!exprs_.empty() || !items_.empty()) {
      bool same;
      if (!items_.empty()) {
        auto [a, b] = items_.back();
        // Popped before the comparison because shallow() may push onto the same list; the two
        // pointers were already copied out.
        items_.pop_back();
        same = shallow(*a, *b);
      } else {
        auto [a, b] = exprs_.back();
        exprs_.pop_back();
        // The node id is not compared, so two trees that differ only in ids are equal. When the
        // spans differ, the kinds are not looked at and no children are queued.
        same = span(a->span, b->span) && shallow(a->kind, b->kind);
      }
      // The first difference decides the result, so the pairs still waiting are never examined.
      if (!same) return false;
    }
    return true;
  }

  // Compare what is not an expression; queue the expressions inside.
  bool shallow(const Param& a, const Param& b) {
    // A parameter is settled completely here and queues nothing.
    return span(a.span, b.span) && pattern(a.pattern, b.pattern);
  }
  bool shallow(const LetBinding& a, const LetBinding& b) {
    // All the plain members are checked before the body is queued, so a binding that differs in a
    // flag adds no work.
    if (a.doc != b.doc || !pattern(a.pattern, b.pattern) || !all(a.params, b.params) ||
        !span(a.span, b.span) || a.mutable_ != b.mutable_ || a.pure != b.pure)
      return false;
    queue(a.body, b.body);
    return true;
  }
  bool shallow(const MatchArm& a, const MatchArm& b) {
    // The negations turn each guard into a bool, so this tests presence only: one guard against
    // none is a difference, none against none is not. After this line, a guard in a implies one in
    // b, which makes the dereference of b.guard valid.
    if (!pattern(a.pattern, b.pattern) || !a.guard != !b.guard) return false;
    if (a.guard) queue(*a.guard, *b.guard);
    queue(a.body, b.body);
    return true;
  }
  bool shallow(const BlockStmt& a, const BlockStmt& b) {
    // Equal indices guarantee that std::get on b finds the same alternative as in a; otherwise it
    // would throw.
    if (a.index() != b.index()) return false;
    if (const auto* let = std::get_if<LetBinding>(&a))
      return shallow(*let, std::get<LetBinding>(b));
    queue(std::get<Expr>(a), std::get<Expr>(b));
    return true;
  }
  bool shallow(const FieldInit& a, const FieldInit& b) {
    if (a.name != b.name) return false;
    queue(a.value, b.value);
    return true;
  }
  bool shallow(const FieldUpdate& a, const FieldUpdate& b) {
    if (a.path != b.path) return false;
    queue(a.value, b.value);
    return true;
  }
  // Literal parts are decided here by their text, while holes are only queued and decided later by
  // run().
  bool shallow(const InterpPart& a, const InterpPart& b) {
    if (a.index() != b.index()) return false;
    if (const auto* lit = std::get_if<InterpPart::Lit>(&a))
      return lit->text == std::get<InterpPart::Lit>(b).text;
    return boxed(std::get<InterpPart::Hole>(a).expr, std::get<InterpPart::Hole>(b).expr);
  }

  bool shallow(const ExprKind& a, const ExprKind& b) {
    // Each branch below reads b with std::get for the type found in a. This check is what makes
    // those reads valid.
    if (a.index() != b.index()) return false;
    return std::visit(
        overloaded{
            [&](const ExprKind::Int& x) { return x.value == std::get<ExprKind::Int>(b).value; },
            [&](const ExprKind::Float& x) {
              // This is not a bitwise comparison: 0.0 and -0.0 count as equal, and so do two NaN
              // values, although == alone would reject the latter.
              return same_float(x.value, std::get<ExprKind::Float>(b).value);
            },
            [&](const ExprKind::Str& x) { return x.value == std::get<ExprKind::Str>(b).value; },
            [&](const ExprKind::Hole& x) { return x.name == std::get<ExprKind::Hole>(b).name; },
            [&](const ExprKind::FStr& x) {
              return all(x.parts, std::get<ExprKind::FStr>(b).parts);
            },
            [&](const ExprKind::Bool& x) { return x.value == std::get<ExprKind::Bool>(b).value; },
            [&](const ExprKind::Unit&) { return true; },
            [&](const ExprKind::Var& x) { return x.name == std::get<ExprKind::Var>(b).name; },
            [&](const ExprKind::Lambda& x) {
              const auto& y = std::get<ExprKind::Lambda>(b);
              return all(x.params, y.params) && boxed(x.body, y.body);
            },
            [&](const ExprKind::App& x) {
              const auto& y = std::get<ExprKind::App>(b);
              return boxed(x.func, y.func) && boxed(x.arg, y.arg);
            },
            [&](const ExprKind::If& x) {
              const auto& y = std::get<ExprKind::If>(b);
              return boxed(x.cond, y.cond) && boxed(x.then_branch, y.then_branch) &&
                     boxed(x.else_branch, y.else_branch);
            },
            [&](const ExprKind::Try& x) { return boxed(x.expr, std::get<ExprKind::Try>(b).expr); },
            [&](const ExprKind::Match& x) {
              const auto& y = std::get<ExprKind::Match>(b);
              return boxed(x.scrutinee, y.scrutinee) && all(x.arms, y.arms);
            },
            [&](const ExprKind::BinOp& x) {
              const auto& y = std::get<ExprKind::BinOp>(b);
              // The operator is tested first, so a mismatch there queues neither operand.
              return x.op == y.op && boxed(x.lhs, y.lhs) && boxed(x.rhs, y.rhs);
            },
            [&](const ExprKind::Unary& x) {
              const auto& y = std::get<ExprKind::Unary>(b);
              return x.op == y.op && boxed(x.operand, y.operand);
            },
            [&](const ExprKind::Chain& x) {
              const auto& y = std::get<ExprKind::Chain>(b);
              // The lengths must match before the loop, which indexes y.rest by the size of
              // x.rest.
              if (x.rest.size() != y.rest.size() || !boxed(x.first, y.first)) return false;
              for (std::size_t i = 0; i < x.rest.size(); ++i) {
                // Operands queued by earlier rounds may remain in the list when this returns
                // false. They do no harm, because a false result ends the whole comparison without
                // looking at them.
                if (x.rest[i].first != y.rest[i].first) return false;
                queue(x.rest[i].second, y.rest[i].second);
              }
              return true;
            },
            [&](const ExprKind::OpSection& x) {
              return x.op == std::get<ExprKind::OpSection>(b).op;
            },
            [&](const ExprKind::Pipe& x) {
              const auto& y = std::get<ExprKind::Pipe>(b);
              // The direction is part of the value: two pipes with the same operands but different
              // backward flags are unequal.
              return x.backward == y.backward && boxed(x.lhs, y.lhs) && boxed(x.rhs, y.rhs);
            },
            [&](const ExprKind::Compose& x) {
              const auto& y = std::get<ExprKind::Compose>(b);
              return x.backward == y.backward && boxed(x.lhs, y.lhs) && boxed(x.rhs, y.rhs);
            },
            [&](const ExprKind::Ce& x) {
              // Both sides are dereferenced without a test, so each Ce must own its parts object.
              const auto& xs = *x.parts;
              const auto& ys = *std::get<ExprKind::Ce>(b).parts;
              if (!(xs.builder == ys.builder) || xs.items.size() != ys.items.size()) return false;
              for (std::size_t i = 0; i < xs.items.size(); ++i) queue(xs.items[i], ys.items[i]);
              return true;
            },
            [&](const ExprKind::WithUnit& x) {
              const auto& y = std::get<ExprKind::WithUnit>(b);
              return x.unit == y.unit && boxed(x.expr, y.expr);
            },
            [&](const ExprKind::List& x) {
              return exprs(x.elems, std::get<ExprKind::List>(b).elems);
            },
            [&](const ExprKind::Tuple& x) {
              return exprs(x.elems, std::get<ExprKind::Tuple>(b).elems);
            },
            [&](const ExprKind::Record& x) {
              const auto& xs = *x.parts;
              const auto& ys = *std::get<ExprKind::Record>(b).parts;
              // The span of the type counts only when spans are being compared; the type itself
              // counts in both modes.
              return xs.ty == ys.ty && span(xs.ty_span, ys.ty_span) && all(xs.fields, ys.fields);
            },
            [&](const ExprKind::RecordUpdate& x) {
              const auto& y = std::get<ExprKind::RecordUpdate>(b);
              return boxed(x.base, y.base) && all(x.updates, y.updates);
            },
            [&](const ExprKind::Field& x) {
              const auto& y = std::get<ExprKind::Field>(b);
              return x.name == y.name && boxed(x.expr, y.expr);
            },
            [&](const ExprKind::Block& x) {
              return all(x.stmts, std::get<ExprKind::Block>(b).stmts);
            },
            [&](const ExprKind::Assign& x) {
              const auto& y = std::get<ExprKind::Assign>(b);
              return x.name == y.name && boxed(x.value, y.value);
            },
        },
        a);
  }

  // Item counterpart of the comparison of kinds. Two generic lambdas cover the shapes that several
  // alternatives share.
  bool shallow(const CeItem& a, const CeItem& b) {
    if (a.index() != b.index()) return false;
    // Serves LetBang and Let, which both have a pattern, a span and one expression.
    auto binder = [&](const auto& x, const auto& y) {
      if (!pattern(x.pattern, y.pattern) || !span(x.span, y.span)) return false;
      queue(x.expr, y.expr);
      return true;
    };
    // Returns true without knowing whether the expressions match, because run() decides that
    // later.
    auto plain = [&](const auto& x, const auto& y) {
      queue(x.expr, y.expr);
      return true;
    };
    return std::visit(
        overloaded{
            [&](const CeItem::LetBang& x) { return binder(x, std::get<CeItem::LetBang>(b)); },
            [&](const CeItem::Let& x) { return binder(x, std::get<CeItem::Let>(b)); },
            [&](const CeItem::DoBang& x) { return plain(x, std::get<CeItem::DoBang>(b)); },
            [&](const CeItem::Return& x) {
              const auto& y = std::get<CeItem::Return>(b);
              // The keyword is a position, so it goes through span() and is skipped when spans are
              // ignored.
              return span(x.keyword, y.keyword) && plain(x, y);
            },
            [&](const CeItem::ReturnBang& x) { return plain(x, std::get<CeItem::ReturnBang>(b)); },
            [&](const CeItem::Yield& x) { return plain(x, std::get<CeItem::Yield>(b)); },
            [&](const CeItem::YieldBang& x) { return plain(x, std::get<CeItem::YieldBang>(b)); },
            [&](const CeItem::For& x) {
              const auto& y = std::get<CeItem::For>(b);
              // The body sizes are compared here so that the loop below can index both bodies with
              // one counter. Body items are queued rather than compared directly, which keeps
              // nested loops off the native stack.
              if (!pattern(x.pattern, y.pattern) || !span(x.span, y.span) ||
                  x.body.size() != y.body.size())
                return false;
              queue(x.source, y.source);
              for (std::size_t i = 0; i < x.body.size(); ++i) queue(x.body[i], y.body[i]);
              return true;
            },
        },
        a);
  }

 private:
  // With spans switched off this reports a match for any two positions, so callers need no
  // separate code for the two modes.
  bool span(const Span& a, const Span& b) const { return !spans_ || a == b; }
  // A pattern is settled immediately rather than queued, with the function that fits the current
  // mode.
  bool pattern(const Pattern& a, const Pattern& b) const {
    return spans_ ? a == b : equal_ignoring_spans(a, b);
  }
  // Literals are never NaN, but a tree built by hand may hold one; treat NaN as equal to itself.
  static bool same_float(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

  bool boxed(const std::unique_ptr<Expr>& a, const std::unique_ptr<Expr>& b) {
    // Two null children match and a null against a node does not. For an If without else_branch
    // compared with one that has it, a is null and b is set, so the result is false and nothing is
    // dereferenced.
    if (!a || !b) return !a && !b;
    queue(*a, *b);
    return true;
  }
  bool exprs(const std::vector<Expr>& a, const std::vector<Expr>& b) {
    // The length test protects b[i] in the loop. Two empty lists are equal and queue nothing.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) queue(a[i], b[i]);
    return true;
  }
  // For lists of records, not of expressions: each pair goes through shallow() directly and stops
  // at the first mismatch. The expressions inside the records are still queued, so this adds only
  // a small, fixed native depth.
  template <class T>
  bool all(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!shallow(a[i], b[i])) return false;
    return true;
  }

  // Set once by the constructor and applied to the whole tree, so a comparison never mixes the two
  // modes.
  bool spans_;
  // Used as a stack. The order influences how soon a difference is found, not the answer.
  std::vector<std::pair<const Expr*, const Expr*>> exprs_;
  std::vector<std::pair<const CeItem*, const CeItem*>> items_;
};

// Entry point behind the public operators; every call has its own Comparer.
template <class T>
bool compare(const T& a, const T& b, bool spans) {
  Comparer c(spans);
  // These two types are what the work lists hold, so they are queued whole. For an Expr this also
  // lets run() check the span of the root, which comparing its kind alone would miss.
  if constexpr (std::is_same_v<T, Expr> || std::is_same_v<T, CeItem>) {
    c.queue(a, b);
    return c.run();
  } else {
    // The short circuit skips the queued children when the record itself already differs.
    return c.shallow(a, b) && c.run();
  }
}

}  // namespace

// The operators count positions, so the same source text parsed at two different places gives
// unequal trees.
bool operator==(const Expr& a, const Expr& b) { return compare(a, b, true); }
bool operator==(const Param& a, const Param& b) { return compare(a, b, true); }
bool operator==(const LetBinding& a, const LetBinding& b) { return compare(a, b, true); }
bool operator==(const MatchArm& a, const MatchArm& b) { return compare(a, b, true); }
bool operator==(const BlockStmt& a, const BlockStmt& b) { return compare(a, b, true); }
bool operator==(const FieldInit& a, const FieldInit& b) { return compare(a, b, true); }
bool operator==(const FieldUpdate& a, const FieldUpdate& b) { return compare(a, b, true); }
bool operator==(const InterpPart& a, const InterpPart& b) { return compare(a, b, true); }
bool operator==(const CeItem& a, const CeItem& b) { return compare(a, b, true); }

// Position is left out at every level, patterns included, so equal code found at different places
// compares equal.
bool equal_ignoring_spans(const Expr& a, const Expr& b) { return compare(a, b, false); }
bool equal_ignoring_spans(const LetBinding& a, const LetBinding& b) { return compare(a, b, false); }

}  // namespace parser::ast
