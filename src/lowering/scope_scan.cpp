// Which names a generated Python function assigns and binds, and the global
// and nonlocal declarations that follow from them; the binder sets that the
// clash tests of other areas read.
//
// The walks keep their own work lists instead of recursing, so a very long
// operator chain or a deeply nested expression cannot exhaust the stack. They
// only fill sets, so the order of the visit does not matter.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lowering/lowerer.h"
#include "support/overloaded.h"

namespace lowering {

using namespace parser::ast;

namespace {

void add_bound(const Pattern& pattern, NameSet& out) {
  for (auto& n : Pattern::bound_names(pattern)) out.insert(std::move(n));
}

// Pushes the sub-expressions that every walk visits alike (everything but
// lambdas, matches, blocks, assignments and computation expressions, which
// each walk treats in its own way).
void push_plain_children(const Expr& e, std::vector<const Expr*>& work) {
  std::visit(support::overloaded{
                 [&](const ExprKind::FStr& k) {
                   for (const auto& part : k.parts) {
                     if (const auto* hole = std::get_if<InterpPart::Hole>(&part)) {
                       work.push_back(hole->expr.get());
                     }
                   }
                 },
                 [&](const ExprKind::App& k) {
                   work.push_back(k.func.get());
                   work.push_back(k.arg.get());
                 },
                 [&](const ExprKind::If& k) {
                   work.push_back(k.cond.get());
                   work.push_back(k.then_branch.get());
                   work.push_back(k.else_branch.get());
                 },
                 [&](const ExprKind::Try& k) { work.push_back(k.expr.get()); },
                 [&](const ExprKind::BinOp& k) {
                   work.push_back(k.lhs.get());
                   work.push_back(k.rhs.get());
                 },
                 [&](const ExprKind::Unary& k) { work.push_back(k.operand.get()); },
                 [&](const ExprKind::Chain& k) {
                   work.push_back(k.first.get());
                   for (const auto& [op, operand] : k.rest) work.push_back(&operand);
                 },
                 [&](const ExprKind::Pipe& k) {
                   work.push_back(k.lhs.get());
                   work.push_back(k.rhs.get());
                 },
                 [&](const ExprKind::Compose& k) {
                   work.push_back(k.lhs.get());
                   work.push_back(k.rhs.get());
                 },
                 [&](const ExprKind::WithUnit& k) { work.push_back(k.expr.get()); },
                 [&](const ExprKind::List& k) {
                   for (const auto& el : k.elems) work.push_back(&el);
                 },
                 [&](const ExprKind::Tuple& k) {
                   for (const auto& el : k.elems) work.push_back(&el);
                 },
                 [&](const ExprKind::Record& k) {
                   for (const auto& f : k.fields) work.push_back(&f.value);
                 },
                 [&](const ExprKind::RecordUpdate& k) {
                   work.push_back(k.base.get());
                   for (const auto& u : k.updates) work.push_back(&u.value);
                 },
                 [&](const ExprKind::Field& k) { work.push_back(k.expr.get()); },
                 [](const auto&) {},
             },
             e.kind);
}

const Expr* ce_item_expr(const CeItem& item) {
  return std::visit(support::overloaded{
                        [](const CeItem::LetBang& i) { return &i.expr; },
                        [](const CeItem::Let& i) { return &i.expr; },
                        [](const CeItem::DoBang& i) { return &i.expr; },
                        [](const CeItem::Return& i) { return &i.expr; },
                        [](const CeItem::ReturnBang& i) { return &i.expr; },
                        [](const CeItem::Yield& i) { return &i.expr; },
                        [](const CeItem::YieldBang& i) { return &i.expr; },
                        [](const CeItem::For& i) { return &i.source; },
                    },
                    item);
}

const Pattern* ce_item_pattern(const CeItem& item) {
  if (const auto* i = std::get_if<CeItem::LetBang>(&item)) return &i->pattern;
  if (const auto* i = std::get_if<CeItem::Let>(&item)) return &i->pattern;
  if (const auto* i = std::get_if<CeItem::For>(&item)) return &i->pattern;
  return nullptr;
}

// The walk of `scan_scope`: assignments and `let` binders of one Python scope.
class ScopeScan {
 public:
  ScopeScan(NameSet& assigned, NameSet& bound) : assigned_(assigned), bound_(bound) {}

