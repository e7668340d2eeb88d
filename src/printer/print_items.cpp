// Items, bindings and the public entry points of the printer, each a thin
// wrapper that schedules one node on a fresh engine and runs it.

#include <algorithm>

#include "printer/print_engine.h"
#include "printer/printer.h"
#include "support/overloaded.h"

namespace printer {

using engine::Printer;
using support::overloaded;
using K = syntax::ExprKind;

namespace engine {

// Absent text prints nothing. Text that is present ends in a newline, so the item's keyword starts
// a line of its own.
void Printer::doc(const std::optional<std::string>& text) {
  if (text) owned(print_doc(*text));
}

// No indentation is written here: a caller that nests the binding pads first, as the module case
// of expand_item does. `level` serves only the body.
void Printer::expand_let(const syntax::LetBinding& b, uint32_t level) {
  text("let ");
  if (b.mutable_) text("mut ");
  if (b.pure) text("pure ");
  pattern(b.pattern);
  for (const syntax::Param& p : b.params) {
    text(" ");
    param(p);
  }
  // There is no trailing space, because what separates the sign from the body is left to `body`.
  text(" =");
  body(b.body, level);
}

void Printer::expand_item(const syntax::Item& item) {
  using I = syntax::Item;
  // Writes nothing for an empty path; {"numpy", "abs"} becomes `numpy.abs`.
  auto join_path = [&](const std::vector<std::string>& path) {
    for (size_t i = 0; i < path.size(); ++i) {
      if (i) text(".");
      text(path[i]);
    }
  };
  std::visit(
      overloaded{
          [&](const I::Measure& x) {
            text("measure ");
            text(x.name);
            if (x.unit) {
              text(" = ");
              owned(print_unit(*x.unit));
            }
          },
          [&](const I::Type& x) {
            using D = syntax::TypeDeclKind;
            doc(x.doc);
            // The keyword alone tells an extern type apart: none of the right-hand sides below
            // matches it, so its text ends after the type parameters.
            if (std::holds_alternative<D::Opaque>(x.kind))
              text("opaque type ");
            else if (std::holds_alternative<D::Extern>(x.kind))
              text("extern type ");
            else
              text("type ");
            text(x.name);
            for (const std::string& param : x.type_params) {
              text(" ");
              text(param);
            }
            if (const auto* v = std::get_if<D::Variants>(&x.kind)) {
              text(" = ");
              for (size_t i = 0; i < v->variants.size(); ++i) {
                if (i) text(" | ");
                text(v->variants[i].name);
                for (const syntax::TypeExpr& arg : v->variants[i].args) {
                  text(" ");
                  // Constructor arguments are divided only by spaces, so they go through
                  // `type_atom`. Record fields are delimited by commas and braces and can use
                  // plain `type`.
                  type_atom(arg);
                }
              }
            } else if (const auto* r = std::get_if<D::Record>(&x.kind)) {
              text(" = { ");
              for (size_t i = 0; i < r->fields.size(); ++i) {
                if (i) text(", ");
                text(r->fields[i].name);
                text(": ");
                type(r->fields[i].ty);
              }
              text(" }");
            } else if (const auto* o = std::get_if<D::Opaque>(&x.kind)) {
              text(" = ");
              type(o->repr);
            }
          },
          [&](const I::Extern& x) {
            doc(x.doc);
            text("extern ");
            if (x.pure) text("pure ");
            text(x.name);
            text(": ");
            type(x.ty);
            if (!x.receiver) {
              // The target is left out when it only repeats the name: `abs` with target {"abs"}
              // and no keyword arguments stops after its type, while target {"numpy", "abs"} goes
              // on with ` = numpy.abs`.
              const bool implied =
                  x.target.size() == 1 && x.target[0] == x.name && x.kwargs.empty();
              if (implied) return;
              text(" = ");
              join_path(x.target);
              if (!x.kwargs.empty()) owned(print_extern_kwargs(x.kwargs));
            } else {
              text(" = .");
              join_path(x.target);
              // Called even when there are no keyword arguments, since the empty list prints as
              // `()`. Those parentheses are what tells a method target, `.sum()`, from the other
              // receiver form, `.shape`.
              if (*x.receiver == syntax::Receiver::Method) owned(print_extern_kwargs(x.kwargs));
            }
          },
          [&](const syntax::LetBinding& x) {
            doc(x.doc);
            let(x, 0);
          },
          [&](const I::Module& x) {
            text("module ");
            text(x.name);
            text(" =\n");
            for (size_t i = 0; i < x.lets.size(); ++i) {
              // The newline goes between bindings and not after the last, because print_module
              // ends the item's final line itself.
              if (i) text("\n");
              pad(1);
              let(x.lets[i], 1);
            }
          },
          [&](const I::Import& x) {
            text("import ");
            text(x.name);
          },
          [&](const I::ExternImport& x) {
            text("extern import ");
            join_path(x.module);
            if (x.alias) {
              text(" as ");
              text(*x.alias);
            }
          },
          [&](const I::ActivePattern& x) {
            doc(x.doc);
            text("let (|");
            // Each case writes only its closing bar, the first one having been opened with the
            // parenthesis. Cases Even and Odd give `(|Even|Odd|)`; a partial pattern with just
            // Even gives `(|Even|_|)`.
            for (const syntax::ApCase& c : x.cases) {
              text(c.name);
              text("|");
            }
            if (x.partial) text("_|");
            text(")");
            for (const syntax::Param& p : x.params) {
              text(" ");
              param(p);
            }
            text(" =");
            body(x.body, 0);
          },
          [&](const syntax::Expr& x) {
            if (std::holds_alternative<K::Assign>(x.kind))
              statement(x, 0);
            else
              layout(x, 0);
          },
      },
      static_cast<const syntax::ItemVariant&>(item));
}

}  // namespace engine

// Only a match counts, and only if some arm's body is itself a block; a match whose arms all fit
// on one line, or that has no arms, gives false. The arms are judged by needs_block, which in turn
// calls this for the conditions of ifs.
bool engine::condition_needs_layout(const syntax::Expr& cond) {
  const auto* m = std::get_if<K::Match>(&cond.kind);
  return m && std::any_of(m->arms.begin(), m->arms.end(),
                          [](const syntax::MatchArm& arm) { return needs_block(arm.body); });
}

bool needs_block(const syntax::Expr& expr) {
  // `x <- if c then <block> else …` is laid out after its target, as the
  // same assignment is when it stands as a statement.
  if (std::holds_alternative<K::Assign>(expr.kind)) return engine::statement_needs_layout(expr);
  // Kinds other than these are judged by their own kind alone, without a look at their operands: a
  // match nested inside, say, a call's argument does not make the call a block.
  if (!std::holds_alternative<K::Lambda>(expr.kind) && !std::holds_alternative<K::If>(expr.kind))
    return std::holds_alternative<K::Match>(expr.kind) ||
           std::holds_alternative<K::Block>(expr.kind);
  // Lambdas and ifs are searched without recursion: a long elif chain or a
  // deep nest of lambdas is as safe as a shallow one.
  std::vector<const syntax::Expr*> todo{&expr};
  // One hit settles the answer, and false needs the list to run dry. For `if a then 1 else if b
  // then 2 else match ...` the outer if queues its branches, 1 adds nothing, the inner if queues
  // its own, and the match returns true. Lambda bodies and both branches must be non-null, as each
  // queued pointer is dereferenced.
  while (!todo.empty()) {
    const syntax::Expr* e = todo.back();
    todo.pop_back();
    if (std::holds_alternative<K::Match>(e->kind) || std::holds_alternative<K::Block>(e->kind))
      return true;
    if (const auto* lam = std::get_if<K::Lambda>(&e->kind)) {
      todo.push_back(lam->body.get());
    } else if (std::holds_alternative<K::Assign>(e->kind)) {
      if (engine::statement_needs_layout(*e)) return true;
    } else if (const auto* x = std::get_if<K::If>(&e->kind)) {
      // The condition is not queued with the branches because it follows a narrower rule: on the
      // list any match would return true, even one with only one-line arms.
      if (engine::condition_needs_layout(*x->cond)) return true;
      todo.push_back(x->else_branch.get());
      todo.push_back(x->then_branch.get());
    }
  }
  return false;
}

bool ce_item_needs_lines(const syntax::CeItem& item) {
  const syntax::CeItem* current = &item;
  // Walks down a chain of single-item `for` bodies in a loop. A `for` holding one `for` that holds
  // two items gives true; a chain that ends in an empty body or in another kind of item gives
  // false.
  while (const auto* f = std::get_if<syntax::CeItem::For>(current)) {
    if (f->body.size() >= 2) return true;
    if (f->body.empty()) return false;
    current = &f->body.front();
  }
  return false;
}

std::string print_module(const syntax::Module& module) {
  std::string out;
  // Each item gets its own engine, so nothing carries over from one to the next. An empty module
  // prints as the empty string.
  for (const syntax::Item& item : module.items) {
    out += print_item(item);
    out += '\n';
  }
  return out;
}

std::string print_item(const syntax::Item& item) {
  Printer p;
  p.item(item);
  return p.run();
}

std::string print_layout(const syntax::Expr& expr, uint32_t level) {
  Printer p;
  p.layout(expr, level);
  return p.run();
}

std::string print_expr(const syntax::Expr& expr) {
  Printer p;
  p.expr(expr);
  return p.run();
}

std::string print_param(const syntax::Param& param) {
  Printer p;
  p.param(param);
  return p.run();
}

std::string print_pattern(const syntax::Pattern& pattern) {
  Printer p;
  p.pattern(pattern);
  return p.run();
}

std::string print_type(const syntax::TypeExpr& type) {
  Printer p;
  p.type(type);
  return p.run();
}

// Factors are sorted onto two sides, each keeping its written order: kg 1, m 1, s -2 gives `kg
// m/s^2`.
std::string print_unit(const syntax::UnitExpr& unit) {
  if (unit.factors.empty()) return "1";
  std::string numerator, denominator;
  bool past_slash = false;
  for (const auto& [name, exponent] : unit.factors) {
    // A factor with exponent 0 is kept (as `m^0`) on the side where it was
    // written, so that the text reads back as the same unit expression and a
    // misspelt measure name is still seen by the checker.
    if (exponent < 0) past_slash = true;
    // The flag is updated first, so a zero exponent follows the negative factors seen so far: s -1
    // then m 0 gives `1/s m^0`, but m 0 then s -1 gives `m^0/s`.
    std::string& side = exponent > 0 || (exponent == 0 && !past_slash) ? numerator : denominator;
    if (!side.empty()) side += ' ';
    side += name;
    // The slash already carries the sign, so 1 and -1 both print as the bare name, while 0 still
    // prints its `^0`.
    if (exponent != 1 && exponent != -1) {
      side += '^';
      // Widened so that the magnitude of the most negative exponent fits.
      const int64_t magnitude = exponent > 0 ? int64_t{exponent} : -int64_t{exponent};
      side += std::to_string(magnitude);
    }
  }
  // With at least one factor present, an empty numerator means that all of them went below the
  // slash, which needs something to its left, as in `1/s`.
  if (numerator.empty()) numerator.push_back('1');
  if (denominator.empty()) return numerator;
  return numerator + "/" + denominator;
}

std::string print_extern_kwargs(
    const std::vector<std::pair<std::string, syntax::ExternArg>>& kwargs) {
  std::string out = "(";
  for (size_t i = 0; i < kwargs.size(); ++i) {
    if (i) out += ", ";
    out += kwargs[i].first;
    out += '=';
    out += print_extern_arg(kwargs[i].second);
  }
  out += ')';
  return out;
}

std::string print_extern_arg(const syntax::ExternArg& arg) {
  using A = syntax::ExternArg;
  // std::visit requires one return type from all alternatives, hence the explicit std::string
  // around the literals.
  return std::visit(overloaded{
                        [](const A::Str& x) { return print_string(x.value); },
                        [](const A::Int& x) { return std::to_string(x.value); },
                        [](const A::Float& x) { return print_float(x.value); },
                        [](const A::Bool& x) { return std::string(x.value ? "true" : "false"); },
                        [](const A::PassThrough&) { return std::string("..."); },
                    },
                    static_cast<const syntax::ExternArgVariant&>(arg));
}

// "a\nb" gives two `## ` lines. Empty text still gives one, and text ending in a newline gets a
// last empty one, since the loop stops only after a piece with no newline behind it.
std::string print_doc(std::string_view doc) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t nl = doc.find('\n', start);
    out += "## ";
    // `start` may equal the length after a trailing newline; substr accepts that and yields an
    // empty piece.
    out += doc.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace printer
