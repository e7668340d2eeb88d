/*
 * Works out which names an expression or item list uses without binding them, and which names a
 * pattern binds. FreeWalker flattens the tree into a stack of visits and scope changes and reports
 * binds, unbinds, uses and assignments to a tracker, which decides what counts. AnyName records
 * the address of each unbound name, which the collect functions then copy into a result set, while
 * FreeUseFinder counts only the names it watches and returns their indices. During a walk, names
 * are views or pointers into the tree's own strings, so the tree must stay alive and unchanged
 * until the walk ends.
 */
#include "parser/ast/free_names.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "support/overloaded.h"

namespace types {

namespace ast = parser::ast;

namespace {

// The names a pattern binds, as views of the tree's own strings; `stack` is
// scratch space that a caller walking many patterns lends.
void pattern_name_views(const ast::Pattern& pattern, std::vector<std::string_view>& names,
                        std::vector<const ast::Pattern*>& stack) {
  const auto& top = static_cast<const ast::PatternVariant&>(pattern);
  // Most binders are a single name or a wildcard and need no work list.
  if (const auto* v = std::get_if<ast::Pattern::Var>(&top)) {
    // The scratch stack is left untouched on this path, whatever it holds.
    names.push_back(v->name);
    return;
  }
  if (std::holds_alternative<ast::Pattern::Wildcard>(top)) return;
  // Depth-first, left to right, without native recursion.
  stack.clear();
  stack.push_back(&pattern);
  auto push_all = [&](const std::vector<ast::Pattern>& ps) {
    // Pushed in reverse so that the first child is popped first: a, b, c go on as c, b, a and come
    // off as a, b, c.
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) stack.push_back(&*it);
  };
  while (!stack.empty()) {
    const ast::Pattern* p = stack.back();
    stack.pop_back();
    std::visit(support::overloaded{
                   [&](const ast::Pattern::Var& v) { names.push_back(v.name); },
                   [&](const ast::Pattern::As& a) {
                     // The name of an As pattern is listed before the names found inside it.
                     names.push_back(a.name);
                     if (a.pattern) stack.push_back(a.pattern.get());
                   },
                   [&](const ast::Pattern::Ctor& c) { push_all(c.args); },
                   [&](const ast::Pattern::Record& r) {
                     for (auto it = r.fields.rbegin(); it != r.fields.rend(); ++it)
                       stack.push_back(&it->pattern);
                   },
                   [&](const ast::Pattern::Tuple& t) { push_all(t.elems); },
                   [&](const ast::Pattern::List& l) {
                     // The three parts are pushed last to first. With prefix a, b, then rest r and
                     // suffix c, the names come out as a, b, r, c.
                     push_all(l.suffix);
                     if (l.rest) stack.push_back(l.rest.get());
                     push_all(l.prefix);
                   },
                   [&](const ast::Pattern::Or& o) {
                     // The first alternative stands for the whole pattern. Walking all of them
                     // would list a name once for each alternative that binds it.
                     if (!o.alts.empty()) stack.push_back(&o.alts.front());
                   },
                   [](const auto&) {},
               },
               static_cast<const ast::PatternVariant&>(*p));
  }
}

}  // namespace

// Copies the views into owned strings, so the result may outlive the tree. Names keep their
// left-to-right order, and a repeated name stays repeated.
std::vector<std::string> pattern_name_list(const ast::Pattern& pattern) {
  std::vector<std::string_view> views;
  std::vector<const ast::Pattern*> stack;
  pattern_name_views(pattern, views, stack);
  return std::vector<std::string>(views.begin(), views.end());
}

// Adds to what the set already holds. The strings belong to the temporary list, so they can be
// moved out of it.
void pattern_names(const ast::Pattern& pattern, NameSet& names) {
  for (std::string& n : pattern_name_list(pattern)) names.insert(std::move(n));
}

namespace {

// One free-name walk: a work list of visits and scope changes. Binders are
// entered and left in LIFO order by Push and Pop tasks, so no binder copies
// the bound set; the tracker keeps the scope and takes the uses. Binders'
// names are views of the tree's strings, kept in one list for the walk.
//
// A tracker provides bind(name), unbind(name), use(name in the tree) and
// assign(name in the tree), the target of `x <- v`.
template <class Tracker>
class FreeWalker {
 public:
  explicit FreeWalker(Tracker& tracker) : tracker_(tracker) {}

