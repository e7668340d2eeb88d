// Top-level items: bindings with their heads, doc comments, active patterns,
// type, extern, measure, module and import declarations; and the pattern and
// type-expression grammars that they use.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.h"
#include "parse_dump.h"
#include "parser/parser.h"

namespace parse_test {
namespace {

// Uses EXPECT_EQ rather than ASSERT_EQ, so one mismatch does not hide the cases after it. The dump
// of the whole module is compared, one line per item, which means an extra or missing item fails
// as well as a wrong one.
void check_items(const std::vector<Case>& cases, bool spans = false) {
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dump(c.src, spans), c.tree) << "source: " << c.src;
  }
}

// Returns the tree itself, for tests that check spans and fields directly. The checks are EXPECT
// because the fatal ASSERT macros return without a value, which does not compile in a function
// that returns a module.
ast::Module parse_ok(const std::string& src) {
  auto tokens = lexer::lex(src);
  EXPECT_TRUE(tokens.ok()) << src;
  auto module = parser::parse(std::move(tokens).value());
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // module that parsed.
  EXPECT_TRUE(module.ok()) << src << ": " << module.error().display();
  return std::move(module).value();
}

// Line breaks are not needed between items: `let a = 1 let b = 2` already gives two. Doc comments
// with no item after them leave an empty module. `opaque` acts as an ordinary name unless a type
// declaration follows, so both `opaque` and `opaque + 1` are expressions.
TEST(ParseItem, ModuleLevel) {
  check_items({
      {"", ""},
      {"\n\n   \n", ""},
      {"## only a doc\n## and another\n", ""},
      {"let a = 1 let b = 2", "(let a 1)\n(let b 2)"},
      {"let a = 1\n\n\nlet b = 2", "(let a 1)\n(let b 2)"},
      {"print 1\nprint 2", "(app print 1)\n(app print 2)"},
      {"opaque", "opaque"},
      {"opaque + 1", "(+ opaque 1)"},
  });
}

// Parameters after the name make a function, dumped in brackets; without them the target may be a
// whole pattern. Modifiers may repeat, so `mut pure mut` dumps as `mut pure`. Parentheses around a
// single name vanish, and `P { a }` is short for a field `a` bound to a variable `a`.
TEST(ParseItem, Bindings) {
  check_items({
      {"let x = 1", "(let x 1)"},
      {"let f x y = x", "(let f [x y] x)"},
      {"let f _ (a, b) (P { x }) = x", "(let f [_ (tuple a b) (rec P (x x))] x)"},
      {"let f Foo = Foo", "(let f [Foo] Foo)"},
      {"let mut pure mut f x = x", "(let mut pure f [x] x)"},
      {"let pure g = 1", "(let pure g 1)"},
      {"let mut n = 0", "(let mut n 0)"},
      {"let _ = f ()", "(let _ (app f ()))"},
      {"let (a, b) = p", "(let (tuple a b) p)"},
      {"let (a, (_, c)) = p", "(let (tuple a (tuple _ c)) p)"},
      {"let P { a, b = (c, _) } = p", "(let (rec P (a a) (b (tuple c _))) p)"},
      {"let (x) = 1", "(let x 1)"},
      {"let rec = 1", "(let rec 1)"},
      {"let Builder = 1", "(let Builder 1)"},
      {"let f =\n    fun x ->\n        x + 1", "(let f (fun [x] (+ x 1)))"},
      // A name led by `_` starts its own statement in a block.
      {"let main u =\n    let _x = 5\n    _x", "(let main [u] (block (let _x 5) _x))"},
      {"let f =\n    let __ = 1\n    __ + 1", "(let f (block (let __ 1) (+ __ 1)))"},
      {"let f =\n    g 1\n    _y", "(let f (block (app g 1) _y))"},
      {"let _a = 1\n_a", "(let _a 1)\n_a"},
  });
}

// Consecutive doc lines join with a line feed, even across a blank line: `## a`, blank, `## b`
// gives "a\nb". Bindings, active patterns, types and externs keep the text; measures, imports,
// modules and bare expressions drop it.
TEST(ParseItem, DocComments) {
  check_items({
      {"## one\n## two\n## three\nlet f x = x", "(doc \"one\\ntwo\\nthree\") (let f [x] x)"},
      {"## gone\nmeasure m", "(measure m)"},
      {"## t\ntype T = A", "(doc \"t\") (type T = A)"},
      {"## t\nopaque type T = int", "(doc \"t\") (type T opaque int)"},
      {"## t\nextern type T", "(doc \"t\") (type T extern)"},
      {"## e\nextern f: int", "(doc \"e\") (extern f int = f)"},
      {"## a\nlet (|A|_|) x = None", "(doc \"a\") (active A _ [x] None)"},
      {"## gone\nimport M", "(import M)"},
      {"## gone\nmodule M =\n    let x = 1", "(module M (let x 1))"},
      {"## gone\n1 + 2", "(+ 1 2)"},
      {"## a\n\n## b\nlet x = 1", "(doc \"a\\nb\") (let x 1)"},
  });
}

