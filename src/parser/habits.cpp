// Syntax errors at the habits of other languages (`x += 1`, `&&`-style
// operators, `for x in xs:`, `def f(x):`, ...). Nothing here changes what
// parses: when a parse fails where such a habit begins, the error moves to the
// habit's first token and says what Orvel writes instead.

#include <string>
#include <string_view>

#include "parser/parser_state.h"

namespace parser {

using lexer::token::Kind;
using lexer::token::Span;
using lexer::token::Token;

namespace {

constexpr std::string_view kDash = " \u2014 ";

// The lexer's line structure arrives as tokens of its own, so a token that follows one of these
// three begins a statement or closes a block, which line_head and habit() both rely on.
bool is_layout(const Token& t) {
  return t.kind() == Kind::Newline || t.kind() == Kind::Indent || t.kind() == Kind::Dedent;
}

// True when no character separates the two tokens. A pair such as `+` `=` is lexed as two tokens,
// and this test tells `x += 1` apart from a spaced `+ =`.
bool adjacent(const Token& a, const Token& b) { return a.span.end == b.span.start; }

bool is_ident(const Token& t, std::string_view text) {
  return t.kind() == Kind::Ident && t.tok.text() == text;
}

// The arithmetic operators that other languages combine with `=`.
bool compound_assign_op(Kind k) {
  switch (k) {
    case Kind::Plus:
    case Kind::Minus:
    case Kind::Star:
    case Kind::Slash:
    case Kind::SlashSlash:
    case Kind::Percent:
    case Kind::StarStar: return true;
    default: return false;
  }
}

// The operators that form a section `(op)`.
bool sectionable_op(Kind k) {
  // Minus is absent although section_op in parse_atom.cpp accepts it, so neither `(-1)` nor `(a
  // -)` leads to a section hint.
  switch (k) {
    case Kind::EqEq:
    case Kind::NotEq:
    case Kind::Plus:
    case Kind::Star:
    case Kind::StarStar:
    case Kind::Slash:
    case Kind::SlashSlash:
    case Kind::Percent:
    case Kind::Lt:
    case Kind::Gt:
    case Kind::Le:
    case Kind::Ge: return true;
    default: return false;
  }
}

std::string spelling(Kind k) { return std::string(lexer::token::kind_text(k)); }

// A name or number as written, for hints that reuse the user's own words.
std::string simple_text(const Token& t, std::string_view fallback) {
  if (t.kind() == Kind::Ident) return std::string(t.tok.text());
  // The digits are rebuilt from the parsed value, so the hint shows the number in decimal.
  if (t.kind() == Kind::Int) return std::to_string(t.tok.int_value());
  return std::string(fallback);
}

// Joins the pieces as `head, found X — hint`. The caller passes `found` with its own backticks,
// and the span may point at an earlier token than the one where parsing failed.
ParseError habit_error(std::string_view head, std::string_view found, std::string_view hint,
                       Span span) {
  std::string text(head);
  text += ", found ";
  text += found;
  text += kDash;
  text += hint;
  return ParseError{std::move(text), span};
}

}  // namespace

// Steps back from `at` to the first token of its line: the walk stops at index 0, at a token that
// carries line_start, or right after a layout token. A token that already begins its line is
// returned unchanged.
size_t Parser::line_head(size_t at) const {
  while (at > 0 && !toks_[at].line_start && !is_layout(toks_[at - 1])) --at;
  return at;
}

std::string Parser::value_text(size_t at) const {
  // One name or number that ends the statement; anything longer is elided.
  const Token& t = toks_[clamp(at)];
  const Token& after = toks_[clamp(at + 1)];
  // With `5` last on the line the hint repeats `5`; with `a + b` the token after `a` does not end
  // the statement, so an ellipsis stands for the whole value.
  const bool ends = is_layout(after) || after.kind() == Kind::Eof || after.line_start;
  return ends ? simple_text(t, "\u2026") : "\u2026";
}

// The habit that the current token begins, or that it completes when the
// habit began with the token before it (`+` `=`, `==` `=`), for an error
// whose context message is `message`.
std::optional<ParseError> Parser::habit(std::string_view message) const {
  const Token& t = cur();
  const Kind k = t.kind();
  // Null when the error is at the first token. The cases below either test it or require `pc_ >=
  // 3` before they dereference it.
  const Token* prev = pc_ > 0 ? &toks_[pc_ - 1] : nullptr;
  const Token& next = peek();
  const std::string context(message);

  // Habits at the start of a statement, met anywhere on its first line.
  const size_t head_at = line_head(pc_);
  const Token& head = toks_[head_at];
  // A line counts as a statement only outside brackets and directly after a layout token or the
  // start of input, so a continuation line, which has line_start but no layout token before it, is
  // left out. An error at a layout token or at the end of input gets no statement hint either.
  const bool statement = head.depth == 0 && (head_at == 0 || is_layout(toks_[head_at - 1])) &&
                         !is_layout(t) && t.kind() != Kind::Eof;
  if (statement && head.kind() == Kind::Ident) {
    const Token& second = toks_[clamp(head_at + 1)];
    const std::string_view word = head.tok.text();
    if (word == "for") {
      // The search includes the current token, because parsing may fail on `in` itself. Without an
      // `in` up to that point, `for` is treated as an ordinary name.
      for (size_t i = head_at + 1; i <= pc_; ++i) {
        if (!is_ident(toks_[i], "in")) continue;
        // The user's variable is reused only when exactly one token stands between `for` and `in`.
        // In `for x in xs` with `for` at 0, `in` is at 2 and token 1 is the name; a pattern such
        // as `(a, b)` puts `in` further right and the hint falls back to `x`.
        const std::string x = i == head_at + 2 ? simple_text(second, "x") : "x";
        const std::string xs = simple_text(toks_[clamp(i + 1)], "xs");
        return habit_error("a `for` loop cannot stand as a statement", "identifier `for`",
                           "write `List.iter (fun " + x + " -> \u2026) " + xs +
                               "`; `for` is an item of computation expressions such as "
                               "`seq { \u2026 }`",
                           head.span);
      }
    }
    // If the error is at `while` itself, nothing has yet been read after it, so the name alone
    // does not trigger the hint.
    if (word == "while" && head_at != pc_) {
      return habit_error("Orvel has no `while` loop", "identifier `while`",
                         "repeat with a recursive function, such as `let loop i = if i < n "
                         "then loop (i + 1) else ()`",
                         head.span);
    }
    if (word == "def" && second.kind() == Kind::Ident) {
      std::string params;
      // Collects the identifiers between the function's name and the failing token. For `def f(x,
      // y):` failing at the colon, index 7, it picks up tokens 3 and 5 and suggests `let f x y =
      // …`.
      for (size_t i = head_at + 2; i < pc_; ++i) {
        if (toks_[i].kind() == Kind::Ident) params += " " + std::string(toks_[i].tok.text());
      }
      // `def f():` has no names to collect, and `let f = …` would bind a plain value, so a `_`
      // parameter keeps it a function.
      if (params.empty()) params = " _";
      return habit_error("a function is defined with `let`", "identifier `def`",
                         "write `let " + std::string(second.tok.text()) + params + " = \u2026`",
                         head.span);
    }
    // The capital letter separates a type declaration from an ordinary use of a variable called
    // `data`, as in `data x`.
    if (word == "data" && second.kind() == Kind::Ident && is_upper(second.tok.text())) {
      return habit_error("a type is declared with `type`", "identifier `data`",
                         "write `type " + std::string(second.tok.text()) + " = \u2026`",
                         head.span);
    }
    const Token& third = toks_[clamp(head_at + 2)];
    // `::` reaches the parser as two Colon tokens, so they must touch to count as one sign.
    if (second.kind() == Kind::Colon && third.kind() == Kind::Colon && adjacent(second, third)) {
      return habit_error("a type signature cannot stand on its own",
                         "`" + std::string(word) + " ::`",
                         "Orvel infers the types of bindings, so drop the line and write `let " +
                             std::string(word) + " x = \u2026`",
                         head.span);
    }
    // The error has to be at the `=` directly after the first name; `f x = 1` fails further along
    // and does not match.
    if (second.kind() == Kind::Eq && head_at + 1 == pc_) {
      const std::string y(word);
      return habit_error("a name is bound with `let`", "`" + y + " =`",
                         "write `let " + y + " = \u2026`, or `" + y +
                             " <- \u2026` to change a `let mut` binding",
                         head.span);
    }
  }

  switch (k) {
    case Kind::Colon:
      // The value begins two tokens on, after the `=`: `r := 5` gives `r <- 5`.
      if (next.kind() == Kind::Eq && adjacent(t, next)) {
        const std::string r = prev ? simple_text(*prev, "r") : "r";
        return habit_error("Orvel has no `:=` operator", "`:=`",
                           "write `" + r + " <- " + value_text(pc_ + 2) +
                               "` to change a `let mut` binding",
                           Span{t.span.start, next.span.end});
      }
      if (in_hole_) {
        // A hole has a parser and token list of its own (see parse_fstring), so index 1 means that
        // a single token precedes the colon. `{n:…}` then reuses `n`, while a longer expression is
        // shown as `x`.
        const std::string x = pc_ == 1 && prev ? simple_text(*prev, "x") : "x";
        return habit_error(context, "`:`",
                           "a hole holds an expression and no format; write `{Format.fixed 2 " +
                               x + "}` for two decimals",
                           t.span);
      }
      break;
    case Kind::Eq:
      if (prev && adjacent(*prev, t)) {
        if (compound_assign_op(prev->kind())) {
          const std::string op = spelling(prev->kind());
          // The target is the token before the operator, which may not exist. For `x += 1` the `=`
          // is at index 2, so token 0 supplies `x` and the hint reads `x <- x + 1`.
          const std::string x =
              pc_ >= 2 ? simple_text(toks_[pc_ - 2], "x") : std::string("x");
          return habit_error("Orvel has no `" + op + "=` operator", "`" + op + "=`",
                             "write `" + x + " <- " + x + " " + op + " " + value_text(pc_ + 1) +
                                 "` on a `let mut` binding",
                             Span{prev->span.start, t.span.end});
        }
        // Covers `===` and `!==`, which arrive as a two-character operator with a touching `=`.
        if (prev->kind() == Kind::EqEq || prev->kind() == Kind::NotEq) {
          const std::string op = spelling(prev->kind());
          return habit_error("Orvel has no `" + op + "=` operator", "`" + op + "=`",
                             "write `" + op + "`, which compares values",
                             Span{prev->span.start, t.span.end});
        }
      }
      // `P(x = 1)`: a record written as a call with named arguments.
      if (pc_ >= 3 && prev->kind() == Kind::Ident && toks_[pc_ - 2].kind() == Kind::LParen &&
          toks_[pc_ - 3].kind() == Kind::Ident && is_upper(toks_[pc_ - 3].tok.text())) {
        // Counting back from the `=`: field name, `(`, then the type name. In `P(x = 1)` the `1`
        // is followed by `)` and not by a line end, so the hint reads `P { x = … }`.
        const Token& name = toks_[pc_ - 3];
        const std::string p(name.tok.text());
        return habit_error("a record is built with braces", "`" + p + "(`",
                           "write `" + p + " { " + std::string(prev->tok.text()) + " = " +
                               value_text(pc_ + 1) + " }`",
                           name.span);
      }
      break;
    case Kind::Bar:
      if (next.kind() == Kind::Bar && adjacent(t, next)) {
        return habit_error("Orvel has no `||` operator", "`||`", "write `or`: `a or b`",
                           Span{t.span.start, next.span.end});
      }
      if (t.line_start && t.depth == 0) {
        // `| p when c -> e`: an arm as other languages write it.
        bool arrow = false, when = false;
        // The scan stays on the arm's own line, so an arrow belonging to a later line cannot turn
        // this `|` into an arm.
        for (size_t i = pc_ + 1; i < count_ && !is_layout(toks_[i]) && !toks_[i].line_start;
             ++i) {
          arrow = arrow || toks_[i].kind() == Kind::Arrow;
          when = when || is_ident(toks_[i], "when");
        }
        if (arrow) {
          return habit_error("a match arm begins with `case`", "`|`",
                             when ? "write `case p if c: \u2026`, with the guard after `if`"
                                  : "write `case p: \u2026`",
                             t.span);
        }
      }
      break;
    case Kind::Bang:
      if (prev && prev->kind() == Kind::Let && adjacent(*prev, t)) {
        return habit_error("`let!` binds only inside a computation expression", "`let!`",
                           "write `let x = \u2026` here, or put these lines inside a "
                           "computation expression such as `result { \u2026 }`",
                           Span{prev->span.start, t.span.end});
      }
      // A `!` touching `do`, `return` or `yield` is the computation-expression form, where
      // advising `not` would mislead.
      if (!prev || !adjacent(*prev, t) ||
          (prev->kind() != Kind::Do && prev->kind() != Kind::Return &&
           prev->kind() != Kind::Yield)) {
        return habit_error(context, "`!`", "write `not " + simple_text(next, "x") + "`", t.span);
      }
      break;
    case Kind::Return:
      return habit_error(context, "`return`",
                         "a body's value is its last expression, so write the value without "
                         "`return`",
                         t.span);
    case Kind::Case:
      // Only an `of` on the same line marks the foreign form; otherwise the `case` gets no hint.
      for (size_t i = pc_ + 1; i < count_ && !is_layout(toks_[i]) && !toks_[i].line_start; ++i) {
        if (!is_ident(toks_[i], "of")) continue;
        return habit_error("`case \u2026 of` is written with `match`", "`case`",
                           "write `match " + simple_text(next, "x") +
                               ":` with arms `case pattern: body`",
                           t.span);
      }
      break;
    case Kind::RParen:
      // `(1 +)`: a section with its left operand.
      if (pc_ >= 3 && sectionable_op(prev->kind()) && toks_[pc_ - 3].kind() == Kind::LParen) {
        // The operand must be a single token, since `(` is expected exactly three back: `(1 +)`
        // gives `(fun x -> 1 + x)`.
        const std::string op = spelling(prev->kind());
        return habit_error(context, "`)`",
                           "write `(fun x -> " + simple_text(toks_[pc_ - 2], "a") + " " + op +
                               " x)`; `(" + op + ")` alone is the operator as a function",
                           t.span);
      }
      break;
    case Kind::Ident:
      // The text repeats the wording parse_match passes to expect after a pattern; if the two
      // drift apart, this hint no longer appears.
      if (t.tok.text() == "when" && message == "expected `:` after the case pattern") {
        return habit_error(context, "identifier `when`",
                           "a guard is written with `if`: `case p if c: \u2026`", t.span);
      }
      break;
    default: break;
  }
  // `(+1)`: a section with its right operand.
  if (sectionable_op(k) && prev && prev->kind() == Kind::LParen && next.kind() != Kind::RParen) {
    // `(+)` was excluded above because it is a valid section. For `(+1)` the next token is the
    // right operand, giving `(fun x -> x + 1)`.
    const std::string op = spelling(k);
    return habit_error(context, "`" + op + "`",
                       "write `(fun x -> x " + op + " " + simple_text(next, "a") + ")`; `(" + op +
                           ")` alone is the operator as a function",
                       t.span);
  }
  return std::nullopt;
}

}  // namespace parser
