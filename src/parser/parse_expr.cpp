// The precedence levels of expressions, loosest to tightest: assignment and
// the leading `if`/`match`/`fun`, pipes, composition, `or`, `and`, `not`/`try`
// with comparisons, `+`/`-`, `*`/`/`/`//`/`%`, prefix `-`, `**`, application.
// Operator chains are folded with explicit stacks (precedence climbing), so a
// long chain never recurses.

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

// The tokens that can start an application argument.
bool starts_argument(Kind k) {
  switch (k) {
    case Kind::Int:
    case Kind::Float:
    case Kind::Str:
    case Kind::FStr:
    case Kind::Ident:
    case Kind::True:
    case Kind::False:
    case Kind::LParen:
    case Kind::LBrace:
    case Kind::LBracket:
    case Kind::Question: return true;
    default: return false;
  }
}

// The function of an application as written, when it is a name or a path.
std::string head_text(const ast::Expr& e) {
  const ast::Expr* f = &e;
  while (const auto* app = std::get_if<ast::ExprKind::App>(&f->kind)) f = app->func.get();
  if (const auto* var = std::get_if<ast::ExprKind::Var>(&f->kind)) return var->name;
  if (const auto* field = std::get_if<ast::ExprKind::Field>(&f->kind)) {
    std::string object = head_text(*field->expr);
    if (object != "f") return object + "." + field->name;
  }
  return "f";
}

}  // namespace

// Level 1: a leading `if`, `match` or `fun`, then right-associative `<-`.
// Every path returns `value`, so the result is built in the caller's slot.
ast::Expr Parser::parse_expr() {
  NestGuard nest(*this, !std::exchange(shares_level_, false));
  uint64_t start = this->start();
  ast::Expr value = nest.too_deep() ? ast::Expr(fail(too_deep_error())) : parse_expr_head(start);
  if (!failed() && at(Kind::LeftArrow)) parse_assignments(value, start);
  return value;
}

// `a <- b <- c`: the targets wait on a stack while the values are parsed;
// `value` holds the first target on entry and the whole assignment on exit.
void Parser::parse_assignments(ast::Expr& value, uint64_t start) {
  struct Target {
    ast::Expr expr;
    uint64_t start;
  };
  std::vector<Target> targets;
  while (at(Kind::LeftArrow)) {
    bump();
    targets.push_back(Target{std::move(value), start});
    start = this->start();
    value = parse_expr_head(start);
    if (failed()) return;
  }
  // The values are parsed before any target is examined, innermost first, so
  // an error in a value wins over a bad target.
  while (!targets.empty()) {
    Target target = std::move(targets.back());
    targets.pop_back();
    auto* var = std::get_if<ast::ExprKind::Var>(&target.expr.kind);
    if (!var) {
      fail(ParseError{"the target of `<-` must be a variable", target.expr.span});
      return;
    }
    // The assignment starts at the target's name, also when brackets are
    // written around it: uses of the name are found at that place.
    value = ast::Expr(ast::ExprKind::Assign{std::move(var->name), ast::box(std::move(value))},
                      span_from(target.expr.span.start));
  }
}

// What can stand before a `<-`: a leading `if`, `match` or `fun`, or an
// operator expression.
ast::Expr Parser::parse_expr_head(uint64_t start) {
  switch (cur().kind()) {
    case Kind::If: bump(); return parse_if_rest(start);
    case Kind::Match: return parse_match();
    case Kind::Fun: return parse_lambda();
    default: return parse_pipe();
  }
}

ast::Expr Parser::parse_lambda() {
  uint64_t start = this->start();
  ORVEL_PCHECK(expect(Kind::Fun, "`fun`"));
  std::vector<ast::Param> params;
  params.reserve(kShortListReserve);
  ORVEL_PTRY(first, parse_param());
  params.push_back(std::move(first));
  while (at_param_start()) {
    ORVEL_PTRY(param, parse_param());
    params.push_back(std::move(param));
  }
  ORVEL_PCHECK(expect(Kind::Arrow, "`->`"));
  // Inside brackets lines are not laid out, so a body that starts with `let`
  // would be a block with nothing to mark its end, and a line that begins
  // where the body begins would be read as an argument of the line above.
  const bool in_brackets = cur().depth > 0 && !at(Kind::Indent);
  if (at(Kind::Let) && in_brackets) return fail(bracket_block_error(pc_, BodyKind::Function));
  BodyScope body_scope(*this, BodyKind::Function, in_brackets);
  fit(params);
  ORVEL_PTRY(body, at(Kind::Indent) ? parse_block() : parse_expr());
  return mk(ast::ExprKind::Lambda{std::move(params), ast::box(std::move(body))}, start);
}

