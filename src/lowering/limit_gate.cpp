// Which source items might lower to statements past CPython's limits (see
// python_limits.h), decided on the syntax tree alone.
//
// A walk measures every item's nesting: one level per sub-expression or
// sub-pattern, and, where the lowering may nest a sequence (the arms of a
// match become an `if` ladder whose links can each open a level, the items
// of a computation expression become nested binds, the links of a comparison
// chain nested `and`s, a field path nested rebuilds), one level per earlier
// member of the sequence as well. Every construct lowers to a few levels of
// Python at most per level counted here, so an item measured below the gate
// stays well inside the 99 levels of indentation and the 150 levels of an
// expression that CPython accepts.
//
// A second walk counts, along every path, the Python blocks (loops, `try`)
// that the constructs on it may open in one function: two for a `try`
// expression, one for a `for` item of a computation expression, for the loop
// of a fold (with the blocks of a named folder, whose body the loop takes
// in) and for the loop of a function calling itself, and what a specialised
// decoder may nest. Nested functions are counted with their callers, so the
// count only ever exceeds what Python will see.
#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "lowering/expr_children.h"
#include "lowering/python_limits.h"
#include "types/names.h"

namespace lowering {

namespace {

using namespace parser::ast;

// Four levels of Python per level counted stay below both limits.
constexpr std::size_t kGateDepth = 24;

class Gate {
 public:
  bool item(const Item& item) {
    if (const auto* let = std::get_if<LetBinding>(&item)) return binding(*let, 0);
    if (const auto* mod = std::get_if<Item::Module>(&item)) {
      for (const LetBinding& l : mod->lets)
        if (binding(l, 0)) return true;
      return false;
    }
    if (const auto* ap = std::get_if<Item::ActivePattern>(&item)) {
      for (const Param& p : ap->params)
        if (pattern(p.pattern, 0)) return true;
      return expr(ap->body, 0);
    }
    if (const auto* e = std::get_if<Expr>(&item)) return expr(*e, 0);
    return false;
  }

 private:
  struct Work {
    const Expr* expr;
    std::size_t depth;
  };

  bool binding(const LetBinding& let, std::size_t depth) {
    if (pattern(let.pattern, depth)) return true;
    for (const Param& p : let.params)
      if (pattern(p.pattern, depth)) return true;
    return expr(let.body, depth);
  }

  // Whether the pattern at `depth` reaches the gate.
  bool pattern(const Pattern& root, std::size_t depth) {
    struct Item {
      const Pattern* pattern;
      std::size_t depth;
    };
    std::vector<Item> todo{{&root, depth}};
    while (!todo.empty()) {
      const Item it = todo.back();
      todo.pop_back();
      if (it.depth >= kGateDepth) return true;
      auto push = [&](const Pattern& p, std::size_t extra) {
        todo.push_back({&p, it.depth + 1 + extra});
      };
      std::visit(support::overloaded{
                     [&](const Pattern::Ctor& x) {
                       for (const Pattern& a : x.args) push(a, 0);
                     },
                     [&](const Pattern::Record& x) {
                       for (const FieldPattern& f : x.fields) push(f.pattern, 0);
                     },
                     [&](const Pattern::Tuple& x) {
                       for (const Pattern& e : x.elems) push(e, 0);
                     },
                     [&](const Pattern::List& x) {
                       std::size_t i = 0;
                       for (const Pattern& e : x.prefix) push(e, i++);
                       if (x.rest) push(*x.rest, i++);
                       for (const Pattern& e : x.suffix) push(e, i++);
                     },
                     [&](const Pattern::Or& x) {
                       for (const Pattern& a : x.alts) push(a, 0);
                     },
                     [&](const Pattern::As& x) { push(*x.pattern, 0); },
                     [](const auto&) {},
                 },
                 static_cast<const PatternVariant&>(*it.pattern));
    }
    return false;
  }

