// Syntax errors: the exact message and span of each, in its located form
// ("…, found <token>" at the current token) or its explicit form (a message
// of its own at a stated span).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.h"
#include "parse_dump.h"
#include "parser/parser.h"

namespace parse_test {
namespace {

// One row of an error table: a source and the complete text `parse_error` must return for it. The
// expected text is compared as a whole, so rewording a message in the parser or moving its span
// means editing the rows that quote it.
struct ErrorCase {
  std::string src;
  // Start is inclusive and end exclusive, so a one-character token at offset 4 reads `4..5` and a
  // position with no text, such as end of input, reads `4..4`. A row whose source must parse holds
  // "no error" here instead.
  std::string error;  // the display form: "{message} (at {start}..{end})"
};

// Runs every row through `parse_error` and compares the strings. Each source has to lex cleanly,
// because a lexical error fails the test instead of coming back as text to compare.
void check_errors(const std::vector<ErrorCase>& cases) {
  // `EXPECT_EQ` lets the loop go on after a mismatch, so one run lists all the failing rows. The
  // streamed source tells them apart, since the rows of a table share a single source location.
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.src), c.error) << "source: " << c.src;
}

// Builds the error by hand, with no lexer or parser involved, to pin the format the tables below
// depend on. If this test fails along with many table rows, look at `display` before the parser.
TEST(ParseError, DisplayForm) {
  // The message already carries its ", found …" part; `display` adds just the span, so `{4, 5}`
  // becomes ` (at 4..5)` after the text.
  parser::ParseError e{"expected `=`, found identifier `x`", {4, 5}};
  EXPECT_EQ(e.display(), "expected `=`, found identifier `x` (at 4..5)");
}