Parser::BodyScope::BodyScope(Parser& p, BodyKind kind, bool open) : p_(p) {
  if (!open) return;
  const std::optional<lexer::token::LineStart> position = p.current_position();
  if (!position) return;
  // A line at or left of a computation-expression item's column begins the
  // next item, not a second line of this body.
  const uint32_t depth = p.cur().depth;
  if (kind != BodyKind::Function && !p.frames_.empty() && p.frames_.back().depth == depth &&
      position->column <= p.frames_.back().column)
    return;
  p.bracket_bodies_.push_back(BracketBody{position->column, depth, p.pc_, kind});
  open_ = true;
}

ParseError Parser::bracket_block_error(size_t first, BodyKind kind) const {
  const Token& token = toks_[first];
  std::string_view hint;
  switch (kind) {
    case BodyKind::Function: hint = "bind the function with `let` first and pass its name"; break;
    case BodyKind::Value:
      hint = "bind the value with `let` before the brackets and use its name";
      break;
    case BodyKind::CeItem: hint = "write each line as an item of its own, before this one"; break;
  }
  return ParseError{"a block cannot stand inside brackets, found " + describe(token) + " \u2014 " +
                        std::string(hint),
                    token.span};
}

bool Parser::continues_bracket_body() {
  const Token& t = cur();
  if (!t.line_start) return true;
  for (size_t i = bracket_bodies_.size(); i-- > 0 && bracket_bodies_[i].depth == t.depth;) {
    if (bracket_bodies_[i].column == t.line_start->column) {
      fail(bracket_block_error(bracket_bodies_[i].first, bracket_bodies_[i].kind));
      return false;
    }
  }
  return true;
}

