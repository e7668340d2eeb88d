/*
 * Finds the names that patterns bind and the names that expressions use free. A pattern is
 * flattened into a list of name views, and FreeWalker uses such lists as scopes while it works
 * through an expression with its own task stack. Each expression or item list it takes up becomes
 * a sequence of visits, scope openings and closings, and a count per name tells whether a use is
 * bound at that moment. Free uses come out as pointers into the tree, which must outlive them; the
 * functions that fill a NameSet copy the names.
 */
#include "types/free_names.h"

#include <deque>
#include <string_view>
#include <unordered_map>

#include "support/overloaded.h"

namespace types {

namespace ast = parser::ast;

namespace {

// The names a pattern binds, as views of the tree's own strings.
void pattern_name_views(const ast::Pattern& pattern, std::vector<std::string_view>& names) {
  // Depth-first, left to right, without native recursion.
  std::vector<const ast::Pattern*> stack{&pattern};
  // The stack hands back the last pattern pushed, so siblings go on in reverse: for a, b, c it
  // pushes c, b, a and a is taken first, with all its parts, before b.
  auto push_all = [&](const std::vector<ast::Pattern>& ps) {
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) stack.push_back(&*it);
  };
  while (!stack.empty()) {
    const ast::Pattern* p = stack.back();
    stack.pop_back();
    std::visit(support::overloaded{
                   [&](const ast::Pattern::Var& v) { names.push_back(v.name); },
                   [&](const ast::Pattern::As& a) {
                     // The alias is recorded at once and the inner pattern waits on the stack, so
                     // the alias comes before the names inside it.
                     names.push_back(a.name);
                     if (a.pattern) stack.push_back(a.pattern.get());
                   },
                   [&](const ast::Pattern::Ctor& c) { push_all(c.args); },
                   [&](const ast::Pattern::Record& r) {
                     // A field's own name binds nothing here; the names come from the pattern
                     // given for the field.
                     for (auto it = r.fields.rbegin(); it != r.fields.rend(); ++it)
                       stack.push_back(&it->pattern);
                   },
                   [&](const ast::Pattern::Tuple& t) { push_all(t.elems); },
                   [&](const ast::Pattern::List& l) {
                     // Pushed back to front: with prefix a, rest r and suffix b, the stack
                     // receives b, r, a and yields a, r, b.
                     push_all(l.suffix);
                     if (l.rest) stack.push_back(l.rest.get());
                     push_all(l.prefix);
                   },
                   [&](const ast::Pattern::Or& o) {
                     // One alternative stands for all, so a name that the alternatives share is
                     // listed once and not once per alternative.
                     if (!o.alts.empty()) stack.push_back(&o.alts.front());
                   },
                   [](const auto&) {},
               },
               static_cast<const ast::PatternVariant&>(*p));
  }
}

}  // namespace

std::vector<std::string> pattern_name_list(const ast::Pattern& pattern) {
  std::vector<std::string_view> views;
  pattern_name_views(pattern, views);
  // The views point into the tree; copying them to strings lets the result outlive it.
  return std::vector<std::string>(views.begin(), views.end());
}

void pattern_names(const ast::Pattern& pattern, NameSet& names) {
  for (std::string& n : pattern_name_list(pattern)) names.insert(std::move(n));
}

namespace {

// One free-name walk: a work list of visits and scope changes. Scopes are
// counted names, entered and left in LIFO order by Push and Pop tasks, so no
// binder copies the bound set. Names are views of the tree's strings, and
// every free use is reported as a pointer to the name in the tree.
class FreeWalker {
 public:
  // `bound` may be null, meaning that no outer names are bound. `uses` is appended to and not
  // cleared, and both must outlive the walker.
  FreeWalker(const NameSet* bound, std::vector<const std::string*>& uses)
      : bound_(bound), uses_(uses) {}

