/*
 * Turns syntax trees into compact parenthesised text, so that parser tests can compare a whole
 * tree with one string. The overloads of dump call each other down the tree, from module to items
 * to expressions, patterns and types, and each node writes its own head word and then its
 * children. The spans flag is handed down through items and expressions and adds source offsets to
 * expressions only. The functions at the end take source text, run lexer and parser, and return
 * either the dump or the error as text, so a failed parse appears in the compared string.
 */
#include "parse_dump.h"

#include <gtest/gtest.h>

#include <charconv>

#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/overloaded.h"

namespace parse_test {

namespace {

using support::overloaded;

// Escapes quotes, backslashes and newlines, so a string always stays on one line of the dump and
// its end can be told. Other characters, tabs included, are copied as they are.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // A newline is replaced, not prefixed, so it must skip the append below. Quotes and
    // backslashes do reach it, after their extra backslash.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// to_chars without a format gives the shortest text that reads back as the same double, which fits
// easily in 64 bytes. It writes no terminating zero, so the string is built up to res.ptr.
std::string float_text(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  // Keeps floats apart from integers in the dump: 1.0 comes out of to_chars as "1" and becomes
  // "1.0". The letters cover exponents, inf and nan, which must stay unchanged.
  if (s.find_first_of(".ein") == std::string::npos) s += ".0";
  return s;
}

// Puts the space before each part, so the caller can append the result to a head word: no parts
// give "(list)", two give "(list 1 2)".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += ' ';
    out += p;
  }
  return out;
}

std::string dump_param(const ast::Param& p) { return dump(p.pattern); }

// The brackets are written even without parameters, so an empty list shows as "[]".
std::string dump_params(const std::vector<ast::Param>& params) {
  std::string out = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ' ';
    out += dump_param(params[i]);
  }
  return out + "]";
}

// Declared ahead because the body of a `for` item holds further items, which makes the two
// functions call each other.
std::string dump_ce_item(const ast::CeItem& item, bool spans);

std::string dump_ce_items(const std::vector<ast::CeItem>& items, bool spans) {
  std::string out;
  for (const auto& it : items) out += ' ' + dump_ce_item(it, spans);
  return out;
}

std::string dump_ce_item(const ast::CeItem& item, bool spans) {
  using C = ast::CeItem;
  // The visitor has no catch-all case, so a new kind of item fails to compile until it gets a text
  // here. The same holds for the other visits in these functions. All cases must return the same
  // type, which is why bare literals elsewhere are wrapped in std::string.
  return std::visit(
      overloaded{
          [&](const C::LetBang& i) {
            // Patterns are dumped without the flag, so they carry no offsets even when spans are
            // on.
            return "(let! " + dump(i.pattern) + " " + dump(i.expr, spans) + ")";
          },
          [&](const C::Let& i) {
            return "(let " + dump(i.pattern) + " " + dump(i.expr, spans) + ")";
          },
          [&](const C::DoBang& i) { return "(do! " + dump(i.expr, spans) + ")"; },
          [&](const C::Return& i) { return "(return " + dump(i.expr, spans) + ")"; },
          [&](const C::ReturnBang& i) { return "(return! " + dump(i.expr, spans) + ")"; },
          [&](const C::Yield& i) { return "(yield " + dump(i.expr, spans) + ")"; },
          [&](const C::YieldBang& i) { return "(yield! " + dump(i.expr, spans) + ")"; },
          [&](const C::For& i) {
            // The body items follow the source directly, without a bracket of their own: "(for x
            // xs (yield x))".
            return "(for " + dump(i.pattern) + " " + dump(i.source, spans) +
                   dump_ce_items(i.body, spans) + ")";
          },
      },
      static_cast<const ast::CeItemVariant&>(item));
}