  void expr(const Expr& root) {
    work_.push_back(&root);
    run();
  }

  void ce_items(const std::vector<CeItem>& items) {
    ce_work_.push_back(&items);
    run();
  }

 private:
  void run() {
    while (!work_.empty() || !ce_work_.empty()) {
      if (!ce_work_.empty()) {
        const auto* items = ce_work_.back();
        ce_work_.pop_back();
        for (const CeItem& item : *items) {
          if (const Pattern* p = ce_item_pattern(item)) add_bound(*p, bound_);
          work_.push_back(ce_item_expr(item));
          if (const auto* f = std::get_if<CeItem::For>(&item)) ce_work_.push_back(&f->body);
        }
        continue;
      }
      const Expr* e = work_.back();
      work_.pop_back();
      visit(*e);
    }
  }

  void visit(const Expr& e) {
    if (const auto* a = std::get_if<ExprKind::Assign>(&e.kind)) {
      assigned_.insert(a->name);
      work_.push_back(a->value.get());
    } else if (const auto* b = std::get_if<ExprKind::Block>(&e.kind)) {
      for (const BlockStmt& s : b->stmts) {
        if (const auto* let = std::get_if<LetBinding>(&s)) {
          add_bound(let->pattern, bound_);
          // A `let` with parameters is a Python function of its own.
          if (let->params.empty()) work_.push_back(&let->body);
        } else {
          work_.push_back(&std::get<Expr>(s));
        }
      }
    } else if (const auto* m = std::get_if<ExprKind::Match>(&e.kind)) {
      work_.push_back(m->scrutinee.get());
      for (const MatchArm& arm : m->arms) {
        if (arm.guard) work_.push_back(&*arm.guard);
        work_.push_back(&arm.body);
      }
    } else {
      push_plain_children(e, work_);
    }
  }

  NameSet& assigned_;
  NameSet& bound_;
  std::vector<const Expr*> work_;
  std::vector<const std::vector<CeItem>*> ce_work_;
};

// The walk of `collect_binders`: every binder, in every nested scope.
class BinderScan {
 public:
  explicit BinderScan(NameSet& out) : out_(out) {}

  void expr(const Expr& root) {
    work_.push_back(&root);
    run();
  }

  void ce_items(const std::vector<CeItem>& items) {
    ce_work_.push_back(&items);
    run();
  }

 private:
  void add_params(const std::vector<Param>& params) {
    for (auto& n : param_names(params)) out_.insert(std::move(n));
  }

  void run() {
    while (!work_.empty() || !ce_work_.empty()) {
      if (!ce_work_.empty()) {
        const auto* items = ce_work_.back();
        ce_work_.pop_back();
        for (const CeItem& item : *items) {
          if (const Pattern* p = ce_item_pattern(item)) add_bound(*p, out_);
          work_.push_back(ce_item_expr(item));
          if (const auto* f = std::get_if<CeItem::For>(&item)) ce_work_.push_back(&f->body);
        }
        continue;
      }
      const Expr* e = work_.back();
      work_.pop_back();
      visit(*e);
    }
  }