  // Walks `body` with the parameters' names bound around it.
  void params_and_body(const std::vector<ast::Param>& params, const ast::Expr& body) {
    const Names n = names_of(params);
    // Pushed in reverse order of execution: bind, visit, unbind. Everything the visit schedules
    // lands above the Pop task, so the names stay bound until the whole body is done.
    tasks_.push_back(pop(n));
    tasks_.push_back(visit(&body));
    tasks_.push_back(push(n));
    run();
    // Tasks refer to this list by index, so it can be emptied only after run() has drained them.
    // Clearing it also drops views into a tree that the caller may now release.
    names_.clear();
  }
  void expr(const ast::Expr& e) {
    tasks_.push_back(visit(&e));
    run();
    names_.clear();
  }
  void ce_items(const std::vector<ast::CeItem>& items) {
    tasks_.push_back(Task{Task::CeList, nullptr, &items, {}});
    run();
    names_.clear();
  }

 private:
  // A binder's names: a range of `names_`, which only grows during a walk.
  struct Names {
    // A half-open range of indices. Pointers would not do, since the list may reallocate while
    // tasks are waiting. If it holds three names and a pattern adds two, the range is 3 to 5.
    uint32_t begin = 0, end = 0;
  };
  struct Task {
    // The kind tells which member is in use: e for Visit, items for CeList, names for Push and
    // Pop. The others are left null or empty.
    enum Kind { Visit, CeList, Push, Pop } kind;
    const ast::Expr* e;
    const std::vector<ast::CeItem>* items;
    Names names;
  };

  Names names_of(const ast::Pattern& p) {
    Names n{uint32_t(names_.size()), 0};
    pattern_name_views(p, names_, pattern_stack_);
    n.end = uint32_t(names_.size());
    return n;
  }
  // All parameters share one range, so a single Push and a single Pop cover them.
  Names names_of(const std::vector<ast::Param>& params) {
    Names n{uint32_t(names_.size()), 0};
    for (const ast::Param& param : params) pattern_name_views(param.pattern, names_, pattern_stack_);
    n.end = uint32_t(names_.size());
    return n;
  }

  // Tasks are collected in execution order, then pushed reversed.
  void schedule(std::vector<Task>& seq) {
    // The stack returns the last task first. A sequence of visit, push, pop is therefore stacked
    // as pop, push, visit and runs in the collected order, ahead of everything already waiting.
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) tasks_.push_back(*it);
  }
  static Task visit(const ast::Expr* e) { return Task{Task::Visit, e, nullptr, {}}; }
  static Task push(Names n) { return Task{Task::Push, nullptr, nullptr, n}; }
  static Task pop(Names n) { return Task{Task::Pop, nullptr, nullptr, n}; }

