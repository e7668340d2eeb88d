// Declarations among the top-level items: records and sum types, `opaque
// type`, `extern type`, extern values with their Python targets and keyword
// arguments, `extern import`, `measure`, nested `module` blocks and `import`.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parser/parser_state.h"

namespace parser {

using lexer::token::Kind;
using lexer::token::Span;

namespace {

// Zero takes the plural too, giving "0 arguments".
std::string plural(int64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

// Reads the name, the type parameters and the `=` that `type` and `opaque type` declarations
// share, and fills `decl` in place. A false result means that the error is already recorded.
// `extern type` has no `=` and reads its head itself.
bool Parser::parse_type_head(ast::Item::Type& decl) {
  uint64_t name_start = start();
  std::string name = parse_upper_ident("type name");
  if (failed()) return false;
  decl.name = std::move(name);
  decl.name_span = span_from(name_start);
  while (at(Kind::Ident)) {
    std::string param = parse_ident("type parameter");
    if (failed()) return false;
    decl.type_params.push_back(std::move(param));
  }
  return expect(Kind::Eq, "`=`");
}

ast::Item Parser::parse_type_decl() {
  uint64_t type_start = start();
  ORVEL_PCHECK(expect(Kind::Type, "`type`"));
  ast::Item::Type decl;
  ORVEL_PCHECK(parse_type_head(decl));
  // The body may follow on the same line or as an indented block. The answer is needed twice: line
  // breaks separate constructors just in a block, and a block has to be closed by its `Dedent`.
  bool indented = eat(Kind::Indent);
  if (at(Kind::LBrace)) {
    ORVEL_PTRY(fields, parse_record_decl_fields());
    decl.kind = ast::TypeDeclKind(ast::TypeDeclKind::Record{std::move(fields)});
  } else {
    std::vector<ast::VariantDecl> variants;
    variants.reserve(kListReserve);
    // The bar before the first constructor is optional.
    eat(Kind::Bar);
    ORVEL_PTRY(first, parse_variant());
    variants.push_back(std::move(first));
    for (;;) {
      if (eat(Kind::Bar)) {
        // A further constructor on the same line.
      } else if (!indented || !at(Kind::Newline)) {
        break;
      } else {
        bump();
        // The line break after the last constructor comes before the `Dedent`. For `A`, `Newline`,
        // `| B`, `Newline`, `Dedent`, the first break leads on to `B` and the second ends the
        // loop, with the `Dedent` left for the check below.
        if (at(Kind::Dedent)) break;
        eat(Kind::Bar);
      }
      ORVEL_PTRY(variant, parse_variant());
      variants.push_back(std::move(variant));
    }
    fit(variants);
    decl.kind = ast::TypeDeclKind(ast::TypeDeclKind::Variants{std::move(variants)});
  }
  if (indented) ORVEL_PCHECK(expect(Kind::Dedent, "end of the type declaration"));
  decl.span = span_from(type_start);
  return ast::Item(std::move(decl));
}

// Reads a constructor and its argument types. Arguments are type atoms, so a compound type needs
// parentheses: `Node (List a) Int` has two arguments. The list ends at the first token that is
// neither an identifier nor `(`, such as `|` or a line break.
ast::VariantDecl Parser::parse_variant() {
  uint64_t start = this->start();
  ORVEL_PTRY(name, parse_upper_ident("constructor name"));
  Span name_span = span_from(start);
  std::vector<ast::TypeExpr> args;
  while (at(Kind::Ident) || at(Kind::LParen)) {
    ORVEL_PTRY(arg, parse_type_atom());
    args.push_back(std::move(arg));
  }
  return ast::VariantDecl{std::move(name), std::move(args), name_span};
}

std::vector<ast::FieldDecl> Parser::parse_record_decl_fields() {
  ORVEL_PCHECK(expect(Kind::LBrace, "`{`"));
  std::vector<ast::FieldDecl> fields;
  fields.reserve(kListReserve);
  // The closing brace is tested again after each comma, so a trailing comma as in `{ x : Int, }`
  // is accepted.
  while (!at(Kind::RBrace)) {
    ORVEL_PTRY(name, parse_ident("field name"));
    ORVEL_PCHECK(expect(Kind::Colon, "`:`"));
    ORVEL_PTRY(ty, parse_type());
    fields.push_back(ast::FieldDecl{std::move(name), std::move(ty)});
    if (!eat(Kind::Comma)) break;
  }
  ORVEL_PCHECK(expect(Kind::RBrace, "`}`"));
  // `{}` skips the loop and passes the brace check, so emptiness has to be tested separately.
  if (fields.empty()) return fail(error("a record must have at least one field"));
  fit(fields);
  return fields;
}

ast::Item Parser::parse_opaque_type() {
  uint64_t opaque_start = start();
  // The token is consumed without a test; the caller must have recognised `opaque` already.
  bump();  // the identifier `opaque`
  ORVEL_PCHECK(expect(Kind::Type, "`type`"));
  ast::Item::Type decl;
  ORVEL_PCHECK(parse_type_head(decl));
  // The representation is a single type expression, so neither constructors nor record fields can
  // be declared here.
  ORVEL_PTRY(repr, parse_type());
  decl.kind = ast::TypeDeclKind(ast::TypeDeclKind::Opaque{std::move(repr)});
  decl.span = span_from(opaque_start);
  return ast::Item(std::move(decl));
}

ast::Item Parser::parse_extern_type() {
  uint64_t extern_start = start();
  ORVEL_PCHECK(expect(Kind::Extern, "`extern`"));
  ORVEL_PCHECK(expect(Kind::Type, "`type`"));
  ast::Item::Type decl;
  uint64_t name_start = start();
  ORVEL_PTRY(name, parse_upper_ident("type name"));
  decl.name = std::move(name);
  decl.name_span = span_from(name_start);
  // The parameters run up to the first token that is not an identifier, and the declaration ends
  // there, without a body.
  while (at(Kind::Ident)) {
    ORVEL_PTRY(param, parse_ident("type parameter"));
    decl.type_params.push_back(std::move(param));
  }
  decl.kind = ast::TypeDeclKind(ast::TypeDeclKind::Extern{});
  decl.span = span_from(extern_start);
  return ast::Item(std::move(decl));
}

ast::Item Parser::parse_extern_import() {
  uint64_t extern_start = start();
  ORVEL_PCHECK(expect(Kind::Extern, "`extern`"));
  ORVEL_PCHECK(expect(Kind::Import, "`import`"));
  ast::Item::ExternImport import;
  ORVEL_PTRY(first, parse_ident("Python module"));
  import.module.push_back(std::move(first));
  // The dotted path is stored by segment: `extern import os.path as p` gives the module `os`,
  // `path` and the alias `p`.
  while (eat(Kind::Dot)) {
    ORVEL_PTRY(segment, parse_ident("Python module"));
    import.module.push_back(std::move(segment));
  }
  if (eat(Kind::As)) {
    ORVEL_PTRY(alias, parse_ident("import alias"));
    import.alias = std::move(alias);
  }
  import.span = span_from(extern_start);
  return ast::Item(std::move(import));
}

ast::Item Parser::parse_extern_value() {
  uint64_t extern_start = start();
  ORVEL_PCHECK(expect(Kind::Extern, "`extern`"));
  ast::Item::Extern ext;
  ext.pure = eat(Kind::Pure);
  ORVEL_PTRY(name, parse_ident("extern name"));
  ext.name = std::move(name);
  ORVEL_PCHECK(expect(Kind::Colon, "`:`"));
  ORVEL_PTRY(ty, parse_type());
  ext.ty = std::move(ty);
  if (!eat(Kind::Eq)) {
    // Without `=`, the target is the extern's own name as its one segment.
    ext.target.push_back(ext.name);
  } else {
    // A leading dot means that the target is looked up on a receiver. Whether it is a method or an
    // attribute is known once the path is read: parentheses, even empty ones, make `.strip()` a
    // method, and `.name` without them is an attribute. A target without the dot leaves `receiver`
    // unset.
    bool leading_dot = eat(Kind::Dot);
    ORVEL_PTRY(first, parse_ident("Python target"));
    ext.target.push_back(std::move(first));
    while (eat(Kind::Dot)) {
      ORVEL_PTRY(segment, parse_ident("Python attribute"));
      ext.target.push_back(std::move(segment));
    }
    if (at(Kind::LParen)) {
      ORVEL_PTRY(kwargs, parse_extern_kwargs());
      ext.kwargs = std::move(kwargs);
      if (leading_dot) ext.receiver = ast::Receiver::Method;
    } else if (leading_dot) {
      ext.receiver = ast::Receiver::Attribute;
    }
  }
  // This has to wait until the receiver is settled, because a receiver uses up one of the
  // arguments that `...` could take.
  ORVEL_PCHECK(check_pass_through(ext.ty, ext.receiver.has_value(), ext.kwargs, extern_start));
  ext.span = span_from(extern_start);
  return ast::Item(std::move(ext));
}

// Reads the parenthesised list after an extern's target, in source order. It may be empty or end
// in a comma, and a value is either `...` or a literal.
std::vector<std::pair<std::string, ast::ExternArg>> Parser::parse_extern_kwargs() {
  ORVEL_PCHECK(expect(Kind::LParen, "`(`"));
  std::vector<std::pair<std::string, ast::ExternArg>> kwargs;
  while (!at(Kind::RParen)) {
    // The span is taken before the name is consumed, so that a duplicate is reported at its second
    // occurrence.
    Span name_span = cur().span;
    ORVEL_PTRY(name, parse_ident("keyword-argument name"));
    bool repeated =
        std::any_of(kwargs.begin(), kwargs.end(), [&](const auto& kw) { return kw.first == name; });
    if (repeated) {
      return fail(ParseError{"duplicate keyword argument `" + name + "`", name_span});
    }
    ORVEL_PCHECK(expect(Kind::Eq, "`=`"));
    ast::ExternArg value;
    // The cases look at the value's token without consuming it; the `bump` after the switch does
    // that for all of them. A case that consumed its own literal would make that `bump` skip the
    // following comma or parenthesis.
    switch (cur().kind()) {
      case Kind::Ellipsis: value = ast::ExternArg::PassThrough{}; break;
      case Kind::Minus:
        // Just the sign is consumed here, which makes the number the current token, as in the
        // unsigned cases.
        bump();
        if (at(Kind::Int)) {
          value = ast::ExternArg::Int{-cur().tok.int_value()};
        } else if (at(Kind::Float)) {
          value = ast::ExternArg::Float{-cur().tok.float_value()};
        } else {
          return fail(error("expected a numeric literal after `-`"));
        }
        break;
      case Kind::Int: value = ast::ExternArg::Int{cur().tok.int_value()}; break;
      case Kind::Float: value = ast::ExternArg::Float{cur().tok.float_value()}; break;
      case Kind::Str: value = ast::ExternArg::Str{std::string(cur().tok.text())}; break;
      case Kind::True:
      case Kind::False: value = ast::ExternArg::Bool{at(Kind::True)}; break;
      default: return fail(error("expected `...` or a string, number, or bool literal"));
    }
    bump();
    kwargs.emplace_back(std::move(name), std::move(value));
    if (!eat(Kind::Comma)) break;
  }
  ORVEL_PCHECK(expect(Kind::RParen, "`)`"));
  return kwargs;
}

// The `...` keyword arguments each take one of the extern's arguments; there
// must be enough arguments left once the receiver and the `unit` parameters
// of nullary calls are set aside.
bool Parser::check_pass_through(const ast::TypeExpr& ty, bool has_receiver,
                                const std::vector<std::pair<std::string, ast::ExternArg>>& kwargs,
                                uint64_t start) {
  int64_t slots = std::count_if(kwargs.begin(), kwargs.end(), [](const auto& kw) {
    return std::holds_alternative<ast::ExternArg::PassThrough>(kw.second);
  });
  // Without `...` there is nothing to match against the type, so even a type that is not a
  // function passes.
  if (slots == 0) return true;
  int64_t arity = 0;
  // Function types are nested to the right, so following the return types counts the arguments: `A
  // -> B -> C` has two.
  for (const ast::TypeExpr* t = &ty; const auto* fun = std::get_if<ast::TypeExpr::Fun>(t);
       t = fun->ret.get()) {
    ++arity;
  }
  // For `A -> B -> C -> R` with a receiver, the arity is 3 and 2 arguments are available. With no
  // `unit` among them, two `...` slots fit and a third is an error.
  int64_t available = arity - (has_receiver ? 1 : 0);
  int64_t units = static_cast<int64_t>(type_unit_param_count(ty));
  // All the available arguments are `unit` ones, as in `unit -> Int` without a receiver. The
  // general message below would also apply, but would not explain why the visible argument does
  // not count.
  if (units != 0 && units == available) {
    return fail(ParseError{
        "`...` needs an argument to take, but this extern's only argument is the `unit` that a "
        "nullary call drops",
        span_from(start)});
  }
  // More `unit` parameters than arguments can only happen with a receiver
  // declared as `unit`; nothing is then free to fill.
  int64_t free = std::max<int64_t>(available - units, 0);
  if (slots > free) {
    // One slot on a type without arguments reads "1 `...` slot, but the type leaves only 0
    // arguments to fill it".
    return fail(ParseError{std::to_string(slots) + " `...` slot" + plural(slots) +
                               ", but the type leaves only " + std::to_string(free) + " argument" +
                               plural(free) + " to fill " + (slots == 1 ? "it" : "them"),
                           span_from(start)});
  }
  return true;
}

ast::Item Parser::parse_measure() {
  uint64_t measure_start = start();
  ORVEL_PCHECK(expect(Kind::Measure, "`measure`"));
  ast::Item::Measure measure;
  ORVEL_PTRY(name, parse_ident("measure name"));
  measure.name = std::move(name);
  // The definition is optional; a measure without `=` keeps the default `unit`.
  if (eat(Kind::Eq)) {
    ORVEL_PTRY(unit, parse_unit_body());
    measure.unit = std::move(unit);
  }
  measure.span = span_from(measure_start);
  return ast::Item(std::move(measure));
}

ast::Item Parser::parse_module() {
  ORVEL_PCHECK(expect(Kind::Module, "`module`"));
  ast::Item::Module module;
  uint64_t name_start = start();
  ORVEL_PTRY(name, parse_upper_ident("module name"));
  module.name = std::move(name);
  // The span covers just the module's name, unlike the other declarations here, which start at
  // their first keyword.
  module.span = span_from(name_start);
  ORVEL_PCHECK(expect(Kind::Eq, "`=`"));
  ORVEL_PCHECK(expect(Kind::Indent, "an indented module body"));
  for (;;) {
    // The test runs before each binding, so a body needs at least one `let`, and any other
    // declaration inside it is reported here.
    if (!at(Kind::Let)) return fail(error("a module body may only contain `let` bindings"));
    module.lets.push_back(parse_let_binding());
    // `parse_let_binding` returns a binding even when it fails, so the failure has to be checked
    // separately; the half-filled entry is dropped with `module`.
    if (failed()) return Failed();
    if (!eat(Kind::Newline)) break;
    // The line break after the last binding is followed by the `Dedent`; without this test the
    // loop would demand another `let`.
    if (at(Kind::Dedent)) break;
  }
  ORVEL_PCHECK(expect(Kind::Dedent, "end of the module body"));
  return ast::Item(std::move(module));
}

ast::Item Parser::parse_import() {
  uint64_t import_start = start();
  ORVEL_PCHECK(expect(Kind::Import, "`import`"));
  // One capitalised name is read, with no dotted path or alias, unlike `extern import`.
  ORVEL_PTRY(name, parse_upper_ident("an imported module name"));
  return ast::Item(ast::Item::Import{std::move(name), span_from(import_start)});
}

}  // namespace parser