namespace {

// Binding strengths of the operator levels, loosest first. `<|` sits just
// below `|>` and associates to the right, so that it takes the whole rest of
// the pipe level as its right side.
enum Prec : uint8_t {
  kPrecEnd = 0,
  kPrecPipeBack = 1,
  kPrecPipe = 2,
  kPrecCompose = 3,
  kPrecOr = 4,
  kPrecAnd = 5,
  kPrecCompare = 6,  // also the prefix `not` and `try`, which take a whole comparison
  kPrecAdd = 7,
  kPrecMul = 8,
  kPrecNeg = 9,
  kPrecPow = 10,
};

using detail::OpClass;
using detail::Operand;
using detail::OpInfo;
using detail::PendingOp;

// The infix operators by token kind, as one table; other kinds have the
// precedence kPrecEnd.
constexpr std::array<OpInfo, lexer::token::kKindCount> make_infix_table() {
  std::array<OpInfo, lexer::token::kKindCount> table{};
  for (auto& info : table) info = OpInfo{OpClass::Binary, {}, kPrecEnd};
  auto set = [&](Kind k, OpInfo info) { table[size_t(k)] = info; };
  set(Kind::PipeLeft, OpInfo{OpClass::Pipe, {}, kPrecPipeBack, true, true});
  set(Kind::PipeRight, OpInfo{OpClass::Pipe, {}, kPrecPipe, false, false});
  set(Kind::ComposeRight, OpInfo{OpClass::Compose, {}, kPrecCompose, false, false});
  set(Kind::ComposeLeft, OpInfo{OpClass::Compose, {}, kPrecCompose, false, true});
  set(Kind::Or, OpInfo{OpClass::Binary, ast::BinOp::Or, kPrecOr});
  set(Kind::And, OpInfo{OpClass::Binary, ast::BinOp::And, kPrecAnd});
  set(Kind::EqEq, OpInfo{OpClass::Compare, ast::BinOp::Eq, kPrecCompare});
  set(Kind::NotEq, OpInfo{OpClass::Compare, ast::BinOp::Ne, kPrecCompare});
  set(Kind::Lt, OpInfo{OpClass::Compare, ast::BinOp::Lt, kPrecCompare});
  set(Kind::Gt, OpInfo{OpClass::Compare, ast::BinOp::Gt, kPrecCompare});
  set(Kind::Le, OpInfo{OpClass::Compare, ast::BinOp::Le, kPrecCompare});
  set(Kind::Ge, OpInfo{OpClass::Compare, ast::BinOp::Ge, kPrecCompare});
  set(Kind::Plus, OpInfo{OpClass::Binary, ast::BinOp::Add, kPrecAdd});
  set(Kind::Minus, OpInfo{OpClass::Binary, ast::BinOp::Sub, kPrecAdd});
  set(Kind::Star, OpInfo{OpClass::Binary, ast::BinOp::Mul, kPrecMul});
  set(Kind::Slash, OpInfo{OpClass::Binary, ast::BinOp::Div, kPrecMul});
  set(Kind::SlashSlash, OpInfo{OpClass::Binary, ast::BinOp::FloorDiv, kPrecMul});
  set(Kind::Percent, OpInfo{OpClass::Binary, ast::BinOp::Mod, kPrecMul});
  set(Kind::StarStar, OpInfo{OpClass::Binary, ast::BinOp::Pow, kPrecPow, true});
  return table;
}

constexpr std::array<OpInfo, lexer::token::kKindCount> kInfix = make_infix_table();

std::optional<OpInfo> infix_info(Kind k) {
  const OpInfo& info = kInfix[size_t(k)];
  if (info.prec == kPrecEnd) return std::nullopt;
  return info;
}

bool is_prefix(OpClass c) { return c == OpClass::Not || c == OpClass::Try || c == OpClass::Neg; }

// Builds an expression node directly on the heap.
std::unique_ptr<ast::Expr> heap_node(ast::ExprKind kind, Span span) {
  return std::unique_ptr<ast::Expr>(new ast::Expr(std::move(kind), span));
}

// Folds the pending operators above `op_base` that bind tighter than an
// incoming infix operator (precedence `prec`, kPrecEnd at the end of the
// expression). Every node spans from its first operand's start to `end`, the
// end of the last token consumed.
void reduce(std::vector<PendingOp>& ops, std::vector<Operand>& operands, size_t op_base,
            uint8_t prec, bool incoming_compare, uint64_t end) {
  while (ops.size() > op_base) {
    const PendingOp top = ops.back();
    const OpClass cls = top.info.cls;
    if (is_prefix(cls)) {
      // A prefix operator applies to a whole expression of its own level.
      if (prec >= top.info.prec) return;
      ops.pop_back();
      Operand& operand = operands.back();
      ast::ExprKind kind;
      if (cls == OpClass::Try) {
        kind = ast::ExprKind::Try{std::move(operand.expr)};
      } else {
        ast::UnaryOp op = cls == OpClass::Not ? ast::UnaryOp::Not : ast::UnaryOp::Neg;
        kind = ast::ExprKind::Unary{op, std::move(operand.expr)};
      }
      operand.expr = heap_node(std::move(kind), Span{top.start, end});
      operand.start = top.start;
      continue;
    }
    if (cls == OpClass::Compare) {
      // Comparisons collect into one chain until a looser operator arrives.
      if (incoming_compare || prec > kPrecCompare) return;
      size_t count = 0;
      while (count < ops.size() - op_base &&
             ops[ops.size() - 1 - count].info.cls == OpClass::Compare) {
        ++count;
      }
      size_t first = operands.size() - count - 1;
      uint64_t start = operands[first].start;
      ast::ExprKind kind;
      if (count == 1) {
        kind = ast::ExprKind::BinOp{std::move(operands[first].expr), top.info.op,
                                    std::move(operands[first + 1].expr)};
      } else {
        ast::ExprKind::Chain chain;
        chain.first = std::move(operands[first].expr);
        chain.rest.reserve(count);
        for (size_t i = 0; i < count; ++i) {
          chain.rest.emplace_back(ops[ops.size() - count + i].info.op,
                                  std::move(*operands[first + 1 + i].expr));
        }
        kind = std::move(chain);
      }
      ops.resize(ops.size() - count);
      operands.resize(first + 1);
      operands.back().expr = heap_node(std::move(kind), Span{start, end});
      continue;
    }
    bool fold = top.info.right ? top.info.prec > prec : top.info.prec >= prec;
    if (!fold) return;
    ops.pop_back();
    std::unique_ptr<ast::Expr> rhs = std::move(operands.back().expr);
    operands.pop_back();
    Operand& lhs = operands.back();
    ast::ExprKind kind;
    switch (cls) {
      case OpClass::Pipe:
        kind = ast::ExprKind::Pipe{std::move(lhs.expr), std::move(rhs), top.info.backward};
        break;
      case OpClass::Compose:
        kind = ast::ExprKind::Compose{std::move(lhs.expr), std::move(rhs), top.info.backward};
        break;
      default: kind = ast::ExprKind::BinOp{std::move(lhs.expr), top.info.op, std::move(rhs)}; break;
    }
    lhs.expr = heap_node(std::move(kind), Span{lhs.start, end});
  }
}

}  // namespace