// A closing `_` case marks the pattern as partial and is dumped as `_` after the named cases.
// Parameters follow the same rules as those of a function, so a tuple may stand there.
TEST(ParseItem, ActivePatterns) {
  check_items({
      {"let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd",
       "(active Even Odd [n] (if (== (% n 2) 0) Even Odd))"},
      {"let (|Between|_|) lo hi n = None", "(active Between _ [lo hi n] None)"},
      {"let (|Pos|_|) n =\n    if n > 0 then Some n else None",
       "(active Pos _ [n] (if (> n 0) (app Some n) None))"},
      {"let (|One|) (a, b) = One a", "(active One [(tuple a b)] (app One a))"},
  });
  // Spans are half-open offsets. The source has 22 characters and the item's span covers them all,
  // from `let` to the end of the body, while `Odd` alone takes 11 to 14.
  auto module = parse_ok("let (|Even|Odd|) n = n");
  const auto& ap = std::get<ast::Item::ActivePattern>(module.items[0]);
  EXPECT_FALSE(ap.partial);
  EXPECT_EQ(ap.span, (lexer::token::Span{0, 22}));
  // Fatal, because the next check indexes cases[1] and must not run on a shorter list.
  ASSERT_EQ(ap.cases.size(), 2u);
  EXPECT_EQ(ap.cases[1].span, (lexer::token::Span{11, 14}));
}

// Variants may be separated by `|`, by line breaks or by a mix of both, and a leading `|` is
// optional. A brace after `=` starts a record instead, where a trailing comma is allowed. The dump
// marks type parameters with a quote, so `Option2 a` shows `'a`.
TEST(ParseItem, TypeDeclarations) {
  check_items({
      {"type Shape = Circle float | Rect float float",
       "(type Shape = (Circle float) (Rect float float))"},
      {"type Shape =\n    | Circle float\n    | Square float",
       "(type Shape = (Circle float) (Square float))"},
      {"type Color =\n    Red\n    Green\n    | Blue", "(type Color = Red Green Blue)"},
      {"type T = | A | B", "(type T = A B)"},
      {"type Option2 a = Some2 a | None2", "(type Option2 'a = (Some2 a) None2)"},
      {"type Pair = Pair int (List int)", "(type Pair = (Pair int (List int)))"},
      {"type F = F (int -> int) (a, b)", "(type F = (F (-> int int) (* a b)))"},
      {"type Single = Single", "(type Single = Single)"},
      {"type Point = { x: float, y: float }", "(type Point = { (x float) (y float) })"},
      {"type Point = { x: float, }", "(type Point = { (x float) })"},
      {"type Box a = {\n    value: a,\n    tags: List string\n}",
       "(type Box 'a = { (value a) (tags (List string)) })"},
      {"type R =\n    { f: int -> int }", "(type R = { (f (-> int int)) })"},
      {"opaque type UserId = int", "(type UserId opaque int)"},
      {"opaque type Cache k v = Map k (List v)", "(type Cache 'k 'v opaque (Map k (List v)))"},
      {"extern type Handle", "(type Handle extern)"},
      {"extern type Dict k v", "(type Dict 'k 'v extern)"},
  });
  // The doc line fills offsets 0 to 4, so the opaque type starts at 5, on the word `opaque` and
  // not on its doc. The two spaces after the second `type` show that spans follow the source text
  // and not a fixed spacing.
  auto module = parse_ok("## d\nopaque type Id = int\ntype  Shape =\n    A\n    B\n");
  const auto& opaque = std::get<ast::Item::Type>(module.items[0]);
  EXPECT_EQ(opaque.span, (lexer::token::Span{5, 25}));
  EXPECT_EQ(opaque.name_span, (lexer::token::Span{17, 19}));
  const auto& sum = std::get<ast::Item::Type>(module.items[1]);
  // The span runs through the closing Dedent, which sits at the end of the text.
  EXPECT_EQ(sum.span, (lexer::token::Span{26, 52}));
  // The last variant ends at 51, right after `B`, one short of the type's own end at 52, which
  // takes in the final line break.
  const auto& variants = std::get<ast::TypeDeclKind::Variants>(sum.kind).variants;
  EXPECT_EQ(variants[1].span, (lexer::token::Span{50, 51}));
}

