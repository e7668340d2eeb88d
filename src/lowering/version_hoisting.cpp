// Which local functions the lowering may define once beside the function
// around them rather than inside each of its float versions (see
// `Lowerer::hoisted_local`), decided on the syntax tree before the versions
// are settled: a function bound by name in the body of another function
// (not inside a lambda or a computation expression) whose free names are all
// free in its whole item, so that it reads none of the names of the
// functions around it. The lowering checks the names again against what is
// in scope; this walk only keeps the settling from sharing the versions of
// a function that stays inside the one around it.
#include <vector>

#include "lowering/expr_children.h"
#include "lowering/python_limits.h"
#include "parser/ast/free_names.h"

namespace lowering {

namespace {

using namespace parser::ast;

types::NameSet free_of(const std::vector<Param>& params, const std::string* own, const Expr& body) {
  types::NameSet bound;
  if (own) bound.insert(*own);
  for (const Param& p : params) types::pattern_names(p.pattern, bound);
  types::NameSet used;
  types::collect_free_or_assigned(body, bound, used);
  return used;
}

void mark_item(const LetBinding& top, types::NumberVersions& versions,
               const std::unordered_map<NodeId, std::size_t>& by_body) {
  const types::NameSet item_free = free_of(top.params, nullptr, top.body);
  struct Work {
    const Expr* expr;
    NodeId function;  // the body of the function whose scope this is; 0: none
  };
  std::vector<Work> todo{{&top.body, top.params.empty() ? NodeId{0} : top.body.id}};
  while (!todo.empty()) {
    const Work w = todo.back();
    todo.pop_back();
    if (const auto* block = std::get_if<ExprKind::Block>(&w.expr->kind)) {
      for (const BlockStmt& s : block->stmts) {
        const auto* let = std::get_if<LetBinding>(&s);
        if (!let) {
          todo.push_back({&std::get<Expr>(s), w.function});
          continue;
        }
        const auto* var = std::get_if<Pattern::Var>(&let->pattern);
        if (let->params.empty() || !var || let->mutable_) {
          todo.push_back({&let->body, w.function});
          continue;
        }
        auto versioned = by_body.find(let->body.id);
        if (w.function != 0 && versioned != by_body.end()) {
          bool closed = true;
          for (const std::string& n : free_of(let->params, &var->name, let->body))
            if (!item_free.contains(n)) closed = false;
          if (closed) versions.bindings[versioned->second].hoisted_in = w.function;
        }
        todo.push_back({&let->body, let->body.id});
      }
      continue;
    }
    const bool own_scope = std::holds_alternative<ExprKind::Lambda>(w.expr->kind) ||
                           std::holds_alternative<ExprKind::Ce>(w.expr->kind);
    for_each_child(*w.expr,
                   [&](const Expr& c) { todo.push_back({&c, own_scope ? NodeId{0} : w.function}); });
  }
}

}  // namespace

void mark_hoistable(const Module& module, types::NumberVersions& versions) {
  if (versions.bindings.empty()) return;
  std::unordered_map<NodeId, std::size_t> by_body;
  for (std::size_t i = 0; i < versions.bindings.size(); ++i)
    by_body.emplace(versions.bindings[i].node, i);
  for (const Item& item : module.items) {
    if (const auto* let = std::get_if<LetBinding>(&item)) mark_item(*let, versions, by_body);
    if (const auto* mod = std::get_if<Item::Module>(&item))
      for (const LetBinding& l : mod->lets) mark_item(l, versions, by_body);
  }
}

}  // namespace lowering