// Levels 2 to 11 by precedence climbing: the pipes, composition, `or`, `and`,
// the prefix `not` and `try` with comparisons (chained when there are two or
// more), `+`/`-`, `*`/`/`/`//`/`%`, the prefix `-` and `**`, over operands
// that are applications of atoms. Operators and operands wait on two explicit
// stacks, so an operator chain of any length folds without recursion; the
// applications being built and the parentheses (groups and tuples) being read
// wait on a third, so the nested parentheses of a printed chain, however
// deep, cost no recursion either. Other nesting (lists, records, `if`,
// `match`, `fun` inside parentheses) goes through parse_expr and its guard.
//
// `not` and `try` may start an operand only at the start of the expression
// or after `|>`, `<|`, `>>`, `<<`, `or` and `and` (or another `not`/`try`);
// after an arithmetic or comparison operator they are not expressions.
ast::Expr Parser::parse_pipe() {
  std::vector<Operand>& operands = operand_stack_;
  std::vector<PendingOp>& ops = op_stack_;
  std::vector<detail::Nest>& nests = nest_stack_;
  const size_t op_base = ops.size();
  const size_t operand_base = operands.size();
  const size_t nest_base = nests.size();
  // Leaves the shared stacks as they were found, also when a step fails.
  struct Restore {
    std::vector<PendingOp>& ops;
    std::vector<Operand>& operands;
    std::vector<detail::Nest>& nests;
    size_t op_base, operand_base, nest_base;
    ~Restore() {
      ops.resize(op_base);
      operands.resize(operand_base);
      nests.resize(nest_base);
    }
  } restore{ops, operands, nests, op_base, operand_base, nest_base};

  using Nest = detail::Nest;
  auto push_prefixes = [&](Nest& level) {
    for (;;) {
      if (level.allow_not && (at(Kind::Not) || at(Kind::Try))) {
        OpClass cls = at(Kind::Not) ? OpClass::Not : OpClass::Try;
        ops.push_back(PendingOp{OpInfo{cls, {}, kPrecCompare}, start()});
      } else if (at(Kind::Minus)) {
        ops.push_back(PendingOp{OpInfo{OpClass::Neg, {}, kPrecNeg}, start()});
        level.allow_not = false;
      } else {
        return;
      }
      bump();
    }
  };
  // The next operand of `level`: its prefixes, then the head of its application.
  auto start_operand = [&](Nest& level) {
    push_prefixes(level);
    level.operand_start = start();
    level.in_ce = !frames_.empty();
    if (level.in_ce) level.head_pos = current_position();
  };
  // A new operator expression: the whole text between `(` and `)` or `,`.
  auto open_level = [&] {
    nests.push_back(Nest{});
    Nest& level = nests.back();
    level.op_base = ops.size();
    level.operand_base = operands.size();
    level.expr_start = start();
    start_operand(level);
  };
  // `if`, `match` and `fun` stand only at the start of a whole expression.
  auto at_expr_head = [&] { return at(Kind::If) || at(Kind::Match) || at(Kind::Fun); };

  open_level();
  for (;;) {
    // Read one atom for the innermost application, or open a parenthesis.
    // `element` tells that `atom` is instead a whole element of the innermost
    // level's open parenthesis.
    std::optional<ast::Expr> atom;
    bool element = false;
    uint64_t atom_start = start();
    if (at_paren_group()) {
      const bool opens_level = pc_ == level_start_;
      bump();
      nests.back().paren.emplace(detail::OpenParen{atom_start, {}});
      if (!at_expr_head()) {
        open_level();
        continue;
      }
      shares_level_ = opens_level;
      ast::Expr first = parse_expr();
      if (failed()) return Failed();
      atom = std::move(first);
      element = true;
    } else {
      ast::Expr read = parse_atom(atom_start);
      if (failed()) return Failed();
      parse_fields(read, atom_start);
      if (failed()) return Failed();
      atom = std::move(read);
    }

    // Fold what the atom completes: applications, levels, parentheses.
    for (;;) {
      Nest& level = nests.back();
      if (element) {
        element = false;
        detail::OpenParen& paren = *level.paren;
        if (eat(Kind::Comma)) {
          paren.elems.push_back(std::move(*atom));
          if (!at_expr_head()) {
            open_level();
            break;
          }
          ast::Expr next = parse_expr();
          if (failed()) return Failed();
          atom = std::move(next);
          element = true;
          continue;
        }
        if (!expect(Kind::RParen, "`)`")) return Failed();
        const uint64_t paren_start = paren.start;
        if (!paren.elems.empty()) {
          paren.elems.push_back(std::move(*atom));
          atom = mk(ast::ExprKind::Tuple{std::move(paren.elems)}, paren_start);
        }
        level.paren.reset();
        parse_fields(*atom, paren_start);
        if (failed()) return Failed();
      }
      // The atom is the head of the level's application or its next argument.
      if (!level.func) {
        level.func = std::move(*atom);
      } else {
        ast::Expr& func = *level.func;
        func.kind = ast::ExprKind::App{ast::box(std::move(func)), ast::box(std::move(*atom))};
        func.span = span_from(level.operand_start);
        // The head keeps the id; the application is a node of its own.
        func.id = ast::fresh_node_id();
      }
      // `List.map fun x -> …`: a lambda argument without its brackets.
      if (at(Kind::Fun) && !cur().line_start) {
        return fail(ParseError{"a `fun` argument needs brackets, found `fun` \u2014 write `" +
                                   head_text(*level.func) + " (fun x -> \u2026)`",
                               cur().span});
      }
      if (starts_argument(cur().kind())) {
        if (!bracket_bodies_.empty() && !continues_bracket_body()) return Failed();
        bool accepted = !level.in_ce || offside_accepts(level.head_pos);
        if (failed()) return Failed();
        if (accepted) break;  // read the argument
      }
      // The application is an operand of the level.
      operands.push_back(Operand{ast::box(std::move(*level.func)), level.operand_start});
      level.func.reset();
      if (std::optional<OpInfo> info = infix_info(cur().kind())) {
        reduce(ops, operands, level.op_base, info->prec, info->cls == OpClass::Compare,
               last_end());
        ops.push_back(PendingOp{*info, 0});
        bump();
        level.allow_not = info->prec <= kPrecAnd;
        start_operand(level);
        break;  // read the next operand
      }
      reduce(ops, operands, level.op_base, kPrecEnd, false, last_end());
      ast::Expr value = std::move(*operands.back().expr);
      operands.resize(level.operand_base);
      if (nests.size() == nest_base + 1) return value;  // parse_expr takes any `<-`
      // Inside parentheses a whole expression stands, so `<-` may follow: the
      // targets wait on the level while each value is read, as in
      // parse_assignments.
      bool reading = false;
      while (at(Kind::LeftArrow)) {
        bump();
        Nest& assigning = nests.back();
        assigning.targets.push_back(Operand{ast::box(std::move(value)), assigning.expr_start});
        assigning.expr_start = start();
        assigning.allow_not = true;
        if (!at_expr_head()) {
          start_operand(assigning);
          reading = true;
          break;
        }
        value = parse_expr_head(nests.back().expr_start);
        if (failed()) return Failed();
      }
      if (reading) break;  // read the value
      // The values are complete before any target is examined, innermost first.
      std::vector<Operand>& targets = nests.back().targets;
      while (!targets.empty()) {
        Operand target = std::move(targets.back());
        targets.pop_back();
        auto* var = std::get_if<ast::ExprKind::Var>(&target.expr->kind);
        if (!var) {
          return fail(ParseError{"the target of `<-` must be a variable", target.expr->span});
        }
        value = ast::Expr(ast::ExprKind::Assign{std::move(var->name), ast::box(std::move(value))},
                          span_from(target.expr->span.start));
      }
      nests.pop_back();
      atom = std::move(value);
      element = true;
    }
  }
}

bool Parser::offside_accepts(const std::optional<lexer::token::LineStart>& head) {
  const Token& t = cur();
  const CeFrame& frame = frames_.back();
  bool line_head_here = t.line_start && t.depth == frame.depth;
  if (line_head_here && t.line_start->column <= frame.column) return false;
  if (t.kind() == Kind::Ident && t.tok.text() == "for") return false;
  if (line_head_here && head && t.line_start->column < head->column) {
    return fail(ParseError{
        describe(t) + " is indented as a continuation of the `" + std::string(frame.label) +
            "` item on line " + std::to_string(frame.line) +
            ", where it can only be an argument to that item's expression; to make it a new "
            "item, align it with that item, or indent it past the start of the expression to "
            "continue it",
        t.span});
  }
  return true;
}

}  // namespace parser