// Covers both ways an error gets its place. The located form points at the token where parsing
// stopped: in `(a b` that is end of input, the empty span 4..4. The explicit form points at a
// construct already read: in `f x <- 1` the whole target `f x` is marked, 0..3. An `if` that ends
// with its line uses its keyword's span, or that of the last `elif`, while `(if c then a)` is
// still reported at the `)`.
TEST(ParseError, ExpressionsLocated) {
  // Several spans follow from how far an expression reaches before the error shows. In `{ r with a
  // = 1 b = 2 }` the text `1 b` is read as an application, so the complaint falls on the second
  // `=` at 17..18, not on `b`. `x <- 1 <- 2` groups to the right, so the bad target is the `1` at
  // 5..6. Tokens inside an f-string hole keep their offsets in the whole source, as with the `)`
  // at 21..22, and the end of a hole counts as end of input: `f"{if}"` fails at 5..5, where the
  // `}` stands.
  check_errors({
      {"1 + if c then 2 else 3", "expected an expression, found `if` (at 4..6)"},
      {"a == not b", "expected an expression, found `not` (at 5..8)"},
      {"a + try b", "expected an expression, found `try` (at 4..7)"},
      {"f fun x -> x",
       "a `fun` argument needs brackets, found `fun` — write `f (fun x -> …)` (at 2..5)"},
      {"f _", "expected an expression, found `_` (at 2..3)"},
      {"x <- 1 <- 2", "the target of `<-` must be a variable (at 5..6)"},
      {"x.y <- (1 +)",
       "expected an expression, found `)` — write `(fun x -> 1 + x)`; `(+)` alone is the "
       "operator as a function (at 11..12)"},
      {"f x <- 1", "the target of `<-` must be a variable (at 0..3)"},
      {"(and)", "expected an expression, found `and` (at 1..4)"},
      {"(a, b,)", "expected an expression, found `)` (at 6..7)"},
      {"(a b", "expected `)`, found end of input (at 4..4)"},
      {"[1 2", "expected `]`, found end of input (at 4..4)"},
      {"{ }", "expected an expression, found `}` (at 2..3)"},
      {"{ x }", "expected `with`, found `}` (at 4..5)"},
      {"{ x = 1 }",
       "a record literal begins with the name of its record type: write `T { x = … }`, found "
       "identifier `x` (at 2..3)"},
      {"foo { x = 1 }",
       "a record literal begins with the name of its record type: write `T { x = … }`, found "
       "identifier `x` (at 6..7)"},
      {"{ r with }", "a record update needs at least one field, found `}` (at 9..10)"},
      {"{ r with a = 1 b = 2 }", "expected `}`, found `=` (at 17..18)"},
      {"Point { }", "a record needs at least one field, found `}` (at 8..9)"},
      {"Point { x }", "expected `=`, found `}` (at 10..11)"},
      {"Point { 1 = 2 }", "expected field name, found integer `1` (at 8..9)"},
      // An `if` that ends with its line: placed at its keyword, saying what to add.
      {"if c then a",
       "expected `else` or `elif`, found end of input \u2014 an `if` needs an `else` "
       "branch: add `else ()` after the `then` branch when it only has effects, or an `else` "
       "giving a value of the same type (at 0..2)"},
      {"let f x =\n    if x > 0 then print \"pos\"\nf 1",
       "expected `else` or `elif`, found end of block \u2014 an `if` needs an `else` "
       "branch: add `else ()` after the `then` branch when it only has effects, or an `else` "
       "giving a value of the same type (at 14..16)"},
      {"let f x =\n    if x > 0 then 1 elif x < 0 then 2\nf 1",
       "expected `else` or `elif`, found end of block \u2014 an `if` needs an `else` "
       "branch: add `else ()` after the `then` branch when it only has effects, or an `else` "
       "giving a value of the same type (at 30..34)"},
      {"(if c then a)", "expected `else` or `elif`, found `)` (at 12..13)"},
      // The branch was read as an argument of the condition.
      {"if c a else b",
       "expected `then`, found identifier `a` — a branch follows `then`: `if c then a else b` "
       "(at 5..6)"},
      {"if c else b", "expected `then`, found `else` (at 5..9)"},
      {"match x with | A -> 1",
       "a match is written `match e:` with `case pattern: body` arms, not `with | pattern -> "
       "body`, found `with` (at 8..12)"},
      {"match x case 1: 2", "expected `:` after the match scrutinee, found `case` (at 8..12)"},
      {"match x: 1",
       "a match needs at least one `case pattern: body` arm, found integer `1` (at 9..10)"},
      {"match x: case 1 2", "expected `:` after the case pattern, found integer `2` (at 16..17)"},
      {"match x:\n    1", "expected end of the match arms, found integer `1` (at 13..14)"},
      {"fun -> 1", "expected parameter name, found `->` (at 4..6)"},
      {"fun x = 1", "expected `->`, found `=` (at 6..7)"},
      {"a.1", "expected field name, found integer `1` (at 2..3)"},
      {"f\"{x y z w}\" + f\"{a b)}\"",
       "unexpected token after f-string hole expression, found `)` (at 21..22)"},
      {"f\"{x:.2f}\"",
       "unexpected token after f-string hole expression, found `:` — a hole holds an expression "
       "and no format; write `{Format.fixed 2 x}` for two decimals (at 4..5)"},
      {"f\"{if}\"", "expected an expression, found end of input (at 5..5)"},
      {"let x = 1.5e3 ==", "expected an expression, found end of input (at 16..16)"},
      {"let x = 0.5 )", "expected an expression, found `)` (at 12..13)"},
      {"elif", "expected an expression, found `elif` (at 0..4)"},
      {"case", "expected an expression, found `case` (at 0..4)"},
      {"as", "expected an expression, found `as` (at 0..2)"},
      {"**", "expected an expression, found `**` (at 0..2)"},
      {"%", "expected an expression, found `%` (at 0..1)"},
      {"## doc\n  ", "no error"},
      {"let x = 1\n## doc\n)", "expected an expression, found `)` (at 17..18)"},
      {"f\n    x", "no error"},
      {"let x =\n    1\n  2", "no error"},  // the dedented line is an item of its own
      {"let x =\n    1 +\ny", "expected an expression, found end of block (at 16..16)"},
      {"let x = 1 ## not a doc", "no error"},
  });
}

