#pragma once
// Expressions and what hangs off them: parameters, let bindings, match arms,
// block statements, record initialisers and updates, f-string parts and the
// items of computation expressions. Constructs are recorded as written; only
// parentheses and single-expression blocks leave no node of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/ce_builder.h"
#include "parser/ast/operators.h"
#include "parser/ast/pattern.h"
#include "parser/ast/type_expr.h"

namespace parser::ast {

using lexer::token::Span;

struct Expr;
struct Param;
struct MatchArm;
struct BlockStmt;
struct FieldInit;
struct FieldUpdate;
struct InterpPart;
struct CeItem;

// The 28 expression kinds, named so that they read as `ExprKind::App`, ...
struct ExprKindCases {
  struct Int {
    int64_t value = 0;  // never negative in parsed trees: `-1` is Unary Neg of 1
  };
  struct Float {
    double value = 0;
  };
  struct Str {
    std::string value;
  };
  struct Hole {
    std::optional<std::string> name;  // `?` or `?name`
  };
  struct FStr {
    std::vector<InterpPart> parts;
  };
  struct Bool {
    bool value = false;
  };
  struct Unit {};
  struct Var {
    std::string name;  // one identifier; `List.map` is a Field of Var `List`
  };
  struct Lambda {
    std::vector<Param> params;  // at least one
    std::unique_ptr<Expr> body;
  };
  struct App {
    std::unique_ptr<Expr> func;
    std::unique_ptr<Expr> arg;
  };
  struct If {
    std::unique_ptr<Expr> cond;
    std::unique_ptr<Expr> then_branch;
    std::unique_ptr<Expr> else_branch;  // `elif` nests as an If here
  };
  struct Try {
    std::unique_ptr<Expr> expr;
  };
  struct Match {
    std::unique_ptr<Expr> scrutinee;
    std::vector<MatchArm> arms;  // at least one
  };
  struct BinOp {
    std::unique_ptr<Expr> lhs;
    ast::BinOp op = ast::BinOp::Add;
    std::unique_ptr<Expr> rhs;
  };
  struct Unary {
    UnaryOp op = UnaryOp::Not;
    std::unique_ptr<Expr> operand;
  };
  // Two or more chained comparisons `a < b <= c`.
  struct Chain {
    std::unique_ptr<Expr> first;
    std::vector<std::pair<ast::BinOp, Expr>> rest;
  };
  struct OpSection {
    ast::BinOp op = ast::BinOp::Add;
  };
  struct Pipe {
    std::unique_ptr<Expr> lhs;
    std::unique_ptr<Expr> rhs;
    bool backward = false;  // `<|`
  };
  struct Compose {
    std::unique_ptr<Expr> lhs;
    std::unique_ptr<Expr> rhs;
    bool backward = false;  // `<<`
  };
  // The parts of a computation expression and of a record literal are boxed:
  // inline, they would make every expression node half as large again.
  struct Ce {
    struct Parts {
      CeBuilder builder;
      std::vector<CeItem> items;
    };
    std::unique_ptr<Parts> parts = std::make_unique<Parts>();
  };
  struct WithUnit {
    std::unique_ptr<Expr> expr;  // the numeric literal
    UnitExpr unit;
  };
  struct List {
    std::vector<Expr> elems;
  };
  struct Tuple {
    std::vector<Expr> elems;  // two or more
  };
  struct Record {
    struct Parts {
      std::string ty;  // may be qualified
      std::vector<FieldInit> fields;
      Span ty_span;
    };
    std::unique_ptr<Parts> parts = std::make_unique<Parts>();
  };
  struct RecordUpdate {
    std::unique_ptr<Expr> base;
    std::vector<FieldUpdate> updates;
  };
  struct Field {
    std::unique_ptr<Expr> expr;
    std::string name;
  };
  // At least two statements, the last an expression statement.
  struct Block {
    std::vector<BlockStmt> stmts;
  };
  struct Assign {
    std::string name;
    std::unique_ptr<Expr> value;
  };
};

using ExprKindVariant = std::variant<
    ExprKindCases::Int, ExprKindCases::Float, ExprKindCases::Str, ExprKindCases::Hole,
    ExprKindCases::FStr, ExprKindCases::Bool, ExprKindCases::Unit, ExprKindCases::Var,
    ExprKindCases::Lambda, ExprKindCases::App, ExprKindCases::If, ExprKindCases::Try,
    ExprKindCases::Match, ExprKindCases::BinOp, ExprKindCases::Unary, ExprKindCases::Chain,
    ExprKindCases::OpSection, ExprKindCases::Pipe, ExprKindCases::Compose, ExprKindCases::Ce,
    ExprKindCases::WithUnit, ExprKindCases::List, ExprKindCases::Tuple, ExprKindCases::Record,
    ExprKindCases::RecordUpdate, ExprKindCases::Field, ExprKindCases::Block, ExprKindCases::Assign>;

// What an expression is; its own variant, so `std::visit(..., expr.kind)` and
// `std::get_if<ExprKind::Var>(&expr.kind)` work directly.
struct ExprKind : ExprKindCases, ExprKindVariant {
  using ExprKindVariant::ExprKindVariant;
  ExprKind() = default;
  ExprKind(ExprKind&&) noexcept = default;
  ExprKind& operator=(ExprKind&&) noexcept = default;
  ExprKind(const ExprKind&) = delete;
  ExprKind& operator=(const ExprKind&) = delete;
};

// An expression node. Move-only; copy with `clone`. Destruction, copy and
// comparison are iterative, so 100,000-term operator chains and deeply
// nested brackets are safe.
struct Expr {
  // The id takes the padding at the end of the kind's variant.
  [[no_unique_address]] ExprKind kind;
  NodeId id = fresh_node_id();
  Span span;

