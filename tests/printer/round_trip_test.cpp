#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "printer/printer.h"
#include "printer/round_trip.h"
#include "testlib/process.h"

namespace {

namespace fs = std::filesystem;
namespace syntax = parser::ast;
using K = syntax::ExprKind;
using lexer::token::Span;

// The source parses, and its canonical text reads back as the same tree and
// prints the same again. Failures show the start of a source only: some are
// deep nests thousands of characters long.
void expect_parses_back(const std::string& source) {
  std::string error;
  auto module = round_trip::parse(source, error);
  ASSERT_TRUE(module) << error << "\n" << source.substr(0, 80);
  EXPECT_EQ(round_trip::check(*module).substr(0, 300), "") << source.substr(0, 80);
}

// Every program of the test corpus that parses prints as text that parses
// back to the same tree and prints the same again.
TEST(RoundTrip, EveryProgramOfTheCorpus) {
  const fs::path programs = fs::path(testing_support::source_dir()) / "tests" / "programs";
  std::vector<fs::path> files;
  if (fs::exists(programs))
    for (const auto& entry : fs::recursive_directory_iterator(programs))
      if (entry.is_regular_file() && entry.path().extension() == ".orvel")
        files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no programs under " << programs.string();
  std::size_t checked = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    auto module = round_trip::parse(text.str(), error);
    if (!module) continue;  // programs that test syntax errors
    EXPECT_EQ(round_trip::check(*module), "") << file.string();
    ++checked;
  }
  // Most of the corpus is valid syntax: a parser that refused it all would
  // otherwise leave this test checking nothing.
  EXPECT_GT(checked, files.size() / 2) << checked << " of " << files.size() << " programs parsed";
}

syntax::Expr var(const char* name) { return syntax::Expr(K::Var{name}, Span{}); }
syntax::Expr integer(int64_t v) { return syntax::Expr(K::Int{v}, Span{}); }

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Deep trees print without native recursion.
TEST(RoundTrip, DeepTreesPrint) {
  constexpr size_t n = 100000;

  syntax::Expr left = integer(1);
  for (size_t i = 0; i < n; ++i)
    left = syntax::Expr(K::BinOp{syntax::box(std::move(left)), syntax::BinOp::Add,
                                 syntax::box(integer(1))},
                        Span{});
  EXPECT_EQ(printer::print_expr(left), repeat("(", n) + "1" + repeat(" + 1)", n));

  syntax::Expr right = var("x");
  for (size_t i = 0; i < n; ++i)
    right = syntax::Expr(
        K::BinOp{syntax::box(integer(2)), syntax::BinOp::Pow, syntax::box(std::move(right))},
        Span{});
  EXPECT_EQ(printer::print_expr(right), repeat("(2 ** ", n) + "x" + repeat(")", n));

  // A long elif chain whose last branch is a block is laid out as one if.
  std::vector<syntax::BlockStmt> stmts;
  stmts.emplace_back(syntax::Expr(K::App{syntax::box(var("f")), syntax::box(integer(0))}, Span{}));
  stmts.emplace_back(var("y"));
  syntax::Expr chain(K::Block{std::move(stmts)}, Span{});
  for (size_t i = 0; i < n; ++i)
    chain = syntax::Expr(K::If{syntax::box(var("c")), syntax::box(integer(1)),
                               syntax::box(std::move(chain))},
                         Span{});
  EXPECT_TRUE(printer::needs_block(chain));
  EXPECT_EQ(printer::print_layout(chain, 0),
            "if c then 1" + repeat("\nelif c then 1", n - 1) + "\nelse\n    (f 0)\n    y");
}

// The canonical text of a flat chain nests one pair of parentheses per
// operator; it parses back however long the chain is.
TEST(RoundTrip, LongChainsParseBack) {
  for (size_t n : {size_t{257}, size_t{3000}}) {
    const std::vector<std::string> sources = {
        "let a = 1" + repeat(" + 1", n),
        "let a = 2" + repeat(" ** 1", n),
        "let a = x" + repeat(" |> f", n),
        "let a = f" + repeat(" <| f", n) + " <| x",
        "let a = f" + repeat(" >> f", n),
        "let a = f" + repeat(" x", n),
        "let a = " + repeat("- ", n) + "x",
        "let a = " + repeat("not ", n) + "x",
        "let a = " + repeat("try ", n) + "x",
        "let a = t" + repeat(" and t", n) + repeat(" or t", n),
        "let a = x" + repeat(" < x", n),
        "let a =\n    a" + repeat(" <- a", n),
        "let a = (f x" + repeat(" * 2", n) + ", [1" + repeat(" - 1", n) + "])",
        "let a = g (1" + repeat(" + 1", n) + ") (h" + repeat(" |> k", n) + ").field",
    };
    for (const std::string& source : sources) expect_parses_back(source);
  }
}

}  // namespace

