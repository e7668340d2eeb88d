// Keeping generated statements within what CPython compiles (see python_limits.h).
//
// Expressions: a walk in evaluation order (explicit stacks, no recursion)
// measures the height of every node; a node that reaches kSplitHeight where a
// statement may run first (it is evaluated unconditionally, not inside a lambda)
// is assigned to a temporary before the statement. Before the first such split,
// every part the statement evaluates earlier is hoisted too, in order, so the
// order of evaluation is kept. Conditional parts (the branches of a conditional
// expression, the right side of `and`/`or`, a lambda's body) are not split in
// place: the whole conditional becomes statements, the lambda a local function.
#include "lowering/python_limits.h"

#include <cstddef>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "support/overloaded.h"

namespace lowering {

using namespace python_emitter;

namespace {

// A node this high is split off; brackets nest about one level per node, and
// CPython accepts 200.
constexpr unsigned kSplitHeight = 100;
// What may remain where nothing can be split.
constexpr unsigned kMaxHeight = 150;
// CPython refuses a 100th level of indentation.
constexpr unsigned kMaxDepth = 99;
// Longer ladders become flat; an `elif` costs CPython's compiler several
// levels of recursion.
constexpr std::size_t kMaxLadder = 200;
// Links whose tests need statements first each open a level of indentation.
constexpr std::size_t kMaxNestedLinks = 30;

struct Child {
  PyExpr* expr;
  bool eligible;  // evaluated whenever its parent is, right after the earlier children
};

// The children of `e` in evaluation order.
void children_of(PyExpr& e, std::vector<Child>& out) {
  std::visit(support::overloaded{
                 [&](PyExpr::FStr& n) {
                   for (PyFStrPart& part : n.parts) {
                     if (auto* x = std::get_if<PyFStrPart::Expr>(&part.node)) {
                       out.push_back({&x->expr, true});
                     }
                   }
                 },
                 [&](PyExpr::BinOp& n) {
                   out.push_back({n.left.get(), true});
                   bool short_circuit = n.op == PyBinOp::And || n.op == PyBinOp::Or;
                   out.push_back({n.right.get(), !short_circuit});
                 },
                 [&](PyExpr::Compare& n) {
                   out.push_back({n.left.get(), true});
                   for (std::size_t i = 0; i < n.comparators.size(); ++i) {
                     out.push_back({&n.comparators[i], i == 0});
                   }
                 },
                 [&](PyExpr::Call& n) {
                   out.push_back({n.func.get(), true});
                   for (PyExpr& a : n.args) out.push_back({&a, true});
                 },
                 [&](PyExpr::CallKw& n) {
                   out.push_back({n.func.get(), true});
                   for (PyExpr& a : n.args) out.push_back({&a, true});
                   for (auto& kw : n.kwargs) out.push_back({&kw.second, true});
                 },
                 [&](PyExpr::IfExp& n) {
                   out.push_back({n.test.get(), true});
                   out.push_back({n.body.get(), false});
                   out.push_back({n.orelse.get(), false});
                 },
                 [&](PyExpr::Lambda& n) { out.push_back({n.body.get(), false}); },
                 [&](PyExpr::Attribute& n) { out.push_back({n.value.get(), true}); },
                 [&](PyExpr::Subscript& n) {
                   out.push_back({n.value.get(), true});
                   out.push_back({n.index.get(), true});
                 },
                 [&](PyExpr::Slice& n) {
                   out.push_back({n.value.get(), true});
                   out.push_back({n.lower.get(), true});
                   out.push_back({n.upper.get(), true});
                 },
                 [&](PyExpr::Await& n) { out.push_back({n.operand.get(), true}); },
                 [&](PyExpr::Not& n) { out.push_back({n.operand.get(), true}); },
                 [&](PyExpr::Neg& n) { out.push_back({n.operand.get(), true}); },
                 [&](PyExpr::Starred& n) { out.push_back({n.operand.get(), true}); },
                 [&](PyExpr::List& n) {
                   for (PyExpr& x : n.elements) out.push_back({&x, true});
                 },
                 [&](PyExpr::Tuple& n) {
                   for (PyExpr& x : n.elements) out.push_back({&x, true});
                 },
                 [&](PyExpr::Dict& n) {
                   for (auto& [k, v] : n.entries) {
                     out.push_back({&k, true});
                     out.push_back({&v, true});
                   }
                 },
                 [](auto&) {},
             },
             e.node);
}

// The height of `e`: 0 for a leaf.
struct HeightItem {
  PyExpr* expr;
  unsigned depth;
};

unsigned height_of(PyExpr& e, std::vector<Child>& scratch, std::vector<HeightItem>& stack) {
  stack.assign(1, HeightItem{&e, 0});
  unsigned height = 0;
  while (!stack.empty()) {
    HeightItem item = stack.back();
    stack.pop_back();
    if (item.depth > height) height = item.depth;
    scratch.clear();
    children_of(*item.expr, scratch);
    for (const Child& c : scratch) stack.push_back({c.expr, item.depth + 1});
  }
  return height;
}

// CPython unpacks a sequence pattern with a named `*rest` by an instruction
// whose count of elements before the star is one byte.
constexpr std::size_t kMaxBeforeStar = 255;

// The pattern's depth; `long_star` is set where a sequence binds its rest
// after more elements than CPython unpacks ("too many expressions in
// star-unpacking sequence pattern"; a `*_` rest is matched otherwise).
unsigned pattern_height(const PyPattern& p, bool& long_star) {
  struct Item {
    const PyPattern* pattern;
    unsigned depth;
  };
  std::vector<Item> stack{{&p, 0}};
  unsigned height = 0;
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.depth > height) height = item.depth;
    auto push = [&](const PyPattern& q) { stack.push_back({&q, item.depth + 1}); };
    std::visit(support::overloaded{
                   [&](const PyPattern::Class& n) {
                     for (const auto& a : n.args) push(a);
                   },
                   [&](const PyPattern::ClassKw& n) {
                     for (const auto& kw : n.kwargs) push(kw.second);
                   },
                   [&](const PyPattern::Tuple& n) {
                     for (const auto& a : n.elements) push(a);
                   },
                   [&](const PyPattern::Sequence& n) {
                     if (n.rest && *n.rest != "_" && n.prefix.size() > kMaxBeforeStar)
                       long_star = true;
                     for (const auto& a : n.prefix) push(a);
                     for (const auto& a : n.suffix) push(a);
                   },
                   [&](const PyPattern::Or& n) {
                     for (const auto& a : n.alternatives) push(a);
                   },
                   [&](const PyPattern::As& n) { push(*n.pattern); },
                   [](const auto&) {},
               },
               item.pattern->node);
  }
  return height;
}