// `let` followed by a token that cannot be a binding name makes the parser describe that token.
// Floats are printed from their value, not their spelling: `1.0` shows as `1`, `1e20` in full
// digits, and `1e400`, too large for a double, as `inf`. Strings and f-strings are named without
// their contents, and `?x` reads the same as `?`. The later rows cover layout tokens, such as the
// end of statement at 22..22, and the special hint for a line indented deeper than the `let` above
// it: there `y` at 34..35 is read as more of `x + 1`.
TEST(ParseError, TokenDescriptions) {
  // The ", found" part describes the offending token, one form per kind.
  check_errors({
      {"let 42 = 1", "expected binding name, found integer `42` (at 4..6)"},
      {"let 1.0 = 1", "expected binding name, found float `1` (at 4..7)"},
      {"let 0.5 = 1", "expected binding name, found float `0.5` (at 4..7)"},
      {"let 1e20 = 1", "expected binding name, found float `100000000000000000000` (at 4..8)"},
      {"let 1e400 = 1", "expected binding name, found float `inf` (at 4..9)"},
      {"let \"s\" = 1", "expected binding name, found string literal (at 4..7)"},
      {"let f\"s\" = 1", "expected binding name, found f-string literal (at 4..8)"},
      {"let ? = 1", "expected binding name, found a typed hole (at 4..5)"},
      {"let ?x = 1", "expected binding name, found a typed hole (at 4..6)"},
      {"let = 1", "expected binding name, found `=` (at 4..5)"},
      {"let |> = 1", "expected binding name, found `|>` (at 4..6)"},
      {"let ... = 1", "expected binding name, found `...` (at 4..7)"},
      {"let match = 1", "expected binding name, found `match` (at 4..9)"},
      {"let", "expected binding name, found end of input (at 3..3)"},
      {"let x\n", "expected `=`, found end of input (at 6..6)"},
      {"let x =\n    let y = 1\n## d\n",
       "a block must end with an expression, found end of statement (at 22..22)"},
      // The block's last line, one step too deep, continues the `let` above it.
      {"let f x =\n    let y = x + 1\n      y * 2\n## doc\nlet g = 1",
       "a block must end with an expression, found identifier `y` \u2014 this line is indented "
       "deeper than the line above it, so it is read as continuing that line: the block ends "
       "with the `let`; write this line at the `let`'s indentation to make it the block's "
       "result (at 34..35)"},
      {"let x =\n", "expected an expression, found end of input (at 8..8)"},
      {"let f x =\n    f\n        x\n", "no error"},
      {"let x = 1 +\n    2", "no error"},
      {"let x = (\n1 +\n2)", "no error"},
      {"let x =\n    1\n    let y = 2",
       "a block must end with an expression, found end of input (at 27..27)"},
  });
}