  void run() {
    while (!tasks_.empty()) {
      // Copied out because expanding a task pushes onto this vector and may reallocate it.
      Task t = tasks_.back();
      tasks_.pop_back();
      switch (t.kind) {
        case Task::Push:
          // A name that occurs twice in the range is bound twice here and unbound twice by the
          // matching Pop, so counts return to their earlier value.
          for (uint32_t k = t.names.begin; k < t.names.end; ++k) tracker_.bind(names_[k]);
          break;
        case Task::Pop:
          for (uint32_t k = t.names.begin; k < t.names.end; ++k) tracker_.unbind(names_[k]);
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

  // Schedules the items in order. Names opened by Let and LetBang reach all later items of this
  // list, while those of For reach only its own body.
  void expand_ce(const std::vector<ast::CeItem>& items) {
    // One scratch list serves every expansion: they never nest.
    std::vector<Task>& seq = scratch_;
    seq.clear();
    std::vector<Names>& opened = opened_scratch();
    for (const ast::CeItem& item : items) {
      std::visit(support::overloaded{
                     [&](const ast::CeItem::LetBang& x) {
                       // The expression comes before the Push, so it does not see the name being
                       // bound. Binding x to an expression that uses x reports the outer x.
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
                       // The source is visited outside the scope of the loop pattern. The Pop
                       // directly follows the body, so later items do not see these names.
                       seq.push_back(visit(&x.source));
                       const Names n = names_of(x.pattern);
                       seq.push_back(push(n));
                       seq.push_back(Task{Task::CeList, nullptr, &x.body, {}});
                       seq.push_back(pop(n));
                     },
                     [&](const auto& x) { seq.push_back(visit(&x.expr)); },
                 },
                 static_cast<const ast::CeItemVariant&>(item));
    }
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) seq.push_back(pop(*it));
    // Entries left behind would be closed a second time by the next block or item list.
    opened.clear();
    schedule(seq);
  }

  // Reports the names found directly in this node and schedules its children. Nothing descends
  // natively, so the depth of the tree costs only entries in the task list.
  void expand(const ast::Expr& e) {
    // One scratch list serves every expansion: they never nest.
    std::vector<Task>& seq = scratch_;
    seq.clear();
    // Absent children are skipped, so callers may pass an empty pointer such as a missing
    // else_branch.
    auto add = [&](const std::unique_ptr<ast::Expr>& p) {
      if (p) seq.push_back(visit(p.get()));
    };
    std::visit(support::overloaded{
                   [&](const ast::ExprKind::Var& x) {
                     // This can be reported at once, because every scope change that precedes this
                     // node has already run and the tracker's scope is current.
                     tracker_.use(x.name);
                   },
                   [&](const ast::ExprKind::Lambda& x) {
                     const Names n = names_of(x.params);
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
                   [&](const ast::ExprKind::Assign& x) {
                     // The target is passed on as an assignment, not as a use, and each tracker
                     // decides whether it counts. The assigned value is visited as usual.
                     tracker_.assign(x.name);
                     add(x.value);
                   },
                   [&](const ast::ExprKind::Match& x) {
                     add(x.scrutinee);
                     for (const ast::MatchArm& arm : x.arms) {
                       // Every arm has its own range. Both the guard and the body lie between Push
                       // and Pop, so the guard sees the names of the pattern.
                       const Names n = names_of(arm.pattern);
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
                     // Only the operands are visited; the operator of each pair contributes no
                     // name.
                     for (const auto& [op, operand] : x.rest) seq.push_back(visit(&operand));
                   },
                   [&](const ast::ExprKind::FStr& x) {
                     for (const ast::InterpPart& part : x.parts) {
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
                     for (const ast::FieldInit& f : x.parts->fields) seq.push_back(visit(&f.value));
                   },
                   [&](const ast::ExprKind::RecordUpdate& x) {
                     add(x.base);
                     for (const ast::FieldUpdate& u : x.updates) seq.push_back(visit(&u.value));
                   },
                   [&](const ast::ExprKind::Block& x) {
                     std::vector<Names>& opened = opened_scratch();
                     for (const ast::BlockStmt& stmt : x.stmts) {
                       if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
                         // Parameters are bound around the body alone, and the names of the
                         // binding are opened only after it. If f has parameter x and its body
                         // uses f and x, then x is bound but f refers to an outer f. Later
                         // statements do see the new f.
                         const Names params = names_of(let->params);
                         seq.push_back(push(params));
                         seq.push_back(visit(&let->body));
                         seq.push_back(pop(params));
                         opened.push_back(names_of(let->pattern));
                         seq.push_back(push(opened.back()));
                       } else {
                         seq.push_back(visit(&std::get<ast::Expr>(stmt)));
                       }
                     }
                     // The Pops come after the last statement, so each binding stays visible to
                     // the end of the block and is undone on leaving it.
                     for (auto it = opened.rbegin(); it != opened.rend(); ++it)
                       seq.push_back(pop(*it));
                     opened.clear();
                   },
                   [&](const ast::ExprKind::Ce& x) {
                     // Queued as a task instead of calling expand_ce() here, which would clear the
                     // scratch list this expansion is still filling.
                     seq.push_back(Task{Task::CeList, nullptr, &x.parts->items, {}});
                   },
                   [](const auto&) {},  // literals, holes, operator sections
               },
               static_cast<const ast::ExprKindVariant&>(e.kind));
    schedule(seq);
  }

  // The binders a block or item list opens, closed after its last statement;
  // expansions never nest, so one list serves them all.
  std::vector<Names>& opened_scratch() { return opened_; }

  // Held by reference, so the tracker must outlive the walker.
  Tracker& tracker_;
  std::vector<Task> tasks_;
  // Kept as a member so that its storage is reused from one expansion to the next.
  std::vector<Task> scratch_;
  std::vector<Names> opened_;
  std::vector<std::string_view> names_;
  std::vector<const ast::Pattern*> pattern_stack_;
};

// Every free use of any name, given the names bound around the walk; with
// `assignments_use`, assignment targets count as uses too.
class AnyName {
 public:
  // A null bound set means that no names are bound from outside. The uses list belongs to the
  // caller and receives addresses of strings in the tree.
  AnyName(const NameSet* bound, std::vector<const std::string*>& uses, bool assignments_use)
      : bound_(bound), uses_(uses), assignments_use_(assignments_use) {}
  void assign(const std::string& name) {
    if (assignments_use_) use(name);
  }
  // A count rather than a flag, because binders can shadow each other. With x bound twice, leaving
  // the inner binder drops the count from 2 to 1 and x is still bound.
  void bind(std::string_view n) { ++scope_[n]; }
  void unbind(std::string_view n) { --scope_[n]; }
  void use(const std::string& name) {
    auto it = scope_.find(name);
    // Unbinding leaves the entry in the map with a count of zero, so finding the name is not
    // enough.
    if (it != scope_.end() && it->second > 0) return;
    if (bound_ && bound_->count(name)) return;
    // Repeated uses are recorded each time.
    uses_.push_back(&name);
  }

 private:
  const NameSet* bound_;
  std::vector<const std::string*>& uses_;
  bool assignments_use_;
  std::unordered_map<std::string_view, int> scope_;
};

}  // namespace

// Only watched names matter, so only they are counted in scope: a binder of
// any other name costs one lookup and no update.
struct FreeUseFinder::State {
  // The walker keeps a reference to this very object, so a State must stay at one address; the
  // finder holds it through a unique_ptr. The watched map is also held by reference and must
  // outlive the finder.
  explicit State(const Watched& w) : watched(w), depth(slots(w), 0), walker(*this) {}
  // The indices need not be dense: one more than the largest.
  static std::size_t slots(const Watched& w) {
    std::size_t n = 0;
    // Indices 0 and 4 give five slots, with 1 to 3 unused. An empty map gives none.
    for (const auto& entry : w) n = std::max(n, entry.second + 1);
    return n;
  }
  void bind(std::string_view n) {
    if (auto it = watched.find(n); it != watched.end()) ++depth[it->second];
  }
  void unbind(std::string_view n) {
    if (auto it = watched.find(n); it != watched.end()) --depth[it->second];
  }
  void use(const std::string& name) {
    // A use counts only while no binder of that name is open. Its index is appended for each such
    // use, so the output can contain repeats.
    if (auto it = watched.find(name); it != watched.end() && depth[it->second] == 0)
      out->push_back(it->second);
  }
  // Assignment targets are ignored by this tracker, though the assigned value is still walked.
  void assign(const std::string&) {}
  const Watched& watched;
  std::vector<int> depth;
  // Set only for the duration of find() and null otherwise.
  std::vector<std::size_t>* out = nullptr;
  FreeWalker<State> walker;
};

FreeUseFinder::FreeUseFinder(const Watched& watched) : state_(std::make_unique<State>(watched)) {}
// Defined here, where State is a complete type, as the unique_ptr needs in order to delete it.
FreeUseFinder::~FreeUseFinder() = default;

void FreeUseFinder::find(const std::vector<ast::Param>& params, const ast::Expr& body,
                         std::vector<std::size_t>& out) {
  // Results are appended to whatever the caller's vector holds. Each Push is matched by a Pop, so
  // the depths are back at zero after a completed walk and the finder can be used again.
  state_->out = &out;
  state_->walker.params_and_body(params, body);
  // Drops the pointer so that the finder does not hold on to a vector the caller may destroy.
  state_->out = nullptr;
}

namespace {

// Shared by the collect functions, which each pass either an expression or an item list and null
// for the other.
void walk_free(const ast::Expr* expr, const std::vector<ast::CeItem>* items, const NameSet& bound,
               NameSet& out, bool assignments_use) {
  std::vector<const std::string*> uses;
  AnyName tracker(&bound, uses, assignments_use);
  FreeWalker<AnyName> walker(tracker);
  if (expr) walker.expr(*expr);
  if (items) walker.ce_items(*items);
  // The result set is changed only after the walk, so lookups in the bound set are not affected
  // even if both arguments are the same set.
  for (const std::string* name : uses) out.insert(*name);
}

}  // namespace

// Assignment targets are left out: for an assignment of y to x, only y can be reported.
void collect_free(const ast::Expr& expr, const NameSet& bound, NameSet& out) {
  walk_free(&expr, nullptr, bound, out, false);
}

void collect_free_ce_items(const std::vector<ast::CeItem>& items, const NameSet& bound,
                           NameSet& out) {
  walk_free(nullptr, &items, bound, out, false);
}

// Also counts the targets: the same assignment of y to x reports both names unless they are bound.
void collect_free_or_assigned(const ast::Expr& expr, const NameSet& bound, NameSet& out) {
  walk_free(&expr, nullptr, bound, out, true);
}

// Item-list form of the same rule. A target bound by an earlier item of the list is not reported.
void collect_free_or_assigned_ce_items(const std::vector<ast::CeItem>& items, const NameSet& bound,
                                       NameSet& out) {
  walk_free(nullptr, &items, bound, out, true);
}

}  // namespace types