PyExpr name(const std::string& n) { return PyExpr::Name{n}; }

class Fitter {
 public:
  explicit Fitter(const std::function<std::string()>& fresh) : fresh_(fresh) {}

  LimitFault run(Stmts& top) {
    work_.push_back({&top, 0, 0, false});
    while (!work_.empty() && fault_ == LimitFault::None) {
      Work w = work_.back();
      work_.pop_back();
      fit_list(w);
    }
    return fault_;
  }

 private:
  struct Work {
    Stmts* list;
    unsigned depth;   // of its statements, when printed as a block
    unsigned blocks;  // the loops, `try` and `with` blocks of its function around it
    bool else_slot;  // a lone `if` in it prints one level up, as `elif`
  };

  void fit_list(const Work& w) {
    Stmts out;
    out.reserve(w.list->size());
    for (PyStmt& s : *w.list) emit(std::move(s), out);
    *w.list = std::move(out);
    unsigned depth = w.depth;
    if (w.else_slot && w.list->size() == 1 && w.list->front().is<PyStmt::If>()) --depth;
    if (depth > kMaxDepth) {
      fault(LimitFault::Blocks);
      return;
    }
    if (w.blocks > kMaxNestedBlocks) {
      fault(LimitFault::NestedBlocks);
      return;
    }
    for (PyStmt& s : *w.list) {
      // `opened` blocks more than the list's own, or a new function's none.
      auto body = [&](Stmts& b, unsigned extra, unsigned opened) {
        work_.push_back({&b, depth + extra, w.blocks + opened, false});
      };
      std::visit(support::overloaded{
                     [&](PyStmt::If& n) {
                       body(n.then_body, 1, 0);
                       if (!n.else_body.empty())
                         work_.push_back({&n.else_body, depth + 1, w.blocks, true});
                     },
                     [&](PyStmt::WhileTrue& n) { body(n.body, 1, 1); },
                     [&](PyStmt::For& n) { body(n.body, 1, 1); },
                     [&](PyStmt::AsyncWith& n) { body(n.body, 1, 1); },
                     [&](PyStmt::FunctionDef& n) { work_.push_back({&n.body, depth + 1, 0, false}); },
                     [&](PyStmt::Try& n) {
                       body(n.body, 1, 1);
                       body(n.handler, 1, 2);
                     },
                     [&](PyStmt::Match& n) {
                       for (PyCase& c : n.cases) body(c.body, 2, 0);
                     },
                     [](auto&) {},
                 },
                 s.node);
    }
  }

