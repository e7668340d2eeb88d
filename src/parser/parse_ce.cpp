// Computation expressions: `builder { items }`. Inside the braces the lexer
// gives no layout tokens, so items are told apart by position: each item
// pushes an offside frame that the application loop consults for tokens that
// begin a physical line.

#include <string>
#include <utility>
#include <vector>

#include "parser/parser_state.h"

namespace parser {

using lexer::token::Kind;
using lexer::token::Span;

namespace {

// Pops the item's frame whichever way the item's parse ends.
class FramePop {
 public:
  // Construct this right after the push. Nested items push and pop their own frames in between, so
  // the last frame at destruction is again the one this guard stands for.
  explicit FramePop(std::vector<CeFrame>& frames) : frames_(frames) {}
  ~FramePop() { frames_.pop_back(); }
  // A copy would pop a second frame, one that belongs to an enclosing item.
  FramePop(const FramePop&) = delete;
  FramePop& operator=(const FramePop&) = delete;

 private:
  std::vector<CeFrame>& frames_;
};

bool starts_bare_expression(const lexer::token::Token& t) {
  switch (t.kind()) {
    case Kind::Int:
    case Kind::Float:
    case Kind::Str:
    case Kind::FStr:
    case Kind::If:
    case Kind::Match:
    case Kind::Fun:
    case Kind::Not:
    case Kind::True:
    case Kind::False:
    case Kind::Minus:
    case Kind::LParen:
    case Kind::LBrace:
    case Kind::LBracket:
    case Kind::Question: return true;
    // `for` is an identifier to the lexer, so it has to be excluded by its text.
    case Kind::Ident: return t.tok.text() != "for";
    default: return false;
  }
}

// Names the item for the message in `offside_accepts`. The frame is pushed before the item is
// parsed, so the label is worked out from the first token and the kind of the next one.
std::string_view item_label(const lexer::token::Token& t, Kind next) {
  switch (t.kind()) {
    case Kind::Ident:
      if (t.tok.text() == "for") return "for";
      return "expression";
    case Kind::Let: return next == Kind::Bang ? "let!" : "let";
    case Kind::Return: return next == Kind::Bang ? "return!" : "return";
    case Kind::Yield: return next == Kind::Bang ? "yield!" : "yield";
    case Kind::Do: return "do!";
    default: return "expression";
  }
}

}  // namespace

ast::Expr Parser::parse_ce(ast::CeBuilder builder, uint64_t start) {
  ORVEL_PCHECK(expect(Kind::LBrace, "`{`"));
  // The `{` just consumed carries the depth outside the braces; tokens directly inside them are
  // one deeper.
  uint32_t depth = toks_[pc_ - 1].depth + 1;
  std::vector<ast::CeItem> items;
  items.reserve(kListReserve);
  // Items have no separator: each pass reads one, and `parse_ce_item` stops where the next begins.
  // Empty braces give an empty list.
  for (;;) {
    if (eat(Kind::RBrace)) {
      fit(items);
      return mk(ast::ExprKind::Ce{ast::box(
                    ast::ExprKind::Ce::Parts{std::move(builder), std::move(items)})},
                start);
    }
    if (at(Kind::Eof)) return fail(error("unterminated computation expression"));
    ORVEL_PTRY(item, parse_ce_item(depth));
    items.push_back(std::move(item));
  }
}

ast::CeItem Parser::parse_ce_item(uint32_t depth) {
  // A `for` body calls this method again without passing through `parse_expr`, so nested items
  // need a nesting guard of their own.
  NestGuard nest(*this);
  if (nest.too_deep()) return fail(too_deep_error());
  lexer::token::LineStart pos = current_position().value_or(lexer::token::LineStart{1, 0});
  // The frame records where the item starts. While its expressions are parsed, a token at this
  // depth that begins a line at or left of this column ends the application being read. The local
  // copy matters too: `parse_for_item` holds a reference to it, which a reference into `frames_`
  // could not replace, since nested pushes may move the elements.
  CeFrame frame{item_label(cur(), peek().kind()), pos.column, depth, pos.line};
  frames_.push_back(frame);
  FramePop pop(frames_);

  switch (cur().kind()) {
    case Kind::Let: {
      bump();
      // `let!` reaches the parser as two tokens, and the second one selects the node built below.
      bool bang = eat(Kind::Bang);
      ORVEL_PTRY(target, parse_binding_target());
      ORVEL_PCHECK(expect(Kind::Eq, "`=`"));
      // The scope must stay alive while the value is parsed. If the value begins its own line,
      // right of the item's column, a later line at the value's column is reported as a block
      // inside brackets instead of being read as an argument.
      BodyScope body_scope(*this, BodyKind::CeItem, body_begins_line());
      ORVEL_PTRY(expr, parse_expr());
      if (bang) {
        return ast::CeItem(
            ast::CeItem::LetBang{std::move(target.first), std::move(expr), target.second});
      }
      return ast::CeItem(ast::CeItem::Let{std::move(target.first), std::move(expr), target.second});
    }
    case Kind::Return: {
      // The keyword's span is kept for a plain `return`; the `return!` node does not store it.
      const Span keyword = bump().span;
      bool bang = eat(Kind::Bang);
      ORVEL_PTRY(expr, parse_expr());
      if (bang) return ast::CeItem(ast::CeItem::ReturnBang{std::move(expr)});
      return ast::CeItem(ast::CeItem::Return{std::move(expr), keyword});
    }
    case Kind::Yield: {
      bump();
      bool bang = eat(Kind::Bang);
      ORVEL_PTRY(expr, parse_expr());
      if (bang) return ast::CeItem(ast::CeItem::YieldBang{std::move(expr)});
      return ast::CeItem(ast::CeItem::Yield{std::move(expr)});
    }
    case Kind::Do: {
      bump();
      ORVEL_PCHECK(expect(Kind::Bang, "`!`"));
      ORVEL_PTRY(expr, parse_expr());
      return ast::CeItem(ast::CeItem::DoBang{std::move(expr)});
    }
    default: break;
  }
  // This goes before the bare-expression test, which turns `for` down and would lead to the
  // general error.
  if (at_ident("for")) return parse_for_item(frame, depth);
  if (starts_bare_expression(cur())) {
    uint64_t start = this->start();
    ORVEL_PTRY(expr, parse_expr());
    // A bare expression becomes a `let` that discards its value. No target was written, so its
    // span is empty and sits at the start of the expression.
    return ast::CeItem(ast::CeItem::Let{ast::Pattern(ast::Pattern::Wildcard{}), std::move(expr),
                                        Span{start, start}});
  }
  return fail(error("expected `let!`, `let`, `do!`, `return`, `yield`, `for`, or an expression"));
}

ast::CeItem Parser::parse_for_item(const CeFrame& frame, uint32_t depth) {
  bump();  // `for`
  ORVEL_PTRY(target, parse_binding_target());
  // `in` is an identifier as well and is recognised by its text at this place.
  if (!at_ident("in")) return fail(error("expected `in` after the `for` target"));
  bump();
  ORVEL_PTRY(source, parse_expr());
  ORVEL_PCHECK(expect(Kind::Colon, "`:` after the `for` source"));
  std::vector<ast::CeItem> body;
  // What follows the `:` picks the form: a new line opens a run of items, while an item on the
  // same line is the whole body.
  if (at(Kind::RBrace) || at(Kind::Eof) || cur().line_start) {
    // The body is the run of items on the following lines indented past the
    // `for` keyword.
    while (!at(Kind::Eof) && !at(Kind::RBrace) && cur().depth == depth &&
           !(cur().line_start && cur().line_start->column <= frame.column)) {
      ORVEL_PTRY(item, parse_ce_item(depth));
      body.push_back(std::move(item));
    }
  } else {
    ORVEL_PTRY(item, parse_ce_item(depth));
    body.push_back(std::move(item));
  }
  // Reached when the source is followed by `}`, by the end of input, or by a line not indented
  // past the `for`.
  if (body.empty()) return fail(error("a `for` needs at least one item in its body"));
  return ast::CeItem(
      ast::CeItem::For{std::move(target.first), std::move(source), std::move(body), target.second});
}

}  // namespace parser