// An extern without a target uses its own name, so `sqrt` dumps as `= sqrt`. A target that starts
// with a dot is a method when a call follows and an attribute when not. Empty parentheses after a
// dotted path leave no trace in the dump, and a minus sign becomes part of the argument's number.
TEST(ParseItem, Externs) {
  check_items({
      {"extern sqrt: float -> float", "(extern sqrt (-> float float) = sqrt)"},
      {"extern pure sqrt: float -> float = math.sqrt",
       "(extern pure sqrt (-> float float) = math.sqrt)"},
      {"extern upper: string -> string = .upper()",
       "(extern upper (-> string string) = method upper)"},
      {"extern real: C -> float = .real", "(extern real (-> C float) = attr real)"},
      {"extern dumps: J -> string = json.dumps(indent = 2, sort_keys = true, sep = \", \", "
       "scale = -1.5, off = -3,)",
       "(extern dumps (-> J string) = json.dumps (indent=2 sort_keys=true sep=\", \" "
       "scale=-1.5 off=-3))"},
      {"extern get: D -> string -> int = .get(default = ...)",
       "(extern get (-> D (-> string int)) = method get (default=...))"},
      {"extern now: unit ->{io} float = time.time()",
       "(extern now (->{io} unit float) = time.time)"},
      {"extern import numpy.linalg as la", "(extern-import numpy.linalg as la)"},
      {"extern import json", "(extern-import json)"},
  });
  // The span runs from `extern` through the closing parenthesis at 32, so it ends at 33. This
  // target starts with a name and not a dot, so the receiver stays empty and the path is split
  // into its segments.
  auto module = parse_ok("extern f: int -> int = m.g(k = 1)");
  const auto& ext = std::get<ast::Item::Extern>(module.items[0]);
  EXPECT_EQ(ext.span, (lexer::token::Span{0, 33}));
  EXPECT_FALSE(ext.receiver.has_value());
  EXPECT_EQ(ext.target, (std::vector<std::string>{"m", "g"}));
}

// Factors after the slash get negated exponents: `kg m / s^2` becomes kg^1 m^1 s^-2. A `1` stands
// for no factors, so `1 / s` leaves only s^-1. A module's body ends where the indentation does,
// which puts the `let y` after it back at the top level.
TEST(ParseItem, MeasuresModulesImports) {
  check_items({
      {"measure m", "(measure m)"},
      {"measure N = kg m / s^2", "(measure N = kg^1 m^1 s^-2)"},
      {"measure Hz = 1 / s", "(measure Hz = s^-1)"},
      {"measure one = 1", "(measure one = 1)"},
      {"module M =\n    let x = 1\n    let f y = y\n", "(module M (let x 1) (let f [y] y))"},
      {"module M =\n    let f x =\n        x\nlet y = M.f 1",
       "(module M (let f [x] x))\n(let y (app (. M f) 1))"},
      {"import Geo", "(import Geo)"},
  });
  // A module's span covers only its name, 7 to 10, while an import's covers the whole item, 27 to
  // 37.
  auto module = parse_ok("module Geo =\n    let x = 1\nimport Geo");
  EXPECT_EQ(std::get<ast::Item::Module>(module.items[0]).span, (lexer::token::Span{7, 10}));
  EXPECT_EQ(std::get<ast::Item::Import>(module.items[1]).span, (lexer::token::Span{27, 37}));
}

// Externs without a target carry the types, hence the `= f` that closes each dump. Arrows group to
// the right, and parentheses leave no node of their own. Application is flat: `List List int` is
// one head with two arguments, not a list of lists.
TEST(ParseItem, TypeExpressions) {
  check_items({
      {"extern f: int -> string ->{io} unit", "(extern f (-> int (->{io} string unit)) = f)"},
      {"extern f: a ->{io, async} b", "(extern f (->{io,async} a b) = f)"},
      {"extern f: (int, string)", "(extern f (* int string) = f)"},
      {"extern f: (int)", "(extern f int = f)"},
      {"extern f: ((int, string))", "(extern f (* int string) = f)"},
      {"extern f: Mod.T x", "(extern f (Mod.T x) = f)"},
      {"extern f: List List int", "(extern f (List List int) = f)"},
      {"extern f: (a -> b) -> List (Option a)", "(extern f (-> (-> a b) (List (Option a))) = f)"},
      {"extern f: Map string (int, a)", "(extern f (Map string (* int a)) = f)"},
      {"extern f: a -> (b -> c) -> d", "(extern f (-> a (-> (-> b c) d)) = f)"},
  });
}