  void visit(const Expr& e) {
    if (const auto* a = std::get_if<ExprKind::Assign>(&e.kind)) {
      work_.push_back(a->value.get());
    } else if (const auto* l = std::get_if<ExprKind::Lambda>(&e.kind)) {
      add_params(l->params);
      work_.push_back(l->body.get());
    } else if (const auto* b = std::get_if<ExprKind::Block>(&e.kind)) {
      for (const BlockStmt& s : b->stmts) {
        if (const auto* let = std::get_if<LetBinding>(&s)) {
          add_bound(let->pattern, out_);
          add_params(let->params);
          work_.push_back(&let->body);
        } else {
          work_.push_back(&std::get<Expr>(s));
        }
      }
    } else if (const auto* m = std::get_if<ExprKind::Match>(&e.kind)) {
      work_.push_back(m->scrutinee.get());
      for (const MatchArm& arm : m->arms) {
        add_bound(arm.pattern, out_);
        if (arm.guard) work_.push_back(&*arm.guard);
        work_.push_back(&arm.body);
      }
    } else if (const auto* ce = std::get_if<ExprKind::Ce>(&e.kind)) {
      ce_work_.push_back(&ce->items);
    } else {
      push_plain_children(e, work_);
    }
  }

  NameSet& out_;
  std::vector<const Expr*> work_;
  std::vector<const std::vector<CeItem>*> ce_work_;
};

void add_let_binders(const LetBinding& let, NameSet& out) {
  add_bound(let.pattern, out);
  for (auto& n : param_names(let.params)) out.insert(std::move(n));
  collect_binders(let.body, out);
}

}  // namespace

void scan_scope(const Expr& expr, NameSet& assigned, NameSet& bound) {
  ScopeScan(assigned, bound).expr(expr);
}

void scan_ce_scope(const std::vector<CeItem>& items, NameSet& assigned, NameSet& bound) {
  ScopeScan(assigned, bound).ce_items(items);
}

void collect_binders(const Expr& expr, NameSet& out) { BinderScan(out).expr(expr); }

void collect_ce_binders(const std::vector<CeItem>& items, NameSet& out) {
  BinderScan(out).ce_items(items);
}

NameSet module_binder_names(const std::vector<Item>& items) {
  NameSet out;
  for (const Item& item : items) {
    if (const auto* let = std::get_if<LetBinding>(&item)) {
      add_let_binders(*let, out);
    } else if (const auto* mod = std::get_if<Item::Module>(&item)) {
      for (const LetBinding& l : mod->lets) add_let_binders(l, out);
    } else if (const auto* ap = std::get_if<Item::ActivePattern>(&item)) {
      for (auto& n : param_names(ap->params)) out.insert(std::move(n));
      collect_binders(ap->body, out);
    } else if (const auto* e = std::get_if<Expr>(&item)) {
      collect_binders(*e, out);
    }
  }
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> Lowerer::classify_captured(
    const NameSet& assigned, const NameSet& own) const {
  std::vector<std::string> globals;
  std::vector<std::string> nonlocals;
  for (const auto& n : assigned) {
    if (own.contains(n)) continue;
    bool enclosing = std::any_of(scopes.begin(), scopes.end(),
                                 [&](const NameSet& scope) { return scope.contains(n); });
    (enclosing ? nonlocals : globals).push_back(n);
  }
  std::sort(globals.begin(), globals.end());
  std::sort(nonlocals.begin(), nonlocals.end());
  return {std::move(globals), std::move(nonlocals)};
}

Stmts Lowerer::capture_decls(const std::vector<std::string>& globals,
                             const std::vector<std::string>& nonlocals) const {
  Stmts out;
  auto spelled = [this](const std::vector<std::string>& names) {
    std::vector<std::string> py;
    py.reserve(names.size());
    for (const auto& n : names) py.push_back(py_binder_name(n));
    return py;
  };
  if (!globals.empty()) out.push_back(PyStmt::Global{spelled(globals)});
  if (!nonlocals.empty()) out.push_back(PyStmt::Nonlocal{spelled(nonlocals)});
  return out;
}

std::tuple<std::vector<std::string>, std::vector<std::string>, NameSet> Lowerer::ce_captures(
    const std::vector<CeItem>& items) const {
  NameSet assigned;
  NameSet bound;
  scan_ce_scope(items, assigned, bound);
  auto [globals, nonlocals] = classify_captured(assigned, bound);
  return {std::move(globals), std::move(nonlocals), std::move(bound)};
}

}  // namespace lowering
