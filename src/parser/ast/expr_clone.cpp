// Deep copy of expressions and the records that hold them. The copy is built
// top-down: a node is created with empty child slots and one task per child
// expression is queued, so deep trees need no native recursion.

#include "parser/ast/clone.h"
#include "parser/ast/expr.h"
#include "support/overloaded.h"

namespace parser::ast {

using support::overloaded;

namespace {

// Turns a copy into tasks, each pairing a source node with the destination slot it must fill. The
// tasks are raw pointers and own nothing: the new tree owns its nodes from the moment they are
// created. So a destination must not move or be resized while a task points at it, and the source
// tree must stay unchanged until run() returns.
class Cloner {
 public:
  // Only the addresses are stored here; nothing is copied until run() reaches the pair. Both
  // objects must outlive that moment.
  void queue(const Expr& src, Expr& dst) { exprs_.emplace_back(&src, &dst); }
  void queue(const CeItem& src, CeItem& dst) { items_.emplace_back(&src, &dst); }

  // Drains both lists until no work is left. Each task writes only to its own destination, so the
  // order of tasks affects the size of the lists but not the resulting tree.
  void run() {
    while (!exprs_.empty() || !items_.empty()) {
      if (!items_.empty()) {
        auto [src, dst] = items_.back();
        // The pair was copied out by value, so it can be popped first. expand() may append to the
        // same list, and a later pop_back would then drop a new task instead of this one.
        items_.pop_back();
        expand(*src, *dst);
      } else {
        auto [src, dst] = exprs_.back();
        exprs_.pop_back();
        dst->span = src->span;
        // The copy keeps the id of its source, so ids do not tell a clone from its original.
        dst->id = src->id;
        expand(src->kind, dst->kind);
      }
    }
  }

  // Fill an already placed destination; expressions inside are queued.
  void fill(const LetBinding& src, LetBinding& dst) {
    dst.doc = src.doc;
    // Patterns and parameters are copied on the spot by their own clone overloads; only the body
    // goes through the work list.
    dst.pattern = clone(src.pattern);
    dst.params = clone(src.params);
    queue(src.body, dst.body);
    dst.span = src.span;
    dst.mutable_ = src.mutable_;
    dst.pure = src.pure;
  }
  void fill(const MatchArm& src, MatchArm& dst) {
    dst.pattern = clone(src.pattern);
    dst.pattern_span = src.pattern_span;
    // An arm without a guard leaves the destination guard as it was, which is empty because fill()
    // is given freshly built records.
    if (src.guard) {
      dst.guard = std::make_unique<Expr>();
      queue(*src.guard, *dst.guard);
    }
    queue(src.body, dst.body);
  }
  // The alternative is emplaced before its contents are filled or queued, so the stored addresses
  // point at the storage the statement keeps.
  void fill(const BlockStmt& src, BlockStmt& dst) {
    if (const auto* let = std::get_if<LetBinding>(&src))
      fill(*let, dst.emplace<LetBinding>());
    else
      queue(std::get<Expr>(src), dst.emplace<Expr>());
  }
  void fill(const FieldInit& src, FieldInit& dst) {
    dst.name = src.name;
    queue(src.value, dst.value);
  }
  void fill(const FieldUpdate& src, FieldUpdate& dst) {
    dst.path = src.path;
    queue(src.value, dst.value);
  }
  // Literal text is copied at once. A hole gets a new node through slot(), which keeps a null
  // expression null.
  void fill(const InterpPart& src, InterpPart& dst) {
    if (const auto* lit = std::get_if<InterpPart::Lit>(&src))
      dst.emplace<InterpPart::Lit>(*lit);
    else
      dst.emplace<InterpPart::Hole>().expr = slot(std::get<InterpPart::Hole>(src).expr);
  }