TEST(ParseItem, Patterns) {
  // Wraps the pattern in a one-arm match and cuts it back out of the dump, so the table below can
  // list patterns alone.
  auto arm = [](const std::string& pattern) {
    std::string out = parse_dump("match v: case " + pattern + ": 0");
    const std::string prefix = "(match v (case ";
    // A dump with another shape, such as an error, is returned whole so that the failed comparison
    // shows it.
    if (out.rfind(prefix, 0) != 0) return out;
    // The 4 is the length of the tail ` 0))`, the arm's body and two closing parentheses. For `x`
    // the dump has 20 characters and the prefix 15, which leaves 20 - 15 - 4 = 1.
    return out.substr(prefix.size(), out.size() - prefix.size() - 4);
  };
  // `as` binds looser than `|`, so `p | q as x` names the whole alternative, and nested
  // alternatives flatten into one list. A record pattern can be a constructor's argument with or
  // without parentheses. The starred rest may stand first, in the middle or last in a list.
  std::vector<Case> cases = {
      {"_", "_"},
      {"x", "x"},
      {"-3", "-3"},
      {"42", "42"},
      {"\"s\"", "\"s\""},
      {"true", "true"},
      {"None", "None"},
      {"Some x | None", "(or (Some x) None)"},
      {"A | B | C", "(or A B C)"},
      {"(A | B) | C", "(or A B C)"},
      {"(x, y) as p", "(as (tuple x y) p)"},
      {"p | q as x", "(as (or p q) x)"},
      {"Shape.Circle r", "(Shape.Circle r)"},
      {"Some None", "(Some None)"},
      {"Some (Some x)", "(Some (Some x))"},
      {"Pair 1 \"a\" true [] _ (x, y)", "(Pair 1 \"a\" true [] _ (tuple x y))"},
      {"Point { x, y = 0 }", "(rec Point (x x) (y 0))"},
      {"Geo.Point { x }", "(rec Geo.Point (x x))"},
      {"Wrap (Point { x })", "(Wrap (rec Point (x x)))"},
      {"Wrap Point { x }", "(Wrap (rec Point (x x)))"},
      {"[a, *rest]", "[a *rest]"},
      {"[*init, last]", "[*init last]"},
      {"[first, *_, last]", "[first *_ last]"},
      {"[]", "[]"},
      {"[a, b,]", "[a b]"},
      {"(x)", "x"},
      {"((x, y), z)", "(tuple (tuple x y) z)"},
      {"(Some x, [a, *r, b]) as whole", "(as (tuple (Some x) [a *r b]) whole)"},
  };
  for (const auto& c : cases) EXPECT_EQ(arm(c.src), c.tree) << "pattern: " << c.src;
}

TEST(ParseItem, PatternNameSpans) {
  auto module = parse_ok("match v: case Geo.Point { x, y = Some q } as whole: 0");
  const auto& m = std::get<ast::ExprKind::Match>(std::get<ast::Expr>(module.items[0]).kind);
  // std::get throws when the variant holds another alternative, so a tree of the wrong shape fails
  // the test here instead of giving a misleading span.
  const auto& as = std::get<ast::Pattern::As>(m.arms[0].pattern);
  EXPECT_EQ(as.name_span.span, (lexer::token::Span{45, 50}));
  const auto& rec = std::get<ast::Pattern::Record>(*as.pattern);
  EXPECT_EQ(rec.ty_span.span, (lexer::token::Span{14, 23}));
  EXPECT_EQ(rec.fields[0].name_span.span, (lexer::token::Span{26, 27}));
  // The shorthand field `x` has no pattern text of its own, so its variable takes the span of the
  // field name, 26 to 27.
  const auto& shorthand = std::get<ast::Pattern::Var>(rec.fields[0].pattern);
  EXPECT_EQ(shorthand.name_span.span, (lexer::token::Span{26, 27}));
  const auto& some = std::get<ast::Pattern::Ctor>(rec.fields[1].pattern);
  EXPECT_EQ(some.name_span.span, (lexer::token::Span{33, 37}));
  EXPECT_EQ(std::get<ast::Pattern::Var>(some.args[0]).name_span.span, (lexer::token::Span{38, 39}));
}

TEST(ParseItem, TargetAndParamSpans) {
  auto module = parse_ok("let f (x, y) _ z = x\nlet (a, b) = p");
  const auto& f = std::get<ast::LetBinding>(module.items[0]);
  // Unlike an active pattern, a binding's span covers only its target: the name `f` here, and for
  // the second item the tuple with its parentheses, 25 to 31.
  EXPECT_EQ(f.span, (lexer::token::Span{4, 5}));
  ASSERT_EQ(f.params.size(), 3u);
  EXPECT_EQ(f.params[0].span, (lexer::token::Span{6, 12}));
  EXPECT_EQ(f.params[1].span, (lexer::token::Span{13, 14}));
  EXPECT_EQ(f.params[2].span, (lexer::token::Span{15, 16}));
  EXPECT_EQ(std::get<ast::Pattern::Var>(f.params[2].pattern).name_span.span,
            (lexer::token::Span{15, 16}));
  const auto& ab = std::get<ast::LetBinding>(module.items[1]);
  EXPECT_EQ(ab.span, (lexer::token::Span{25, 31}));
}

}  // namespace
}  // namespace parse_test
