#pragma once
// The printer's engine (internal to src/printer). Printing is driven by an
// explicit work list rather than native recursion: a node is expanded into the
// sequence of texts and child nodes that make up its output, and the sequence
// is pushed onto the list in reverse, so arbitrarily deep trees print in
// linear time and constant native stack. Output is appended to one string.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parser/ast/ast.h"

namespace printer::engine {

namespace syntax = parser::ast;

// Lines nested under a line of this indentation level or deeper are laid out
// compactly, so that a deep nest written on one line (or with a block only at
// its bottom) prints in size linear in its own: an expression without a
// block inside takes its one-line form, and a lambda, if or match that holds
// one goes on with the line it starts on, a match putting its arms on that
// line too when only its last arm holds the block, and a computation
// expression's `for` whose body is one `for` shares its line with it, the
// last one's items going below, past its keyword. Only a block, or the arms
// of a match whose earlier arm holds one, then opens a level, as it must in
// the source as well. Shallower text is laid out as ever.
inline constexpr uint32_t kCompactLevel = 7;

// Whether the lines under a line at `level` are laid out compactly.
inline bool compact_under(uint32_t level) { return level >= kCompactLevel; }

class Printer {
 public:
  // Scheduling, in output order; `run` then produces the text. Text goes
  // straight to the output while nothing is queued before it.
  void text(std::string_view text) {
    if (pending_.empty())
      out_ += text;
    else
      add({Op::Text, 0, nullptr, text});
  }
  void owned(std::string text) {
    if (pending_.empty()) {
      out_ += text;
    } else {
      owned_.push_back(std::move(text));
      add({Op::Text, 0, nullptr, owned_.back()});
    }
  }
  void pad(uint32_t level) {
    if (pending_.empty())
      write_pad(level);
    else
      add({Op::Pad, level, nullptr, {}});
  }
  void pad_columns(uint32_t columns) {
    if (pending_.empty())
      out_.append(columns, ' ');
    else
      add({Op::PadColumns, columns, nullptr, {}});
  }
  void expr(const syntax::Expr& e) { add({Op::Expr, 0, &e, {}}); }
  // An expression where the parser reads a whole expression of its own (a
  // body, branch, element or binding's value): an application of a lambda,
  // if or match goes without the parentheses around it, which would cost
  // the parser one more level than the source it was read from.
  void whole(const syntax::Expr& e) { add({Op::Whole, 0, &e, {}}); }
  void body(const syntax::Expr& e, uint32_t level) { add({Op::Body, level, &e, {}}); }
  void layout(const syntax::Expr& e, uint32_t level) { add({Op::Layout, level, &e, {}}); }
  // An expression statement of a block (or a bare top-level expression) at
  // `level`, starting with its pad.
  void statement(const syntax::Expr& e, uint32_t level) { add({Op::Stmt, level, &e, {}}); }
  void block(const std::vector<syntax::BlockStmt>& stmts, uint32_t level) {
    add({Op::Block, level, &stmts, {}});
  }
  void let(const syntax::LetBinding& b, uint32_t level) { add({Op::Let, level, &b, {}}); }
  void arm(const syntax::MatchArm& a) { add({Op::Arm, 0, &a, {}}); }
  void param(const syntax::Param& p) { add({Op::Param, 0, &p, {}}); }
  void pattern(const syntax::Pattern& p) { add({Op::Pattern, 0, &p, {}}); }
  void type(const syntax::TypeExpr& t) { add({Op::Type, 0, &t, {}}); }
  void type_atom(const syntax::TypeExpr& t) { add({Op::TypeAtom, 0, &t, {}}); }
  void ce_item(const syntax::CeItem& item) { add({Op::CeItem, 0, &item, {}}); }
  void ce_items(const std::vector<syntax::CeItem>& items, uint32_t level) {
    add({Op::CeItems, level, &items, {}});
  }
  void item(const syntax::Item& item) { add({Op::Item, 0, &item, {}}); }

  // Expands everything scheduled and returns the text.
  std::string run();