  Expr() = default;
  Expr(ExprKind kind, Span span) : kind(std::move(kind)), span(span) {}
  // Builds the node straight from one of the kinds, without an intermediate
  // ExprKind: `Expr(ExprKind::Var{"x"}, span)`.
  template <class K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, ExprKind> &&
             std::is_constructible_v<ExprKindVariant, K &&>)
  Expr(K&& alternative, Span span) : kind(std::forward<K>(alternative)), span(span) {}
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  ~Expr();
};

// Trees of millions of nodes: keep the node within a 64-byte block.
static_assert(sizeof(Expr) <= 64, "box the payload that made Expr larger");

// Moves a node into a single-owner pointer: `ExprKind::Try{box(std::move(e))}`.
template <class T>
std::unique_ptr<T> box(T&& node) {
  return std::make_unique<T>(std::move(node));
}

struct Param {
  Pattern pattern;  // a Var, a Wildcard or a parenthesised irrefutable pattern
  Span span;        // the whole parameter
};

// A `let` binding: at top level, in a module body or as a block statement.
struct LetBinding {
  std::optional<std::string> doc;  // doc lines joined by "\n" (top level only)
  Pattern pattern;                 // Var, Wildcard, or a Tuple or Record of those
  std::vector<Param> params;       // non-empty makes the binding a function
  Expr body;
  Span span;              // the binding target
  bool mutable_ = false;  // `let mut` (`mutable` is a C++ keyword)
  bool pure = false;      // `let pure`

  // collect_bound_vars of the binding's pattern into a new list.
  static BoundVars bound_vars(const LetBinding& binding);
};

struct MatchArm {
  Pattern pattern;
  std::unique_ptr<Expr> guard;  // `case p if g:`; boxed, as most arms have none
  Expr body;
  // The whole pattern, where a fault of a pattern without names is shown;
  // empty in trees built by hand.
  Span pattern_span{};
};

struct BlockStmtCases {
  using Let = LetBinding;  // visible to the statements after it
  using Expr = ast::Expr;
};

using BlockStmtVariant = std::variant<LetBinding, Expr>;