namespace {

// Written forms whose canonical text once read back as something else or
// not at all: negative literals as constructor arguments, braces after a
// name, blocks inside one-line conditions, lambdas and nested matches.
TEST(RoundTrip, TrickyFormsParseBack) {
  const std::vector<std::string> sources = {
      "let f v =\n    match v:\n        case Some (-3): 1\n        case _: 0\n",
      "let f v =\n    match v:\n        case Pair (-1) (-2): 1\n        case Some (Some (-4)): 2\n"
      "        case _: 0\n",
      "let g r = Some ({ r with a = 1 })\n",
      "let g r = Some { r with a = 1 }\n",
      "let g r = Ok { r with a = 1, b.c = 2 } |> f\n",
      "let g r = h ({ r with a = 1 }) ({ r with b = 2 })\n",
      "let g r = h ({ r with a = 1 }).a\n",
      "let g r = Some (R { a = 1 })\n",
      "let g x = Some (-3)\n",
      "let g x = f (-x) (- 1)\n",
      "let g x = x - -1\n",
      "let g x =\n    if match x:\n        case 1: true\n        case _: false\n    then 1\n    else 2\n",
      "let g x =\n    if (match x: case 1: true case _: false) then\n        let y = 1\n        y\n"
      "    else 2\n",
      "let g x = if (match x: case 1: true case _: false) then 1 else 2\n",
      "let g x =\n    if match x:\n        case 1:\n            let y = 1\n            y > 0\n"
      "        case _: false\n    then 1\n    elif match x:\n        case 2:\n            let z = 2\n"
      "            z > 1\n        case _: true\n    then 2\n    else 3\n",
      "let g x = f (fun y -> y + 1) (fun (a, b) -> a)\n",
      "let g x = (match x: case 1: (match x: case 2: 3 case _: 4) case _: 5)\n",
      "let g x = f (match x: case 1: 2 case _: 3) 4\n",
      "let g x = [f (-1), -2, { x with a = -3 }]\n",
      "let g = f\"{ { r with a = 1 } }\"\n",
      // Carriage returns, escaped or written in a CR LF file.
      "let g = \"a\\rb\\r\\n\"\n",
      "let g = f\"{x}\\r\"\r\nlet h = \"\"\"a\r\nb\"\"\"\r\n",
  };
  for (const std::string& source : sources) expect_parses_back(source);
}

}  // namespace

