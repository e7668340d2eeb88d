// Destruction of expressions with bounded native recursion: near the root a
// node's children die in its destructor; below a fixed depth, and for
// computation-expression items (which nest through `for`), a node hands its
// children to a work list before it dies, so each destructor frees one level.
// Also the source of node ids and the bound-variable query of let bindings.

#include "parser/ast/expr.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "support/overloaded.h"

namespace parser::ast {

using support::overloaded;

namespace {

// Expressions without child expressions, by variant index; destroying them
// cannot recurse.
constexpr uint32_t kind_bit(size_t index) { return uint32_t(1) << index; }

template <class T, class... Kinds>
constexpr size_t index_among(const std::variant<Kinds...>*) {
  constexpr bool same[] = {std::is_same_v<T, Kinds>...};
  for (size_t i = 0; i < sizeof...(Kinds); ++i)
    if (same[i]) return i;
  return sizeof...(Kinds);
}

template <class T>
constexpr size_t kind_index() {
  return index_among<T>(static_cast<const ExprKindVariant*>(nullptr));
}

static_assert(std::variant_size_v<ExprKindVariant> <= 32, "the leaf mask has one bit per kind");

constexpr uint32_t kLeafKinds =
    kind_bit(kind_index<ExprKind::Int>()) | kind_bit(kind_index<ExprKind::Float>()) |
    kind_bit(kind_index<ExprKind::Str>()) | kind_bit(kind_index<ExprKind::Hole>()) |
    kind_bit(kind_index<ExprKind::Bool>()) | kind_bit(kind_index<ExprKind::Unit>()) |
    kind_bit(kind_index<ExprKind::Var>()) | kind_bit(kind_index<ExprKind::OpSection>());

constexpr size_t kCeIndex = kind_index<ExprKind::Ce>();

// A valueless variant (never left by the parser's moves) has nothing to free.
bool is_leaf(const Expr& e) {
  const size_t index = e.kind.index();
  return index >= 32 || ((kLeafKinds >> index) & 1);
}

// Destruction recurses natively this many levels deep (a few hundred bytes
// of stack each); deeper subtrees go through a work list instead.
constexpr uint32_t kNativeDropDepth = 48;
thread_local uint32_t native_drop_depth = 0;

struct DropList {
  std::vector<Expr> exprs;
  std::vector<CeItem> items;

  void take(Expr& e) {
    if (!is_leaf(e)) exprs.push_back(std::move(e));
  }
  void take(std::unique_ptr<Expr>& e) {
    if (e) take(*e);
    e.reset();
  }
  void take(std::vector<Expr>& es) {
    for (Expr& e : es) take(e);
    es.clear();
  }
  void take(std::vector<CeItem>& is) {
    for (CeItem& i : is) items.push_back(std::move(i));
    is.clear();
  }

  void detach_children(Expr& e) {
    std::visit(overloaded{
                   [&](ExprKind::FStr& f) {
                     for (InterpPart& p : f.parts)
                       if (auto* h = std::get_if<InterpPart::Hole>(&p)) take(h->expr);
                   },
                   [&](ExprKind::Lambda& l) { take(l.body); },
                   [&](ExprKind::App& a) {
                     take(a.func);
                     take(a.arg);
                   },
                   [&](ExprKind::If& i) {
                     take(i.cond);
                     take(i.then_branch);
                     take(i.else_branch);
                   },
                   [&](ExprKind::Try& t) { take(t.expr); },
                   [&](ExprKind::Match& m) {
                     take(m.scrutinee);
                     for (MatchArm& arm : m.arms) {
                       if (arm.guard) take(*arm.guard);
                       take(arm.body);
                     }
                   },
                   [&](ExprKind::BinOp& b) {
                     take(b.lhs);
                     take(b.rhs);
                   },
                   [&](ExprKind::Unary& u) { take(u.operand); },
                   [&](ExprKind::Chain& c) {
                     take(c.first);
                     for (auto& [op, operand] : c.rest) take(operand);
                   },
                   [&](ExprKind::Pipe& p) {
                     take(p.lhs);
                     take(p.rhs);
                   },
                   [&](ExprKind::Compose& c) {
                     take(c.lhs);
                     take(c.rhs);
                   },
                   [&](ExprKind::Ce& c) {
                     if (c.parts) take(c.parts->items);
                   },
                   [&](ExprKind::WithUnit& w) { take(w.expr); },
                   [&](ExprKind::List& l) { take(l.elems); },
                   [&](ExprKind::Tuple& t) { take(t.elems); },
                   [&](ExprKind::Record& r) {
                     if (r.parts)
                       for (FieldInit& f : r.parts->fields) take(f.value);
                   },
                   [&](ExprKind::RecordUpdate& r) {
                     take(r.base);
                     for (FieldUpdate& u : r.updates) take(u.value);
                   },
                   [&](ExprKind::Field& f) { take(f.expr); },
                   [&](ExprKind::Block& b) {
                     for (BlockStmt& s : b.stmts) {
                       if (auto* let = std::get_if<LetBinding>(&s))
                         take(let->body);
                       else
                         take(std::get<Expr>(s));
                     }
                   },
                   [&](ExprKind::Assign& a) { take(a.value); },
                   [](auto&) {},
               },
               e.kind);
  }

  void detach_children(CeItem& item) {
    std::visit(overloaded{
                   [&](CeItem::LetBang& i) { take(i.expr); },
                   [&](CeItem::Let& i) { take(i.expr); },
                   [&](CeItem::DoBang& i) { take(i.expr); },
                   [&](CeItem::Return& i) { take(i.expr); },
                   [&](CeItem::ReturnBang& i) { take(i.expr); },
                   [&](CeItem::Yield& i) { take(i.expr); },
                   [&](CeItem::YieldBang& i) { take(i.expr); },
                   [&](CeItem::For& i) {
                     take(i.source);
                     take(i.body);
                   },
               },
               item);
  }

  void drain() {
    while (!exprs.empty() || !items.empty()) {
      if (!items.empty()) {
        CeItem item = std::move(items.back());
        items.pop_back();
        detach_children(item);
      } else {
        Expr e = std::move(exprs.back());
        exprs.pop_back();
        detach_children(e);
      }
    }
  }
};

}  // namespace

NodeId fresh_node_id() {
  // Each thread takes ids in blocks from the shared count, so making a node
  // costs no atomic operation and the ids of one compilation stay dense.
  static std::atomic<NodeId> next_block{1};
  constexpr NodeId kBlock = 4096;
  thread_local NodeId next = 0;
  thread_local NodeId end = 0;
  if (next == end) {
    next = next_block.fetch_add(kBlock, std::memory_order_relaxed);
    end = next + kBlock;
  }
  return next++;
}

Expr::~Expr() {
  if (is_leaf(*this)) return;
  // Near the root, the children simply die here, each destructor one level
  // deeper (moved-from nodes, whose children are gone, cost nothing more).
  // Computation-expression items nest through `for` bodies without an Expr
  // in between, so they always take the work list.
  if (native_drop_depth < kNativeDropDepth && kind.index() != kCeIndex) {
    ++native_drop_depth;
    kind.emplace<ExprKind::Unit>();
    --native_drop_depth;
    return;
  }
  DropList list;
  list.detach_children(*this);
  list.drain();
}

BoundVars LetBinding::bound_vars(const LetBinding& binding) {
  BoundVars vars;
  Pattern::collect_bound_vars(binding.pattern, vars);
  return vars;
}

}  // namespace parser::ast