  // Kinds without child expressions are copied whole. Kinds with children are emplaced empty and
  // then filled, since copying them whole would bypass the work list. There is no catch-all
  // branch, so a new alternative does not compile until it is handled here.
  void expand(const ExprKind& src, ExprKind& dst) {
    std::visit(
        overloaded{
            [&](const ExprKind::Int& k) { dst.emplace<ExprKind::Int>(k); },
            [&](const ExprKind::Float& k) { dst.emplace<ExprKind::Float>(k); },
            [&](const ExprKind::Str& k) { dst.emplace<ExprKind::Str>(k); },
            [&](const ExprKind::Hole& k) { dst.emplace<ExprKind::Hole>(k); },
            [&](const ExprKind::FStr& k) {
              fill_all(k.parts, dst.emplace<ExprKind::FStr>().parts);
            },
            [&](const ExprKind::Bool& k) { dst.emplace<ExprKind::Bool>(k); },
            [&](const ExprKind::Unit& k) { dst.emplace<ExprKind::Unit>(k); },
            [&](const ExprKind::Var& k) { dst.emplace<ExprKind::Var>(k); },
            [&](const ExprKind::Lambda& k) {
              auto& d = dst.emplace<ExprKind::Lambda>();
              d.params = clone(k.params);
              d.body = slot(k.body);
            },
            [&](const ExprKind::App& k) {
              auto& d = dst.emplace<ExprKind::App>();
              // The queued task points at the heap node, not at this unique_ptr, so the task stays
              // valid when the pointer is moved into d.
              d.func = slot(k.func);
              d.arg = slot(k.arg);
            },
            [&](const ExprKind::If& k) {
              auto& d = dst.emplace<ExprKind::If>();
              d.cond = slot(k.cond);
              d.then_branch = slot(k.then_branch);
              d.else_branch = slot(k.else_branch);
            },
            [&](const ExprKind::Try& k) { dst.emplace<ExprKind::Try>().expr = slot(k.expr); },
            [&](const ExprKind::Match& k) {
              auto& d = dst.emplace<ExprKind::Match>();
              d.scrutinee = slot(k.scrutinee);
              fill_all(k.arms, d.arms);
            },
            [&](const ExprKind::BinOp& k) {
              auto& d = dst.emplace<ExprKind::BinOp>();
              d.lhs = slot(k.lhs);
              d.op = k.op;
              d.rhs = slot(k.rhs);
            },
            [&](const ExprKind::Unary& k) {
              auto& d = dst.emplace<ExprKind::Unary>();
              d.op = k.op;
              d.operand = slot(k.operand);
            },
            [&](const ExprKind::Chain& k) {
              auto& d = dst.emplace<ExprKind::Chain>();
              d.first = slot(k.first);
              // All entries must exist before the loop queues their addresses. Appending one by
              // one could reallocate the vector and leave earlier tasks pointing at freed memory.
              // With three operands, three blank entries are made, their operators are set now and
              // their operands are filled later by run().
              d.rest.resize(k.rest.size());
              for (std::size_t i = 0; i < k.rest.size(); ++i) {
                d.rest[i].first = k.rest[i].first;
                queue(k.rest[i].second, d.rest[i].second);
              }
            },
            [&](const ExprKind::OpSection& k) { dst.emplace<ExprKind::OpSection>(k); },
            [&](const ExprKind::Pipe& k) {
              auto& d = dst.emplace<ExprKind::Pipe>();
              d.lhs = slot(k.lhs);
              d.rhs = slot(k.rhs);
              d.backward = k.backward;
            },
            [&](const ExprKind::Compose& k) {
              auto& d = dst.emplace<ExprKind::Compose>();
              d.lhs = slot(k.lhs);
              d.rhs = slot(k.rhs);
              d.backward = k.backward;
            },
            [&](const ExprKind::Ce& k) {
              // Dereferencing parts straight after emplace relies on a default-constructed Ce
              // already owning its parts object. The source must have one too.
              auto& d = *dst.emplace<ExprKind::Ce>().parts;
              d.builder = k.parts->builder;
              d.items.resize(k.parts->items.size());
              for (std::size_t i = 0; i < d.items.size(); ++i) queue(k.parts->items[i], d.items[i]);
            },
            [&](const ExprKind::WithUnit& k) {
              auto& d = dst.emplace<ExprKind::WithUnit>();
              d.expr = slot(k.expr);
              d.unit = k.unit;
            },
            [&](const ExprKind::List& k) {
              queue_all(k.elems, dst.emplace<ExprKind::List>().elems);
            },
            [&](const ExprKind::Tuple& k) {
              queue_all(k.elems, dst.emplace<ExprKind::Tuple>().elems);
            },
            [&](const ExprKind::Record& k) {
              // As with Ce, a default-constructed Record must come with its parts allocated.
              auto& d = *dst.emplace<ExprKind::Record>().parts;
              d.ty = k.parts->ty;
              fill_all(k.parts->fields, d.fields);
              d.ty_span = k.parts->ty_span;
            },
            [&](const ExprKind::RecordUpdate& k) {
              auto& d = dst.emplace<ExprKind::RecordUpdate>();
              d.base = slot(k.base);
              fill_all(k.updates, d.updates);
            },
            [&](const ExprKind::Field& k) {
              auto& d = dst.emplace<ExprKind::Field>();
              d.expr = slot(k.expr);
              d.name = k.name;
            },
            [&](const ExprKind::Block& k) {
              fill_all(k.stmts, dst.emplace<ExprKind::Block>().stmts);
            },
            [&](const ExprKind::Assign& k) {
              auto& d = dst.emplace<ExprKind::Assign>();
              d.name = k.name;
              d.value = slot(k.value);
            },
        },
        src);
  }

