// Very deep and very long inputs: operator chains are folded without
// recursion and give a tree; nesting past the limit gives a syntax error
// instead of exhausting the stack.

#include <gtest/gtest.h>

#include <string>

#include "lexer/lexer.h"
#include "parse_dump.h"
#include "parser/parser.h"
#include "parser/parser_state.h"

namespace parse_test {
namespace {

// Reserves the full length first, so that inputs of several hundred thousand bytes are built
// without regrowing the string. n = 0 gives an empty string.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Long enough that a recursive fold would exhaust the stack; shorter in
// sanitizer builds, where every step is many times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kLong = 20000;
#else
// Tests that need shorter input divide this value (kLong / 2, kLong / 5), so one change here
// scales them all.
constexpr size_t kLong = 100000;
#endif

// Compared with the whole error message, so a change to the limit or to the wording in the parser
// has to be repeated here.
const std::string kTooDeep =
    "nesting is too deep (more than 256 levels) — bind inner parts with `let` to flatten it";

// Lexes and parses in one step. The check on the tokens is an EXPECT because ASSERT macros return
// void and cannot be used in a function that returns a value.
support::Result<ast::Module, parser::ParseError> parse_src(const std::string& src) {
  auto tokens = lexer::lex(src);
  EXPECT_TRUE(tokens.ok());
  return parser::parse(std::move(tokens).value());
}

// Walks down one child per level and counts the levels.
template <class Next>
size_t chain_length(const ast::Expr& e, Next next) {
  // Uses a loop, since a recursive walk could itself exhaust the stack on these trees. `next`
  // returns the child to follow, or null at a node of another kind; that last node is counted too,
  // so two nested operators over a leaf give 3.
  size_t n = 0;
  for (const ast::Expr* cur = &e; cur; cur = next(*cur)) ++n;
  return n;
}

// Each row is a chain of about n operands, or n - 1 prefix operators before one operand. The
// module is destroyed at the end of each pass, so freeing such a tree has to work as well as
// building it.
TEST(ParseDeep, LongOperatorChains) {
  const size_t n = kLong;
  struct Row {
    std::string name;
    std::string src;
  };
  std::vector<Row> rows = {
      {"+", "x" + repeat(" + x", n - 1)},     {"**", "x" + repeat(" ** x", n - 1)},
      {"<|", "x" + repeat(" <| x", n - 1)},   {"|>", "x" + repeat(" |> x", n - 1)},
      {"<-", "x" + repeat(" <- x", n - 1)},   {">>", "x" + repeat(" >> x", n - 1)},
      {"and", "x" + repeat(" and x", n - 1)}, {"app", "f" + repeat(" x", n - 1)},
      {"neg", repeat("- ", n - 1) + "x"},     {"not", repeat("not ", n - 1) + "x"},
      {"chain", "x" + repeat(" < x", n - 1)},
  };
  for (const auto& row : rows) {
    auto module = parse_src(row.src);
    // Has to be fatal: the lines below read the module, which exists only after a successful
    // parse. The row name tells which operator failed.
    ASSERT_TRUE(module.ok()) << row.name << ": " << module.error().display();
    ASSERT_EQ(module->items.size(), 1u) << row.name;
    const auto& e = std::get<ast::Expr>(module->items[0]);
    // The root expression must cover the whole source, from the first operand to the last: "x + x"
    // would give 0..5. This catches a fold that drops operands or leaves the span of an inner step
    // on the root.
    EXPECT_EQ(e.span, (lexer::token::Span{0, row.src.size()})) << row.name;
  }
}

// Follows the child on which a right-associative chain must grow. For "x ** x ** x" the walk over
// rhs meets two BinOp nodes and the last x, which makes 3, the number of operands. A
// left-associative tree would give 2 whatever the length, because the root's rhs would be a plain
// x.
TEST(ParseDeep, RightAssociativeChainsHaveTheRightShape) {
  const size_t n = kLong / 2;
  auto pow = parse_src("x" + repeat(" ** x", n - 1));
  ASSERT_TRUE(pow.ok());
  EXPECT_EQ(chain_length(std::get<ast::Expr>(pow->items[0]),
                         [](const ast::Expr& e) -> const ast::Expr* {
                           auto* b = std::get_if<ast::ExprKind::BinOp>(&e.kind);
                           return b ? b->rhs.get() : nullptr;
                         }),
            n);
  // An assignment keeps its target as a name, so the chain can only continue through `value`: n -
  // 1 Assign nodes and the final `a` make n.
  auto assign = parse_src("a" + repeat(" <- a", n - 1));
  ASSERT_TRUE(assign.ok());
  EXPECT_EQ(chain_length(std::get<ast::Expr>(assign->items[0]),
                         [](const ast::Expr& e) -> const ast::Expr* {
                           auto* a = std::get_if<ast::ExprKind::Assign>(&e.kind);
                           return a ? a->value.get() : nullptr;
                         }),
            n);
  // Written without spaces, unlike the "neg" row above, so a run of minus signs must also lex as
  // separate operators. The n - 1 Unary nodes and the x give n.
  auto neg = parse_src(repeat("-", n - 1) + "x");
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(chain_length(std::get<ast::Expr>(neg->items[0]),
                         [](const ast::Expr& e) -> const ast::Expr* {
                           auto* u = std::get_if<ast::ExprKind::Unary>(&e.kind);
                           return u ? u->operand.get() : nullptr;
                         }),
            n);
}

TEST(ParseDeep, LongElifChainsAndArrowTypes) {
  const size_t n = kLong / 5;
  std::string elifs = "if c then 0" + repeat(" elif c then 0", n) + " else 1";
  auto module = parse_src(elifs);
  ASSERT_TRUE(module.ok()) << module.error().display();
  // Each elif becomes an If in the else branch of the one before. With n = 1 the walk meets the
  // outer If, the elif's If and the final 1, which is n + 2 = 3.
  EXPECT_EQ(chain_length(std::get<ast::Expr>(module->items[0]),
                         [](const ast::Expr& e) -> const ast::Expr* {
                           auto* i = std::get_if<ast::ExprKind::If>(&e.kind);
                           return i ? i->else_branch.get() : nullptr;
                         }),
            n + 2);

  // Only success is checked here; the shape of the arrow type is not.
  auto arrows = parse_src("extern f: int" + repeat(" -> int", kLong));
  ASSERT_TRUE(arrows.ok()) << arrows.error().display();
}

// Each row wraps `middle` in n copies of `open` and `close`. The same form must parse at 120
// levels and fail with the nesting message at 10000, so a form that recurses without counting its
// levels shows up here.
TEST(ParseDeep, NestingLimit) {
  const size_t deep = 10000;
  // Two levels each make 240, still below the limit of 256.
  const size_t ok = 120;  // some forms take two levels of the limit each
  struct Row {
    std::string name;
    std::string open, middle, close;
    std::string prefix = "";
  };
  // Parentheses count in the pattern and type rows, while those around expressions do not (see
  // ParenthesesNestWithoutLimit). In the lambda and if rows it is therefore the form inside the
  // parentheses that reaches the limit.
  std::vector<Row> rows = {
      {"lists", "[", "1", "]"},
      {"records", "R { a = ", "1", " }"},
      {"lambdas", "(fun x -> ", "x", ")"},
      {"ifs", "(if c then ", "1", " else 2)"},
      {"ces", "seq { yield ", "1", " }"},
      {"patterns", "(", "x", ")", "match v: case "},
      {"list patterns", "[", "x", "]", "match v: case "},
      {"types", "(", "int", ")", "extern f: "},
      {"type args", "(List ", "int", ")", "extern f: "},
  };
  for (const auto& row : rows) {
    // rfind with position 0 is a starts-with test. A match arm needs a body after its pattern, so
    // these rows end in ": 0".
    std::string suffix = row.prefix.rfind("match", 0) == 0 ? ": 0" : "";
    auto shallow =
        parse_src(row.prefix + repeat(row.open, ok) + row.middle + repeat(row.close, ok) + suffix);
    EXPECT_TRUE(shallow.ok()) << row.name << ": " << shallow.error().display();
    auto too_deep = parse_src(row.prefix + repeat(row.open, deep) + row.middle +
                              repeat(row.close, deep) + suffix);
    ASSERT_FALSE(too_deep.ok()) << row.name;
    EXPECT_EQ(too_deep.error().message, kTooDeep) << row.name;
  }
}

// Each bracket is one byte, so the offset of a token equals the number of lists opened before it.
// The innermost element takes a level too: 255 lists and the 1 make 256 and pass, while with 256
// lists the 1 would be level 257.
TEST(ParseDeep, NestingLimitSpan) {
  // The error points at the first token that would go one level too deep.
  auto r = parse_src(repeat("[", 10000) + "1" + repeat("]", 10000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().span, (lexer::token::Span{256, 257}));
  EXPECT_EQ(parse_src(repeat("[", 255) + "1" + repeat("]", 255)).ok(), true);
  EXPECT_EQ(parse_src(repeat("[", 256) + "1" + repeat("]", 256)).ok(), false);
}

// Parentheses (groups and tuples) are read without recursion, as the fully
// parenthesised canonical text of a long chain needs; what they hold keeps
// its own limit.
TEST(ParseDeep, ParenthesesNestWithoutLimit) {
  const size_t deep = kLong / 2;
  auto group = parse_src(repeat("(", deep) + "1" + repeat(")", deep));
  ASSERT_TRUE(group.ok()) << group.error().display();
  // The root is the Int itself, so 50000 groups (10000 in sanitizer builds) leave no node of their
  // own in the tree.
  const ast::Expr& inner = std::get<ast::Expr>(group->items[0]);
  EXPECT_TRUE(std::holds_alternative<ast::ExprKind::Int>(inner.kind));

  auto tuples = parse_src(repeat("(1, ", deep) + "1" + repeat(")", deep));
  ASSERT_TRUE(tuples.ok()) << tuples.error().display();
  // The nested tuple is the last element of each tuple, so the walk meets `deep` tuples and then
  // the innermost 1.
  EXPECT_EQ(chain_length(std::get<ast::Expr>(tuples->items[0]),
                         [](const ast::Expr& e) -> const ast::Expr* {
                           auto* t = std::get_if<ast::ExprKind::Tuple>(&e.kind);
                           return t ? &t->elems.back() : nullptr;
                         }),
            deep + 1);

  // `(a <- (a <- ...))`, `(f (f ...))` and `((f x) y)` nest as deep.
  auto assigns = parse_src(repeat("(a <- ", deep) + "1" + repeat(")", deep));
  ASSERT_TRUE(assigns.ok()) << assigns.error().display();
  auto args = parse_src(repeat("(f ", deep) + "1" + repeat(")", deep));
  ASSERT_TRUE(args.ok()) << args.error().display();
  auto heads = parse_src(repeat("(", deep) + "f" + repeat(" x)", deep));
  ASSERT_TRUE(heads.ok()) << heads.error().display();

  // Lists and lambdas inside them still count.
  auto lists = parse_src(repeat("([", 300) + "1" + repeat("])", 300));
  ASSERT_FALSE(lists.ok());
  EXPECT_EQ(lists.error().message, kTooDeep);
  auto lambdas = parse_src(repeat("(fun x -> ", 300) + "x" + repeat(")", 300));
  ASSERT_FALSE(lambdas.ok());
  EXPECT_EQ(lambdas.error().message, kTooDeep);
}

// nested(2) gives four lines: "let x0 =", " let x1 =", "  0" and " x1". The closing lines go back
// out one level at a time, so every inner block ends in a result expression.
TEST(ParseDeep, NestedBlocks) {
  // One more space of indentation per level; each level a block of a `let`
  // and its result.
  auto nested = [](size_t levels) {
    std::string src = "let x0 =\n";
    for (size_t i = 1; i < levels; ++i) {
      src += std::string(i, ' ') + "let x" + std::to_string(i) + " =\n";
    }
    src += std::string(levels, ' ') + "0\n";
    // The unsigned counter stops at 1, and `levels` must be at least 1, as levels - 1 would wrap
    // around at 0. The indentation adds up to levels squared, so 3000 levels already take
    // 9,000,000 spaces.
    for (size_t i = levels - 1; i >= 1; --i)
      src += std::string(i, ' ') + "x" + std::to_string(i) + "\n";
    return src;
  };
  auto shallow = parse_src(nested(200));
  EXPECT_TRUE(shallow.ok()) << shallow.error().display();
  auto deep = parse_src(nested(3000));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, kTooDeep);
}

// 100 lists outside and 100 in the hole stay under 256 together. With 200 outside, each part alone
// would still fit but the sum of 300 does not, so the parser of the hole must start from the depth
// around it.
TEST(ParseDeep, FStringHolesShareTheLimit) {
  // Nesting inside f-string holes counts with the nesting around the f-string.
  std::string inner = repeat("[", 100) + "1" + repeat("]", 100);
  auto ok = parse_src(repeat("[", 100) + "f\"{" + inner + "}\"" + repeat("]", 100));
  EXPECT_TRUE(ok.ok());
  auto too_deep = parse_src(repeat("[", 200) + "f\"{" + inner + "}\"" + repeat("]", 200));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().message, kTooDeep);
}

}  // namespace
}  // namespace parse_test
