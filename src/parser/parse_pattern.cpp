// Patterns: alternatives and `as`, constructor applications, and the atoms
// (literals, names, tuples, lists with a rest element, record patterns). The
// same grammar serves match arms, parameters and binding targets; the callers
// that need irrefutable patterns check them afterwards.

#include <string>
#include <utility>
#include <vector>

#include "parser/parser_state.h"

namespace parser {

using lexer::token::Kind;
using lexer::token::Span;

namespace {

// Used for both `1.5` and `-1.5` in parse_atom_pattern, so the two spellings are refused with the
// same advice.
constexpr std::string_view kFloatPatternMessage =
    "float literals can't be matched — float equality is unreliable; bind a variable and use a "
    "guard instead, e.g. `case x if x == 1.5:`";

// Decides where the argument list in parse_pattern_app ends. `-` is left out although
// parse_atom_pattern accepts it, so a negative argument needs parentheses: `Some (-1)` passes -1,
// while `Some -1` ends the constructor before the `-`.
bool starts_ctor_argument(Kind k) {
  switch (k) {
    case Kind::Int:
    case Kind::Str:
    case Kind::Ident:
    case Kind::True:
    case Kind::False:
    case Kind::LParen:
    case Kind::LBracket:
    case Kind::Underscore: return true;
    default: return false;
  }
}

// Alternatives are kept flat: a parenthesised or-pattern used as one
// alternative contributes its own alternatives.
void push_alternative(std::vector<ast::Pattern>& alts, ast::Pattern alt) {
  // One level of unpacking is enough, because parse_pattern builds each Or through this function
  // and its alternatives are therefore flat already. `(A | B) | C` ends up with the three
  // alternatives A, B and C.
  if (auto* inner = std::get_if<ast::Pattern::Or>(&alt)) {
    for (auto& a : inner->alts) alts.push_back(std::move(a));
  } else {
    alts.push_back(std::move(alt));
  }
}

}  // namespace

// Every path returns `result`, so the pattern is built in the caller's slot.
ast::Pattern Parser::parse_pattern() {
  // Patterns nested in parentheses, lists and record fields all come back through parse_pattern,
  // so the depth check here bounds the recursion of the whole pattern grammar.
  NestGuard nest(*this);
  ast::Pattern result =
      nest.too_deep() ? ast::Pattern(fail(too_deep_error())) : parse_pattern_app();
  if (failed()) return result;
  if (at(Kind::Bar)) {
    std::vector<ast::Pattern> alts;
    push_alternative(alts, std::move(result));
    while (eat(Kind::Bar)) {
      ast::Pattern alt = parse_pattern_app();
      // By now `result` has been moved into `alts`, so what is returned here is only a
      // placeholder. Callers must look at failed() before they use the pattern.
      if (failed()) return result;
      push_alternative(alts, std::move(alt));
    }
    result = ast::Pattern(ast::Pattern::Or{std::move(alts)});
  }
  // Tested after the alternatives are gathered, so in `A | B as x` the name covers the whole
  // or-pattern, not just B. One `as` is taken per pattern, and its span covers only the name.
  if (eat(Kind::As)) {
    uint64_t name_start = start();
    std::string name = parse_ident("a name after `as`");
    if (failed()) return result;
    result = ast::Pattern(ast::Pattern::As{ast::box(std::move(result)), std::move(name),
                                           ast::NodeSpan{span_from(name_start)}});
  }
  return result;
}

// An uppercase name read here collects arguments, whereas one read by parse_atom_pattern takes
// none. In `Some Ok x` the constructor Some therefore gets two arguments, Ok and x; `Some (Ok x)`
// is needed to nest them.
ast::Pattern Parser::parse_pattern_app() {
  if (!at(Kind::Ident) || !is_upper(cur().tok.text())) return parse_atom_pattern();
  uint64_t start = this->start();
  std::string name = bump_text();
  ORVEL_PTRY(qualified, maybe_qualify_ctor(std::move(name)));
  // Taken before any argument is read, so the span covers just the name with its qualifier.
  Span name_span = span_from(start);
  if (at(Kind::LBrace)) return parse_record_pattern_body(std::move(qualified), name_span);
  std::vector<ast::Pattern> args;
  // Reserves only when an argument follows, which spares constructors without arguments the
  // allocation.
  if (starts_ctor_argument(cur().kind())) args.reserve(kShortListReserve);
  while (starts_ctor_argument(cur().kind())) {
    ORVEL_PTRY(arg, parse_atom_pattern());
    args.push_back(std::move(arg));
  }
  fit(args);
  return ast::Pattern(
      ast::Pattern::Ctor{std::move(qualified), ast::NodeSpan{name_span}, std::move(args)});
}

// Without a dot the name comes back unchanged. At most one qualifier is read: `M.Some` becomes the
// single string "M.Some", and a second dot is left for the caller. After a dot an uppercase name
// is required.
std::string Parser::maybe_qualify_ctor(std::string name) {
  if (!eat(Kind::Dot)) return name;
  ORVEL_PTRY(member, parse_upper_ident("a constructor name after `.`"));
  return name + "." + member;
}

ast::Pattern Parser::parse_atom_pattern() {
  uint64_t start = this->start();
  switch (cur().kind()) {
    case Kind::Int: {
      int64_t value = cur().tok.int_value();
      bump();
      return ast::Pattern(ast::Pattern::Int{value});
    }
    case Kind::Str: {
      std::string value = bump_text();
      return ast::Pattern(ast::Pattern::Str{std::move(value)});
    }
    case Kind::Ident: {
      std::string name = bump_text();
      if (!is_upper(name)) {
        return ast::Pattern(ast::Pattern::Var{std::move(name), ast::NodeSpan{span_from(start)}});
      }
      // The constructor ends after its name or record body, leaving any following atoms to the
      // caller. This is what keeps the argument loop in parse_pattern_app flat.
      ORVEL_PTRY(qualified, maybe_qualify_ctor(std::move(name)));
      Span name_span = span_from(start);
      if (at(Kind::LBrace)) return parse_record_pattern_body(std::move(qualified), name_span);
      return ast::Pattern(ast::Pattern::Ctor{std::move(qualified), ast::NodeSpan{name_span}, {}});
    }
    case Kind::True:
    case Kind::False: {
      // Must be read before bump(), which moves the cursor off the token that tells the two cases
      // apart.
      bool value = at(Kind::True);
      bump();
      return ast::Pattern(ast::Pattern::Bool{value});
    }
    case Kind::Minus: {
      // Looks ahead before consuming anything, so when no integer follows the error is still
      // placed at the `-`.
      Kind next = peek().kind();
      if (next == Kind::Int) {
        bump();
        int64_t value = cur().tok.int_value();  // never negative, so -value is in range
        bump();
        return ast::Pattern(ast::Pattern::Int{-value});
      }
      if (next == Kind::Float) {
        return fail(ParseError{std::string(kFloatPatternMessage), cur().span});
      }
      return fail(error("expected a pattern"));
    }
    case Kind::Float: return fail(ParseError{std::string(kFloatPatternMessage), cur().span});
    case Kind::LParen: return parse_paren_pattern();
    case Kind::LBracket: return parse_list_pattern();
    case Kind::Underscore: bump(); return ast::Pattern(ast::Pattern::Wildcard{});
    default: return fail(error("expected a pattern"));
  }
}

// A single pattern in parentheses is returned as it is, so a Tuple has at least two elements. Each
// comma must be followed by another pattern, so `(a,)` fails, and so does `()`.
ast::Pattern Parser::parse_paren_pattern() {
  bump();  // `(`
  ORVEL_PTRY(first, parse_pattern());
  if (!eat(Kind::Comma)) {
    ORVEL_PCHECK(expect(Kind::RParen, "`)`"));
    return first;
  }
  std::vector<ast::Pattern> elems;
  elems.reserve(kListReserve);
  elems.push_back(std::move(first));
  do {
    ORVEL_PTRY(elem, parse_pattern());
    elems.push_back(std::move(elem));
  } while (eat(Kind::Comma));
  ORVEL_PCHECK(expect(Kind::RParen, "`)`"));
  fit(elems);
  return ast::Pattern(ast::Pattern::Tuple{std::move(elems)});
}

// Elements before the `*` go to the prefix and those after it to the suffix: `[a, *r, b]` gives
// prefix a, rest r and suffix b. Without a `*`, `rest` stays unset. A trailing comma is accepted,
// because the loop tests for `]` again after each comma.
ast::Pattern Parser::parse_list_pattern() {
  ORVEL_PCHECK(expect(Kind::LBracket, "`[`"));
  ast::Pattern::List list;
  bool seen_rest = false;
  while (!at(Kind::RBracket)) {
    if (eat(Kind::Star)) {
      if (seen_rest) {
        return fail(error("a list pattern can have at most one `*` rest element"));
      }
      uint64_t rest_start = start();
      // An uppercase name would be a constructor, which can't bind the remaining elements, so it
      // falls through to the error below.
      if (at(Kind::Ident) && !is_upper(cur().tok.text())) {
        std::string name = bump_text();
        list.rest = ast::box(
            ast::Pattern(ast::Pattern::Var{std::move(name), ast::NodeSpan{span_from(rest_start)}}));
      } else if (eat(Kind::Underscore)) {
        list.rest = ast::box(ast::Pattern(ast::Pattern::Wildcard{}));
      } else {
        return fail(error("the `*` rest binder must be a variable or `_`"));
      }
      seen_rest = true;
    } else {
      ORVEL_PTRY(elem, parse_pattern());
      (seen_rest ? list.suffix : list.prefix).push_back(std::move(elem));
    }
    if (!eat(Kind::Comma)) break;
  }
  ORVEL_PCHECK(expect(Kind::RBracket, "`]`"));
  return ast::Pattern(std::move(list));
}

// A field without `=` binds a variable of its own name: `P { x, y = 0 }` binds x and matches y
// against 0. A trailing comma is accepted, as in lists.
ast::Pattern Parser::parse_record_pattern_body(std::string type_name, Span type_span) {
  ORVEL_PCHECK(expect(Kind::LBrace, "`{`"));
  std::vector<ast::FieldPattern> fields;
  fields.reserve(kListReserve);
  while (!at(Kind::RBrace)) {
    uint64_t field_start = start();
    ORVEL_PTRY(name, parse_ident("field name"));
    Span name_span = span_from(field_start);
    ast::Pattern pattern;
    if (eat(Kind::Eq)) {
      ORVEL_PTRY(inner, parse_pattern());
      pattern = std::move(inner);
    } else {
      // The name is copied here, not moved, because the field entry built below still needs it.
      pattern = ast::Pattern(ast::Pattern::Var{name, ast::NodeSpan{name_span}});
    }
    fields.push_back(
        ast::FieldPattern{std::move(name), ast::NodeSpan{name_span}, std::move(pattern)});
    if (!eat(Kind::Comma)) break;
  }
  ORVEL_PCHECK(expect(Kind::RBrace, "`}`"));
  if (fields.empty()) return fail(error("a record pattern needs at least one field"));
  fit(fields);
  return ast::Pattern(
      ast::Pattern::Record{std::move(type_name), ast::NodeSpan{type_span}, std::move(fields)});
}

}  // namespace parser
