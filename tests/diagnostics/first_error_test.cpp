// The first diagnostic of a whole program: its message and where it points,
// as `orvel check` shows them. Each table holds wrong programs that users
// write, with the exact message and line:column expected.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/render.h"
#include "lib/parse.h"
#include "types/check/check.h"

namespace {

struct ProgramCase {
  std::string source;
  // "line:column: message" of the first error.
  std::string expected;
};

// "line:column: message" from the first two lines of the rendered diagnostic.
std::string located(std::string_view source, const std::string& message, lexer::token::Span span) {
  const std::string text =
      diagnostics::render(source, diagnostics::Severity::Error, message, span);
  const size_t arrow = text.find("--> ");
  const size_t arrow_end = text.find('\n', arrow);
  return text.substr(arrow + 4, arrow_end - arrow - 4) + ": " + message;
}

std::string first_error(std::string_view source) {
  auto module = orvel::parse(source);
  if (!module) return located(source, orvel::CompileError::message(module.error()),
                              module.error().span());
  const types::CheckOutcome outcome = types::check_errors(module.value());
  if (!outcome.errors.empty())
    return located(source, outcome.errors.front().message, outcome.errors.front().span);
  // An unfilled hole is reported as a note, after the errors.
  if (!outcome.holes.empty())
    return located(source, types::Hole::message(outcome.holes.front()), outcome.holes.front().span);
  return "no error";
}

void expect_first_errors(const std::vector<ProgramCase>& cases) {
  for (const ProgramCase& c : cases) EXPECT_EQ(first_error(c.source), c.expected) << c.source;
}


// Columns count characters: a wide or multi-byte character before the fault
// is one column.
TEST(FirstError, ColumnsCountCharacters) {
  expect_first_errors({
      {"let greeting = (\"日本語のテキスト\", 1 + \"x\")\n",
       "1:33: `+` is numeric and does not concatenate strings — use `String.concat a b`"},
      {"let s = (\"😀\", 1 + \"x\")\n",
       "1:19: `+` is numeric and does not concatenate strings — use `String.concat a b`"},
      {"let a = 1\nlet s = \"é\" )\n", "2:13: expected an expression, found `)`"},
  });
}

// A fault in a pattern is shown under the arm's pattern, not at the scrutinee.
TEST(FirstError, PatternErrorsPointAtTheArm) {
  const std::string shapes =
      "type Shape = Circle int | Tri int int int\ntype Color = Red | Green\n\nlet area s =\n"
      "  match s:\n    case Circle r: r\n";
  expect_first_errors({
      {shapes + "    case Tri a b: a + b\n",
       "7:10: constructor `Tri` expects 3 argument(s), found 2"},
      {shapes + "    case Red: 0\n", "7:10: type mismatch: expected Shape, found Color"},
      {shapes + "    case Square r: r\n", "7:10: unknown constructor `Square`"},
      {shapes + "    case _: 0\n\nlet first o =\n  match o:\n    case Some (Tri a b): a\n"
                "    case _: 0\n",
       "11:16: constructor `Tri` expects 3 argument(s), found 2"},
      {shapes + "    case (a, b): a\n", "7:11: type mismatch: expected Shape, found ('a, 'b)"},
      {shapes + "    case [a]: a\n", "7:11: type mismatch: expected Shape, found List 'a"},
  });
  // Patterns of literals and wildcards only are shown under the whole pattern.
  const std::string counts = "let describe n =\n  match n + 1:\n    case 0: \"none\"\n";
  expect_first_errors({
      {counts + "    case \"a\": \"letter\"\n", "4:10: type mismatch: expected int, found string"},
      {counts + "    case true: \"yes\"\n", "4:10: type mismatch: expected int, found bool"},
      {counts + "    case (1, _): \"pair\"\n",
       "4:10: type mismatch: expected int, found ('a, 'b)"},
      {counts + "    case [_, 2]: \"list\"\n", "4:10: type mismatch: expected int, found List 'a"},
      {"let f s =\n  match s:\n    case \"a\": 1\n    case 2: 2\n    case _: 3\n",
       "4:10: type mismatch: expected string, found int"},
      {counts + "    case _: \"many\"\n", "no error"},
  });
}

// A block or a nested match where brackets leave no layout to end it.
TEST(FirstError, BlocksInsideBrackets) {
  expect_first_errors({
      {"let ys = [1, 2] |> List.map (fun x ->\n    let y = x * 2\n    y + 1)\n",
       "2:5: a block cannot stand inside brackets, found `let` — bind the function with `let` "
       "first and pass its name"},
      {"let f x y =\n  option {\n    let! a = x\n    return match a:\n      case 1:\n"
       "        match y:\n          case 1: 1\n          case _: 2\n      case _: 3\n  }\n",
       "6:9: this `match` inside brackets would take the `case` on line 9, meant for the "
       "enclosing `match`, as its own arm — wrap the inner `match` in parentheses or move it "
       "into a `let`"},
      {"let f x y =\n  [match x:\n     case 1: match y:\n       case 1: 1\n       case _: 2\n"
       "     case _: 3]\n",
       "3:14: this `match` inside brackets would take the `case` on line 6, meant for the "
       "enclosing `match`, as its own arm — wrap the inner `match` in parentheses or move it "
       "into a `let`"},
      // Wrapped in parentheses, the inner match ends where they close.
      {"let f x y =\n  [match x:\n     case 1: (match y:\n       case 1: 1\n       case _: 2)\n"
       "     case _: 3]\n",
       "no error"},
  });
  // Every shape of block in brackets is refused where the block begins.
  const std::string lambda_hint = " — bind the function with `let` first and pass its name";
  const std::string value_hint =
      "a block cannot stand inside brackets, found `let` — bind the value with `let` before the "
      "brackets and use its name";
  expect_first_errors({
      {"let ys = List.map (fun x ->\n    print x\n    x) [1, 2]\n",
       "2:5: a block cannot stand inside brackets, found identifier `print`" + lambda_hint},
      {"let f xs =\n  let mut n = 0\n  List.map (fun x ->\n    n <- n + 1\n    x) xs\n",
       "4:5: a block cannot stand inside brackets, found identifier `n`" + lambda_hint},
      {"type H = { on: int -> int }\nlet h = H { on = fun x ->\n    print x\n    x }\n",
       "3:5: a block cannot stand inside brackets, found identifier `print`" + lambda_hint},
      {"let f c = [if c then\n    let y = 1\n    y\n  else 2]\n", "2:5: " + value_hint},
      {"let f x = [match x:\n  case 1:\n    let y = 1\n    y\n  case _: 2]\n", "3:5: " + value_hint},
      {"let z = (\n  let y = 1\n  y)\n", "2:3: " + value_hint},
      {"let f x =\n  option {\n    let! a = x\n    let b =\n      let c = a + 1\n      c\n"
       "    return b\n  }\n",
       "5:7: a block cannot stand inside brackets, found `let` — write each `let` as an item of "
       "its own, before this one"},
      // A branch and a computation-expression value laid out as blocks of
      // expressions, each line read as an argument of the one above.
      {"let f c = (if c then\n              print 1\n              2\n            else 3)\n",
       "2:15: a block cannot stand inside brackets, found identifier `print` — bind the value "
       "with `let` before the brackets and use its name"},
      {"let f x =\n  option {\n    let! a = x\n    let b =\n      print a\n      a\n"
       "    return b\n  }\n",
       "5:7: a block cannot stand inside brackets, found identifier `print` — write each line "
       "as an item of its own, before this one"},
      // Lines that continue the body are not a block.
      {"let ys = List.map (fun x ->\n    x + 1\n    |> abs) [1, 2]\n", "no error"},
      {"let f c = [if c then\n             max 1\n               2\n           else 3]\n",
       "no error"},
      {"let f x =\n  option {\n    let! a = x\n    let b =\n      a + 1\n    return b\n  }\n",
       "no error"},
      {"let ys = List.map (fun x ->\n    max x\n      1) [1, 2]\n", "no error"},
  });
}

// Braces after a constructor that begin with `name with` are a record update
// given to it.
TEST(FirstError, ConstructorAppliedToARecordUpdate) {
  const std::string point = "type P = { x: int, y: int }\n";
  expect_first_errors({
      {point + "let move p = Some { p with x = 5 }\n", "no error"},
      {point + "let move p = Ok { p with x = 5, y = 6 }\n", "no error"},
      {point + "let move p = Some { p with x = \"five\" }\n",
       "2:32: type mismatch: expected int, found string"},
      {point + "let move p = Some { p x = 5 }\n",
       "2:21: `p` is not a computation-expression item: a `Some { … }` block takes `let!`, "
       "`let`, `do!`, `return`, `yield`, `for`, or an expression, and a `Some { … }` record "
       "literal takes `field = value` pairs"},
      // The base of the update may be a path.
      {point + "type L = { start: P, stop: P }\nlet move l = Some { l.start with x = 5 }\n",
       "no error"},
      {point + "module M =\n  let p = P { x = 1, y = 2 }\nlet q = Some { M.p with x = 5 }\n",
       "no error"},
      {point + "type L = { start: P, stop: P }\nlet move l = Some { l.start with x = \"5\" }\n",
       "3:38: type mismatch: expected int, found string"},
  });
}

// The two types of one message name their variables apart.
TEST(FirstError, TypeVariablesOfOneMessageAreDistinct) {
  expect_first_errors({
      {"let f _ =\n  option {\n    let! x = Ok 1\n    return x\n  }\n",
       "3:14: type mismatch: expected Option 'a, found Result int 'b"},
      {"let f x = x x\n", "1:11: cannot construct the infinite type 'a = 'a -> 'b"},
  });
}

// Habits of other languages get a hint that says what to write.
TEST(FirstError, HintsForHabitsOfOtherLanguages) {
  const std::string unit_hint =
      "expected a parameter, found `()` — a parameter that takes no value is written `_` "
      "(`let greet _ = …`, `fun _ -> …`)";
  expect_first_errors({
      {"let greet () = print \"hi\"\n", "1:11: " + unit_hint},
      {"let f = fun () -> 1\n", "1:13: " + unit_hint},
      {"let xs = [1, 2, 3]\nlet y = xs[0]\n",
       "2:9: type mismatch: expected List int, found (List int) -> 'a — lists are indexed with "
       "`List.get` (`List.get 0 xs` gives an `Option`)"},
      // With a space before the bracket it is still a call of a list.
      {"let xs = [1, 2, 3]\nlet y = xs [0]\n",
       "2:9: type mismatch: expected List int, found (List int) -> 'a"},
      {"let y = abs -5\n",
       "1:9: expected int, found int<'a> -> int<'a> — `-` here subtracts; to pass a negative "
       "argument, write `abs (-5)`"},
      {"let y = abs - 5\n", "1:9: expected int, found int<'a> -> int<'a>"},
      {"type Outcome = Good int | Error string\n",
       "1:27: constructor `Error` is already defined — it clashes with the built-in `Result` "
       "constructor; choose another name"},
      {"type Maybe = None | Just int\n",
       "1:14: constructor `None` is already defined — it clashes with the built-in `Option` "
       "constructor; choose another name"},
      {"type A = Ax | Ay\ntype B = Bx | Ax\n", "2:15: constructor `Ax` is already defined"},
  });
}

// What other languages write, refused where the habit begins with what Orvel
// writes instead: one row per habit.
TEST(FirstError, HabitsOfOtherLanguagesGetAHint) {
  expect_first_errors({
      // Python.
      {"let xs = [1, 2]\nfor x in xs:\n  print x\n",
       "2:1: a `for` loop cannot stand as a statement, found identifier `for` — write "
       "`List.iter (fun x -> …) xs`; `for` is an item of computation expressions such as "
       "`seq { … }`"},
      {"let c = true\nwhile c:\n  print 1\n",
       "2:1: Orvel has no `while` loop, found identifier `while` — repeat with a recursive "
       "function, such as `let loop i = if i < n then loop (i + 1) else ()`"},
      {"def area(w, h):\n  w * h\n",
       "1:1: a function is defined with `let`, found identifier `def` — write `let area w h = "
       "…`"},
      {"def main():\n  print 1\n",
       "1:1: a function is defined with `let`, found identifier `def` — write `let main _ = "
       "…`"},
      {"let f x =\n  return x + 1\n",
       "2:3: expected an expression, found `return` — a body's value is its last expression, so "
       "write the value without `return`"},
      {"let f x =\n  let mut count = x\n  count += 1\n  count\n",
       "3:9: Orvel has no `+=` operator, found `+=` — write `count <- count + 1` on a `let mut` "
       "binding"},
      {"let f x =\n  y = x + 1\n  y\n",
       "2:3: a name is bound with `let`, found `y =` — write `let y = …`, or `y <- …` to change "
       "a `let mut` binding"},
      {"let s = 'hello'\n",
       "1:9: unexpected character '\\'' — strings are written in double quotes: `\"hello\"`"},
      {"let x = 1.5\nlet s = f\"{x:.2f}\"\n",
       "2:13: unexpected token after f-string hole expression, found `:` — a hole holds an "
       "expression and no format; write `{Format.fixed 2 x}` for two decimals"},
      // JavaScript.
      {"let a = true && false\n", "1:14: unexpected character '&' — write `and`: `a and b`"},
      {"let a = true || false\n",
       "1:14: Orvel has no `||` operator, found `||` — write `or`: `a or b`"},
      {"let a = !true\n", "1:9: expected an expression, found `!` — write `not x`"},
      {"let a = 1 === 1\n",
       "1:11: Orvel has no `===` operator, found `===` — write `==`, which compares values"},
      {"let xs = [1]\nlet n = xs.length\n",
       "2:9: unknown record field `length` — write `List.len xs` for a list, or `String.len s` "
       "for a string"},
      {"let x = 1\nlet s = x.toString ()\n",
       "2:9: unknown record field `toString` — write `String.fromInt x` or `String.fromFloat x`, "
       "or use an f-string: `f\"{x}\"`"},
      // Haskell.
      {"let f = \\x -> x\n", "1:9: unexpected character '\\\\' — a lambda is written `fun x -> …`"},
      {"let ys = List.map (+1) [1]\n",
       "1:20: expected an expression, found `+` — write `(fun x -> x + 1)`; `(+)` alone is the "
       "operator as a function"},
      {"f :: Int -> Int\nlet f x = x\n",
       "1:1: a type signature cannot stand on its own, found `f ::` — Orvel infers the types of "
       "bindings, so drop the line and write `let f x = …`"},
      {"let f x =\n  case x of\n    1 -> 2\n",
       "2:3: `case … of` is written with `match`, found `case` — write `match x:` with arms "
       "`case pattern: body`"},
      {"data T = A | B\n",
       "1:1: a type is declared with `type`, found identifier `data` — write `type T = …`"},
      // The ML family.
      {"let xs = [1; 2]\n",
       "1:12: unexpected character ';' — list elements are separated by `,`: `[1, 2]`"},
      {"let f v =\n  let mut r = 0\n  r := v\n",
       "3:5: Orvel has no `:=` operator, found `:=` — write `r <- v` to change a `let mut` "
       "binding"},
      {"let f x =\n  match x:\n    | p when p > 1 -> 2\n",
       "3:5: a match arm begins with `case`, found `|` — write `case p if c: …`, with the guard "
       "after `if`"},
      // Without brackets, outside a computation expression, as a call.
      {"let ys = List.map fun x -> x + 1\n",
       "1:19: a `fun` argument needs brackets, found `fun` — write `List.map (fun x -> …)`"},
      {"let f x =\n  let! y = x\n  y\n",
       "2:3: `let!` binds only inside a computation expression, found `let!` — write `let x = "
       "…` here, or put these lines inside a computation expression such as `result { … }`"},
      {"type P = { x: int }\nlet p = P(x = 1)\n",
       "2:9: a record is built with braces, found `P(` — write `P { x = … }`"},
  });
}

// Small faults of the front end's words.
TEST(FirstError, FrontEndWords) {
  expect_first_errors({
      // A byte-order mark at the start is skipped; columns count from after it.
      {"\xEF\xBB\xBFlet x = 1 + \"a\"\n",
       "1:13: `+` is numeric and does not concatenate strings — use `String.concat a b`"},
      // A typed hole where a pattern, a field or a type is wanted.
      {"let f x =\n  match x:\n    case ?h: 1\n", "3:10: expected a pattern, found a typed hole"},
      {"let f x = x.?b\n", "1:13: expected field name, found a typed hole"},
      {"let f = fun ?h -> 1\n", "1:13: expected parameter name, found a typed hole"},
      {"type T = ?h\n", "1:10: expected constructor name, found a typed hole"},
      // Each at the token that is wrong.
      {"let f x =\n  let y = x + 1 in y * 2\n",
       "2:17: a `let` takes no `in`, found identifier `in` — write the expression that uses the "
       "binding on the next line, below the `let`"},
      {"let x = 1\nlet y = x + 1 in y * 2\n",
       "2:15: a `let` takes no `in`, found identifier `in` — write the expression that uses the "
       "binding on the next line, below the `let`"},
      {"let f x =\n  let y = x + 1 in y * 2\n  y\n",
       "2:17: a `let` takes no `in`, found identifier `in` — write the expression that uses the "
       "binding on the next line, below the `let`"},
      // `in` as a name, not after an operand, is no habit.
      {"let f in = in + 1\n", "no error"},
      {"let f x = if x > 0 \"pos\" else \"neg\"\n",
       "1:20: expected `then`, found string literal — a branch follows `then`: `if c then a "
       "else b`"},
      {"let xs =\n  seq {\n    yield 1\n    return 2\n  }\n",
       "4:5: only `yield`, `yield!`, `let`, and `for` are allowed in a `seq` block"},
      {"let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\nlet f x =\n  match x:\n"
       "    case Some Even: 1\n    case _: 2\n",
       "4:10: an active pattern may only appear as the whole pattern of a `case` arm (or as an "
       "alternative in an or-pattern of cases)"},
      // Messages that say what to write.
      {"let f x =\n  match x with\n    | 1 -> 2\n",
       "2:11: a match is written `match e:` with `case pattern: body` arms, not `with | "
       "pattern -> body`, found `with`"},
      {"let p = { x = 1 }\n",
       "1:11: a record literal begins with the name of its record type: write `T { x = … }`, "
       "found identifier `x`"},
  });
}

// An active-pattern case of another module cannot be named in a pattern.
TEST(FirstError, ActivePatternsOfAnotherModule) {
  expect_first_errors({
      {"let describe n =\n  match n:\n    case Patterns.Even: \"even\"\n    case _: \"odd\"\n",
       "3:10: unknown constructor `Patterns.Even` — active patterns are used from their own "
       "module only; define one here that calls that module's functions"},
  });
}

// A decoder of a type nested past the derivation's depth is refused where
// it is asked for, without running out of stack.
TEST(FirstError, CodecOfADeeplyNestedType) {
  const int n = 600;
  std::string records = "type R0 = { a0: int }\n";
  std::string sums = "type S0 = S0c int\n";
  for (int i = 1; i < n; ++i) {
    const std::string k = std::to_string(i), before = std::to_string(i - 1);
    records += "type R" + k + " = { a" + k + ": R" + before + " }\n";
    sums += "type S" + k + " = S" + k + "c S" + before + "\n";
  }
  const std::string last = std::to_string(n - 1);
  const std::string line = std::to_string(n + 1);
  const std::string hint =
      " named types within one another) — decode an inner part on its own and build the outer "
      "value from it";
  expect_first_errors({
      {records + "let d = match Decode.decodeString Decode.auto \"1\": case Ok (R" + last +
           " { a" + last + " = _ }): 1 case _: 0\n",
       line + ":35: cannot derive a decoder for `R" + last +
           "`: its type is nested too deeply (more than 512" + hint},
      {sums + "let d = match Decode.decodeString Decode.auto \"1\": case Ok (S" + last +
           "c _): 1 case _: 0\n",
       line + ":35: cannot derive a decoder for `S" + last +
           "`: its type is nested too deeply (more than 512" + hint},
  });
}

// A hole on a line of its own is a statement, so it can end a block.
TEST(FirstError, AHoleEndsABlock) {
  expect_first_errors({
      {"let f x =\n  let y = x + 1\n  ?todo\n", "3:3: hole `?todo` has type `'a`"},
      {"let f x =\n  print x\n  ?\n  x + 1\n",
       "3:3: hole `?` has type `unit` — or: ignore ?, print ?, Task.start ? ?, List.iter ? ?"},
      {"let f x =\n  let y = x + 1\n  (?todo)\n", "3:4: hole `?todo` has type `'a`"},
  });
}

}  // namespace