// A binding or parameter must be a pattern that cannot fail. The check looks inside tuples,
// records and brackets, names the kind of the nested pattern that breaks the rule, but marks the
// whole outer pattern. In `let P { a = (x, 2) } = p` the literal `2` is to blame, yet the span is
// 4..20. The advice differs by place: a `let` is sent to `match`, a parameter to matching in the
// body.
TEST(ParseError, BindingsAndActivePatterns) {
  // `rec` is an ordinary name, so `let rec = 1` parses and the hint appears when a function name
  // follows, as in `let rec f x`. A bare `1` after `x` does not start a parameter, hence "expected
  // `=`", whereas `(1)` is read as a pattern and then refused. For active patterns, errors in the
  // case list or a missing parameter are located at a token, but wrong counts span the head from
  // `let`: `let (|A|B|_|)` is 0..13, and `let (|Even|Odd|) n m` is 0..20 because the parameters
  // are included.
  check_errors({
      {"let x 1 = 2", "expected `=`, found integer `1` (at 6..7)"},
      {"let _ x = 1", "a discard binding `_` cannot take parameters, found `=` (at 8..9)"},
      {"let mut _ = 1", "a discard binding `_` cannot be `mut`, found `=` (at 10..11)"},
      {"let (a, b) x = 1",
       "a function binding needs a name, so it cannot destructure (bind the value first, then "
       "take it apart) (at 4..10)"},
      {"let mut (a, b) = p",
       "a `mut` binding needs a name for `<-` to reassign, so it cannot destructure (bind each "
       "part with its own `let mut`) (at 8..14)"},
      {"let P { a } x = 1",
       "a function binding needs a name, so it cannot destructure (bind the value first, then "
       "take it apart) (at 4..11)"},
      {"let (a, Some b) = p",
       "a `let` binding must always match, so it takes a name, `_`, or a tuple or record of "
       "those, not a constructor pattern (use `match` instead, which has somewhere to fall "
       "through to) (at 4..15)"},
      {"let (1, x) = p",
       "a `let` binding must always match, so it takes a name, `_`, or a tuple or record of "
       "those, not a literal pattern (use `match` instead, which has somewhere to fall through "
       "to) (at 4..10)"},
      {"let ([a]) = p",
       "a `let` binding must always match, so it takes a name, `_`, or a tuple or record of "
       "those, not a list pattern (use `match` instead, which has somewhere to fall through to) "
       "(at 4..9)"},
      {"let (a | b) = p",
       "a `let` binding must always match, so it takes a name, `_`, or a tuple or record of "
       "those, not an or-pattern (use `match` instead, which has somewhere to fall through to) "
       "(at 4..11)"},
      {"let (a as b) = p",
       "a `let` binding must always match, so it takes a name, `_`, or a tuple or record of "
       "those, not an as-pattern (use `match` instead, which has somewhere to fall through to) "
       "(at 4..12)"},
      {"let P { a = (x, 2) } = p",
       "a `let` binding must always match, so it takes a name, `_`, or a tuple or record of "
       "those, not a literal pattern (use `match` instead, which has somewhere to fall through "
       "to) (at 4..20)"},
      {"let f (1) = 1",
       "a parameter must always match, so it takes a name, `_`, or a tuple or record of those, "
       "not a literal pattern (match on the value in the body instead) (at 6..9)"},
      {"let f (Some x) = x",
       "a parameter must always match, so it takes a name, `_`, or a tuple or record of those, "
       "not a constructor pattern (match on the value in the body instead) (at 6..14)"},
      {"fun (x, None) -> x",
       "a parameter must always match, so it takes a name, `_`, or a tuple or record of those, "
       "not a constructor pattern (match on the value in the body instead) (at 4..13)"},
      {"let rec f x = x",
       "`rec` is not a keyword in Orvel — a `let` function is already recursive in its own "
       "body, so drop `rec` (write `let f x = …`) (at 4..7)"},
      {"let rec = 1", "no error"},
      {"let mut (|A|B|) x = 1",
       "an active pattern is declared as a plain top-level `let (|A|B|) …` (no `mut`/`pure`, "
       "not inside a block or module), found `(` (at 8..9)"},
      {"let f =\n    let (|A|) x = 1\n    0",
       "an active pattern is declared as a plain top-level `let (|A|B|) …` (no `mut`/`pure`, "
       "not inside a block or module), found `(` (at 16..17)"},
      {"let (|_|) x = 1", "expected an active-pattern case name before `_`, found `|` (at 7..8)"},
      {"let (|A|B|_|) x = 1",
       "a partial active pattern has exactly one case (`(|Name|_|)`) (at 0..13)"},
      {"let (|Even|Odd|) = 1",
       "an active pattern needs a parameter (the match input), found `=` (at 17..18)"},
      {"let (|Even|Odd|) n m = 1",
       "a total active pattern takes exactly one parameter (the match input); only a partial "
       "active pattern (`(|A|_|)`) can take extra parameters (at 0..20)"},
      {"let (|even|) n = 1",
       "expected an active-pattern case name, found identifier `even` (at 6..10)"},
      {"let (|A|B) n = 1", "expected `|`, found `)` (at 9..10)"},
      {"let (|A|_) n = 1", "expected `|`, found `)` (at 9..10)"},
      {"let (|A|_|] n = 1", "expected `)` closing the active pattern, found `]` (at 10..11)"},
      {"let (|A|) n", "expected `=`, found end of input (at 11..11)"},
  });
}

