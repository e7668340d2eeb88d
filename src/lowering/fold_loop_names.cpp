// The name walks of the fold rewrite: free names, the binders of one Python
// scope, the expressions of computation-expression items and loop targets.
#include <deque>
#include <unordered_map>

#include "lowering/expr_children.h"
#include "lowering/fold_loop.h"

namespace lowering::fold_loop {

namespace ast = parser::ast;

namespace {

// One free-name walk over a work list of visits and scope changes. Scopes
// are counted names entered and left in LIFO order, so no binder copies the
// bound set.
class FreeWalker {
 public:
  // Keeps references to both sets, so they must outlive the walker. Names are added to `out`,
  // which is not cleared first.
  FreeWalker(const NameSet& bound, NameSet& out) : bound_(bound), out_(out) {}

  void expr(const ast::Expr& e) {
    tasks_.push_back(visit(&e));
    run();
  }
  void ce_items(const std::vector<ast::CeItem>& items) {
    tasks_.push_back(Task{Task::CeList, nullptr, &items, nullptr});
    run();
  }

 private:
  // The kind decides which pointer is set: `e` for Visit, `items` for CeList, `names` for Push and
  // Pop. The others are null and must not be read.
  struct Task {
    enum Kind { Visit, CeList, Push, Pop } kind;
    const ast::Expr* e;
    const std::vector<ast::CeItem>* items;
    const std::vector<std::string>* names;
  };

  static Task visit(const ast::Expr* e) { return Task{Task::Visit, e, nullptr, nullptr}; }
  static Task push(const std::vector<std::string>* n) {
    return Task{Task::Push, nullptr, nullptr, n};
  }
  static Task pop(const std::vector<std::string>* n) {
    return Task{Task::Pop, nullptr, nullptr, n};
  }

  // Tasks hold bare pointers to these lists, so the list goes into the arena, which keeps it alive
  // and in place until the walk is over.
  const std::vector<std::string>* names_of(const ast::Pattern& p) {
    return &arena_.emplace_back(ast::Pattern::bound_names(p));
  }
  const std::vector<std::string>* names_of(const std::vector<ast::Param>& params) {
    std::vector<std::string> all;
    for (const ast::Param& param : params)
      for (std::string& n : ast::Pattern::bound_names(param.pattern)) all.push_back(std::move(n));
    return &arena_.emplace_back(std::move(all));
  }

  // A name is bound either by the caller's fixed set or by a scope open at this point of the walk.
  // Closed scopes leave a zero entry behind, so finding the name in `scope_` is not enough.
  bool is_bound(const std::string& name) const {
    if (bound_.count(name)) return true;
    auto it = scope_.find(name);
    return it != scope_.end() && it->second > 0;
  }
  void use(const std::string& name) {
    if (!is_bound(name)) out_.insert(name);
  }

  // Tasks are gathered in execution order, then pushed reversed.
  void schedule(std::vector<Task>& seq) {
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) tasks_.push_back(*it);
  }

  // The tasks of an expansion land on top of those already waiting, so a whole subtree, its Push
  // and Pop included, finishes before the next sibling starts. The scope counts are right only
  // because of this order.
  void run() {
    while (!tasks_.empty()) {
      Task t = tasks_.back();
      tasks_.pop_back();
      switch (t.kind) {
        case Task::Push:
          // A count rather than a flag, because names can shadow each other. With two nested
          // lambdas that both bind `x`, the count goes to 2 inside and back to 1 after the inner
          // Pop, so `x` is still bound in the rest of the outer body.
          for (const std::string& n : *t.names) ++scope_[n];
          break;
        case Task::Pop:
          for (const std::string& n : *t.names) --scope_[n];
          break;
        case Task::CeList:
          expand_ce(*t.items);
          break;
        case Task::Visit:
          expand(*t.e);
          break;
      }
    }
  }