// Writes the node without its own span, which dump(Expr) adds afterwards. It recurses once per
// level of the tree, so it suits small test inputs; the very deep trees of the nesting tests are
// walked with a loop instead.
std::string dump_kind(const ast::ExprKind& kind, bool spans) {
  using K = ast::ExprKind;
  // Carries the spans flag into every child expression. Calling dump(e) without it would lose the
  // offsets below that point.
  auto d = [&](const ast::Expr& e) { return dump(e, spans); };
  return std::visit(
      overloaded{
          [](const K::Int& e) { return std::to_string(e.value); },
          [](const K::Float& e) { return float_text(e.value); },
          [](const K::Str& e) { return quote(e.value); },
          [](const K::Hole& e) { return "?" + e.name.value_or(""); },
          [&](const K::FStr& e) {
            // Literal parts are quoted and holes stand in braces, so text and code cannot be
            // confused: a literal a followed by a hole with x gives (fstr "a" {x}).
            std::string out = "(fstr";
            for (const auto& part : e.parts) {
              if (const auto* lit = std::get_if<ast::InterpPart::Lit>(&part)) {
                out += ' ' + quote(lit->text);
              } else {
                out += " {" + d(*std::get<ast::InterpPart::Hole>(part).expr) + "}";
              }
            }
            return out + ")";
          },
          [](const K::Bool& e) { return std::string(e.value ? "true" : "false"); },
          [](const K::Unit&) { return std::string("()"); },
          [](const K::Var& e) { return e.name; },
          [&](const K::Lambda& e) {
            return "(fun " + dump_params(e.params) + " " + d(*e.body) + ")";
          },
          [&](const K::App& e) { return "(app " + d(*e.func) + " " + d(*e.arg) + ")"; },
          [&](const K::If& e) {
            // An elif has no form of its own and appears as an If in the third place: "if a then 1
            // elif b then 2 else 3" gives "(if a 1 (if b 2 3))".
            return "(if " + d(*e.cond) + " " + d(*e.then_branch) + " " + d(*e.else_branch) + ")";
          },
          [&](const K::Try& e) { return "(try " + d(*e.expr) + ")"; },
          [&](const K::Match& e) {
            std::string out = "(match " + d(*e.scrutinee);
            for (const auto& arm : e.arms) {
              out += " (case " + dump(arm.pattern);
              // The guard stands between pattern and body after the word "if", and an arm without
              // one leaves no trace: "(case x if g 1)" against "(case x 1)".
              if (arm.guard) out += " if " + d(*arm.guard);
              out += " " + d(arm.body) + ")";
            }
            return out + ")";
          },
          [&](const K::BinOp& e) {
            return "(" + std::string(ast::symbol(e.op)) + " " + d(*e.lhs) + " " + d(*e.rhs) + ")";
          },
          [&](const K::Unary& e) {
            return std::string(e.op == ast::UnaryOp::Neg ? "(neg " : "(not ") + d(*e.operand) + ")";
          },
          [&](const K::Chain& e) {
            // Operands and operators stay in source order in one flat list, so a < b <= c reads
            // "(chain a < b <= c)" and is not mistaken for nested BinOps.
            std::string out = "(chain " + d(*e.first);
            for (const auto& [op, rhs] : e.rest)
              out += " " + std::string(ast::symbol(op)) + " " + d(rhs);
            return out + ")";
          },
          [](const K::OpSection& e) { return "(section " + std::string(ast::symbol(e.op)) + ")"; },
          [&](const K::Pipe& e) {
            // Both directions print lhs before rhs as they are stored; only the head symbol tells
            // them apart. Compose below works the same way.
            return std::string(e.backward ? "(<| " : "(|> ") + d(*e.lhs) + " " + d(*e.rhs) + ")";
          },
          [&](const K::Compose& e) {
            return std::string(e.backward ? "(<< " : "(>> ") + d(*e.lhs) + " " + d(*e.rhs) + ")";
          },
          [&](const K::Ce& e) {
            return "(ce " + std::string(ast::CeBuilder::name(e.parts->builder)) +
                   dump_ce_items(e.parts->items, spans) + ")";
          },
          [&](const K::WithUnit& e) { return "(unit " + d(*e.expr) + " " + dump(e.unit) + ")"; },
          [&](const K::List& e) {
            std::vector<std::string> parts;
            for (const auto& x : e.elems) parts.push_back(d(x));
            return "(list" + join(parts) + ")";
          },
          [&](const K::Tuple& e) {
            std::vector<std::string> parts;
            for (const auto& x : e.elems) parts.push_back(d(x));
            return "(tuple" + join(parts) + ")";
          },
          [&](const K::Record& e) {
            std::string out = "(record " + e.parts->ty;
            for (const auto& f : e.parts->fields) out += " (" + f.name + " " + d(f.value) + ")";
            return out + ")";
          },
          [&](const K::RecordUpdate& e) {
            // Each update is a path and a value. The segments are joined with dots, so setting b
            // inside a to 1 on r gives "(update r (a.b 1))".
            std::string out = "(update " + d(*e.base);
            for (const auto& u : e.updates) {
              std::string path;
              // The separator depends on the path still being empty, so the first segment gets no
              // leading dot.
              for (const auto& seg : u.path) path += (path.empty() ? "" : ".") + seg;
              out += " (" + path + " " + d(u.value) + ")";
            }
            return out + ")";
          },
          [&](const K::Field& e) { return "(. " + d(*e.expr) + " " + e.name + ")"; },
          [&](const K::Block& e) {
            std::string out = "(block";
            for (const auto& stmt : e.stmts) {
              // A statement is either a binding or an expression. Bindings go through their own
              // dump, which also writes a doc comment and the mut and pure marks.
              if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
                out += " " + dump(*let, spans);
              } else {
                out += " " + d(std::get<ast::Expr>(stmt));
              }
            }
            return out + ")";
          },
          [&](const K::Assign& e) { return "(<- " + e.name + " " + d(*e.value) + ")"; },
      },
      static_cast<const ast::ExprKindVariant&>(kind));
}