// The prefix `match x: case ` is 14 characters long, so spans here can be checked by counting from
// 14. Patterns accept less than expressions do: there is no `()` pattern, a minus must lead into a
// number, and a float is refused with a hint to use a guard. For `-1.5` the refusal is placed on
// the minus, 14..15, not on the digits.
TEST(ParseError, Patterns) {
  // Some errors are noticed one token after the cause. An empty `Point { }` is reported at the `:`
  // that follows the closing brace, 23..24, unlike the record expression, which stops at the brace
  // itself. A second rest element is reported at its name: in `[*a, *b]` that is `b` at 20..21.
  // After `Some` a bare float is not taken as an argument, so `Some 1.5` ends the pattern and the
  // parser asks for `:` instead of giving the float hint. `P { a b }` fails at `b`, since a field
  // name may stand alone.
  check_errors({
      {"match x: case -y: 1", "expected a pattern, found `-` (at 14..15)"},
      {"match x: case 1.5: 1",
       "float literals can't be matched — float equality is unreliable; bind a variable and use "
       "a guard instead, e.g. `case x if x == 1.5:` (at 14..17)"},
      {"match x: case -1.5: 1",
       "float literals can't be matched — float equality is unreliable; bind a variable and use "
       "a guard instead, e.g. `case x if x == 1.5:` (at 14..15)"},
      {"match x: case Some 1.5: 1",
       "expected `:` after the case pattern, found float `1.5` (at 19..22)"},
      {"match x: case (): 1", "expected a pattern, found `)` (at 15..16)"},
      {"match x: case (x,): 1", "expected a pattern, found `)` (at 17..18)"},
      {"match x: case Point { }: 1",
       "a record pattern needs at least one field, found `:` (at 23..24)"},
      {"match x: case [*a, *b]: 1",
       "a list pattern can have at most one `*` rest element, found identifier `b` (at 20..21)"},
      {"match x: case [*Foo]: 1",
       "the `*` rest binder must be a variable or `_`, found identifier `Foo` (at 16..19)"},
      {"match x: case [*1]: 1",
       "the `*` rest binder must be a variable or `_`, found integer `1` (at 16..17)"},
      {"match x: case x as 1: 1", "expected a name after `as`, found integer `1` (at 19..20)"},
      {"match x: case x as y as z: 1",
       "expected `:` after the case pattern, found `as` (at 21..23)"},
      {"match x: case M.c: 1",
       "expected a constructor name after `.`, found identifier `c` (at 16..17)"},
      {"match x: case P { a b }: 1", "expected `}`, found identifier `b` (at 20..21)"},
      {"match x: case [a b]: 1", "expected `]`, found identifier `b` (at 17..18)"},
      {"match x: case (a b): 1", "expected `)`, found identifier `b` (at 17..18)"},
      {"match x: case {a}: 1", "expected a pattern, found `{` (at 14..15)"},
  });
}

// Braces after a name can open a computation expression or a record literal, and these rows pin
// the message for each wrong turn. A built-in builder in the wrong case, such as `Seq` or `ASYNC`,
// is reported at the name with the right spelling. For `Point { x y }` the parser cannot tell
// which form was meant, so the message lists both and marks the first word, 8..9.
TEST(ParseError, ComputationExpressions) {
  // A `let` inside the braces binds a pattern and takes no parameters, so `let f x = 1` fails at
  // `x`. `let! Some x = m` stops at `x` too, 16..17, because without brackets `Some` is the whole
  // pattern; with brackets, `(Some x)` is read in full and then refused as a pattern that can
  // fail. Input that ends inside the braces gets the "unterminated" message at the end of the
  // source, whether or not an item came first: 5..5 for `seq {` and 13..13 for `seq { yield 1`.
  check_errors({
      {"Seq { yield 1 }",
       "`Seq` is not a computation-expression builder — the built-in one is spelled `seq` "
       "(write `seq { … }`) (at 0..3)"},
      {"ASYNC { return 1 }",
       "`ASYNC` is not a computation-expression builder — the built-in one is spelled `async` "
       "(write `async { … }`) (at 0..5)"},
      {"Point { x y }",
       "`x` is not a computation-expression item: a `Point { … }` block takes `let!`, `let`, "
       "`do!`, `return`, `yield`, `for`, or an expression, and a `Point { … }` record literal "
       "takes `field = value` pairs (at 8..9)"},
      {"seq { for x in xs: }",
       "a `for` needs at least one item in its body, found `}` (at 19..20)"},
      {"seq { for x of xs: yield x }",
       "expected `in` after the `for` target, found identifier `of` (at 12..14)"},
      {"seq { for x in xs yield x }",
       "expected `:` after the `for` source, found `yield` (at 18..23)"},
      {"seq { do x }", "expected `!`, found identifier `x` (at 9..10)"},
      {"seq { try x }",
       "expected `let!`, `let`, `do!`, `return`, `yield`, `for`, or an expression, found `try` "
       "(at 6..9)"},
      {"seq { _ }",
       "expected `let!`, `let`, `do!`, `return`, `yield`, `for`, or an expression, found `_` "
       "(at 6..7)"},
      {"seq {", "unterminated computation expression, found end of input (at 5..5)"},
      {"seq { yield 1", "unterminated computation expression, found end of input (at 13..13)"},
      {"seq { let f x = 1 }", "expected `=`, found identifier `x` (at 12..13)"},
      {"seq { let! Some x = m }", "expected `=`, found identifier `x` (at 16..17)"},
      {"seq { let! (Some x) = m }",
       "a `let` binding must always match, so it takes a name, `_`, or a tuple or record of "
       "those, not a constructor pattern (use `match` instead, which has somewhere to fall "
       "through to) (at 11..19)"},
  });
}