  // Whether the expression at `depth` reaches the gate.
  bool expr(const Expr& root, std::size_t depth) {
    std::vector<Work> todo{{&root, depth}};
    while (!todo.empty()) {
      const Work w = todo.back();
      todo.pop_back();
      if (w.depth >= kGateDepth) return true;
      const std::size_t below = w.depth + 1;
      auto push = [&](const Expr& e, std::size_t extra) { todo.push_back({&e, below + extra}); };
      bool deep = false;
      std::visit(support::overloaded{
                     [&](const ExprKind::Match& x) {
                       push(*x.scrutinee, 0);
                       for (std::size_t i = 0; i < x.arms.size() && !deep; ++i) {
                         const MatchArm& arm = x.arms[i];
                         deep = pattern(arm.pattern, below + i);
                         if (arm.guard) push(*arm.guard, i);
                         push(arm.body, i);
                       }
                     },
                     [&](const ExprKind::Lambda& x) {
                       for (const Param& p : x.params) deep = deep || pattern(p.pattern, below);
                       push(*x.body, 0);
                     },
                     [&](const ExprKind::Block& x) {
                       for (const BlockStmt& s : x.stmts) {
                         if (const auto* let = std::get_if<LetBinding>(&s)) {
                           deep = deep || pattern(let->pattern, below);
                           for (const Param& p : let->params)
                             deep = deep || pattern(p.pattern, below);
                           push(let->body, 0);
                         } else {
                           push(std::get<Expr>(s), 0);
                         }
                       }
                     },
                     [&](const ExprKind::Chain& x) {
                       push(*x.first, 0);
                       for (std::size_t i = 0; i < x.rest.size(); ++i) push(x.rest[i].second, i);
                     },
                     [&](const ExprKind::RecordUpdate& x) {
                       push(*x.base, 0);
                       for (const FieldUpdate& u : x.updates) push(u.value, u.path.size());
                     },
                     [&](const ExprKind::Ce& x) { deep = ce_items(x.parts->items, below, push); },
                     [&](const auto&) { for_each_child(*w.expr, [&](const Expr& c) { push(c, 0); }); },
                 },
                 static_cast<const ExprKindVariant&>(w.expr->kind));
      if (deep) return true;
    }
    return false;
  }

  // The items of a computation expression, each nested in the ones before.
  template <class Push>
  bool ce_items(const std::vector<CeItem>& top, std::size_t depth, Push& push) {
    struct Item {
      const CeItem* item;
      std::size_t extra;
    };
    std::vector<Item> todo;
    for (std::size_t i = 0; i < top.size(); ++i) todo.push_back({&top[i], i});
    while (!todo.empty()) {
      const Item it = todo.back();
      todo.pop_back();
      const std::size_t at = depth + it.extra;
      bool deep = false;
      std::visit(support::overloaded{
                     [&](const CeItem::For& x) {
                       deep = pattern(x.pattern, at);
                       push(x.source, it.extra);
                       for (std::size_t i = 0; i < x.body.size(); ++i)
                         todo.push_back({&x.body[i], it.extra + 1 + i});
                     },
                     [&](const CeItem::LetBang& x) {
                       deep = pattern(x.pattern, at);
                       push(x.expr, it.extra);
                     },
                     [&](const CeItem::Let& x) {
                       deep = pattern(x.pattern, at);
                       push(x.expr, it.extra);
                     },
                     [&](const auto& x) { push(x.expr, it.extra); },
                 },
                 static_cast<const CeItemVariant&>(*it.item));
      if (deep) return true;
    }
    return false;
  }
};

// What the specialised code of `Decode.decodeString` may nest.
constexpr unsigned kDecoderBlocks = 16;

// One count of blocks over a module. A fold whose folder is a named function
// takes in the blocks that the previous count found in functions of that
// name (any of them).
class BlockGate {
 public:
  using Folders = std::unordered_map<std::string, unsigned>;

  explicit BlockGate(const Folders& folders) : folders_(folders) {}