 private:
  enum class Op : uint8_t {
    Text, Pad, PadColumns, Expr, Whole, Body, Layout, LayoutTail, Stmt, Block, Let, Arm, Param, Pattern,
    Type, TypeAtom, CeItem, CeItems, CeItemsAt, CeForChain, Item,
  };
  struct Work {
    Op op;
    uint32_t level;
    const void* node;
    std::string_view text;
  };

  void add(Work w) { pending_.push_back(w); }
  void write_pad(uint32_t level) { out_.append(size_t{level} * 4, ' '); }
  // The column the output has reached; meaningful while an expansion runs,
  // when everything before it has been written.
  uint32_t column();
  // Moves what the current expansion scheduled onto the work list, reversed.
  void flush();
  void expand(const Work& w);

  void expand_expr(const syntax::Expr& e);
  void expand_whole(const syntax::Expr& e);
  // With `pad_first` false the first line's pad is left out (it follows text
  // already on the line).
  void expand_layout(const syntax::Expr& e, uint32_t level, bool pad_first);
  void expand_statement(const syntax::Expr& e, uint32_t level);
  void expand_block(const std::vector<syntax::BlockStmt>& stmts, uint32_t level);
  void expand_let(const syntax::LetBinding& b, uint32_t level);
  void expand_pattern(const syntax::Pattern& p);
  void expand_type(const syntax::TypeExpr& t, bool atom);
  void expand_ce(const syntax::ExprKind::Ce& ce);
  void expand_ce_item(const syntax::CeItem& item);
  // `pad` is a level, or with `columns` set a number of columns.
  void expand_ce_items(const std::vector<syntax::CeItem>& items, uint32_t pad, bool columns);
  // A run of `for` items each of whose body is the next one, on one line
  // from the current column; the last one's body goes on the lines below,
  // past the column of its own keyword.
  void expand_ce_for_chain(const syntax::CeItem::For& first);
  // Whether a block stands anywhere inside the expression: without one, the
  // expression has a one-line text that reads back. Each node is walked once
  // per run, however often its ancestors and itself are asked.
  bool holds_block(const syntax::Expr& e);
  // A statement without a block inside on its line, the assignments, match,
  // lambda or if at its head without the parentheses of their one-line form:
  // at the start of a block line they would cost the parser one more level
  // than the source it was read from.
  void statement_line(const syntax::Expr& e);
  // `case PATTERN [if GUARD]:`, what every layout of an arm begins with.
  void arm_head(const syntax::MatchArm& a);
  // A lambda, if or match in its one-line form, without the parentheses
  // around it; false, and nothing printed, for any other expression.
  bool one_line_head(const syntax::Expr& e);
  // What follows "=", "->", "then", "else" or ":" on a line at `level`,
  // when the lines under it are compact.
  void compact_body(const syntax::Expr& e, uint32_t level);
  void expand_item(const syntax::Item& item);
  void doc(const std::optional<std::string>& doc);

  std::string out_;
  std::vector<Work> stack_;
  std::vector<Work> pending_;
  // Texts made during printing that wait on the list; a deque keeps them in
  // place as it grows.
  std::deque<std::string> owned_;
  std::unordered_map<const syntax::Expr*, bool> holds_block_;
  // `column` scans only what was written since its last call.
  size_t scanned_ = 0;
  size_t line_start_ = 0;
};

// Whether an expression statement must be laid out on lines of its own
// because its one-line form would hold a block: an if or lambda with a block
// branch, a match with a block arm, or an assignment of such a value.
bool statement_needs_layout(const syntax::Expr& e);

// Whether `kCompactLevel` lambdas, ifs or matches nest inside one another in
// the expression: such a statement is printed without the parentheses of its
// head, which could take it past the parser's nesting limit.
bool nests_deeply(const syntax::Expr& e);

// Whether an `if` condition must be laid out on lines of its own: a match
// with an arm that is a block has no one-line text that reads back.
bool condition_needs_layout(const syntax::Expr& cond);

}  // namespace printer::engine