// Effect rows and bracketed types allow neither an empty list nor a trailing comma: `{io,}` fails
// at the `}` and `(int,)` at the `)`. A `<` that touches a number opens a unit, so `5<>` is a unit
// error and not a comparison. An exponent is a plain integer without a sign; a negative power is
// written with `/` instead.
TEST(ParseError, TypesAndUnits) {
  // The exponent limit is tested just past the edge and far past it. 2147483648 is the largest
  // accepted value plus one. 4294967297 is 2^32 + 1, which would turn into 1 if it were cut to 32
  // bits before the range check. 9223372036854775807 is the largest signed 64-bit value and stands
  // after `/`, where the exponent is also negated. In each case the span covers the digits alone.
  check_errors({
      {"extern f: int ->{} int = g", "expected effect label, found `}` (at 17..18)"},
      {"extern f: int ->{io,} int = g", "expected effect label, found `}` (at 20..21)"},
      {"extern f: int ->{io int = g", "expected `}`, found identifier `int` (at 20..23)"},
      {"extern f: () = g", "expected a type, found `)` (at 11..12)"},
      {"extern f: (int,) = g", "expected a type, found `)` (at 15..16)"},
      {"extern f: (int = g", "expected `)`, found `=` (at 15..16)"},
      {"extern f: -> int", "expected a type, found `->` (at 10..12)"},
      {"5<>", "expected a unit (e.g. `m`, `m/s`, or `1`), found `>` (at 2..3)"},
      {"5<2>", "expected a unit (e.g. `m`, `m/s`, or `1`), found integer `2` (at 2..3)"},
      {"5<m", "expected `>`, found end of input (at 3..3)"},
      {"5<m^>", "expected an integer exponent after `^`, found `>` (at 4..5)"},
      {"5<m^-1>", "expected an integer exponent after `^`, found `-` (at 4..5)"},
      {"5<m^2^3>", "expected `>`, found `^` (at 5..6)"},
      {"5<m^4294967297>",
       "unit exponent out of range (the largest is 2147483647), found integer `4294967297` (at "
       "4..14)"},
      {"5<m^2147483648>",
       "unit exponent out of range (the largest is 2147483647), found integer `2147483648` (at "
       "4..14)"},
      {"measure N = kg / s^9223372036854775807",
       "unit exponent out of range (the largest is 2147483647), found integer "
       "`9223372036854775807` (at 19..38)"},
      {"measure N = ", "expected a unit (e.g. `m`, `m/s`, or `1`), found end of input (at 12..12)"},
      {"measure 1", "expected measure name, found integer `1` (at 8..9)"},
      // A type name is qualified at most once, and only a capitalised one.
      {"extern f: mod.T", "expected an expression, found `.` (at 13..14)"},
      {"extern f: Mod.Sub.T", "expected an expression, found `.` (at 17..18)"},
  });
}

