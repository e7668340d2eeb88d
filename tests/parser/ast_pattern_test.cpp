// Bound variables and debug forms of patterns.

#include <gtest/gtest.h>

#include <functional>

#include "ast_builders.h"

namespace {

using namespace ast_test;
using ast::Pattern;

// Patterns are assembled by hand from AST nodes, without lexer or parser, and checked for the
// names they bind and for the text they print. The table tests keep a factory in each case and
// call it inside the loop: a braced list copies its elements into the vector, and a std::function
// can be copied whatever the pattern type allows. Spans come from the numbers handed to the
// builders, while a source string only labels failures. The remaining tests check a let binding's
// names and the debug form of a pattern's smaller parts.
struct BoundCase {
  std::string source;  // the pattern as it would be written, for failure messages
  std::function<Pattern()> make;
  std::vector<std::pair<std::string, Span>> expected;
};

TEST(AstPattern, CollectBoundVarsOrderAndSpans) {
  std::vector<BoundCase> cases = {
      {"(Some x, [a, *r, b]) as whole",
       [] {
         // The builders' number is where a name starts, and its end follows from the name's
         // length: pvar("a", 11) gives 11..12, and pctor("M.None", 3, {}) further down gives 3..9.
         Pattern::List list;
         list.prefix.push_back(pvar("a", 11));
         list.rest = ast::box(pvar("r", 15));
         list.suffix.push_back(pvar("b", 18));
         Pattern tuple = Pattern::Tuple{list_of<Pattern>(
             pctor("Some", 1, list_of<Pattern>(pvar("x", 6))), Pattern(std::move(list)))};
         // The as-name is stored beside the boxed pattern, not inside it. It is expected after all
         // four inner names, although it belongs to the outermost node.
         return Pattern(Pattern::As{ast::box(std::move(tuple)), "whole", ns(24, 29)});
       },
       {{"x", sp(6, 7)},
        {"a", sp(11, 12)},
        {"r", sp(15, 16)},
        {"b", sp(18, 19)},
        {"whole", sp(24, 29)}}},
      {"P { x, y = Some q }",
       [] {
         Pattern::Record rec{"P", ns(0, 1), {}};
         // The field name and the variable inside it share the span 4..5, as in the shorthand
         // form, yet x is expected once: the pattern binds, the field name does not. Field y shows
         // the same, since only its inner q is expected.
         rec.fields.push_back(ast::FieldPattern{"x", ns(4, 5), pvar("x", 4)});
         rec.fields.push_back(
             ast::FieldPattern{"y", ns(7, 8), pctor("Some", 11, list_of<Pattern>(pvar("q", 16)))});
         return Pattern(std::move(rec));
       },
       {{"x", sp(4, 5)}, {"q", sp(16, 17)}}},
      {"A x | B y",
       [] {
         // Both alternatives bind x, at 2 and at 8, but only the span 2..3 is expected. The first
         // alternative alone supplies the names of an or-pattern.
         return Pattern(
             Pattern::Or{list_of<Pattern>(pctor("A", 0, list_of<Pattern>(pvar("x", 2))),
                                          pctor("B", 6, list_of<Pattern>(pvar("y", 8))))});
       },
       {{"x", sp(2, 3)}}},
      {"(a as b) as c (as-names after the inner names, innermost first)",
       [] {
         // Built from the inside out, so b wraps a and c wraps both. Collecting the inner pattern
         // before the node's own name yields a, b, c.
         Pattern inner = Pattern::As{ast::box(pvar("a", 1)), "b", ns(6, 7)};
         return Pattern(Pattern::As{ast::box(std::move(inner)), "c", ns(12, 13)});
       },
       {{"a", sp(1, 2)}, {"b", sp(6, 7)}, {"c", sp(12, 13)}}},
      {"[h, *_] (a wildcard rest binds nothing)",
       [] {
         Pattern::List list;
         list.prefix.push_back(pvar("h", 1));
         list.rest = ast::box(Pattern(Pattern::Wildcard{}));
         return Pattern(std::move(list));
       },
       {{"h", sp(1, 2)}}},
      {"[*r, y, z] (rest before the suffix)",
       [] {
         Pattern::List list;
         list.rest = ast::box(pvar("r", 2));
         list.suffix.push_back(pvar("y", 5));
         list.suffix.push_back(pvar("z", 8));
         return Pattern(std::move(list));
       },
       {{"r", sp(2, 3)}, {"y", sp(5, 6)}, {"z", sp(8, 9)}}},
      {"(x, x) (no de-duplication)",
       [] { return Pattern(Pattern::Tuple{list_of<Pattern>(pvar("x", 1), pvar("x", 4))}); },
       {{"x", sp(1, 2)}, {"x", sp(4, 5)}}},
      {"Pair (1, \"s\") (true, _) binds nothing",
       [] {
         // A constructor with arguments, tuples, three kinds of literal and a wildcard are
         // combined here, so that a constructor name or literal wrongly reported as a binding
         // would show up.
         return pctor(
             "Pair", 0,
             list_of<Pattern>(Pattern(Pattern::Tuple{list_of<Pattern>(Pattern(Pattern::Int{1}),
                                                                      Pattern(Pattern::Str{"s"}))}),
                              Pattern(Pattern::Tuple{list_of<Pattern>(
                                  Pattern(Pattern::Bool{true}), Pattern(Pattern::Wildcard{}))})));
       },
       {}},
      {"an or-pattern without alternatives binds nothing",
       [] { return Pattern(Pattern::Or{}); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Pattern p = c.make();
    ast::BoundVars vars;
    vars.emplace_back("earlier", sp(90, 91));  // collect appends; it must not clear
    Pattern::collect_bound_vars(p, vars);
    // One more than expected because of the entry added beforehand. This has to be an ASSERT: the
    // loop below indexes up to the expected size, and a shorter vector would be read past its end.
    // A failure leaves the whole test, so later cases do not run.
    ASSERT_EQ(vars.size(), c.expected.size() + 1);
    EXPECT_EQ(vars[0].first, "earlier");
    std::vector<std::string> expected_names;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(vars[i + 1].first, c.expected[i].first) << "binding " << i;
      EXPECT_EQ(vars[i + 1].second, c.expected[i].second) << "binding " << i;
      expected_names.push_back(c.expected[i].first);
    }
    // The names-only form must keep the same order and duplicates, so (x, x) gives x twice. It
    // builds its own result, hence no "earlier" entry in the comparison.
    EXPECT_EQ(Pattern::bound_names(p), expected_names);
  }
}

TEST(AstPattern, LetBindingBoundVarsUsesTheTarget) {
  ast::LetBinding binding;
  binding.pattern =
      Pattern::Tuple{list_of<Pattern>(pvar("a", 5), Pattern(Pattern::Wildcard{}), pvar("b", 11))};
  binding.params.push_back(
      ast::Param{pvar("unused", 20), sp(20, 26)});  // parameters are not bound names
  binding.body = num(1, 30);
  ast::BoundVars vars = ast::LetBinding::bound_vars(binding);
  // Three tuple elements and one parameter give two names: the wildcard binds nothing and the
  // parameter is left out.
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].first, "a");
  EXPECT_EQ(vars[0].second, sp(5, 6));
  EXPECT_EQ(vars[1].first, "b");
  EXPECT_EQ(vars[1].second, sp(11, 12));
}