  // Whether some path may open more blocks than Python allows.
  bool run(const Module& module) {
    for (const Item& item : module.items) {
      if (const auto* let = std::get_if<LetBinding>(&item)) {
        binding(*let, 0);
      } else if (const auto* mod = std::get_if<Item::Module>(&item)) {
        for (const LetBinding& l : mod->lets) binding(l, 0);
      } else if (const auto* ap = std::get_if<Item::ActivePattern>(&item)) {
        todo_.push_back({&ap->body, nullptr, nullptr, 1});
      } else if (const auto* e = std::get_if<Expr>(&item)) {
        todo_.push_back({e, nullptr, nullptr, 0});
      }
      walk();
      if (over_) return true;
    }
    return false;
  }

  // The blocks of one expression, from none around it.
  unsigned deepest_in(const Expr& e) {
    todo_.push_back({&e, nullptr, nullptr, 0});
    walk();
    return deepest_;
  }

  // The blocks found in each function, by name.
  const Folders& found() const { return found_; }
  // Whether a fold took a named folder in.
  bool named_folders() const { return named_folders_; }

 private:
  struct Task {
    const Expr* expr;
    const CeItem* item;
    const std::string* exit;  // the function whose body ends here
    unsigned blocks;
  };
  struct Open {
    unsigned base;
    unsigned deepest;
  };

  void reach(unsigned blocks) {
    deepest_ = std::max(deepest_, blocks);
    if (blocks > kMaxNestedBlocks) over_ = true;
    if (!open_.empty()) open_.back().deepest = std::max(open_.back().deepest, blocks);
  }

  // A function's body runs inside the loop its self calls may become.
  void binding(const LetBinding& let, unsigned blocks) {
    const auto* var = std::get_if<Pattern::Var>(&let.pattern);
    if (let.params.empty() || !var) {
      todo_.push_back({&let.body, nullptr, nullptr, blocks + (let.params.empty() ? 0 : 1)});
      return;
    }
    todo_.push_back({nullptr, nullptr, &var->name, 0});
    todo_.push_back({&let.body, nullptr, nullptr, blocks + 1});
    open_.push_back({blocks, blocks + 1});
  }

  void walk() {
    while (!todo_.empty() && !over_) {
      const Task t = todo_.back();
      todo_.pop_back();
      if (t.exit) {
        const Open done = open_.back();
        open_.pop_back();
        unsigned& f = found_[*t.exit];
        f = std::max(f, done.deepest - done.base);
        if (!open_.empty()) open_.back().deepest = std::max(open_.back().deepest, done.deepest);
      } else if (t.item) {
        item(*t.item, t.blocks);
      } else {
        expr(*t.expr, t.blocks);
      }
    }
  }

  void item(const CeItem& it, unsigned blocks) {
    reach(blocks);
    if (const auto* f = std::get_if<CeItem::For>(&it)) {
      todo_.push_back({&f->source, nullptr, nullptr, blocks});
      for (const CeItem& b : f->body) todo_.push_back({nullptr, &b, nullptr, blocks + 1});
      return;
    }
    std::visit(support::overloaded{
                   [](const CeItem::For&) {},
                   [&](const auto& x) { todo_.push_back({&x.expr, nullptr, nullptr, blocks}); },
               },
               static_cast<const CeItemVariant&>(it));
  }