// Covers `type`, `opaque`, `extern`, `measure`, `module` and `import`. Some messages look odd
// because an item may end early and the next token then starts a new one: `extern type T` is
// complete, so the `=` after it is reported as a missing expression. An empty record type is
// reported at the token after its `}`, so `{}` gives end of input at 11..11 and `{ } + 1` gives
// the `+`. A line break does not separate record fields; a comma is needed.
TEST(ParseError, Declarations) {
  // The `...` rows compare the number of slots with the arguments the extern's type leaves for
  // them. `int -> int` leaves one, so two slots fail. A target starting with `.` uses up the first
  // argument: `S -> int -> int` with `.m` leaves one, and `unit -> int` with `.m` leaves none. If
  // the one remaining argument is `unit`, a nullary call drops it and a separate message says so.
  // These errors span the whole declaration, while a repeated keyword is marked at its second use,
  // 25..26.
  check_errors({
      {"type Alias = int", "expected constructor name, found identifier `int` (at 13..16)"},
      {"type t = A", "expected type name, found identifier `t` (at 5..6)"},
      {"type T 1 = A", "expected `=`, found integer `1` (at 7..8)"},
      {"type T = {}", "a record must have at least one field, found end of input (at 11..11)"},
      {"type T = { } + 1", "a record must have at least one field, found `+` (at 13..14)"},
      {"type T = { x int }", "expected `:`, found identifier `int` (at 13..16)"},
      {"type T = {\n    x: int\n    y: int\n}", "expected `}`, found identifier `y` (at 26..27)"},
      {"type T =\n    A\n    B )", "expected end of the type declaration, found `)` (at 21..22)"},
      {"type T = A | b", "expected constructor name, found identifier `b` (at 13..14)"},
      {"opaque type T = \n    int",
       "expected a type, found start of an indented block (at 21..21)"},
      {"opaque type = int", "expected type name, found `=` (at 12..13)"},
      {"extern type T = int", "expected an expression, found `=` (at 14..15)"},
      {"extern import", "expected Python module, found end of input (at 13..13)"},
      {"extern import a.", "expected Python module, found end of input (at 16..16)"},
      {"extern import a as", "expected import alias, found end of input (at 18..18)"},
      {"extern 1: int", "expected extern name, found integer `1` (at 7..8)"},
      {"extern f int", "expected `:`, found identifier `int` (at 9..12)"},
      {"extern f: int = 1", "expected Python target, found integer `1` (at 16..17)"},
      {"extern f: int = a.", "expected Python attribute, found end of input (at 18..18)"},
      {"extern f: int = a(1)", "expected keyword-argument name, found integer `1` (at 18..19)"},
      {"extern f: int = a(k 1)", "expected `=`, found integer `1` (at 20..21)"},
      {"extern f: int = a(k = x)",
       "expected `...` or a string, number, or bool literal, found identifier `x` (at 22..23)"},
      {"extern f: int = a(k = -x)",
       "expected a numeric literal after `-`, found identifier `x` (at 23..24)"},
      {"extern f: int = a(k = 1, k = 2)", "duplicate keyword argument `k` (at 25..26)"},
      {"extern f: int = a(k = 1 j = 2)", "expected `)`, found identifier `j` (at 24..25)"},
      {"extern f: int -> int = a(x = ..., y = ...)",
       "2 `...` slots, but the type leaves only 1 argument to fill them (at 0..42)"},
      {"extern f: int = a(x = ...)",
       "1 `...` slot, but the type leaves only 0 arguments to fill it (at 0..26)"},
      {"extern f: a -> b -> c = m(x = ..., y = ..., z = ...)",
       "3 `...` slots, but the type leaves only 2 arguments to fill them (at 0..52)"},
      {"extern f: unit -> int = a(x = ...)",
       "`...` needs an argument to take, but this extern's only argument is the `unit` that a "
       "nullary call drops (at 0..34)"},
      {"extern f: S -> unit -> int = .m(x = ...)",
       "`...` needs an argument to take, but this extern's only argument is the `unit` that a "
       "nullary call drops (at 0..40)"},
      {"extern f: unit -> int = .m(x = ...)",
       "1 `...` slot, but the type leaves only 0 arguments to fill it (at 0..35)"},
      {"extern f: int -> int = a(x = ...)", "no error"},
      {"extern f: S -> int -> int = .m(x = ...)", "no error"},
      {"measure", "expected measure name, found end of input (at 7..7)"},
      {"module m =\n    let x = 1", "expected module name, found identifier `m` (at 7..8)"},
      {"module M = let x = 1", "expected an indented module body, found `let` (at 11..14)"},
      {"module M\n", "expected `=`, found end of input (at 9..9)"},
      {"module M =\n    type T = A",
       "a module body may only contain `let` bindings, found `type` (at 15..19)"},
      {"module M =\n    let x = 1\n    x",
       "a module body may only contain `let` bindings, found identifier `x` (at 29..30)"},
      {"module M =\n    let x = 1 2", "no error"},
      {"module M =\n    let x = 1 )", "expected end of the module body, found `)` (at 25..26)"},
      {"import m", "expected an imported module name, found identifier `m` (at 7..8)"},
      {"import", "expected an imported module name, found end of input (at 6..6)"},
  });
}

// Both lines of the source are wrong, but `parse_error` gives the first error alone: the `)` at
// 8..9, with nothing about the `]` at 18..19. Listing several errors is the job of `recover_dump`,
// which goes through `parser::parse_recover`.
TEST(ParseError, OnlyFirstErrorIsReported) {
  // The comparison is on the full string, so a second error added to the text would fail it.
  EXPECT_EQ(parse_error("let a = )\nlet b = ]"), "expected an expression, found `)` (at 8..9)");
}

}  // namespace
}  // namespace parse_test