// Parameters get an apostrophe and the right-hand side follows by kind. A type T with parameter a,
// a plain case A and a case B holding int gives "(type T 'a = A (B int))".
std::string dump_type_decl(const ast::Item::Type& t) {
  std::string out = "(type " + t.name;
  for (const auto& p : t.type_params) out += " '" + p;
  using D = ast::TypeDeclKind;
  out += std::visit(overloaded{
                        [](const D::Variants& v) {
                          std::string s = " =";
                          for (const auto& c : v.variants) {
                            // Cases without arguments stay bare, so parentheses always mean that
                            // at least one argument follows.
                            if (c.args.empty()) {
                              s += " " + c.name;
                            } else {
                              s += " (" + c.name;
                              for (const auto& a : c.args) s += " " + dump(a);
                              s += ")";
                            }
                          }
                          return s;
                        },
                        [](const D::Record& r) {
                          // Fields stand in braces, which keeps records apart from variants: one
                          // field a of type int gives "= { (a int) }".
                          std::string s = " = {";
                          for (const auto& f : r.fields)
                            s += " (" + f.name + " " + dump(f.ty) + ")";
                          return s + " }";
                        },
                        [](const D::Extern&) { return std::string(" extern"); },
                        [](const D::Opaque& o) { return " opaque " + dump(o.repr); },
                    },
                    static_cast<const ast::TypeDeclKindVariant&>(t.kind));
  return out + ")";
}

std::string dump_extern_arg(const ast::ExternArg& a) {
  using A = ast::ExternArg;
  return std::visit(overloaded{
                        [](const A::Str& s) { return quote(s.value); },
                        [](const A::Int& i) { return std::to_string(i.value); },
                        [](const A::Float& f) { return float_text(f.value); },
                        [](const A::Bool& b) { return std::string(b.value ? "true" : "false"); },
                        [](const A::PassThrough&) { return std::string("..."); },
                    },
                    static_cast<const ast::ExternArgVariant&>(a));
}

// Ends in a space so that it can stand directly before the form it documents. A missing doc gives
// nothing, while a present but empty one still shows as (doc "").
std::string doc_prefix(const std::optional<std::string>& doc) {
  return doc ? "(doc " + quote(*doc) + ") " : "";
}

}  // namespace

// With spans on, every expression, nested ones included, ends in its start and end offsets, the
// end being exclusive. For "x + x" this gives "(+ x@0..1 x@4..5)@0..5".
std::string dump(const ast::Expr& expr, bool spans) {
  std::string out = dump_kind(expr.kind, spans);
  if (spans) out += "@" + std::to_string(expr.span.start) + ".." + std::to_string(expr.span.end);
  return out;
}