  void expr(const Expr& e, unsigned blocks) {
    reach(blocks);
    auto push = [&](const Expr& c, unsigned b) { todo_.push_back({&c, nullptr, nullptr, b}); };
    if (const auto* t = std::get_if<ExprKind::Try>(&e.kind)) {
      if (t->expr) push(*t->expr, blocks + 2);
      return;
    }
    if (const auto* ce = std::get_if<ExprKind::Ce>(&e.kind)) {
      for (const CeItem& i : ce->parts->items) todo_.push_back({nullptr, &i, nullptr, blocks});
      return;
    }
    if (const auto* b = std::get_if<ExprKind::Block>(&e.kind)) {
      for (const BlockStmt& s : b->stmts) {
        if (const auto* let = std::get_if<LetBinding>(&s)) {
          binding(*let, blocks);
        } else {
          push(std::get<Expr>(s), blocks);
        }
      }
      return;
    }
    if (const auto* app = std::get_if<ExprKind::App>(&e.kind); app && app->func && app->arg) {
      const std::optional<std::string> head = types::qualified_name(*app->func);
      if (head == "Decode.decodeString") reach(blocks + kDecoderBlocks);
      if (head == "List.fold" || head == "Seq.fold" || head == "Set.fold" || head == "Map.fold") {
        // The folder is the first argument: the loop's body.
        if (const auto* v = std::get_if<ExprKind::Var>(&app->arg->kind)) {
          named_folders_ = true;
          auto f = folders_.find(v->name);
          reach(blocks + 1 + (f == folders_.end() ? 0 : f->second));
        }
        push(*app->func, blocks);
        push(*app->arg, blocks + 1);
        return;
      }
    }
    for_each_child(e, [&](const Expr& c) { push(c, blocks); });
  }

  const Folders& folders_;
  Folders found_;
  std::vector<Task> todo_;
  std::vector<Open> open_;
  unsigned deepest_ = 0;
  bool over_ = false;
  bool named_folders_ = false;
};

// Counted again while the blocks of named folders grow: a folder's body may
// itself fold with another named folder.
bool may_exceed_block_limit(const Module& module) {
  BlockGate::Folders folders;
  for (unsigned round = 0; round <= kMaxNestedBlocks + 1; ++round) {
    BlockGate gate(folders);
    if (gate.run(module)) return true;
    if (!gate.named_folders() || gate.found() == folders) return false;
    folders = gate.found();
  }
  return true;
}

}  // namespace

bool nests_local_functions(const parser::ast::Module& module) {
  struct Work {
    const Expr* expr;
    std::size_t depth;  // the functions around it
  };
  std::vector<Work> todo;
  // A function bound by `let` (with parameters or to a lambda) is one level;
  // a lambda elsewhere has no versions of its own and counts none.
  auto binding = [&todo](const LetBinding& let, std::size_t depth) {
    const bool function =
        !let.params.empty() || std::holds_alternative<ExprKind::Lambda>(let.body.kind);
    todo.push_back({&let.body, depth + (function ? 1 : 0)});
  };
  for (const Item& item : module.items) {
    if (const auto* let = std::get_if<LetBinding>(&item)) binding(*let, 0);
    if (const auto* mod = std::get_if<Item::Module>(&item))
      for (const LetBinding& l : mod->lets) binding(l, 0);
    if (const auto* ap = std::get_if<Item::ActivePattern>(&item)) todo.push_back({&ap->body, 1});
    if (const auto* e = std::get_if<Expr>(&item)) todo.push_back({e, 0});
  }
  while (!todo.empty()) {
    const Work w = todo.back();
    todo.pop_back();
    if (w.depth >= 3) return true;
    if (const auto* block = std::get_if<ExprKind::Block>(&w.expr->kind)) {
      for (const BlockStmt& s : block->stmts) {
        if (const auto* let = std::get_if<LetBinding>(&s)) {
          binding(*let, w.depth);
        } else {
          todo.push_back({&std::get<Expr>(s), w.depth});
        }
      }
      continue;
    }
    for_each_child(*w.expr, [&](const Expr& c) { todo.push_back({&c, w.depth}); });
  }
  return false;
}

unsigned blocks_within(const parser::ast::Expr& expr) {
  const BlockGate::Folders none;
  return BlockGate(none).deepest_in(expr);
}

bool may_exceed_python_limits(const parser::ast::Module& module) {
  Gate gate;
  for (const Item& item : module.items)
    if (gate.item(item)) return true;
  return may_exceed_block_limit(module);
}

}  // namespace lowering