struct BlockStmt : BlockStmtCases, BlockStmtVariant {
  using BlockStmtVariant::BlockStmtVariant;
  BlockStmt() = default;
  BlockStmt(BlockStmt&&) noexcept = default;
  BlockStmt& operator=(BlockStmt&&) noexcept = default;
  BlockStmt(const BlockStmt&) = delete;
  BlockStmt& operator=(const BlockStmt&) = delete;
};

struct FieldInit {
  std::string name;
  Expr value;
};

// `a.b = e` sets the field `b` of the record held in field `a`.
struct FieldUpdate {
  std::vector<std::string> path;  // one or more field names
  Expr value;
};

struct InterpPartCases {
  struct Lit {
    std::string text;
  };
  struct Hole {
    std::unique_ptr<Expr> expr;
  };
};

using InterpPartVariant = std::variant<InterpPartCases::Lit, InterpPartCases::Hole>;

// One part of an f-string: literal text or a hole's expression.
struct InterpPart : InterpPartCases, InterpPartVariant {
  using InterpPartVariant::InterpPartVariant;
  InterpPart() = default;
  InterpPart(InterpPart&&) noexcept = default;
  InterpPart& operator=(InterpPart&&) noexcept = default;
  InterpPart(const InterpPart&) = delete;
  InterpPart& operator=(const InterpPart&) = delete;
};

struct CeItemCases {
  struct LetBang {
    Pattern pattern;
    Expr expr;
    Span span;  // the pattern
  };
  // Also a bare expression item: Wildcard pattern, empty span at the expression's start.
  struct Let {
    Pattern pattern;
    Expr expr;
    Span span;
  };
  // `keyword` (`do`, `return`) is where a misplaced item is reported.
  struct DoBang {
    Expr expr;
    Span keyword{};
  };
  struct Return {
    Expr expr;
    Span keyword{};
  };
  struct ReturnBang {
    Expr expr;
    Span keyword{};
  };
  struct Yield {
    Expr expr;
  };
  struct YieldBang {
    Expr expr;
  };
  struct For {
    Pattern pattern;
    Expr source;  // the sequence after `in`
    std::vector<CeItem> body;
    Span span;  // the pattern
  };
};

using CeItemVariant = std::variant<CeItemCases::LetBang, CeItemCases::Let, CeItemCases::DoBang,
                                   CeItemCases::Return, CeItemCases::ReturnBang, CeItemCases::Yield,
                                   CeItemCases::YieldBang, CeItemCases::For>;

// One item of a computation expression (`CeItem::LetBang`, ..., `CeItem::For`).
struct CeItem : CeItemCases, CeItemVariant {
  using CeItemVariant::CeItemVariant;
  CeItem() = default;
  CeItem(CeItem&&) noexcept = default;
  CeItem& operator=(CeItem&&) noexcept = default;
  CeItem(const CeItem&) = delete;
  CeItem& operator=(const CeItem&) = delete;
};

// Deep copies.
Expr clone(const Expr& expr);
ExprKind clone(const ExprKind& kind);
Param clone(const Param& param);
LetBinding clone(const LetBinding& binding);
MatchArm clone(const MatchArm& arm);
BlockStmt clone(const BlockStmt& stmt);
FieldInit clone(const FieldInit& init);
FieldUpdate clone(const FieldUpdate& update);
InterpPart clone(const InterpPart& part);
CeItem clone(const CeItem& item);

// Structural equality, spans included (ids are not compared: they name
// nodes, not what the nodes hold).
bool operator==(const Expr& a, const Expr& b);
bool operator==(const Param& a, const Param& b);
bool operator==(const LetBinding& a, const LetBinding& b);
bool operator==(const MatchArm& a, const MatchArm& b);
bool operator==(const BlockStmt& a, const BlockStmt& b);
bool operator==(const FieldInit& a, const FieldInit& b);
bool operator==(const FieldUpdate& a, const FieldUpdate& b);
bool operator==(const InterpPart& a, const InterpPart& b);
bool operator==(const CeItem& a, const CeItem& b);

// Structural equality that ignores every span.
bool equal_ignoring_spans(const Expr& a, const Expr& b);
bool equal_ignoring_spans(const LetBinding& a, const LetBinding& b);

}  // namespace parser::ast