namespace {

// Statements whose canonical text once lost a block or joined the line above:
// an assignment of a block-bodied `if` or `match` inside an arm, a branch or a
// lambda, and a hole standing as a statement.
TEST(RoundTrip, StatementsInsideArmsBranchesAndLambdas) {
  const std::string assign_if =
      "total <- if n > 0 then\n    let d = n * 2\n    d\nelse 0";
  const std::string assign_match =
      "total <- match n:\n    case 0: 1\n    case _:\n        let e = n\n        e";
  auto indent = [](const std::string& lines, size_t by) {
    std::string out = std::string(by, ' ');
    for (char c : lines) {
      out += c;
      if (c == '\n') out += std::string(by, ' ');
    }
    return out;
  };
  std::vector<std::string> sources;
  for (const std::string& stmt :
       {assign_if, assign_match, std::string("(?h)"), std::string("?h"), std::string("?")}) {
    // In a match arm, an if branch, a lambda body and a plain block; each
    // block ends with `total` after the statement.
    sources.push_back("let f n =\n    let mut total = 0\n    match n:\n        case 0:\n" +
                      indent(stmt, 12) + "\n            total\n        case _: total\n");
    sources.push_back("let f n =\n    let mut total = 0\n    if n > 1 then\n" + indent(stmt, 8) +
                      "\n        total\n    else total\n");
    sources.push_back("let f = fun n ->\n    let mut total = 0\n    print 1\n" + indent(stmt, 4) +
                      "\n    total\n");
    sources.push_back("let f n =\n    let mut total = 0\n    (print 1)\n" + indent(stmt, 4) +
                      "\n    total\n");
  }
  // An assignment that is a whole arm body or branch.
  sources.push_back(
      "let f n =\n    let mut total = 0\n    match n:\n        case 0: total <- if n > 0 then\n"
      "            let d = n * 2\n            d\n        else 0\n        case _: ()\n    total\n");
  sources.push_back(
      "let f n =\n    let mut total = 0\n    let g = fun x -> total <- if x > 0 then\n"
      "        let d = x * 2\n        d\n    else 0\n    total\n");
  for (const std::string& source : sources) expect_parses_back(source);
}

// The parenthesised canonical text of a nest of one-line lambdas, ifs or
// matches, and the laid-out text of a nest of matches, count no more levels
// than the nest as written, so whatever parses prints as text that parses.
TEST(RoundTrip, NestsJustInsideTheLimitParseBack) {
  const size_t n = 250;
  const std::vector<std::string> sources = {
      "let f = " + repeat("fun x -> ", n) + "1\n",
      "let f = " + repeat("(fun x -> ", n) + "1" + repeat(")", n) + "\n",
      "let g y = " + repeat("match y: case _: ", n) + "1\n",
      "let g y = f (" + repeat("match y: case _: ", n - 2) + "1)\n",
      "let h c = " + repeat("if c then 1 else ", n) + "2\n",
      "let h c = " + repeat("if c then ", n) + "1" + repeat(" else 2", n) + "\n",
  };
  for (const std::string& source : sources) expect_parses_back(source);
}

// Lambdas, ifs and matches applied directly to arguments, each nested in the
// body of the one around it, as deep as the source parses: one level a nest,
// or two where the nest also passes an `if` branch, a match arm or a list.
TEST(RoundTrip, AppliedNestsJustInsideTheLimitParseBack) {
  const size_t n = 255;
  const size_t half = 127;
  const std::vector<std::string> sources = {
      "let f = " + repeat("(fun x -> ", n) + "x" + repeat(") 1", n) + "\n",
      "let f = " + repeat("(fun x y -> ", n) + "x" + repeat(") 1 2", n) + "\n",
      "let g = " + repeat("(if true then fun x -> ", half) + "x" +
          repeat(" else fun x -> x) 1", half) + "\n",
      "let h = " + repeat("(match 1: case _: fun x -> ", half) + "x" + repeat(") 1", half) +
          "\n",
      "let k = " + repeat("[(fun x -> ", half) + "x" + repeat(") 1]", half) + "\n",
      "let m u =\n    " + repeat("(fun x -> ", n - 1) + "x" + repeat(") 1", n - 1) + "\n",
  };
  for (const std::string& source : sources) expect_parses_back(source);
}

}  // namespace

