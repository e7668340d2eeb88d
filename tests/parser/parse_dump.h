#pragma once
// A compact S-expression form of parsed trees for the parser tests, so that a
// table row can state a whole tree in one line: `(+ 1 (* 2 3))`,
// `(app (app f a) b)`, `(match x (case (Some y) y) (case _ 0))`. With spans
// on, every expression is followed by `@start..end`.
//
// Helpers lex and parse a source text and return that form, or the error's
// display text, so rows can hold sources and expected texts side by side.

#include <string>
#include <vector>

#include "parser/ast/ast.h"
#include "parser/parse_error.h"

namespace parse_test {

namespace ast = parser::ast;

std::string dump(const ast::Expr& expr, bool spans = false);
std::string dump(const ast::Pattern& pattern);
std::string dump(const ast::TypeExpr& type);
std::string dump(const ast::UnitExpr& unit);
std::string dump(const ast::LetBinding& binding, bool spans = false);
std::string dump(const ast::Item& item, bool spans = false);
// The items, one per line.
std::string dump(const ast::Module& module, bool spans = false);

// Lexes and parses `src` with `parser::parse`: the module's dump, or
// "error: " and the error's display form. A lexical error fails the test.
std::string parse_dump(const std::string& src, bool spans = false);
// The same for a source holding one bare expression item: the expression's dump.
std::string expr_dump(const std::string& src, bool spans = false);
// The parse error of `src` (display form), or "no error" when it parses.
std::string parse_error(const std::string& src);
// `parser::parse_recover`: the module's dump, then one "error: …" line per error.
std::string recover_dump(const std::string& src);

// A table row: a source and the dump expected of it.
struct Case {
  std::string src;
  std::string tree;
};

}  // namespace parse_test