  // Binds the parameters' names around everything walked afterwards.
  void bind_params(const std::vector<ast::Param>& params) {
    // No Pop matches these increments, so the parameters stay bound for the walker's whole life.
    // Call this before the walk, or uses already visited will have been reported as free.
    for (const std::string_view n : *names_of(params)) ++scope_[n];
  }

  void expr(const ast::Expr& e) {
    tasks_.push_back(Task{Task::Visit, &e, nullptr, nullptr});
    run();
  }
  void ce_items(const std::vector<ast::CeItem>& items) {
    tasks_.push_back(Task{Task::CeList, nullptr, &items, nullptr});
    run();
  }

 private:
  using Names = std::vector<std::string_view>;
  // `kind` decides which pointer is set: `e` for Visit, `items` for CeList, `names` for Push and
  // Pop; the others are null. A task owns nothing, as the targets live in the tree or in `arena_`.
  struct Task {
    enum Kind { Visit, CeList, Push, Pop } kind;
    const ast::Expr* e;
    const std::vector<ast::CeItem>* items;
    const Names* names;
  };

  const Names* names_of(const ast::Pattern& p) {
    Names& names = arena_.emplace_back();
    pattern_name_views(p, names);
    return &names;
  }
  // All parameters share one list, so a single Push and Pop pair covers them. A repeated name is
  // counted twice and later uncounted twice.
  const Names* names_of(const std::vector<ast::Param>& params) {
    Names& names = arena_.emplace_back();
    for (const ast::Param& param : params) pattern_name_views(param.pattern, names);
    return &names;
  }

  // Tasks are collected in execution order, then pushed reversed.
  void schedule(std::vector<Task>& seq) {
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) tasks_.push_back(*it);
  }
  static Task visit(const ast::Expr* e) { return Task{Task::Visit, e, nullptr, nullptr}; }
  static Task push(const Names* n) { return Task{Task::Push, nullptr, nullptr, n}; }
  static Task pop(const Names* n) { return Task{Task::Pop, nullptr, nullptr, n}; }

  // A closed scope leaves its names in `scope_` with a count of zero, so finding an entry is not
  // enough and the count must be tested. The caller's set is asked last.
  bool is_bound(const std::string& name) const {
    auto it = scope_.find(name);
    if (it != scope_.end() && it->second > 0) return true;
    return bound_ && bound_->count(name);
  }

