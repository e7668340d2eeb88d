// The syntax corpus under tests/programs/syntax: every program parses, with
// the stopping and the recovering entry point alike, and together they use
// every kind of item, expression, pattern and computation-expression item.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/overloaded.h"
#include "testlib/process.h"

namespace parse_test {
namespace {

namespace ast = parser::ast;
namespace fs = std::filesystem;

// Each corpus program is read, lexed and handed to both parser entry points, whose results must
// agree. The resulting tree is then walked by Coverage, whose methods call one another as the node
// kinds nest: items lead to bindings, expressions, patterns and types, and expressions lead back
// to bindings and patterns. One Coverage object gathers variant indices over all programs, so a
// kind needs to occur in just one of them. Only after the last program are the sets compared with
// the sizes of the variants.
std::string read_file(const fs::path& path) {
  // Binary mode keeps line endings as they are on disk, so the lexer sees the same bytes on each
  // platform. A file that cannot be opened yields an empty string here, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Records the variant index of every expression, pattern and item kind met.
struct Coverage {
  // Zero-based positions within each variant's list of alternatives. Being sets, they ignore
  // repeats, and the final loops look up each index in turn.
  std::set<size_t> exprs, patterns, items, ce_items, types;

  // Records the node itself before visiting its children, so leaves such as wildcards and literals
  // count too. It recurses once per nesting level, as do the other walkers.
  void pattern(const ast::Pattern& p) {
    patterns.insert(p.index());
    // A lambda naming the exact type wins over the generic one at the end, which therefore
    // receives just the kinds not listed. A new pattern kind with children would compile without a
    // lambda of its own, but its children would go unvisited.
    std::visit(support::overloaded{
                   [&](const ast::Pattern::Ctor& c) {
                     for (const auto& a : c.args) pattern(a);
                   },
                   [&](const ast::Pattern::Record& r) {
                     for (const auto& f : r.fields) pattern(f.pattern);
                   },
                   [&](const ast::Pattern::Tuple& t) {
                     for (const auto& e : t.elems) pattern(e);
                   },
                   [&](const ast::Pattern::List& l) {
                     for (const auto& e : l.prefix) pattern(e);
                     // The rest is a pointer that is null when the list pattern has none, so it is
                     // tested before being followed.
                     if (l.rest) pattern(*l.rest);
                     for (const auto& e : l.suffix) pattern(e);
                   },
                   [&](const ast::Pattern::Or& o) {
                     for (const auto& a : o.alts) pattern(a);
                   },
                   [&](const ast::Pattern::As& a) { pattern(*a.pattern); },
                   [](const auto&) {},
               },
               static_cast<const ast::PatternVariant&>(p));
  }
  void type(const ast::TypeExpr& t) {
    types.insert(t.index());
    // There is no generic fallback here, so a new kind of type expression fails to compile until
    // it is handled.
    std::visit(support::overloaded{
                   [&](const ast::TypeExpr::Named& n) {
                     for (const auto& a : n.args) type(a);
                   },
                   [&](const ast::TypeExpr::Fun& f) {
                     type(*f.param);
                     type(*f.ret);
                   },
                   [&](const ast::TypeExpr::Tuple& u) {
                     for (const auto& e : u.elems) type(e);
                   },
               },
               static_cast<const ast::TypeExprVariant&>(t));
  }
  void let(const ast::LetBinding& b) {
    pattern(b.pattern);
    // Parameter patterns count towards coverage as well, even though they are not among the names
    // the binding itself introduces.
    for (const auto& p : b.params) pattern(p.pattern);
    expr(b.body);
  }
  void ce_item(const ast::CeItem& item) {
    ce_items.insert(item.index());
    // A `for` item needs its own lambda because it holds a pattern, a source and nested items. The
    // generic lambda relies on each other kind having a member named expr; a kind without one
    // would not compile.
    std::visit(support::overloaded{
                   [&](const ast::CeItem::For& f) {
                     pattern(f.pattern);
                     expr(f.source);
                     for (const auto& i : f.body) ce_item(i);
                   },
                   [&](const auto& i) { expr(i.expr); },
               },
               static_cast<const ast::CeItemVariant&>(item));
  }
  void expr(const ast::Expr& e) {
    using K = ast::ExprKind;
    // An expression keeps its variant in the member kind, next to its span, so the index is taken
    // from there and not from the node as for patterns and types.
    exprs.insert(e.kind.index());
    std::visit(support::overloaded{
                   [&](const K::FStr& f) {
                     // Literal text parts hold no expression; only the holes are walked.
                     for (const auto& p : f.parts)
                       if (auto* h = std::get_if<ast::InterpPart::Hole>(&p)) expr(*h->expr);
                   },
                   [&](const K::Lambda& l) {
                     for (const auto& p : l.params) pattern(p.pattern);
                     expr(*l.body);
                   },
                   [&](const K::App& a) {
                     expr(*a.func);
                     expr(*a.arg);
                   },
                   [&](const K::If& i) {
                     expr(*i.cond);
                     expr(*i.then_branch);
                     expr(*i.else_branch);
                   },
                   [&](const K::Try& t) { expr(*t.expr); },
                   [&](const K::Match& m) {
                     expr(*m.scrutinee);
                     for (const auto& arm : m.arms) {
                       pattern(arm.pattern);
                       // The guard is null for an arm without one.
                       if (arm.guard) expr(*arm.guard);
                       expr(arm.body);
                     }
                   },
                   [&](const K::BinOp& b) {
                     expr(*b.lhs);
                     expr(*b.rhs);
                   },
                   [&](const K::Unary& u) { expr(*u.operand); },
                   [&](const K::Chain& c) {
                     expr(*c.first);
                     // A comparison such as a < b < c is one node: a is first, and rest holds two
                     // pairs of operator and operand. Operators are not recorded, only the
                     // operands are walked.
                     for (const auto& [op, rhs] : c.rest) expr(rhs);
                   },
                   [&](const K::Pipe& p) {
                     expr(*p.lhs);
                     expr(*p.rhs);
                   },
                   [&](const K::Compose& c) {
                     expr(*c.lhs);
                     expr(*c.rhs);
                   },
                   [&](const K::Ce& c) {
                     for (const auto& i : c.parts->items) ce_item(i);
                   },
                   [&](const K::WithUnit& w) { expr(*w.expr); },
                   [&](const K::List& l) {
                     for (const auto& x : l.elems) expr(x);
                   },
                   [&](const K::Tuple& t) {
                     for (const auto& x : t.elems) expr(x);
                   },
                   [&](const K::Record& r) {
                     for (const auto& f : r.parts->fields) expr(f.value);
                   },
                   [&](const K::RecordUpdate& r) {
                     expr(*r.base);
                     for (const auto& u : r.updates) expr(u.value);
                   },
                   [&](const K::Field& f) { expr(*f.expr); },
                   [&](const K::Block& b) {
                     for (const auto& s : b.stmts) {
                       // A statement is either a binding or an expression. Should a third
                       // alternative be added, std::get would throw std::bad_variant_access here
                       // instead of skipping it.
                       if (auto* l = std::get_if<ast::LetBinding>(&s))
                         let(*l);
                       else
                         expr(std::get<ast::Expr>(s));
                     }
                   },
                   [&](const K::Assign& a) { expr(*a.value); },
                   [](const auto&) {},
               },
               static_cast<const ast::ExprKindVariant&>(e.kind));
  }
  void item(const ast::Item& it) {
    items.insert(it.index());
    std::visit(support::overloaded{
                   [&](const ast::Item::Type& t) {
                     // The form of a type declaration is not recorded, only the types inside it.
                     // Together with extern items, these declarations are the only way into
                     // type(), so they must supply each kind of type expression. The visit has no
                     // generic fallback, hence the empty lambda for Extern.
                     std::visit(support::overloaded{
                                    [&](const ast::TypeDeclKind::Variants& v) {
                                      for (const auto& c : v.variants)
                                        for (const auto& a : c.args) type(a);
                                    },
                                    [&](const ast::TypeDeclKind::Record& r) {
                                      for (const auto& f : r.fields) type(f.ty);
                                    },
                                    [&](const ast::TypeDeclKind::Opaque& o) { type(o.repr); },
                                    [](const ast::TypeDeclKind::Extern&) {},
                                },
                                static_cast<const ast::TypeDeclKindVariant&>(t.kind));
                   },
                   [&](const ast::Item::Extern& e) { type(e.ty); },
                   [&](const ast::LetBinding& b) { let(b); },
                   [&](const ast::Item::Module& m) {
                     for (const auto& b : m.lets) let(b);
                   },
                   [&](const ast::Item::ActivePattern& a) {
                     // Active patterns keep their parameters and body directly, without a
                     // LetBinding, so let() cannot be reused.
                     for (const auto& p : a.params) pattern(p.pattern);
                     expr(a.body);
                   },
                   [&](const ast::Expr& e) { expr(e); },
                   [](const auto&) {},
               },
               static_cast<const ast::ItemVariant&>(it));
  }
};

TEST(ParseCorpus, EveryProgramParsesAndTheCorpusCoversTheGrammar) {
  fs::path dir = fs::path(testing_support::source_dir()) / "tests/programs/syntax";
  // Directory iteration has no specified order; the sorted set makes the programs run, and fail,
  // in the same order each time.
  std::set<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".orvel") files.insert(entry.path());
  }
  // An empty directory would skip the loop entirely, and the test would then report each kind as
  // uncovered. Stopping here names the directory instead.
  ASSERT_FALSE(files.empty()) << dir;
  Coverage coverage;
  for (const auto& path : files) {
    std::string src = read_file(path);
    auto tokens = lexer::lex(src);
    // A program that does not lex or parse ends the test at once, before value() is used on a
    // failed result and before coverage is judged on part of the corpus.
    ASSERT_TRUE(tokens.ok()) << path << ": " << tokens.error().display();
    auto module = parser::parse(tokens.value());
    ASSERT_TRUE(module.ok()) << path << ": " << module.error().display();
    // The tokens are moved out here, so this call has to come after the parse above, which still
    // needs them.
    auto recovered = parser::parse_recover(std::move(tokens).value());
    EXPECT_TRUE(recovered.errors.empty()) << path;
    // On valid input the recovering parser must build the same tree as the stopping one, so
    // walking just one of the two is enough for coverage.
    EXPECT_TRUE(recovered.module == module.value()) << path;
    for (const auto& item : module->items) coverage.item(item);
  }
  // Every variant of every node kind appears somewhere in the corpus.
  for (size_t i = 0; i < std::variant_size_v<ast::ItemVariant>; ++i)
    EXPECT_TRUE(coverage.items.count(i)) << "item kind " << i;
  // The bound comes from the variant itself, so adding an alternative makes this fail until some
  // corpus program uses it. The number in the message is the alternative's zero-based position in
  // the variant.
  for (size_t i = 0; i < std::variant_size_v<ast::ExprKindVariant>; ++i)
    EXPECT_TRUE(coverage.exprs.count(i)) << "expression kind " << i;
  for (size_t i = 0; i < std::variant_size_v<ast::PatternVariant>; ++i)
    EXPECT_TRUE(coverage.patterns.count(i)) << "pattern kind " << i;
  for (size_t i = 0; i < std::variant_size_v<ast::CeItemVariant>; ++i)
    EXPECT_TRUE(coverage.ce_items.count(i)) << "computation-expression item kind " << i;
  for (size_t i = 0; i < std::variant_size_v<ast::TypeExprVariant>; ++i)
    EXPECT_TRUE(coverage.types.count(i)) << "type expression kind " << i;
}

}  // namespace
}  // namespace parse_test
