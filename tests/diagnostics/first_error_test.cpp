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