namespace {

// Deep nests of every form that the printer lays out, written on one line or
// with one column of indentation a level, at depths just inside the parser's
// limit: the canonical text reads back as the same tree, and the printer adds
// no indentation per level where the source had none, so the text stays
// within a small multiple of the source's size (it used to grow with the
// square of the depth): four columns a level at most where the source must
// indent by at least one.
TEST(RoundTrip, DeepNestsPrintInSizeLinearInTheSource) {
  const std::string block = "\n    let y = 1\n    y";
  auto column = [](size_t n) { return std::string(n, ' '); };
  std::string nested_lets = "let f x =\n";
  for (size_t i = 0; i < 254; ++i) nested_lets += column(i + 1) + "let a =\n";
  nested_lets += column(255) + "1\n";
  for (size_t i = 0; i < 254; ++i) nested_lets += column(254 - i) + "a\n";
  std::string block_arms = "let f x =\n match x:\n";
  for (size_t i = 0; i < 253; ++i)
    block_arms += column(i + 2) + "case 1:\n" + column(i + 3) + "let b = 1\n" + column(i + 3) +
                  "b\n" + column(i + 2) + "case _: match x:\n";
  block_arms += column(255) + "case _: x\n";
  // Statements at the bottom of eight matches, each as deep as parses there.
  std::string deep_statements = "let f x =\n    let mut t = 0\n";
  for (size_t i = 0; i < 16; i += 2)
    deep_statements += column(i + 4) + "match x:\n" + column(i + 5) + "case _:\n";
  for (const std::string& stmt :
       {std::string("print 1"), repeat("match x: case _: ", 247) + "x", repeat("fun y -> ", 247) + "y",
        repeat("if x then ", 247) + "1" + repeat(" else 2", 247),
        "t <- " + repeat("match x: case _: ", 247) + "1", std::string("t")})
    deep_statements += column(21) + stmt + "\n";
  const size_t for_body = 13 * 253 + 18;
  const struct {
    const char* form;
    std::string source;
  } cases[] = {
      {"parenthesised matches",
       "let f x = " + repeat("(match x: case _: ", 255) + "x" + repeat(")", 255)},
      {"bare matches", "let f x = " + repeat("match x: case _: ", 255) + "x"},
      {"matches of two arms", "let f x = " + repeat("match x: case 0: 1 case _: ", 255) + "x"},
      {"matches around a block", "let f x = " + repeat("match x: case _: ", 254) + block},
      {"matches with a block in an earlier arm", block_arms},
      {"lambdas around a match", "let f = " + repeat("fun x -> ", 254) + "match x: case _: 1"},
      {"lambdas around a block", "let f = " + repeat("fun x -> ", 254) + block},
      {"lambdas and ifs around a block",
       "let f = " + repeat("fun x -> if x then ", 127) + block + repeat("\nelse 2", 127)},
      {"ifs around a match",
       "let f c = " + repeat("if c then ", 254) + "match c: case _: 1" + repeat(" else 2", 254)},
      {"ifs around a block",
       "let f c = " + repeat("if c then ", 254) + block + repeat("\nelse 2", 254)},
      {"matches as if conditions",
       "let f c = " + repeat("if match c: case _: ", 127) + "true" + repeat(" then 1 else 2", 127)},
      {"assignments of ifs around a block",
       "let f n =\n    let mut t = 0\n    " + repeat("t <- if n > 0 then ", 254) +
           "\n        let d = 1\n        d" + repeat("\n    else 0", 254) + "\n    t"},
      {"a let of matches",
       "let f x =\n    let a = " + repeat("match x: case _: ", 254) + "x\n    a"},
      {"nested lets", nested_lets},
      {"statements under matches", deep_statements},
      {"a statement of lambdas", "let f x =\n    print 1\n    " + repeat("fun y -> ", 255) + "y"},
      {"a statement of ifs",
       "let f x =\n    print 1\n    " + repeat("if x then ", 255) + "1" + repeat(" else 2", 255)},
      {"a statement of matches",
       "let f x =\n    print 1\n    " + repeat("match x: case _: ", 255) + "x\n    2"},
      {"computation-expression fors",
       "let f xs = seq { " + repeat("for a in xs: ", 253) + "\n" + column(for_body) + "yield 1\n" +
           column(for_body) + "yield 2 }"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto module = round_trip::parse(c.source, error);
    ASSERT_TRUE(module) << c.form << ": " << error;
    EXPECT_EQ(round_trip::check(*module).substr(0, 300), "") << c.form;
    const size_t printed = printer::print_module(*module).size();
    EXPECT_LE(printed, 4 * c.source.size()) << c.form << ": " << c.source.size() << " bytes print as "
                                            << printed;
  }
}

}  // namespace

namespace {

// Below the depth where the layout turns compact: conditions, guards, elif
// chains and assignments around blocks, and arms whose earlier one is a block.
TEST(RoundTrip, CompactLayoutsParseBack) {
  const std::string lambdas = "let f x = " + repeat("fun x -> ", 9);
  const std::string block = "\n    let y = 1\n    y";
  const std::vector<std::string> sources = {
      lambdas + "if match x: case 1: 2 case _:" + block + " > 0\nthen 1\nelse 2",
      lambdas + "if x then 1 else" + block,
      lambdas + "if x then 1 elif x then" + block + "\nelse 3",
      lambdas + "match x: case 1 if x > 0: 1 case _ if x < 2:" + block,
      lambdas + "match x:\n case 1:\n  let z = 1\n  z\n case _ if x: 2",
      lambdas + "x <- match x: case _:" + block,
      "let f x =\n    let mut t = 0\n    " + repeat("match x: case _: ", 9) +
          "\n        t <- if x then\n            let y = 1\n            y\n        else 2\n"
          "        t",
  };
  for (const std::string& source : sources) expect_parses_back(source);
}

}  // namespace
