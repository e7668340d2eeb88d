// `let` bindings with their heads (targets, parameters, `mut` and `pure`) and
// active-pattern declarations.

#include <optional>
#include <string>
#include <utility>

#include "parser/parser_state.h"

namespace parser {

using lexer::token::Kind;
using lexer::token::Span;

// Every path returns `binding`, so the binding is built in the caller's
// slot; after a failure its contents are not looked at.
ast::LetBinding Parser::parse_let_binding() {
  ast::LetBinding binding;
  // A failed step is signalled through the parser's failure state and not through the return
  // value, so a caller must test `failed()` before using the binding, as `parse_module` does.
  if (!expect(Kind::Let, "`let`")) return binding;
  // `mut` and `pure` may come in either order, and repeating one just sets its flag again.
  for (;;) {
    if (eat(Kind::Mut)) {
      binding.mutable_ = true;
    } else if (eat(Kind::Pure)) {
      binding.pure = true;
    } else {
      break;
    }
  }
  // This must be tested before the target is parsed: `parse_binding_target` takes any `(` as the
  // start of a pattern and would report a less helpful error at the `|`.
  if (at(Kind::LParen) && peek().kind() == Kind::Bar) {
    fail(error(
        "an active pattern is declared as a plain top-level `let (|A|B|) …` (no `mut`/`pure`, "
        "not inside a block or module)"));
    return binding;
  }
  auto [pattern, target_span] = parse_binding_target();
  if (failed()) return binding;
  binding.pattern = std::move(pattern);
  // The binding's span is that of its target alone; neither the `let` nor the value is part of it.
  binding.span = target_span;
  std::vector<ast::Param>& params = binding.params;
  if (at_param_start()) params.reserve(kShortListReserve);
  while (at_param_start()) {
    params.push_back(parse_param());
    if (failed()) return binding;
  }
  fit(params);

  // `var` points into `binding.pattern`, so the pattern must not be moved or replaced while the
  // checks below still use it.
  const auto* var = std::get_if<ast::Pattern::Var>(&binding.pattern);
  bool wildcard = std::holds_alternative<ast::Pattern::Wildcard>(binding.pattern);
  // `let rec f x = …` parses as a binding named `rec` with the parameters `f` and `x`. Without
  // parameters, as in `let rec = 1`, `rec` is an ordinary name and is accepted.
  if (var && var->name == "rec" && !params.empty()) {
    fail(ParseError{
        "`rec` is not a keyword in Orvel — a `let` function is already recursive in its own "
        "body, so drop `rec` (write `let f x = …`)",
        target_span});
    return binding;
  }
  if (wildcard) {
    if (!params.empty()) {
      fail(error("a discard binding `_` cannot take parameters"));
      return binding;
    }
    if (binding.mutable_) {
      fail(error("a discard binding `_` cannot be `mut`"));
      return binding;
    }
  } else if (!var) {
    // The target is a tuple or record pattern here, since names and `_` are handled above. Such a
    // pattern may stand alone, but it gives no name to call or to reassign.
    if (!params.empty()) {
      fail(ParseError{
          "a function binding needs a name, so it cannot destructure (bind the value first, then "
          "take it apart)",
          target_span});
      return binding;
    }
    if (binding.mutable_) {
      fail(ParseError{
          "a `mut` binding needs a name for `<-` to reassign, so it cannot destructure (bind each "
          "part with its own `let mut`)",
          target_span});
      return binding;
    }
  }

  if (!expect(Kind::Eq, "`=`")) return binding;
  // The index of the value's first token is kept because `let_in_error` rescans the tokens from
  // there once the body has parsed. A body that failed keeps its own error.
  const size_t value_at = pc_;
  binding.body = parse_block_or_expr();
  if (!failed()) {
    if (std::optional<ParseError> e = let_in_error(value_at)) fail(std::move(*e));
  }
  return binding;
}

// `in` is lexed as an identifier, so `let x = f in y` parses without error as `f` applied to `in`
// and `y`. This scan over the consumed tokens finds that shape afterwards and returns the error,
// or nothing when the value is fine.
std::optional<ParseError> Parser::let_in_error(size_t value_at) const {
  // Only the value's first line is looked at: a value laid out as a block
  // holds bindings of its own, which look at theirs.
  if (toks_[value_at].kind() == Kind::Indent) return std::nullopt;
  // An opening bracket carries the depth outside it, so this is the depth of the value itself. An
  // `in` inside brackets lies deeper and is passed over, as in `let x = (f in y)`.
  const uint32_t depth = toks_[value_at].depth;
  // The bound leaves out the last consumed token, because an `in` with nothing after it is not
  // followed by a body. With `f in y` at indices 3 to 5, `pc_` is 6 and index 4 is tested; with `f
  // in` alone, `pc_` is 5 and the loop does not run.
  for (size_t i = value_at + 1; i + 1 < pc_; ++i) {
    const Token& t = toks_[i];
    if (t.kind() == Kind::Newline || t.kind() == Kind::Indent) break;
    if (t.kind() != Kind::Ident || t.tok.text() != "in" || t.depth != depth) continue;
    // As an argument: after an operand, with more of the value after it.
    switch (toks_[i - 1].kind()) {
      case Kind::Ident:
      case Kind::Int:
      case Kind::Float:
      case Kind::Str:
      case Kind::FStr:
      case Kind::True:
      case Kind::False:
      case Kind::RParen:
      case Kind::RBracket:
      case Kind::RBrace: break;
      // After an operator, as in `a + in`, the word is an operand of its own, so this `continue`
      // moves the scan to the next token. The `break` above leaves just the switch and leads to
      // the error.
      default: continue;
    }
    return ParseError{"a `let` takes no `in`, found " + describe(t) +
                          " \u2014 write the expression that uses the binding on the next line, "
                          "below the `let`",
                      t.span};
  }
  return std::nullopt;
}

// Reads the target of a `let`, of a computation-expression `let` or `let!`, and of a `for`. The
// span returned with it covers exactly the target's tokens.
std::pair<ast::Pattern, Span> Parser::parse_binding_target() {
  uint64_t start = this->start();
  // An identifier directly before `{` starts a record pattern, so one token of lookahead separates
  // it from a plain name.
  if ((at(Kind::Ident) && peek().kind() == Kind::LBrace) || at(Kind::LParen)) {
    ORVEL_PTRY(pattern, parse_pattern());
    // `refutable_shape` yields a description of a part that might not match, or nothing. The
    // pattern is already consumed, so the error can span all of it.
    if (auto part = refutable_shape(pattern)) {
      return fail(ParseError{
          "a `let` binding must always match, so it takes a name, `_`, or a tuple or record of "
          "those, not " +
              std::string(*part) + " (use `match` instead, which has somewhere to fall through to)",
          span_from(start)});
    }
    return std::pair{std::move(pattern), span_from(start)};
  }
  if (eat(Kind::Underscore)) {
    return std::pair{ast::Pattern(ast::Pattern::Wildcard{}), span_from(start)};
  }
  ORVEL_PTRY(name, parse_ident("binding name"));
  Span span = span_from(start);
  return std::pair{ast::Pattern(ast::Pattern::Var{std::move(name), ast::NodeSpan{span}}), span};
}

// Reads one parameter; callers repeat it while `at_param_start()` holds. The forms are those of a
// binding target, except that a record pattern has to stand in parentheses.
ast::Param Parser::parse_param() {
  uint64_t start = this->start();
  if (eat(Kind::Underscore)) {
    return ast::Param{ast::Pattern(ast::Pattern::Wildcard{}), span_from(start)};
  }
  if (at(Kind::LParen)) {
    // `let greet () = …`, as other languages write a unit parameter.
    if (peek().kind() == Kind::RParen) {
      return fail(ParseError{
          "expected a parameter, found `()` — a parameter that takes no value is written `_` "
          "(`let greet _ = …`, `fun _ -> …`)",
          Span{start, peek().span.end}});
    }
    ORVEL_PTRY(pattern, parse_pattern());
    if (auto part = refutable_shape(pattern)) {
      return fail(ParseError{
          "a parameter must always match, so it takes a name, `_`, or a tuple or record of "
          "those, not " +
              std::string(*part) + " (match on the value in the body instead)",
          span_from(start)});
    }
    return ast::Param{std::move(pattern), span_from(start)};
  }
  ORVEL_PTRY(name, parse_ident("parameter name"));
  Span span = span_from(start);
  return ast::Param{ast::Pattern(ast::Pattern::Var{std::move(name), ast::NodeSpan{span}}), span};
}

ast::Item Parser::parse_active_pattern() {
  uint64_t let_start = start();
  ORVEL_PCHECK(expect(Kind::Let, "`let`"));
  ORVEL_PCHECK(expect(Kind::LParen, "`(`"));
  ORVEL_PCHECK(expect(Kind::Bar, "`|`"));

  ast::Item::ActivePattern ap;
  // Each name is followed by a `|`, and a `)` after that bar ends the list. `(|Even|Odd|)` gives
  // two cases; `(|Num|_|)` gives one case and sets `partial`, because `_` must come last.
  for (;;) {
    if (eat(Kind::Underscore)) {
      ap.partial = true;
      if (ap.cases.empty()) {
        return fail(error("expected an active-pattern case name before `_`"));
      }
      ORVEL_PCHECK(expect(Kind::Bar, "`|`"));
      break;
    }
    uint64_t case_start = start();
    ORVEL_PTRY(name, parse_upper_ident("an active-pattern case name"));
    ap.cases.push_back(ast::ApCase{std::move(name), span_from(case_start)});
    ORVEL_PCHECK(expect(Kind::Bar, "`|`"));
    if (at(Kind::RParen)) break;
  }
  ORVEL_PCHECK(expect(Kind::RParen, "`)` closing the active pattern"));
  // An empty case list was rejected in the loop, so this catches two or more names before `_`, as
  // in `(|A|B|_|)`.
  if (ap.partial && ap.cases.size() != 1) {
    return fail(ParseError{"a partial active pattern has exactly one case (`(|Name|_|)`)",
                           span_from(let_start)});
  }
  while (at_param_start()) {
    ORVEL_PTRY(param, parse_param());
    ap.params.push_back(std::move(param));
  }
  if (ap.params.empty()) {
    return fail(error("an active pattern needs a parameter (the match input)"));
  }
  // At least one parameter is present by now, so a total pattern ends up with exactly one and a
  // partial one with one or more.
  if (ap.params.size() > 1 && !ap.partial) {
    return fail(ParseError{
        "a total active pattern takes exactly one parameter (the match input); only a partial "
        "active pattern (`(|A|_|)`) can take extra parameters",
        span_from(let_start)});
  }
  ORVEL_PCHECK(expect(Kind::Eq, "`=`"));
  ORVEL_PTRY(body, parse_block_or_expr());
  ap.body = std::move(body);
  ap.span = span_from(let_start);
  return ast::Item(std::move(ap));
}

}  // namespace parser