  void fault(LimitFault f) {
    if (fault_ == LimitFault::None) fault_ = f;
  }

  // Appends `s` to `out`, preceded by what its expressions need first.
  void emit(PyStmt s, Stmts& out) {
    if (auto* n = std::get_if<PyStmt::If>(&s.node); n && long_ladder(*n)) {
      Stmts flat = flatten_ladder(std::move(*n));
      for (PyStmt& f : flat) emit(std::move(f), out);
      return;
    }
    Stmts hoisted;
    auto slot = [&](PyExpr& e) { split(e, true, hoisted); };
    auto fixed = [&](PyExpr& e) { split(e, false, hoisted); };
    std::visit(support::overloaded{
                   [&](PyStmt::Assign& n) { slot(n.value); },
                   [&](PyStmt::AssignTuple& n) { slot(n.value); },
                   // The value is evaluated before the target and the index.
                   [&](PyStmt::SubscriptAssign& n) {
                     slot(n.value);
                     fixed(n.target);
                     fixed(n.index);
                   },
                   [&](PyStmt::For& n) { slot(n.iter); },
                   [&](PyStmt::AsyncWith& n) { slot(n.ctx); },
                   [&](PyStmt::Return& n) { slot(n.value); },
                   [&](PyStmt::Expr& n) { slot(n.value); },
                   [&](PyStmt::Yield& n) { slot(n.value); },
                   [&](PyStmt::YieldFrom& n) { slot(n.value); },
                   [&](PyStmt::If& n) { slot(n.cond); },
                   [&](PyStmt::Raise& n) { slot(n.value); },
                   [&](PyStmt::Match& n) {
                     slot(n.subject);
                     for (PyCase& c : n.cases) {
                       if (c.guard) fixed(*c.guard);
                       bool long_star = false;
                       if (pattern_height(c.pattern, long_star) > kMaxHeight)
                         fault(LimitFault::Expression);
                       if (long_star) fault(LimitFault::StarPattern);
                     }
                   },
                   [](auto&) {},
               },
               s.node);
    for (PyStmt& h : hoisted) emit(std::move(h), out);
    out.push_back(std::move(s));
  }

  // ---- ladders ----

  bool long_ladder(PyStmt::If& n) {
    std::size_t links = 1;
    std::size_t nested = height(n.cond) >= kSplitHeight ? 1 : 0;
    PyStmt::If* cur = &n;
    while (!cur->else_body.empty()) {
      auto* next = std::get_if<PyStmt::If>(&cur->else_body.back().node);
      if (!next) break;
      ++links;
      if (cur->else_body.size() > 1 || height(next->cond) >= kSplitHeight) ++nested;
      cur = next;
    }
    return links > kMaxLadder || nested > kMaxNestedLinks;
  }

  // if c1: b1 / else: p2; if c2: b2 / else: ... becomes
  //   flag = True
  //   if c1: flag = False; b1
  //   if flag and c2: flag = False; b2        (or: if flag: p2; if c2: ...)
  //   ...
  //   if flag: <last else>
  Stmts flatten_ladder(PyStmt::If first) {
    std::string flag = fresh_();
    Stmts out;
    out.push_back(PyStmt::Assign{flag, PyExpr::Bool{true}});
    Stmts prefix;
    PyStmt::If link = std::move(first);
    bool is_first = true;
    while (true) {
      Stmts rest = std::move(link.else_body);
      Stmts then_body;
      then_body.reserve(link.then_body.size() + 1);
      then_body.push_back(PyStmt::Assign{flag, PyExpr::Bool{false}});
      for (PyStmt& b : link.then_body) then_body.push_back(std::move(b));
      if (is_first) {
        out.push_back(PyStmt::If{std::move(link.cond), std::move(then_body), {}});
      } else if (prefix.empty() && height(link.cond) < kSplitHeight) {
        PyExpr guard = PyExpr::BinOp{PyBinOp::And, std::make_unique<PyExpr>(name(flag)),
                                     std::make_unique<PyExpr>(std::move(link.cond))};
        out.push_back(PyStmt::If{std::move(guard), std::move(then_body), {}});
      } else {
        prefix.push_back(PyStmt::If{std::move(link.cond), std::move(then_body), {}});
        out.push_back(PyStmt::If{name(flag), std::move(prefix), {}});
      }
      is_first = false;
      prefix.clear();
      if (rest.empty()) break;
      auto* next = std::get_if<PyStmt::If>(&rest.back().node);
      if (!next) {
        out.push_back(PyStmt::If{name(flag), std::move(rest), {}});
        break;
      }
      link = std::move(*next);
      rest.pop_back();
      prefix = std::move(rest);
    }
    return out;
  }

