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

#include "lowering/expr_children.h"
#include "lowering/lowerer.h"
#include "support/overloaded.h"

namespace lowering {

using namespace parser::ast;

namespace {

// Pushes the sub-expressions that every walk visits alike: those of every
// kind but lambdas and computation expressions (other Python scopes) and the
// matches, blocks and assignments that each walk treats in its own way.
void push_plain_children(const Expr& e, std::vector<const Expr*>& work) {
  if (std::holds_alternative<ExprKind::Lambda>(e.kind) || std::holds_alternative<ExprKind::Ce>(e.kind))
    return;
  for_each_child(e, [&](const Expr& child) { work.push_back(&child); });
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

// The work-list driver that both walks share: computation-expression items
// bind their patterns into `Walk::ce_binders()` and queue their expressions;
// every expression goes to `Walk::visit`, which queues what it descends into.
template <class Walk>
class ScanDriver {
 public:
  void expr(const Expr& root) {
    work_.push_back(&root);
    run();
  }

  void ce_items(const std::vector<CeItem>& items) {
    ce_work_.push_back(&items);
    run();
  }

 protected:
  std::vector<const Expr*> work_;
  std::vector<const std::vector<CeItem>*> ce_work_;

 private:
  void run() {
    auto& walk = static_cast<Walk&>(*this);
    while (!work_.empty() || !ce_work_.empty()) {
      if (!ce_work_.empty()) {
        const auto* items = ce_work_.back();
        ce_work_.pop_back();
        for (const CeItem& item : *items) {
          if (const Pattern* p = ce_item_pattern(item)) add_bound_names(*p, walk.ce_binders());
          work_.push_back(ce_item_expr(item));
          if (const auto* f = std::get_if<CeItem::For>(&item)) ce_work_.push_back(&f->body);
        }
        continue;
      }
      const Expr* e = work_.back();
      work_.pop_back();
      walk.visit(*e);
    }
  }
};

// The walk of `scan_scope`: assignments and `let` binders of one Python scope.
class ScopeScan : public ScanDriver<ScopeScan> {
 public:
  ScopeScan(NameSet& assigned, NameSet& bound) : assigned_(assigned), bound_(bound) {}

  NameSet& ce_binders() { return bound_; }

  void visit(const Expr& e) {
    if (const auto* a = std::get_if<ExprKind::Assign>(&e.kind)) {
      assigned_.insert(a->name);
      work_.push_back(a->value.get());
    } else if (const auto* b = std::get_if<ExprKind::Block>(&e.kind)) {
      for (const BlockStmt& s : b->stmts) {
        if (const auto* let = std::get_if<LetBinding>(&s)) {
          add_bound_names(let->pattern, bound_);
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

 private:
  NameSet& assigned_;
  NameSet& bound_;
};

// The walk of `collect_binders`: every binder, in every nested scope.
class BinderScan : public ScanDriver<BinderScan> {
 public:
  explicit BinderScan(NameSet& out) : out_(out) {}

  NameSet& ce_binders() { return out_; }

  void visit(const Expr& e) {
    if (const auto* a = std::get_if<ExprKind::Assign>(&e.kind)) {
      work_.push_back(a->value.get());
    } else if (const auto* l = std::get_if<ExprKind::Lambda>(&e.kind)) {
      add_params(l->params);
      work_.push_back(l->body.get());
    } else if (const auto* b = std::get_if<ExprKind::Block>(&e.kind)) {
      for (const BlockStmt& s : b->stmts) {
        if (const auto* let = std::get_if<LetBinding>(&s)) {
          add_bound_names(let->pattern, out_);
          add_params(let->params);
          work_.push_back(&let->body);
        } else {
          work_.push_back(&std::get<Expr>(s));
        }
      }
    } else if (const auto* m = std::get_if<ExprKind::Match>(&e.kind)) {
      work_.push_back(m->scrutinee.get());
      for (const MatchArm& arm : m->arms) {
        add_bound_names(arm.pattern, out_);
        if (arm.guard) work_.push_back(&*arm.guard);
        work_.push_back(&arm.body);
      }
    } else if (const auto* ce = std::get_if<ExprKind::Ce>(&e.kind)) {
      ce_work_.push_back(&ce->parts->items);
    } else {
      push_plain_children(e, work_);
    }
  }

 private:
  void add_params(const std::vector<Param>& params) {
    for (auto& n : param_names(params)) out_.insert(std::move(n));
  }

  NameSet& out_;
};

void add_let_binders(const LetBinding& let, NameSet& out) {
  add_bound_names(let.pattern, out);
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

void add_bound_names(const Pattern& pattern, NameSet& out) {
  for (auto& n : Pattern::bound_names(pattern)) out.insert(std::move(n));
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
  if (!globals.empty()) {
    // A global assigned inside a nested module is the module's member.
    std::vector<std::string> py = spelled(globals);
    for (std::size_t i = 0; i < globals.size(); ++i) {
      if (renames.contains(globals[i])) continue;
      if (auto member = nested_member_name(globals[i])) py[i] = std::move(*member);
    }
    out.push_back(PyStmt::Global{std::move(py)});
  }
  if (!nonlocals.empty()) out.push_back(PyStmt::Nonlocal{spelled(nonlocals)});
  return out;
}

Stmts Lowerer::function_decls(const NameSet& assigned, const NameSet& own,
                              const LandedNames& landed_here) const {
  auto [globals, nonlocals] = classify_captured(assigned, own);
  Stmts out = capture_decls(globals, nonlocals);
  // A body copied in from elsewhere may assign a variable that this
  // function's own source never does: its declaration follows from where
  // the variable is bound, spelled as the assignment spells it.
  std::vector<std::string> more_globals;
  std::vector<std::string> more_nonlocals;
  for (const auto& [name, py] : landed_here.assigned) {
    if (assigned.contains(name) || own.contains(name)) continue;
    bool enclosing = std::any_of(scopes.begin(), scopes.end(),
                                 [&](const NameSet& scope) { return scope.contains(name); });
    (enclosing ? more_nonlocals : more_globals).push_back(py);
  }
  if (more_globals.empty() && more_nonlocals.empty()) return out;
  auto add = [&out](std::vector<std::string> names, bool global) {
    if (names.empty()) return;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (PyStmt& s : out) {
      std::vector<std::string>* listed = nullptr;
      if (auto* g = std::get_if<PyStmt::Global>(&s.node); g && global) listed = &g->names;
      if (auto* n = std::get_if<PyStmt::Nonlocal>(&s.node); n && !global) listed = &n->names;
      if (!listed) continue;
      for (std::string& name : names)
        if (std::find(listed->begin(), listed->end(), name) == listed->end())
          listed->push_back(std::move(name));
      return;
    }
    if (global)
      out.insert(out.begin(), PyStmt::Global{std::move(names)});
    else
      out.push_back(PyStmt::Nonlocal{std::move(names)});
  };
  add(std::move(more_globals), true);
  add(std::move(more_nonlocals), false);
  return out;
}

std::pair<NameSet, NameSet> Lowerer::ce_scope(const std::vector<CeItem>& items) const {
  NameSet assigned;
  NameSet bound;
  scan_ce_scope(items, assigned, bound);
  return {std::move(assigned), std::move(bound)};
}

}  // namespace lowering