  void run() {
    while (!tasks_.empty()) {
      // Taken by value, because expanding the task pushes onto `tasks_` and may reallocate it.
      Task t = tasks_.back();
      tasks_.pop_back();
      switch (t.kind) {
        case Task::Push:
          // Counts rather than flags make shadowing work: if a lambda binding x contains another
          // binding x, x goes 1, 2 and back to 1, so a use after the inner lambda is still bound.
          // Pop gets the same list as its Push, which keeps the counts balanced.
          for (const std::string_view n : *t.names) ++scope_[n];
          break;
        case Task::Pop:
          for (const std::string_view n : *t.names) --scope_[n];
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

  void expand_ce(const std::vector<ast::CeItem>& items) {
    // One scratch list serves every expansion: they never nest.
    std::vector<Task>& seq = scratch_;
    seq.clear();
    // Names bound by the items stay in scope to the end of the list. For a let of a to e1, a let
    // of b to e2 and a last expression e3, the sequence is e1, push a, e2, push b, e3, pop b, pop
    // a.
    std::vector<const Names*> opened;
    for (const ast::CeItem& item : items) {
      std::visit(support::overloaded{
                     [&](const ast::CeItem::LetBang& x) {
                       // The bound expression is visited before its pattern's names are pushed, so
                       // a use of the same name inside it refers to an outer binding.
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
                       seq.push_back(visit(&x.source));
                       const auto* n = names_of(x.pattern);
                       seq.push_back(push(n));
                       // The body is queued as a list of its own, so bindings made inside it are
                       // closed before the loop's names are, and neither reaches the items after
                       // the loop.
                       seq.push_back(Task{Task::CeList, nullptr, &x.body, nullptr});
                       seq.push_back(pop(n));
                     },
                     [&](const auto& x) { seq.push_back(visit(&x.expr)); },
                 },
                 static_cast<const ast::CeItemVariant&>(item));
    }
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) seq.push_back(pop(*it));
    schedule(seq);
  }

  // Turns one expression into tasks for its direct children without walking them. That keeps
  // native stack use flat however deep the tree is, and lets the scratch list be reused.
  void expand(const ast::Expr& e) {
    // One scratch list serves every expansion: they never nest.
    std::vector<Task>& seq = scratch_;
    seq.clear();
    // Skips an absent child, so callers can pass optional parts without testing them.
    auto add = [&](const std::unique_ptr<ast::Expr>& p) {
      if (p) seq.push_back(visit(p.get()));
    };
    std::visit(support::overloaded{
                   [&](const ast::ExprKind::Var& x) {
                     // Stores the address of the tree's string, not a copy, so repeated uses of a
                     // name stay distinct entries in walk order.
                     if (!is_bound(x.name)) uses_.push_back(&x.name);
                   },
                   [&](const ast::ExprKind::Lambda& x) {
                     const auto* n = names_of(x.params);
                     // Push and Pop are added whether or not there is a body, so the counts stay
                     // balanced.
                     seq.push_back(push(n));
                     add(x.body);
                     seq.push_back(pop(n));
                   },
                   [&](const ast::ExprKind::App& x) {
                     add(x.func);
                     add(x.arg);
                   },
                   [&](const ast::ExprKind::If& x) {
                     add(x.cond);
                     add(x.then_branch);
                     add(x.else_branch);
                   },
                   [&](const ast::ExprKind::Try& x) { add(x.expr); },
                   [&](const ast::ExprKind::Unary& x) { add(x.operand); },
                   [&](const ast::ExprKind::WithUnit& x) { add(x.expr); },
                   [&](const ast::ExprKind::Field& x) { add(x.expr); },
                   [&](const ast::ExprKind::Assign& x) { add(x.value); },
                   [&](const ast::ExprKind::Match& x) {
                     // The scrutinee comes before any arm's scope opens, so pattern names do not
                     // hide names used in it.
                     add(x.scrutinee);
                     for (const ast::MatchArm& arm : x.arms) {
                       // Each arm has its own scope, which covers the guard as well as the body
                       // and closes before the next arm: a name bound in the first arm is free
                       // again in the second.
                       const auto* n = names_of(arm.pattern);
                       seq.push_back(push(n));
                       if (arm.guard) seq.push_back(visit(&*arm.guard));
                       seq.push_back(visit(&arm.body));
                       seq.push_back(pop(n));
                     }
                   },
                   [&](const ast::ExprKind::BinOp& x) {
                     add(x.lhs);
                     add(x.rhs);
                   },
                   [&](const ast::ExprKind::Pipe& x) {
                     add(x.lhs);
                     add(x.rhs);
                   },
                   [&](const ast::ExprKind::Compose& x) {
                     add(x.lhs);
                     add(x.rhs);
                   },
                   [&](const ast::ExprKind::Chain& x) {
                     add(x.first);
                     // Only the operands are visited; the operators between them are not reported
                     // as uses.
                     for (const auto& [op, operand] : x.rest) seq.push_back(visit(&operand));
                   },
                   [&](const ast::ExprKind::FStr& x) {
                     for (const ast::InterpPart& part : x.parts) {
                       // Only the holes of an interpolated string hold expressions; its other
                       // parts add no task.
                       if (const auto* h = std::get_if<ast::InterpPart::Hole>(&part)) add(h->expr);
                     }
                   },
                   [&](const ast::ExprKind::List& x) {
                     for (const ast::Expr& el : x.elems) seq.push_back(visit(&el));
                   },
                   [&](const ast::ExprKind::Tuple& x) {
                     for (const ast::Expr& el : x.elems) seq.push_back(visit(&el));
                   },
                   [&](const ast::ExprKind::Record& x) {
                     // Field names are not uses of variables, so only the values are visited.
                     for (const ast::FieldInit& f : x.fields) seq.push_back(visit(&f.value));
                   },
                   [&](const ast::ExprKind::RecordUpdate& x) {
                     add(x.base);
                     for (const ast::FieldUpdate& u : x.updates) seq.push_back(visit(&u.value));
                   },
                   [&](const ast::ExprKind::Block& x) {
                     std::vector<const Names*> opened;
                     for (const ast::BlockStmt& stmt : x.stmts) {
                       if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
                         // Parameters cover the binding's own body, while the bound pattern opens
                         // after it. For a let of f with parameter x and body `f x`, the sequence
                         // is push x, body, pop x, push f: x is bound, that f is reported unless
                         // bound outside, and later statements see f as bound.
                         const auto* params = names_of(let->params);
                         seq.push_back(push(params));
                         seq.push_back(visit(&let->body));
                         seq.push_back(pop(params));
                         opened.push_back(names_of(let->pattern));
                         seq.push_back(push(opened.back()));
                       } else {
                         // A statement that is not a let must be an expression; std::get throws
                         // for any other alternative.
                         seq.push_back(visit(&std::get<ast::Expr>(stmt)));
                       }
                     }
                     // Bindings last to the end of the block, so they are closed together here. A
                     // name bound by two lets was counted twice and is uncounted twice.
                     for (auto it = opened.rbegin(); it != opened.rend(); ++it)
                       seq.push_back(pop(*it));
                   },
                   [&](const ast::ExprKind::Ce& x) {
                     // Queued rather than expanded on the spot: expand_ce clears the same scratch
                     // list that is being filled here.
                     seq.push_back(Task{Task::CeList, nullptr, &x.items, nullptr});
                   },
                   [](const auto&) {},  // literals, holes, operator sections
               },
               static_cast<const ast::ExprKindVariant&>(e.kind));
    // Copies the finished sequence onto the work stack, after which the scratch list is free for
    // the next task.
    schedule(seq);
  }

  const NameSet* bound_;
  std::vector<const std::string*>& uses_;
  // The back is the next task to run, and the stack is empty again whenever run returns.
  std::vector<Task> tasks_;
  std::vector<Task> scratch_;
  // Keys are views of the tree's strings, so the tree must stay unchanged during the walk.
  std::unordered_map<std::string_view, int> scope_;
  // A deque, because tasks keep pointers to these lists while more are appended, and appending to
  // a deque does not move its elements. The lists are freed with the walker.
  std::deque<Names> arena_;
};

}  // namespace

void collect_free(const ast::Expr& expr, const NameSet& bound, NameSet& out) {
  std::vector<const std::string*> uses;
  // The walker is gone after this statement, but the uses point into the tree and stay valid.
  // `out` is filled only after the walk, so lookups in `bound` would not be disturbed even if both
  // were the same set.
  FreeWalker(&bound, uses).expr(expr);
  for (const std::string* name : uses) out.insert(*name);
}

void collect_free_ce_items(const std::vector<ast::CeItem>& items, const NameSet& bound,
                           NameSet& out) {
  std::vector<const std::string*> uses;
  FreeWalker(&bound, uses).ce_items(items);
  for (const std::string* name : uses) out.insert(*name);
}

void collect_free_uses(const std::vector<ast::Param>& params, const ast::Expr& body,
                       std::vector<const std::string*>& uses) {
  // With no outer set, names from enclosing scopes or the top level are reported too, unless a
  // parameter or an inner binder covers the use.
  FreeWalker walker(nullptr, uses);
  walker.bind_params(params);
  walker.expr(body);
}

}  // namespace types