  // Names bound by an item are visible to the items after it and stay open until the end of this
  // list. The expression of an item is visited before its Push, so it does not see the names its
  // own pattern binds.
  void expand_ce(const std::vector<ast::CeItem>& items) {
    std::vector<Task> seq;
    std::vector<const std::vector<std::string>*> opened;
    for (const ast::CeItem& item : items) {
      std::visit(support::overloaded{
                     [&](const ast::CeItem::LetBang& x) {
                       seq.push_back(visit(&x.expr));
                       opened.push_back(names_of(x.pattern));
                       seq.push_back(push(opened.back()));
                     },
                     [&](const ast::CeItem::Let& x) {
                       seq.push_back(visit(&x.expr));
                       opened.push_back(names_of(x.pattern));
                       seq.push_back(push(opened.back()));
                     },
                     [&](const ast::CeItem::For& x) {
                       // The source is evaluated outside the loop, so it comes before the Push.
                       // The body is a list of its own that closes its bindings before the loop's
                       // names are popped.
                       seq.push_back(visit(&x.source));
                       const auto* n = names_of(x.pattern);
                       seq.push_back(push(n));
                       seq.push_back(Task{Task::CeList, nullptr, &x.body, nullptr});
                       seq.push_back(pop(n));
                     },
                     [&](const auto& x) { seq.push_back(visit(&x.expr)); },
                 },
                 static_cast<const ast::CeItemVariant&>(item));
    }
    // Each Push above needs its Pop here, or the names would stay bound for whatever is walked
    // after the list.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) seq.push_back(pop(*it));
    schedule(seq);
  }

  void expand(const ast::Expr& e) {
    std::vector<Task> seq;
    std::visit(support::overloaded{
                   [&](const ast::ExprKind::Var& x) { use(x.name); },
                   [&](const ast::ExprKind::Assign& x) {
                     // An assignment binds nothing: its target must already exist, so it counts as
                     // a use and is free when no scope holds it.
                     use(x.name);
                     if (x.value) seq.push_back(visit(x.value.get()));
                   },
                   [&](const ast::ExprKind::Lambda& x) {
                     const auto* n = names_of(x.params);
                     seq.push_back(push(n));
                     if (x.body) seq.push_back(visit(x.body.get()));
                     seq.push_back(pop(n));
                   },
                   [&](const ast::ExprKind::Match& x) {
                     if (x.scrutinee) seq.push_back(visit(x.scrutinee.get()));
                     for (const ast::MatchArm& arm : x.arms) {
                       const auto* n = names_of(arm.pattern);
                       // The names of an arm cover its guard and body, and are popped before the
                       // next arm so that they do not hide a free name there.
                       seq.push_back(push(n));
                       if (arm.guard) seq.push_back(visit(&*arm.guard));
                       seq.push_back(visit(&arm.body));
                       seq.push_back(pop(n));
                     }
                   },
                   [&](const ast::ExprKind::Block& x) {
                     // The running bound set grows with each `let`; a `let`'s
                     // own names are not bound in its value.
                     std::vector<const std::vector<std::string>*> opened;
                     for (const ast::BlockStmt& stmt : x.stmts) {
                       if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
                         // Parameters are bound in the body alone, the pattern's names from the
                         // next statement on. In `let f x = x + y`, `y` is free, `x` is not, and
                         // `f` is bound only afterwards.
                         const auto* params = names_of(let->params);
                         seq.push_back(push(params));
                         seq.push_back(visit(&let->body));
                         seq.push_back(pop(params));
                         opened.push_back(names_of(let->pattern));
                         seq.push_back(push(opened.back()));
                       } else {
                         seq.push_back(visit(&std::get<ast::Expr>(stmt)));
                       }
                     }
                     for (auto it = opened.rbegin(); it != opened.rend(); ++it)
                       seq.push_back(pop(*it));
                   },
                   [&](const ast::ExprKind::Ce& x) {
                     seq.push_back(Task{Task::CeList, nullptr, &x.items, nullptr});
                   },
                   [&](const auto&) {
                     // Children are visited in the current scope, which is right only for kinds
                     // that bind no names. A kind that binds names needs a case of its own above.
                     for_each_child(e, [&](const ast::Expr& child) { seq.push_back(visit(&child)); });
                   },
               },
               static_cast<const ast::ExprKindVariant&>(e.kind));
    schedule(seq);
  }

  const NameSet& bound_;
  NameSet& out_;
  std::vector<Task> tasks_;
  std::unordered_map<std::string, int> scope_;
  // A deque, because adding at its end leaves the addresses of earlier elements valid; a vector
  // would move them when it grows.
  std::deque<std::vector<std::string>> arena_;
};