  // The counterpart of expand() for kinds: the matching alternative is emplaced first, then its
  // plain members are copied and its expressions queued. It has no catch-all branch either.
  void expand(const CeItem& src, CeItem& dst) {
    std::visit(
        overloaded{
            [&](const CeItem::LetBang& s) {
              auto& d = dst.emplace<CeItem::LetBang>();
              d.pattern = clone(s.pattern);
              queue(s.expr, d.expr);
              d.span = s.span;
            },
            [&](const CeItem::Let& s) {
              auto& d = dst.emplace<CeItem::Let>();
              d.pattern = clone(s.pattern);
              queue(s.expr, d.expr);
              d.span = s.span;
            },
            [&](const CeItem::DoBang& s) { queue(s.expr, dst.emplace<CeItem::DoBang>().expr); },
            [&](const CeItem::Return& s) {
              auto& d = dst.emplace<CeItem::Return>();
              queue(s.expr, d.expr);
              d.keyword = s.keyword;
            },
            [&](const CeItem::ReturnBang& s) {
              queue(s.expr, dst.emplace<CeItem::ReturnBang>().expr);
            },
            [&](const CeItem::Yield& s) { queue(s.expr, dst.emplace<CeItem::Yield>().expr); },
            [&](const CeItem::YieldBang& s) {
              queue(s.expr, dst.emplace<CeItem::YieldBang>().expr);
            },
            [&](const CeItem::For& s) {
              auto& d = dst.emplace<CeItem::For>();
              d.pattern = clone(s.pattern);
              queue(s.source, d.source);
              // The loop body is sized first for the same reason as Chain operands. Its items
              // return to the work list, so loops nested inside loops do not deepen the native
              // stack.
              d.body.resize(s.body.size());
              for (std::size_t i = 0; i < s.body.size(); ++i) queue(s.body[i], d.body[i]);
              d.span = s.span;
            },
        },
        src);
  }

 private:
  // Makes the node for an owned child and queues its contents, so the caller receives a blank Expr
  // that run() completes. A null source gives null, so an If with no else_branch keeps none.
  std::unique_ptr<Expr> slot(const std::unique_ptr<Expr>& src) {
    if (!src) return nullptr;
    auto dst = std::make_unique<Expr>();
    queue(*src, *dst);
    return dst;
  }

  // The destination list is sized once, before any task points into it.
  void queue_all(const std::vector<Expr>& src, std::vector<Expr>& dst) {
    dst.resize(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) queue(src[i], dst[i]);
  }
  // Unlike queue_all, this calls fill() on each record right away and only the expressions inside
  // wait. The native depth stays small and fixed, for example from a BlockStmt to its LetBinding.
  template <class T>
  void fill_all(const std::vector<T>& src, std::vector<T>& dst) {
    dst.resize(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) fill(src[i], dst[i]);
  }

  // Pending expression pairs, used as a stack.
  std::vector<std::pair<const Expr*, Expr*>> exprs_;
  // Pending item pairs, kept apart because their type differs; run() empties this list before it
  // takes the next expression.
  std::vector<std::pair<const CeItem*, CeItem*>> items_;
};

// Copies `src` into a fresh T through Cloner::fill / queue and runs the queue.
template <class T>
T copy_of(const T& src) {
  // Tasks may point directly into this local object, so run() has to finish before the return,
  // which may move it.
  T dst;
  Cloner cloner;
  // Expr and CeItem have a queue() overload, ExprKind goes straight to expand(), and the remaining
  // records use fill(). All paths may leave tasks behind for run().
  if constexpr (std::is_same_v<T, Expr> || std::is_same_v<T, CeItem>)
    cloner.queue(src, dst);
  else if constexpr (std::is_same_v<T, ExprKind>)
    cloner.expand(src, dst);
  else
    cloner.fill(src, dst);
  cloner.run();
  return dst;
}

}  // namespace

// Each call builds its own Cloner, so calls share no state.
Expr clone(const Expr& expr) { return copy_of(expr); }
ExprKind clone(const ExprKind& kind) { return copy_of(kind); }
// A parameter holds only a pattern and a span, so no Cloner is needed.
Param clone(const Param& param) { return Param{clone(param.pattern), param.span}; }
LetBinding clone(const LetBinding& binding) { return copy_of(binding); }
MatchArm clone(const MatchArm& arm) { return copy_of(arm); }
BlockStmt clone(const BlockStmt& stmt) { return copy_of(stmt); }
FieldInit clone(const FieldInit& init) { return copy_of(init); }
FieldUpdate clone(const FieldUpdate& update) { return copy_of(update); }
InterpPart clone(const InterpPart& part) { return copy_of(part); }
CeItem clone(const CeItem& item) { return copy_of(item); }

}  // namespace parser::ast