  // ---- expressions ----

  unsigned height(PyExpr& e) { return height_of(e, scratch_, height_stack_); }

  bool trivial(const PyExpr& e) const {
    if (const auto* n = std::get_if<PyExpr::Name>(&e.node)) return temps_.contains(n->name);
    return e.is<PyExpr::Int>() || e.is<PyExpr::Float>() || e.is<PyExpr::Str>() ||
           e.is<PyExpr::Bool>() || e.is<PyExpr::None>() || e.is<PyExpr::Lambda>();
  }

  std::string temp() {
    std::string t = fresh_();
    temps_.insert(t);
    return t;
  }

  // Assigns `*e` to a new temporary in `hoisted` and leaves the temporary in its place.
  void hoist(PyExpr* e, Stmts& hoisted) {
    std::string t = temp();
    hoisted.push_back(PyStmt::Assign{t, std::move(*e)});
    *e = name(t);
  }

  // Hoists, in order, the parts evaluated before the one about to be split
  // (those hoisted by an earlier flush stay on the list as temporaries).
  void flush(Stmts& hoisted) {
    for (std::size_t i = flushed_; i < pending_.size(); ++i) hoist(pending_[i], hoisted);
    flushed_ = pending_.size();
  }

  // Splits `root`; `may_hoist` tells whether statements may run before it.
  void split(PyExpr& root, bool may_hoist, Stmts& hoisted) {
    if (height(root) < kSplitHeight) return;
    struct Frame {
      PyExpr* expr;
      std::size_t kids_begin, kids_end, next;
      unsigned height;
      bool eligible;
      bool in_lambda;
      std::size_t pending_mark;
    };
    std::vector<Child> kids;
    std::vector<Frame> frames;
    pending_.clear();
    flushed_ = 0;
    auto enter = [&](PyExpr* e, bool eligible, bool in_lambda) {
      Frame f{e, kids.size(), 0, 0, 0, eligible, in_lambda, pending_.size()};
      children_of(*e, kids);
      f.kids_end = kids.size();
      f.next = f.kids_begin;
      frames.push_back(f);
    };
    enter(&root, may_hoist, !may_hoist);
    unsigned root_height = 0;
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next < top.kids_end) {
        Child c = kids[top.next++];
        bool in_lambda = top.in_lambda || top.expr->is<PyExpr::Lambda>();
        enter(c.expr, top.eligible && c.eligible && !in_lambda, in_lambda);
        continue;
      }
      Frame f = top;
      frames.pop_back();
      kids.resize(f.kids_begin);
      pending_.resize(f.pending_mark);
      if (flushed_ > pending_.size()) flushed_ = pending_.size();
      unsigned h = f.kids_end > f.kids_begin ? f.height + 1 : 0;
      const bool is_root = frames.empty();
      if (h >= kSplitHeight && (!is_root || becomes_statements(*f.expr))) {
        h = reduce(f.expr, f.eligible, f.in_lambda, hoisted, h);
      }
      if (is_root) {
        root_height = h;
        break;
      }
      Frame& parent = frames.back();
      if (h > parent.height) parent.height = h;
      if (f.eligible) {
        PyExpr* done = f.expr;
        if (auto* star = std::get_if<PyExpr::Starred>(&done->node)) done = star->operand.get();
        if (!trivial(*done)) pending_.push_back(done);
      }
    }
    pending_.clear();
    if (root_height > kMaxHeight) fault(LimitFault::Expression);
  }

  static bool becomes_statements(const PyExpr& e) {
    const auto* b = std::get_if<PyExpr::BinOp>(&e.node);
    return e.is<PyExpr::IfExp>() || e.is<PyExpr::Lambda>() ||
           (b != nullptr && (b->op == PyBinOp::And || b->op == PyBinOp::Or));
  }

  // Makes the node `e` of height `h` shallow; its new height.
  unsigned reduce(PyExpr* e, bool eligible, bool in_lambda, Stmts& hoisted, unsigned h) {
    if (auto* lam = std::get_if<PyExpr::Lambda>(&e->node)) {
      // Defining the function earlier evaluates nothing; a default value would.
      if (in_lambda) return h;
      for (const std::string& p : lam->params) {
        if (p.find('=') != std::string::npos) return h;
      }
      std::string fn = temp();
      Stmts body;
      body.push_back(PyStmt::Return{std::move(*lam->body)});
      hoisted.push_back(PyStmt::FunctionDef{fn, std::move(lam->params), std::move(body), false});
      *e = name(fn);
      return 0;
    }
    if (!eligible || e->is<PyExpr::Starred>()) return h;
    flush(hoisted);
    if (e->is<PyExpr::IfExp>()) {
      hoist_conditional(e, hoisted);
      return 0;
    }
    if (auto* b = std::get_if<PyExpr::BinOp>(&e->node);
        b && (b->op == PyBinOp::And || b->op == PyBinOp::Or)) {
      hoist_short_circuit(e, hoisted);
      return 0;
    }
    hoist(e, hoisted);
    return 0;
  }

  // b1 if t1 else b2 if t2 else ... e: a ladder assigning one temporary.
  void hoist_conditional(PyExpr* e, Stmts& hoisted) {
    std::string t = temp();
    struct Link {
      PyExpr test;
      PyExpr body;
    };
    std::vector<Link> links;
    PyExpr cur = std::move(*e);
    while (auto* n = std::get_if<PyExpr::IfExp>(&cur.node)) {
      links.push_back({std::move(*n->test), std::move(*n->body)});
      PyExpr next = std::move(*n->orelse);
      cur = std::move(next);
    }
    Stmts else_body;
    else_body.push_back(PyStmt::Assign{t, std::move(cur)});
    while (!links.empty()) {
      Link link = std::move(links.back());
      links.pop_back();
      Stmts then_body;
      then_body.push_back(PyStmt::Assign{t, std::move(link.body)});
      PyStmt s = PyStmt::If{std::move(link.test), std::move(then_body), std::move(else_body)};
      else_body = Stmts{};
      else_body.push_back(std::move(s));
    }
    for (PyStmt& s : else_body) hoisted.push_back(std::move(s));
    *e = name(t);
  }

  // a and (b and ...): the temporary takes each operand while it decides nothing.
  void hoist_short_circuit(PyExpr* e, Stmts& hoisted) {
    std::string t = temp();
    PyExpr cur = std::move(*e);
    auto* first = std::get_if<PyExpr::BinOp>(&cur.node);
    const PyBinOp op = first->op;
    hoisted.push_back(PyStmt::Assign{t, std::move(*first->left)});
    PyExpr rest = std::move(*first->right);
    while (true) {
      auto* b = std::get_if<PyExpr::BinOp>(&rest.node);
      const bool chain = b != nullptr && b->op == op;
      PyExpr value = chain ? std::move(*b->left) : std::move(rest);
      PyExpr test = name(t);
      if (op == PyBinOp::Or) test = PyExpr::Not{std::make_unique<PyExpr>(std::move(test))};
      Stmts body;
      body.push_back(PyStmt::Assign{t, std::move(value)});
      hoisted.push_back(PyStmt::If{std::move(test), std::move(body), {}});
      if (!chain) break;
      PyExpr next = std::move(*b->right);
      rest = std::move(next);
    }
    *e = name(t);
  }

  const std::function<std::string()>& fresh_;
  LimitFault fault_ = LimitFault::None;
  std::vector<Work> work_;
  std::vector<Child> scratch_;
  std::vector<HeightItem> height_stack_;
  // The completed parts of the expression being split that are evaluated
  // before the part the walk is in; the first `flushed_` are hoisted already.
  std::vector<PyExpr*> pending_;
  std::size_t flushed_ = 0;
  std::unordered_set<std::string> temps_;
};

}  // namespace