void add_names(const ast::Pattern& pattern, NameSet& out) {
  for (std::string& n : ast::Pattern::bound_names(pattern)) out.insert(std::move(n));
}

}  // namespace

void collect_free(const ast::Expr& expr, const NameSet& bound, NameSet& out) {
  FreeWalker(bound, out).expr(expr);
}

void collect_free_ce_items(const std::vector<ast::CeItem>& items, const NameSet& bound,
                           NameSet& out) {
  FreeWalker(bound, out).ce_items(items);
}

// Gathers the names that patterns bind in the Python scope `expr` itself runs in. Visiting order
// is free here, since the names only go into a set.
void collect_frame_binders(const ast::Expr& expr, NameSet& out) {
  std::vector<const ast::Expr*> stack{&expr};
  while (!stack.empty()) {
    const ast::Expr& e = *stack.back();
    stack.pop_back();
    auto push = [&](const ast::Expr& child) { stack.push_back(&child); };
    std::visit(support::overloaded{
                   // Other Python scopes: their names do not live here.
                   [](const ast::ExprKind::Lambda&) {},
                   [](const ast::ExprKind::OpSection&) {},
                   [](const ast::ExprKind::Ce&) {},
                   [&](const ast::ExprKind::Match& x) {
                     if (x.scrutinee) push(*x.scrutinee);
                     for (const ast::MatchArm& arm : x.arms) {
                       // Arms open no Python scope, so the names of every arm are collected
                       // together.
                       add_names(arm.pattern, out);
                       if (arm.guard) push(*arm.guard);
                       push(arm.body);
                     }
                   },
                   [&](const ast::ExprKind::Block& x) {
                     for (const ast::BlockStmt& stmt : x.stmts) {
                       if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
                         add_names(let->pattern, out);
                         // A `let` with parameters is a function: its name belongs to this scope,
                         // but its body has a scope of its own and is skipped. Without parameters
                         // the body is walked, and a lambda there stops at the case above.
                         if (let->params.empty()) push(let->body);
                       } else {
                         push(std::get<ast::Expr>(stmt));
                       }
                     }
                   },
                   [&](const auto&) { for_each_child(e, push); },
               },
               static_cast<const ast::ExprKindVariant&>(e.kind));
  }
}

// Appends the item's expressions in source order, without going into their sub-expressions. A
// `for` over `s` whose body items hold `a` and `b` gives `s`, `a`, `b`, as the body is stacked in
// reverse. The pointers lead into the tree, which must outlive `out`.
void ce_item_exprs(const ast::CeItem& item, std::vector<const ast::Expr*>& out) {
  std::vector<const ast::CeItem*> stack{&item};
  while (!stack.empty()) {
    const ast::CeItem* cur = stack.back();
    stack.pop_back();
    std::visit(support::overloaded{
                   [&](const ast::CeItem::For& x) {
                     out.push_back(&x.source);
                     for (auto it = x.body.rbegin(); it != x.body.rend(); ++it)
                       stack.push_back(&*it);
                   },
                   [&](const auto& x) { out.push_back(&x.expr); },
               },
               static_cast<const ast::CeItemVariant&>(*cur));
  }
}

// Turns a pattern into the target of a Python `for`, or gives nullopt if it is not made of
// wildcards, variables and tuples alone. `(a, (_, b))` becomes a nested tuple target, with
// variables renamed by `py_value_name`.
std::optional<python_emitter::PyForTarget> loop_target(const ast::Pattern& pattern) {
  using python_emitter::PyForTarget;
  if (std::holds_alternative<ast::Pattern::Wildcard>(pattern)) return PyForTarget("_");
  if (const auto* v = std::get_if<ast::Pattern::Var>(&pattern))
    return PyForTarget(py_value_name(v->name));
  if (const auto* t = std::get_if<ast::Pattern::Tuple>(&pattern)) {
    PyForTarget::Tuple tuple;
    for (const ast::Pattern& elem : t->elems) {
      auto inner = loop_target(elem);
      // One element without a target rejects the whole pattern, and the part built so far is
      // dropped.
      if (!inner) return std::nullopt;
      tuple.elements.push_back(std::move(*inner));
    }
    return PyForTarget(std::move(tuple));
  }
  return std::nullopt;
}

}  // namespace lowering::fold_loop
