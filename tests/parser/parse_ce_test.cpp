// Computation expressions over several lines: inside the braces there are no
// layout tokens, and the offside rule decides from the columns whether a line
// continues an item's application or starts the next item.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.h"
#include "parse_dump.h"
#include "parser/parser.h"

namespace parse_test {
namespace {

TEST(ParseCe, OffsideRule) {
  std::vector<Case> cases = {
      // Items on consecutive lines at one column are separate items.
      {"async {\n"
       "    do! log x\n"
       "    yield x\n"
       "}",
       "(ce async (do! (app log x)) (yield x))"},
      // A line at the item's column starts a new bare-expression item.
      {"seq {\n"
       "    do! log x\n"
       "    foo y\n"
       "}",
       "(ce seq (do! (app log x)) (let _ (app foo y)))"},
      // Left of the item's column also ends the application.
      {"seq {\n"
       "    yield f a\n"
       "  g b\n"
       "}",
       "(ce seq (yield (app f a)) (let _ (app g b)))"},
      // At or past the head of the application, a line continues it.
      {"async {\n"
       "    let! v = fetch url\n"
       "             retries\n"
       "    return v\n"
       "}",
       "(ce async (let! v (app (app fetch url) retries)) (return v))"},
      {"async {\n"
       "    let! v = fetch url\n"
       "                 retries\n"
       "    return v\n"
       "}",
       "(ce async (let! v (app (app fetch url) retries)) (return v))"},
      // Inside brackets within an item, columns do not matter.
      {"seq {\n"
       "    yield (f a\n"
       "  b)\n"
       "    yield [\n"
       "1]\n"
       "}",
       "(ce seq (yield (app (app f a) b)) (yield (list 1)))"},
      // Infix operators continue across lines regardless of columns.
      {"seq {\n"
       "    yield a\n"
       "  + b\n"
       "    - c\n"
       "}",
       "(ce seq (yield (- (+ a b) c)))"},
      // `for` always ends an application so it can start an item.
      {"seq { yield f for x in xs: yield x }", "(ce seq (yield f) (for x xs (yield x)))"},
      // A `for` body on the following lines: everything indented past the `for`.
      {"seq {\n"
       "    for x in xs:\n"
       "        yield x\n"
       "        yield x * 2\n"
       "    yield 0\n"
       "}",
       "(ce seq (for x xs (yield x) (yield (* x 2))) (yield 0))"},
      {"seq {\n"
       "    for x in xs:\n"
       "        for y in ys:\n"
       "            yield (x, y)\n"
       "        yield x\n"
       "}",
       "(ce seq (for x xs (for y ys (yield (tuple x y))) (yield x)))"},
      {"seq { for x in xs:\n"
       "          yield x }",
       "(ce seq (for x xs (yield x)))"},
      // Nested computation expressions keep their own items.
      {"async {\n"
       "    let! xs = async {\n"
       "        let! a = f 1\n"
       "        return a\n"
       "    }\n"
       "    return xs\n"
       "}",
       "(ce async (let! xs (ce async (let! a (app f 1)) (return a))) (return xs))"},
      // Items on one line need no separator.
      {"option { let! a = p let! b = q return a + b }",
       "(ce option (let! a p) (let! b q) (return (+ a b)))"},
      // Computation expressions inside f-string holes start with no frames.
      {"f\"{seq { yield 1 }}\"", "(fstr {(ce seq (yield 1))})"},
      // A record literal and a computation expression inside an item.
      {"Log {\n"
       "    let! p = get (Point { x = 1 })\n"
       "    return p.x\n"
       "}",
       "(ce Log (let! p (app get (record Point (x 1)))) (return (. p x)))"},
  };
  for (const auto& c : cases) EXPECT_EQ(expr_dump(c.src), c.tree) << "source:\n" << c.src;
}

TEST(ParseCe, ContinuationError) {
  const std::string tail =
      ", where it can only be an argument to that item's expression; to make it a new item, "
      "align it with that item, or indent it past the start of the expression to continue it";
  std::vector<Case> cases = {
      {"let main =\n"
       "    async {\n"
       "        let! v = fetch url\n"
       "            retries\n"
       "        return v\n"
       "    }",
       "identifier `retries` is indented as a continuation of the `let!` item on line 3" + tail +
           " (at 62..69)"},
      {"seq {\n  yield f a\n     1\n}",
       "integer `1` is indented as a continuation of the `yield` item on line 2" + tail +
           " (at 23..24)"},
      {"seq { x\n   y }", "no error"},  // at or left of the item's column: a new item
      {"seq { 1 + f x\n        y }",
       "identifier `y` is indented as a continuation of the `expression` item on line 1" + tail +
           " (at 22..23)"},
      {"seq { do! f\n       (x) }",
       "`(` is indented as a continuation of the `do!` item on line 1" + tail + " (at 19..20)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.src), c.tree) << "source:\n" << c.src;
}

TEST(ParseCe, ItemSpans) {
  // Pattern-carrying items keep the pattern's span; a bare expression item
  // has an empty span at the start of its expression.
  auto module = parser::parse(
      lexer::lex("seq { let! (a, b) = p\n      f x\n      for y in ys: yield y }").value());
  ASSERT_TRUE(module.ok());
  const auto& ce = *std::get<ast::ExprKind::Ce>(std::get<ast::Expr>(module->items[0]).kind).parts;
  ASSERT_EQ(ce.items.size(), 3u);
  EXPECT_EQ(std::get<ast::CeItem::LetBang>(ce.items[0]).span, (lexer::token::Span{11, 17}));
  EXPECT_EQ(std::get<ast::CeItem::Let>(ce.items[1]).span, (lexer::token::Span{28, 28}));
  EXPECT_EQ(std::get<ast::CeItem::For>(ce.items[2]).span, (lexer::token::Span{42, 43}));
}

}  // namespace
}  // namespace parse_test