unsigned nested_blocks(std::span<const PyStmt> stmts) {
  struct Item {
    std::span<const PyStmt> list;
    unsigned blocks;
  };
  std::vector<Item> todo{{stmts, 0}};
  unsigned deepest = 0;
  while (!todo.empty()) {
    const Item it = todo.back();
    todo.pop_back();
    if (it.blocks > deepest) deepest = it.blocks;
    for (const PyStmt& s : it.list) {
      auto body = [&](const Stmts& b, unsigned opened) { todo.push_back({b, it.blocks + opened}); };
      std::visit(support::overloaded{
                     [&](const PyStmt::If& n) { body(n.then_body, 0), body(n.else_body, 0); },
                     [&](const PyStmt::WhileTrue& n) { body(n.body, 1); },
                     [&](const PyStmt::For& n) { body(n.body, 1); },
                     [&](const PyStmt::AsyncWith& n) { body(n.body, 1); },
                     [&](const PyStmt::Try& n) { body(n.body, 1), body(n.handler, 2); },
                     [&](const PyStmt::Match& n) {
                       for (const PyCase& c : n.cases) body(c.body, 0);
                     },
                     [](const auto&) {},
                 },
                 s.node);
    }
  }
  return deepest;
}

LimitFault fit_python_limits(Stmts& stmts, const std::function<std::string()>& fresh) {
  return Fitter(fresh).run(stmts);
}

}  // namespace lowering
