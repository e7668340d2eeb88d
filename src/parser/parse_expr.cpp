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

}  // namespace

// Level 1: a leading `if`, `match` or `fun`, then right-associative `<-`.
// Every path returns `value`, so the result is built in the caller's slot.
ast::Expr Parser::parse_expr() {
  NestGuard nest(*this);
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
    value = ast::Expr(ast::ExprKind::Assign{std::move(var->name), ast::box(std::move(value))},
                      span_from(target.start));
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
  ORVEL_PTRY(body, parse_block_or_expr());
  return mk(ast::ExprKind::Lambda{std::move(params), ast::box(std::move(body))}, start);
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

// Levels 2 to 10 by precedence climbing: the pipes, composition, `or`, `and`,
// the prefix `not` and `try` with comparisons (chained when there are two or
// more), `+`/`-`, `*`/`/`/`//`/`%`, the prefix `-` and `**`, over operands
// that are applications (parse_power). Operators and operands wait on two
// explicit stacks, so an operator chain of any length folds without
// recursion, and each level of bracket nesting costs only a few calls.
//
// `not` and `try` may start an operand only at the start of the expression
// or after `|>`, `<|`, `>>`, `<<`, `or` and `and` (or another `not`/`try`);
// after an arithmetic or comparison operator they are not expressions.
ast::Expr Parser::parse_pipe() {
  std::vector<Operand>& operands = operand_stack_;
  std::vector<PendingOp>& ops = op_stack_;
  const size_t op_base = ops.size();
  const size_t operand_base = operands.size();
  // Leaves the shared stacks as they were found, also when a step fails.
  struct Restore {
    std::vector<PendingOp>& ops;
    std::vector<Operand>& operands;
    size_t op_base, operand_base;
    ~Restore() {
      ops.resize(op_base);
      operands.resize(operand_base);
    }
  } restore{ops, operands, op_base, operand_base};

  bool allow_not = true;
  auto push_prefixes = [&] {
    for (;;) {
      if (allow_not && (at(Kind::Not) || at(Kind::Try))) {
        OpClass cls = at(Kind::Not) ? OpClass::Not : OpClass::Try;
        ops.push_back(PendingOp{OpInfo{cls, {}, kPrecCompare}, start()});
      } else if (at(Kind::Minus)) {
        ops.push_back(PendingOp{OpInfo{OpClass::Neg, {}, kPrecNeg}, start()});
        allow_not = false;
      } else {
        return;
      }
      bump();
    }
  };

  // The common case, an operand alone, returns it without touching the stacks.
  push_prefixes();
  uint64_t first_start = start();
  ast::Expr result = parse_power();
  if (failed()) return result;
  std::optional<OpInfo> info = infix_info(cur().kind());
  if (!info && ops.size() == op_base) return result;

  operands.push_back(Operand{ast::box(std::move(result)), first_start});
  while (info) {
    reduce(ops, operands, op_base, info->prec, info->cls == OpClass::Compare, last_end());
    ops.push_back(PendingOp{*info, 0});
    bump();
    allow_not = info->prec <= kPrecAnd;
    push_prefixes();
    uint64_t operand_start = start();
    std::unique_ptr<ast::Expr> operand(new ast::Expr(parse_power()));
    if (failed()) return result;
    operands.push_back(Operand{std::move(operand), operand_start});
    info = infix_info(cur().kind());
  }
  reduce(ops, operands, op_base, kPrecEnd, false, last_end());
  result = std::move(*operands.back().expr);
  return result;
}

// Level 10: application by juxtaposition, a head and any number of argument
// atoms; the `**` after it is folded by parse_pipe. Inside a computation
// expression each argument that begins a line must pass the offside test.
ast::Expr Parser::parse_power() {
  uint64_t start = this->start();
  bool in_ce = !frames_.empty();
  std::optional<lexer::token::LineStart> head_pos;
  if (in_ce) head_pos = current_position();
  ast::Expr func = parse_postfix();
  if (failed()) return func;
  while (starts_argument(cur().kind())) {
    if (in_ce) {
      bool accepted = offside_accepts(head_pos);
      if (failed() || !accepted) return func;
    }
    std::unique_ptr<ast::Expr> arg(new ast::Expr(parse_postfix()));
    if (failed()) return func;
    // The node is rebuilt in place: the head moves to the heap as the
    // function part, and `func` takes the application.
    func.kind = ast::ExprKind::App{ast::box(std::move(func)), std::move(arg)};
    func.span = span_from(start);
  }
  return func;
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