// Takes no spans flag, so expected texts contain no offsets for patterns in either mode.
std::string dump(const ast::Pattern& pattern) {
  using P = ast::Pattern;
  return std::visit(
      overloaded{
          [](const P::Wildcard&) { return std::string("_"); },
          [](const P::Var& p) { return p.name; },
          [](const P::Int& p) { return std::to_string(p.value); },
          [](const P::Str& p) { return quote(p.value); },
          [](const P::Bool& p) { return std::string(p.value ? "true" : "false"); },
          [](const P::Ctor& p) {
            // A constructor without arguments is written bare, exactly as a Var of the same name
            // would be, so this text alone does not show which of the two the parser built.
            if (p.args.empty()) return p.name;
            std::string out = "(" + p.name;
            for (const auto& a : p.args) out += " " + dump(a);
            return out + ")";
          },
          [](const P::Record& p) {
            std::string out = "(rec " + p.ty;
            for (const auto& f : p.fields) out += " (" + f.name + " " + dump(f.pattern) + ")";
            return out + ")";
          },
          [](const P::Tuple& p) {
            std::string out = "(tuple";
            for (const auto& e : p.elems) out += " " + dump(e);
            return out + ")";
          },
          [](const P::List& p) {
            std::string out = "[";
            // Collects prefix, rest and suffix in one list first, so that the spacing is right
            // whichever of them are missing. Prefix a, rest r and suffix b give "[a *r b]".
            std::vector<std::string> parts;
            for (const auto& e : p.prefix) parts.push_back(dump(e));
            // The star marks the rest pattern and its place shows where the prefix ends. A
            // wildcard rest reads "*_".
            if (p.rest) parts.push_back("*" + dump(*p.rest));
            for (const auto& e : p.suffix) parts.push_back(dump(e));
            for (size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
            return out + "]";
          },
          [](const P::Or& p) {
            std::string out = "(or";
            for (const auto& a : p.alts) out += " " + dump(a);
            return out + ")";
          },
          [](const P::As& p) { return "(as " + dump(*p.pattern) + " " + p.name + ")"; },
      },
      static_cast<const ast::PatternVariant&>(pattern));
}

std::string dump(const ast::TypeExpr& type) {
  using T = ast::TypeExpr;
  return std::visit(overloaded{
                        [](const T::Named& t) {
                          if (t.args.empty()) return t.name;
                          std::string out = "(" + t.name;
                          for (const auto& a : t.args) out += " " + dump(a);
                          return out + ")";
                        },
                        [](const T::Fun& t) {
                          // Effects are attached to the arrow itself, separated by commas and
                          // without spaces: effects e and f on int to int give "(->{e,f} int
                          // int)". Without effects the arrow stays plain.
                          std::string arrow = "->";
                          if (!t.effects.empty()) {
                            arrow += "{";
                            for (size_t i = 0; i < t.effects.size(); ++i) {
                              arrow += (i ? "," : "") + t.effects[i];
                            }
                            arrow += "}";
                          }
                          return "(" + arrow + " " + dump(*t.param) + " " + dump(*t.ret) + ")";
                        },
                        [](const T::Tuple& t) {
                          std::string out = "(*";
                          for (const auto& e : t.elems) out += " " + dump(e);
                          return out + ")";
                        },
                    },
                    static_cast<const ast::TypeExprVariant&>(type));
}

// No factors means dimensionless and gives "1" rather than an empty text. Exponents are always
// written, even 1, so metres per second reads "m^1 s^-1" when its factors are stored in that
// order.
std::string dump(const ast::UnitExpr& unit) {
  if (unit.factors.empty()) return "1";
  std::string out;
  for (const auto& [name, exp] : unit.factors) {
    if (!out.empty()) out += ' ';
    out += name + "^" + std::to_string(exp);
  }
  return out;
}

// The order is fixed: doc, mut, pure, pattern, parameters, body. The parameter brackets appear
// only when there are parameters, so "(let f [x] x)" is a function and "(let f x)" a plain value.
std::string dump(const ast::LetBinding& b, bool spans) {
  std::string out = doc_prefix(b.doc) + "(let ";
  if (b.mutable_) out += "mut ";
  if (b.pure) out += "pure ";
  out += dump(b.pattern);
  if (!b.params.empty()) out += " " + dump_params(b.params);
  return out + " " + dump(b.body, spans) + ")";
}

std::string dump(const ast::Item& item, bool spans) {
  using I = ast::Item;
  return std::visit(
      overloaded{
          [](const I::Measure& m) {
            // The part after the name is left out for a measure without a definition, so "(measure
            // m)" and "(measure m = 1)" stay distinct.
            return "(measure " + m.name + (m.unit ? " = " + dump(*m.unit) : "") + ")";
          },
          [](const I::Type& t) { return doc_prefix(t.doc) + dump_type_decl(t); },
          [](const I::Extern& e) {
            std::string out = doc_prefix(e.doc) + "(extern " + (e.pure ? "pure " : "") + e.name +
                              " " + dump(e.ty) + " =";
            // The receiver is optional: without one neither word is written, and when one is
            // present anything other than Method prints as attr.
            if (e.receiver) out += e.receiver == ast::Receiver::Method ? " method" : " attr";
            std::string path;
            for (const auto& seg : e.target) path += (path.empty() ? "" : ".") + seg;
            out += " " + path;
            // Arguments are written as name=value in one pair of parentheses, with strings quoted:
            // (sep="," n=1). The whole group is left out when there are none.
            if (!e.kwargs.empty()) {
              out += " (";
              for (size_t i = 0; i < e.kwargs.size(); ++i) {
                out +=
                    (i ? " " : "") + e.kwargs[i].first + "=" + dump_extern_arg(e.kwargs[i].second);
              }
              out += ")";
            }
            return out + ")";
          },
          [&](const ast::LetBinding& b) { return dump(b, spans); },
          [&](const I::Module& m) {
            std::string out = "(module " + m.name;
            // Each binding keeps its own form inside the module's parentheses, so a module stays
            // on one line however many bindings it holds.
            for (const auto& b : m.lets) out += " " + dump(b, spans);
            return out + ")";
          },
          [](const I::Import& i) { return "(import " + i.name + ")"; },
          [](const I::ExternImport& i) {
            std::string path;
            for (const auto& seg : i.module) path += (path.empty() ? "" : ".") + seg;
            return "(extern-import " + path + (i.alias ? " as " + *i.alias : "") + ")";
          },
          [&](const I::ActivePattern& a) {
            std::string out = doc_prefix(a.doc) + "(active";
            for (const auto& c : a.cases) out += " " + c.name;
            // A partial pattern ends its case list with an underscore, which comes before the
            // parameter brackets: "(active A _ [x] ...)".
            if (a.partial) out += " _";
            return out + " " + dump_params(a.params) + " " + dump(a.body, spans) + ")";
          },
          [&](const ast::Expr& e) { return dump(e, spans); },
      },
      static_cast<const ast::ItemVariant&>(item));
}

// One item per line without a newline at the end, so an empty module gives an empty string.
std::string dump(const ast::Module& module, bool spans) {
  std::string out;
  for (const auto& item : module.items) {
    if (!out.empty()) out += '\n';
    out += dump(item, spans);
  }
  return out;
}

namespace {

// Reports a lexical error as a test failure but does not stop the test, as a fatal macro could not
// be used in a function with a return value. The caller then goes on with an empty token list.
std::vector<lexer::token::Token> lex_or_fail(const std::string& src) {
  auto tokens = lexer::lex(src);
  if (!tokens.ok()) {
    ADD_FAILURE() << "unexpected lexical error in " << src << ": " << tokens.error().display();
    return {};
  }
  return std::move(tokens).value();
}

}  // namespace

// A syntax error comes back as text starting with "error: ", so a test that expected a tree shows
// the message in its mismatch.
std::string parse_dump(const std::string& src, bool spans) {
  auto module = parser::parse(lex_or_fail(src));
  if (!module.ok()) return "error: " + module.error().display();
  return dump(module.value(), spans);
}

std::string expr_dump(const std::string& src, bool spans) {
  auto module = parser::parse(lex_or_fail(src));
  if (!module.ok()) return "error: " + module.error().display();
  // The count is tested first, so items[0] is read only when it exists. Source that parses to
  // something else, such as a single binding, returns its whole dump after a notice instead of
  // failing in std::get.
  if (module->items.size() != 1 || !std::holds_alternative<ast::Expr>(module->items[0])) {
    return "not one expression: " + dump(module.value(), spans);
  }
  return dump(std::get<ast::Expr>(module->items[0]), spans);
}

// For tests that expect a failure: a source that parses gives "no error", which matches no real
// message and so fails the comparison.
std::string parse_error(const std::string& src) {
  auto module = parser::parse(lex_or_fail(src));
  if (module.ok()) return "no error";
  return module.error().display();
}

std::string recover_dump(const std::string& src) {
  // Takes the token list straight from the lexer run instead of going through lex_or_fail, so a
  // lexical error neither fails the test nor appears in the result. Only errors from the parser
  // are listed.
  auto out = parser::parse_recover(lexer::Lexer(src).run().tokens);
  std::string text = dump(out.module);
  for (const auto& e : out.errors) {
    // Errors follow the recovered items, one per line in the order the parser gave them. When
    // nothing was recovered, the first error starts the text without an empty line before it.
    if (!text.empty()) text += '\n';
    text += "error: " + e.display();
  }
  return text;
}

}  // namespace parse_test
