// Atoms and the constructs that hang off them: literals, names (with the
// choice between a variable, a record literal and a computation expression),
// parentheses, tuples and operator sections, lists, record literals and
// updates, f-strings, field access, and the layout constructs `if`, `match`
// and indented blocks.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/parser_state.h"

namespace parser {

using lexer::token::Kind;
using lexer::token::Span;
using lexer::token::Token;

namespace {

// The thirteen operators that can be written as a section `(op)`.
std::optional<ast::BinOp> section_op(Kind k) {
  switch (k) {
    case Kind::EqEq: return ast::BinOp::Eq;
    case Kind::NotEq: return ast::BinOp::Ne;
    case Kind::Plus: return ast::BinOp::Add;
    case Kind::Minus: return ast::BinOp::Sub;
    case Kind::Star: return ast::BinOp::Mul;
    case Kind::StarStar: return ast::BinOp::Pow;
    case Kind::Slash: return ast::BinOp::Div;
    case Kind::SlashSlash: return ast::BinOp::FloorDiv;
    case Kind::Percent: return ast::BinOp::Mod;
    case Kind::Lt: return ast::BinOp::Lt;
    case Kind::Gt: return ast::BinOp::Gt;
    case Kind::Le: return ast::BinOp::Le;
    case Kind::Ge: return ast::BinOp::Ge;
    default: return std::nullopt;
  }
}

std::optional<ast::CeBuilder> builtin_builder(std::string_view name) {
  return ast::CeBuilder::from_name(name);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_upper_ident(const Token& t) { return t.kind() == Kind::Ident && is_upper(t.tok.text()); }

}  // namespace

// Level 11: an atom followed by `.name` field accesses.
void Parser::parse_fields(ast::Expr& expr, uint64_t start) {
  while (eat(Kind::Dot)) {
    std::string name = parse_ident("field name");
    if (failed()) return;
    expr.kind = ast::ExprKind::Field{ast::box(std::move(expr)), std::move(name)};
    expr.span = span_from(start);
    // The node read from keeps the id; the access is a node of its own.
    expr.id = ast::fresh_node_id();
  }
}

ast::Expr Parser::parse_atom(uint64_t start) {
  switch (cur().kind()) {
    case Kind::Int: {
      int64_t value = cur().tok.int_value();
      bump();
      if (!unit_follows()) return mk(ast::ExprKind::Int{value}, start);
      return maybe_unit(ast::ExprKind::Int{value}, start);
    }
    case Kind::Float: {
      double value = cur().tok.float_value();
      bump();
      if (!unit_follows()) return mk(ast::ExprKind::Float{value}, start);
      return maybe_unit(ast::ExprKind::Float{value}, start);
    }
    case Kind::Str: {
      std::string value = bump_text();
      return mk(ast::ExprKind::Str{std::move(value)}, start);
    }
    case Kind::Question: {
      std::optional<std::string> hole;
      if (auto name = cur().tok.question_name()) hole = std::string(*name);
      bump();
      return mk(ast::ExprKind::Hole{std::move(hole)}, start);
    }
    case Kind::True:
    case Kind::False: {
      bool value = at(Kind::True);
      bump();
      return mk(ast::ExprKind::Bool{value}, start);
    }
    case Kind::FStr: return parse_fstring(start);
    case Kind::Ident: return parse_identifier_atom(start);
    case Kind::LParen: return parse_paren_atom(start);
    case Kind::LBracket: return parse_list_atom(start);
    case Kind::LBrace: return parse_record_update(start);
    case Kind::Let:
      // Inside brackets lines are not laid out, so nothing would end the
      // block that a `let` begins.
      if (cur().depth > 0) {
        const bool ce_item = !frames_.empty() && frames_.back().depth == cur().depth;
        return fail(ParseError{
            "a block cannot stand inside brackets, found `let` \u2014 " +
                std::string(ce_item ? "write each `let` as an item of its own, before this one"
                                    : "bind the value with `let` before the brackets and use "
                                      "its name"),
            cur().span});
      }
      return fail(error("expected an expression"));
    default: return fail(error("expected an expression"));
  }
}

ast::Expr Parser::parse_identifier_atom(uint64_t start) {
  const std::string_view name = cur().tok.text();
  const Token& next = peek();

  // A built-in builder name directly before `{` opens a computation expression.
  if (next.kind() == Kind::LBrace) {
    if (auto builder = builtin_builder(name)) {
      bump();
      return parse_ce(std::move(*builder), start);
    }
  }
  if (!is_upper(name)) return mk(ast::ExprKind::Var{bump_text()}, start);
  // `Module.Type { … }`: a record literal of an imported record type.
  if (next.kind() == Kind::Dot && is_upper_ident(peek3()) && peek4().kind() == Kind::LBrace) {
    std::string qualified(name);
    qualified += '.';
    qualified += peek3().tok.text();
    bump();
    bump();
    bump();
    return parse_record_literal(std::move(qualified), span_from(start), start);
  }
  if (next.kind() == Kind::LBrace) {
    const Token& third = peek3();
    // `Some { p with x = 5 }`, `Some { M.p with … }`: braces that begin with
    // a path and `with` are a record update given to the constructor, neither
    // a block nor a record literal.
    if (third.kind() == Kind::Ident) {
      size_t at = pc_ + 3;
      while (toks_[clamp(at)].kind() == Kind::Dot && toks_[clamp(at + 1)].kind() == Kind::Ident)
        at += 2;
      if (toks_[clamp(at)].kind() == Kind::With) return mk(ast::ExprKind::Var{bump_text()}, start);
    }
    if (starts_ce_item(third)) {
      std::string lower = ascii_lower(name);
      if (builtin_builder(lower)) {
        return fail(ParseError{
            "`" + std::string(name) +
                "` is not a computation-expression builder — the built-in one is spelled `" +
                lower + "` (write `" + lower + " { … }`)",
            Span{start, start + name.size()}});
      }
      std::string custom = bump_text();
      return parse_ce(ast::CeBuilder(ast::CeBuilder::Custom{std::move(custom)}), start);
    }
    if (third.kind() == Kind::Ident) {
      Kind fourth = peek4().kind();
      if (fourth != Kind::Eq && fourth != Kind::RBrace && fourth != Kind::Comma) {
        const std::string inner(third.tok.text());
        const std::string head(name);
        return fail(ParseError{
            "`" + inner + "` is not a computation-expression item: a `" + head +
                " { … }` block takes `let!`, `let`, `do!`, `return`, `yield`, `for`, or an "
                "expression, and a `" +
                head + " { … }` record literal takes `field = value` pairs",
            third.span});
      }
    }
    std::string type_name = bump_text();
    return parse_record_literal(std::move(type_name), span_from(start), start);
  }
  return mk(ast::ExprKind::Var{bump_text()}, start);
}

bool Parser::at_paren_group() const {
  if (!at(Kind::LParen) || peek().kind() == Kind::RParen) return false;
  return !(section_op(peek().kind()) && peek3().kind() == Kind::RParen);
}

ast::Expr Parser::parse_paren_atom(uint64_t start) {
  bump();  // `(`
  if (eat(Kind::RParen)) return mk(ast::ExprKind::Unit{}, start);
  if (auto op = section_op(cur().kind()); op && peek().kind() == Kind::RParen) {
    bump();
    bump();
    return mk(ast::ExprKind::OpSection{*op}, start);
  }
  ORVEL_PTRY(first, parse_expr());
  if (!eat(Kind::Comma)) {
    ORVEL_PCHECK(expect(Kind::RParen, "`)`"));
    return first;
  }
  std::vector<ast::Expr> elems;
  elems.reserve(kListReserve);
  elems.push_back(std::move(first));
  do {
    ORVEL_PTRY(elem, parse_expr());
    elems.push_back(std::move(elem));
  } while (eat(Kind::Comma));
  ORVEL_PCHECK(expect(Kind::RParen, "`)`"));
  fit(elems);
  return mk(ast::ExprKind::Tuple{std::move(elems)}, start);
}

ast::Expr Parser::parse_list_atom(uint64_t start) {
  ORVEL_PCHECK(expect(Kind::LBracket, "`[`"));
  std::vector<ast::Expr> elems;
  if (!at(Kind::RBracket)) elems.reserve(kListReserve);
  while (!at(Kind::RBracket)) {
    ORVEL_PTRY(elem, parse_expr());
    elems.push_back(std::move(elem));
    if (!eat(Kind::Comma)) break;
  }
  ORVEL_PCHECK(expect(Kind::RBracket, "`]`"));
  fit(elems);
  return mk(ast::ExprKind::List{std::move(elems)}, start);
}

ast::Expr Parser::parse_record_literal(std::string type_name, Span type_span, uint64_t start) {
  ORVEL_PCHECK(expect(Kind::LBrace, "`{`"));
  std::vector<ast::FieldInit> fields;
  fields.reserve(kListReserve);
  while (!at(Kind::RBrace)) {
    ORVEL_PTRY(name, parse_ident("field name"));
    ORVEL_PCHECK(expect(Kind::Eq, "`=`"));
    ORVEL_PTRY(value, parse_expr());
    fields.push_back(ast::FieldInit{std::move(name), std::move(value)});
    if (!eat(Kind::Comma)) break;
  }
  if (fields.empty()) return fail(error("a record needs at least one field"));
  ORVEL_PCHECK(expect(Kind::RBrace, "`}`"));
  fit(fields);
  return mk(ast::ExprKind::Record{ast::box(ast::ExprKind::Record::Parts{std::move(type_name),
                                                                  std::move(fields), type_span})},
            start);
}

ast::Expr Parser::parse_record_update(uint64_t start) {
  ORVEL_PCHECK(expect(Kind::LBrace, "`{`"));
  if (at(Kind::Ident) && peek().kind() == Kind::Eq) {
    return fail(
        error("a record literal begins with the name of its record type: write `T { x = … }`"));
  }
  ORVEL_PTRY(base, parse_expr());
  ORVEL_PCHECK(expect(Kind::With, "`with`"));
  std::vector<ast::FieldUpdate> updates;
  while (!at(Kind::RBrace)) {
    std::vector<std::string> path;
    ORVEL_PTRY(first, parse_ident("field name"));
    path.push_back(std::move(first));
    while (eat(Kind::Dot)) {
      ORVEL_PTRY(next, parse_ident("field name"));
      path.push_back(std::move(next));
    }
    ORVEL_PCHECK(expect(Kind::Eq, "`=`"));
    ORVEL_PTRY(value, parse_expr());
    updates.push_back(ast::FieldUpdate{std::move(path), std::move(value)});
    if (!eat(Kind::Comma)) break;
  }
  if (updates.empty()) return fail(error("a record update needs at least one field"));
  ORVEL_PCHECK(expect(Kind::RBrace, "`}`"));
  return mk(ast::ExprKind::RecordUpdate{ast::box(std::move(base)), std::move(updates)}, start);
}

ast::Expr Parser::parse_fstring(uint64_t start) {
  // The parts live in the token, which the token list keeps alive for the
  // whole parse; each hole is parsed by a parser of its own over its tokens.
  const Token& token = bump();
  std::vector<ast::InterpPart> parts;
  parts.reserve(token.tok.parts().size());
  for (const auto& part : token.tok.parts()) {
    if (part.is_lit()) {
      parts.emplace_back(ast::InterpPart::Lit{part.text()});
      continue;
    }
    Parser hole(part.tokens(), nesting_);
    ast::Expr expr = hole.parse_expr();
    if (!hole.failed() && !hole.at(Kind::Eof)) {
      hole.fail(hole.error("unexpected token after f-string hole expression"));
    }
    if (hole.failed()) return fail(hole.take_error());
    parts.emplace_back(ast::InterpPart::Hole{ast::box(std::move(expr))});
  }
  return mk(ast::ExprKind::FStr{std::move(parts)}, start);
}

namespace {

// Where the branch begins in a condition that took it in because `then` is
// missing (`if x > 0 "pos" else …` reads `0 "pos"` as an application): the
// first argument given to a literal, else the last argument of the
// application at the right end of the condition; none when there is none.
const ast::Expr* swallowed_branch(const ast::Expr& cond) {
  using K = ast::ExprKind;
  const ast::Expr* e = &cond;
  for (;;) {
    if (const auto* bin = std::get_if<K::BinOp>(&e->kind)) {
      e = bin->rhs.get();
    } else if (const auto* chain = std::get_if<K::Chain>(&e->kind)) {
      e = &chain->rest.back().second;
    } else if (const auto* unary = std::get_if<K::Unary>(&e->kind)) {
      e = unary->operand.get();
    } else {
      break;
    }
  }
  const auto* app = std::get_if<K::App>(&e->kind);
  if (!app) return nullptr;
  const ast::Expr* last = app->arg.get();
  const ast::Expr* first = last;
  const ast::Expr* head = app->func.get();
  while (const auto* inner = std::get_if<K::App>(&head->kind)) {
    first = inner->arg.get();
    head = inner->func.get();
  }
  const bool literal = std::holds_alternative<K::Int>(head->kind) ||
                       std::holds_alternative<K::Float>(head->kind) ||
                       std::holds_alternative<K::Str>(head->kind) ||
                       std::holds_alternative<K::Bool>(head->kind);
  return literal ? first : last;
}

}  // namespace

bool Parser::expect_then(const ast::Expr& cond) {
  if (eat(Kind::Then)) return true;
  const ast::Expr* branch =
      at(Kind::Else) || at(Kind::Elif) ? swallowed_branch(cond) : nullptr;
  if (!branch) return expected("`then`");
  size_t at = pc_;
  while (at > 0 && toks_[at].span.start > branch->span.start) --at;
  fail(ParseError{"expected `then`, found " + describe(toks_[at]) +
                      " \u2014 a branch follows `then`: `if c then a else b`",
                  toks_[at].span});
  return false;
}

// The `else` of an `if` whose keyword (`if` or `elif`, `keyword` bytes) starts
// at `start`. An `if` that ends with its line has no `else` at all: the error
// is placed at the keyword, not at whatever follows on a later line, and says
// what to add.
bool Parser::expect_else(uint64_t start, uint64_t keyword) {
  if (at(Kind::Else)) {
    bump();
    return true;
  }
  const Kind k = cur().kind();
  if (k != Kind::Newline && k != Kind::Dedent && k != Kind::Eof) {
    return expected("`else` or `elif`");
  }
  fail(ParseError{"expected `else` or `elif`, found " + describe(cur()) +
                      " — an `if` needs an `else` branch: add `else ()` after the "
                      "`then` branch when it only has effects, or an `else` giving a value of "
                      "the same type",
                  lexer::token::Span{start, start + keyword}});
  return false;
}

// `if` … `then` … (`elif` … `then` …)* `else` …; an `elif` chain is folded
// from the back so that a long chain does not recurse.
ast::Expr Parser::parse_if_rest(uint64_t start) {
  ORVEL_PTRY(cond, parse_expr());
  ORVEL_PCHECK(expect_then(cond));
  ORVEL_PTRY(then_branch, parse_block_or_expr());
  if (!at(Kind::Elif)) {
    ORVEL_PCHECK(expect_else(start, 2));
    ORVEL_PTRY(else_branch, parse_block_or_expr());
    return mk(ast::ExprKind::If{ast::box(std::move(cond)), ast::box(std::move(then_branch)),
                                ast::box(std::move(else_branch))},
              start);
  }
  struct Branch {
    uint64_t start;
    ast::Expr cond;
    ast::Expr then_branch;
  };
  std::vector<Branch> branches;
  branches.push_back(Branch{start, std::move(cond), std::move(then_branch)});
  while (at(Kind::Elif)) {
    uint64_t elif_start = this->start();
    bump();
    ORVEL_PTRY(elif_cond, parse_expr());
    ORVEL_PCHECK(expect_then(elif_cond));
    ORVEL_PTRY(elif_then, parse_block_or_expr());
    branches.push_back(Branch{elif_start, std::move(elif_cond), std::move(elif_then)});
  }
  ORVEL_PCHECK(expect_else(branches.back().start, branches.size() > 1 ? 4 : 2));
  ORVEL_PTRY(else_branch, parse_block_or_expr());
  ast::Expr result = std::move(else_branch);
  while (!branches.empty()) {
    Branch b = std::move(branches.back());
    branches.pop_back();
    result = mk(ast::ExprKind::If{ast::box(std::move(b.cond)), ast::box(std::move(b.then_branch)),
                                  ast::box(std::move(result))},
                b.start);
  }
  return result;
}

ast::Expr Parser::parse_match() {
  uint64_t start = this->start();
  const uint32_t depth = cur().depth;
  const std::optional<lexer::token::LineStart> position = current_position();
  ORVEL_PCHECK(expect(Kind::Match, "`match`"));
  ORVEL_PTRY(scrutinee, parse_expr());
  if (at(Kind::With)) {
    return fail(
        error("a match is written `match e:` with `case pattern: body` arms, not `with | "
              "pattern -> body`"));
  }
  ORVEL_PCHECK(expect(Kind::Colon, "`:` after the match scrutinee"));
  bool indented = eat(Kind::Indent);
  const bool in_brackets = !indented && depth > 0 && position;
  if (in_brackets)
    bracket_matches_.push_back(BracketMatch{position->column, depth});
  struct Pop {
    std::vector<BracketMatch>* matches;
    ~Pop() {
      if (matches) matches->pop_back();
    }
  } pop{in_brackets ? &bracket_matches_ : nullptr};
  std::vector<ast::MatchArm> arms;
  arms.reserve(kListReserve);
  while (at(Kind::Case)) {
    // The arms line up with the first one when it begins a line, else with
    // the keyword. A `case` line left of them and not left of an enclosing
    // `match` in the same brackets was written for the enclosing one.
    if (in_brackets && arms.empty() && cur().line_start)
      bracket_matches_.back().column = cur().line_start->column;
    if (in_brackets && cur().line_start &&
        cur().line_start->column < bracket_matches_.back().column) {
      const uint32_t column = cur().line_start->column;
      for (size_t i = 0; i + 1 < bracket_matches_.size(); ++i) {
        if (bracket_matches_[i].depth != depth || bracket_matches_[i].column > column) continue;
        return fail(ParseError{
            "this `match` inside brackets would take the `case` on line " +
                std::to_string(cur().line_start->line) +
                ", meant for the enclosing `match`, as its own arm — wrap the inner `match` in "
                "parentheses or move it into a `let`",
            Span{start, start + 5}});
      }
    }
    bump();
    Span pattern_span = cur().span;
    ORVEL_PTRY(pattern, parse_pattern());
    pattern_span.end = last_end();
    std::unique_ptr<ast::Expr> guard;
    if (eat(Kind::If)) {
      ORVEL_PTRY(cond, parse_expr());
      guard = ast::box(std::move(cond));
    }
    ORVEL_PCHECK(expect(Kind::Colon, "`:` after the case pattern"));
    ORVEL_PTRY(body, parse_block_or_expr());
    arms.push_back(
        ast::MatchArm{std::move(pattern), std::move(guard), std::move(body), pattern_span});
    if (indented) {
      if (!eat(Kind::Newline)) break;
      if (at(Kind::Dedent)) break;
    }
  }
  if (indented) ORVEL_PCHECK(expect(Kind::Dedent, "end of the match arms"));
  if (arms.empty()) {
    return fail(error("a match needs at least one `case pattern: body` arm"));
  }
  fit(arms);
  return mk(ast::ExprKind::Match{ast::box(std::move(scrutinee)), std::move(arms)}, start);
}

ast::Expr Parser::parse_block() {
  NestGuard nest(*this);
  if (nest.too_deep()) return fail(too_deep_error());
  uint64_t start = this->start();
  ORVEL_PCHECK(expect(Kind::Indent, "an indented block"));
  std::vector<ast::BlockStmt> stmts;
  if (!at(Kind::Let)) {
    // A block of one expression is that expression itself.
    shares_level_ = true;
    ast::Expr first = parse_expr();
    if (failed()) return first;
    bool more = eat(Kind::Newline) && !at(Kind::Dedent);
    if (!more) {
      expect(Kind::Dedent, "end of the block");  // a failure is recorded for the caller
      return first;
    }
    stmts.reserve(kListReserve);
    stmts.emplace_back(std::move(first));
  }
  size_t last_let = 0;
  for (;;) {
    // Each statement is built in its place in the list.
    if (at(Kind::Let)) {
      last_let = pc_;
      stmts.emplace_back(parse_let_binding());
    } else {
      shares_level_ = true;
      stmts.emplace_back(parse_expr());
    }
    if (failed()) return Failed();
    if (!eat(Kind::Newline)) break;
    if (at(Kind::Dedent)) break;
  }
  const size_t block_end = pc_;
  ORVEL_PCHECK(expect(Kind::Dedent, "end of the block"));
  if (std::holds_alternative<ast::LetBinding>(stmts.back())) {
    if (std::optional<ParseError> deeper = deeper_last_line(last_let, block_end)) {
      return fail(std::move(*deeper));
    }
    return fail(error("a block must end with an expression"));
  }
  if (stmts.size() == 1) return std::move(std::get<ast::Expr>(stmts.back()));
  fit(stmts);
  return mk(ast::ExprKind::Block{std::move(stmts)}, start);
}

// A block that ends with a `let` whose last line is indented deeper than the
// `let` itself: that line, most likely meant as the block's result, was read
// as continuing the `let`. The error is placed at it and says so. The `let`
// starts at token `let_at`; its tokens end before `end`.
std::optional<ParseError> Parser::deeper_last_line(size_t let_at, size_t end) const {
  const Token& let = toks_[let_at];
  if (!let.line_start) return std::nullopt;
  std::optional<size_t> deeper;
  uint32_t blocks = 0;  // indented blocks open inside the `let`
  for (size_t i = let_at + 1; i < end; ++i) {
    const Token& t = toks_[i];
    if (t.kind() == Kind::Indent) ++blocks;
    if (t.kind() == Kind::Dedent && blocks > 0) --blocks;
    const Kind before = toks_[i - 1].kind();
    if (blocks == 0 && t.line_start && t.depth == let.depth && before != Kind::Indent &&
        before != Kind::Dedent && before != Kind::Newline &&
        t.line_start->column > let.line_start->column)
      deeper = i;
  }
  if (!deeper) return std::nullopt;
  const Token& line = toks_[*deeper];
  return ParseError{"a block must end with an expression, found " + describe(line) +
                        " — this line is indented deeper than the line above it, so it is "
                        "read as continuing that line: the block ends with the `let`; write "
                        "this line at the `let`'s indentation to make it the block's result",
                    line.span};
}

ast::Expr Parser::parse_block_or_expr() {
  if (at(Kind::Indent)) return parse_block();
  BodyScope body_scope(*this, BodyKind::Value, body_begins_line());
  return parse_expr();
}

}  // namespace parser