// The expected text is compared as a whole, so spacing, field order and escaping are all part of
// what is checked.
struct DebugCase {
  std::function<Pattern()> make;
  std::string expected;
};

TEST(AstPattern, DebugFormNamesVariantsAndFields) {
  // Matches pvar("x", 1), the variable used throughout the table; changing that start position
  // means changing this text too.
  const std::string x_span = "NodeSpan { span: Span { start: 1, end: 2 } }";
  std::vector<DebugCase> cases = {
      {[] { return Pattern(Pattern::Wildcard{}); }, "Wildcard"},
      {[] { return pvar("x", 1); }, "Var { name: \"x\", name_span: " + x_span + " }"},
      {[] { return Pattern(Pattern::Int{-42}); }, "Int(-42)"},
      {[] { return Pattern(Pattern::Str{"a\"b\\c\n"}); }, "Str(\"a\\\"b\\\\c\\n\")"},
      {[] { return Pattern(Pattern::Bool{false}); }, "Bool(false)"},
      {[] { return pctor("M.None", 3, {}); },
       "Ctor { name: \"M.None\", name_span: NodeSpan { span: Span { start: 3, end: 9 } }, args: [] "
       "}"},
      {[] {
         return pctor("Some", 0, list_of<Pattern>(pvar("x", 1), Pattern(Pattern::Wildcard{})));
       },
       "Ctor { name: \"Some\", name_span: NodeSpan { span: Span { start: 0, end: 4 } }, args: [Var "
       "{ name: \"x\", "
       "name_span: " +
           x_span + " }, Wildcard] }"},
      {[] {
         Pattern::Record rec{"P", ns(0, 1), {}};
         rec.fields.push_back(ast::FieldPattern{"x", ns(1, 2), pvar("x", 1)});
         // Added after x although it sorts before it: fields must print in the order they are
         // stored.
         rec.fields.push_back(ast::FieldPattern{"n", ns(5, 6), Pattern(Pattern::Int{0})});
         return Pattern(std::move(rec));
       },
       "Record { ty: \"P\", ty_span: NodeSpan { span: Span { start: 0, end: 1 } }, fields: "
       "[FieldPattern { name: "
       "\"x\", name_span: " +
           x_span + ", pattern: Var { name: \"x\", name_span: " + x_span +
           " } }, FieldPattern { name: \"n\", name_span: NodeSpan { span: Span { start: 5, end: 6 "
           "} }, pattern: "
           "Int(0) }] }"},
      {[] {
         return Pattern(
             Pattern::Tuple{list_of<Pattern>(Pattern(Pattern::Int{1}), Pattern(Pattern::Int{2}))});
       },
       "Tuple { elems: [Int(1), Int(2)] }"},
      {[] {
         // An unset rest prints as None and an empty suffix as [], so no field is dropped from the
         // output for being empty. The next case sets the rest and expects Some(...) around it.
         Pattern::List list;
         list.prefix.push_back(Pattern(Pattern::Int{1}));
         return Pattern(std::move(list));
       },
       "List { prefix: [Int(1)], rest: None, suffix: [] }"},
      {[] {
         Pattern::List list;
         list.rest = ast::box(pvar("x", 1));
         list.suffix.push_back(Pattern(Pattern::Wildcard{}));
         return Pattern(std::move(list));
       },
       "List { prefix: [], rest: Some(Var { name: \"x\", name_span: " + x_span +
           " }), suffix: [Wildcard] }"},
      {[] {
         // Alternatives print as a bare list in parentheses, unlike a tuple, whose list is
         // labelled elems.
         return Pattern(
             Pattern::Or{list_of<Pattern>(Pattern(Pattern::Int{1}), Pattern(Pattern::Int{2}))});
       },
       "Or([Int(1), Int(2)])"},
      {[] {
         return Pattern(Pattern::As{ast::box(Pattern(Pattern::Wildcard{})), "w", ns(5, 6)});
       },
       "As { pattern: Wildcard, name: \"w\", name_span: NodeSpan { span: Span { start: 5, end: 6 } "
       "} }"},
  };
  for (const auto& c : cases) {
    Pattern p = c.make();
    EXPECT_EQ(ast::debug(p), c.expected);
    std::ostringstream streamed;
    // Streaming must give exactly the text of ast::debug, so both are held against the same
    // string.
    streamed << p;
    EXPECT_EQ(streamed.str(), c.expected);
  }
}

TEST(AstPattern, DebugFormOfFieldPatternAndNodeSpan) {
  EXPECT_EQ(ast::debug(ns(7, 9)), "NodeSpan { span: Span { start: 7, end: 9 } }");
  // The constructor's span is 8..12 because "None" has four letters.
  ast::FieldPattern field{"y", ns(4, 5), pctor("None", 8, {})};
  EXPECT_EQ(
      ast::debug(field),
      "FieldPattern { name: \"y\", name_span: NodeSpan { span: Span { start: 4, end: 5 } }, "
      "pattern: Ctor { "
      "name: \"None\", name_span: NodeSpan { span: Span { start: 8, end: 12 } }, args: [] } }");
}

}  // namespace
