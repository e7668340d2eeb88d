#pragma once
// The canonical printer: turns a syntax tree back into source text in one
// fixed style (four-space indentation, `##` doc lines, compound expressions on
// one line in full parentheses unless a body, branch or arm is a block). It is
// not a layout-preserving formatter: comments, blank lines and the written
// form of literals are lost. Every operation is total and its output parses
// back to the same tree. Deep trees are printed with an explicit work list,
// never by native recursion, and past a fixed indentation level the layout
// turns compact, so the text stays linear in the size of the tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printer/literals.h"
#include "parser/ast/ast.h"

namespace printer {

namespace syntax = parser::ast;

// The whole module: each item's text followed by one "\n".
std::string print_module(const syntax::Module& module);
// One item, its doc lines first.
std::string print_item(const syntax::Item& item);
// Whether the expression is printed as an indented block: a match or a block,
// a lambda whose body is one, an if with a branch that is one.
bool needs_block(const syntax::Expr& expr);
// The expression as indented lines, starting with the pad of `level`.
std::string print_layout(const syntax::Expr& expr, uint32_t level);
// One-line, fully parenthesised text.
std::string print_expr(const syntax::Expr& expr);
// A parameter's pattern, parenthesised unless a wildcard, variable or tuple.
std::string print_param(const syntax::Param& param);
std::string print_pattern(const syntax::Pattern& pattern);
std::string print_type(const syntax::TypeExpr& type);
// `kg m/s^2`, `1/s`, `1`; factors keep their written order.
std::string print_unit(const syntax::UnitExpr& unit);
// Whether the item forces the multi-line form: a `for` with several body
// items, or whose one body item needs lines itself.
bool ce_item_needs_lines(const syntax::CeItem& item);
// `(name=value, ...)`.
std::string print_extern_kwargs(
    const std::vector<std::pair<std::string, syntax::ExternArg>>& kwargs);
std::string print_extern_arg(const syntax::ExternArg& arg);
// One "## line\n" per line of the doc text.
std::string print_doc(std::string_view doc);

}  // namespace printer
