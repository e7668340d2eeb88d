/*
 * Works out, from syntax alone, how many payload values each case of a total active pattern
 * carries, and builds the key text that identifies a declaration. ap_case_arities collects the
 * case names and has scan_ap_body walk the body; each construction found goes through
 * record_ap_use into one shared map, where the first count seen for a case is the one later uses
 * must match. flatten_ap_spine lets the walk see a curried or piped application as one head with
 * its arguments. Failures travel back as message strings, and an empty optional means success.
 */
#include "types/active_scan.h"

#include <algorithm>

#include "support/overloaded.h"

namespace types {

namespace ast = parser::ast;

// infer_active_pattern uses this text both as the name of the pattern's type and as the function's
// key in the environment. Case order matters: the same cases in another order give another key.
std::string ap_fn_key(const ast::Item::ActivePattern& decl) {
  std::string key = "(|";
  for (const ast::ApCase& c : decl.cases) key += c.name + "|";
  if (decl.partial) key += "_|";
  return key + ")";
}

// Walks from the outermost application inward, so arguments are collected last first and reversed
// at the end: `b |> f a` collects b, then a, and returns f with [a, b]. The pointers refer into
// `expr`, which must outlive them.
std::pair<const ast::Expr*, std::vector<const ast::Expr*>> flatten_ap_spine(const ast::Expr& expr) {
  std::vector<const ast::Expr*> args;
  const ast::Expr* cur = &expr;
  for (;;) {
    if (const auto* app = std::get_if<ast::ExprKind::App>(&cur->kind)) {
      args.push_back(app->arg.get());
      cur = app->func.get();
    } else if (const auto* pipe = std::get_if<ast::ExprKind::Pipe>(&cur->kind)) {
      // `a |> f` and `f <| a` both apply f to a.
      args.push_back(pipe->backward ? pipe->rhs.get() : pipe->lhs.get());
      cur = pipe->backward ? pipe->lhs.get() : pipe->rhs.get();
    } else {
      break;
    }
  }
  std::reverse(args.begin(), args.end());
  return {cur, std::move(args)};
}

std::optional<std::string> record_ap_use(std::unordered_map<std::string, std::size_t>& arities,
                                         const std::string& name, std::size_t count) {
  // emplace leaves an existing entry alone, so the first count stays and the message can name
  // both.
  auto [it, inserted] = arities.emplace(name, count);
  if (inserted || it->second == count) return std::nullopt;
  return "active-pattern case `" + name + "` is constructed with " + std::to_string(it->second) +
         " argument(s) in one place and " + std::to_string(count) + " in another";
}

namespace {

// The scan keeps source order with an explicit work list (children pushed in
// reverse), so deep bodies do not exhaust the stack.
class ApScanner {
 public:
  ApScanner(const std::unordered_set<std::string>& cases,
            std::unordered_map<std::string, std::size_t>& arities)
      : cases_(cases), arities_(arities) {}

  std::optional<std::string> run_expr(const ast::Expr& e) {
    work_.push_back(Work{&e, nullptr});
    return run();
  }
  std::optional<std::string> run_items(const std::vector<ast::CeItem>& items) {
    work_.push_back(Work{nullptr, &items});
    return run();
  }

 private:
  // One of the two pointers is null; run() picks expand or expand_items by testing `e`.
  struct Work {
    const ast::Expr* e;
    const std::vector<ast::CeItem>* items;
  };

  std::optional<std::string> run() {
    while (!work_.empty()) {
      Work w = work_.back();
      work_.pop_back();
      std::vector<Work> seq;
      std::optional<std::string> err = w.e ? expand(*w.e, seq) : expand_items(*w.items, seq);
      if (err) return err;
      // Pushing in reverse makes the first child come off next: for [a, b], b is pushed before a,
      // and a's whole subtree is finished before b starts.
      for (auto it = seq.rbegin(); it != seq.rend(); ++it) work_.push_back(*it);
    }
    return std::nullopt;
  }

  const std::string* case_name(const ast::Expr& e) const {
    const auto* v = std::get_if<ast::ExprKind::Var>(&e.kind);
    return v && cases_.count(v->name) ? &v->name : nullptr;
  }

  std::optional<std::string> expand_items(const std::vector<ast::CeItem>& items,
                                          std::vector<Work>& seq) {
    for (const ast::CeItem& item : items) {
      std::visit(support::overloaded{
                     [&](const ast::CeItem::For& x) {
                       seq.push_back(Work{&x.source, nullptr});
                       seq.push_back(Work{nullptr, &x.body});
                     },
                     [&](const auto& x) {
                       seq.push_back(Work{&x.expr, nullptr});
                     },
                 },
                 static_cast<const ast::CeItemVariant&>(item));
    }
    return std::nullopt;
  }

  std::optional<std::string> expand(const ast::Expr& e, std::vector<Work>& seq) {
    auto add = [&](const ast::Expr* p) {
      // Null children are dropped here, so the arms below pass pointers on without testing them.
      if (p) seq.push_back(Work{p, nullptr});
    };
    if (std::holds_alternative<ast::ExprKind::App>(e.kind) ||
        std::holds_alternative<ast::ExprKind::Pipe>(e.kind)) {
      // The spine is taken as a whole; visited one application at a time, a case with two
      // arguments would be counted with one argument as well, and then with none.
      auto [head, args] = flatten_ap_spine(e);
      if (const std::string* name = case_name(*head)) {
        if (auto err = record_ap_use(arities_, *name, args.size())) return err;
      } else {
        // A case head is not added, since the Var arm would record it again with 0 arguments.
        // Another kind of head can itself hold constructions, so it is scanned.
        add(head);
      }
      for (const ast::Expr* a : args) add(a);
      return std::nullopt;
    }
    std::optional<std::string> err;
    std::visit(support::overloaded{
                   [&](const ast::ExprKind::Var& x) {
                     // Spine heads were handled above, so a case name met here stands alone and
                     // counts as having no payload.
                     if (cases_.count(x.name)) err = record_ap_use(arities_, x.name, 0);
                   },
                   [&](const ast::ExprKind::Lambda& x) { add(x.body.get()); },
                   [&](const ast::ExprKind::If& x) {
                     add(x.cond.get());
                     add(x.then_branch.get());
                     add(x.else_branch.get());
                   },
                   [&](const ast::ExprKind::Try& x) { add(x.expr.get()); },
                   [&](const ast::ExprKind::Unary& x) { add(x.operand.get()); },
                   [&](const ast::ExprKind::WithUnit& x) { add(x.expr.get()); },
                   [&](const ast::ExprKind::Field& x) { add(x.expr.get()); },
                   [&](const ast::ExprKind::Assign& x) { add(x.value.get()); },
                   [&](const ast::ExprKind::Match& x) {
                     add(x.scrutinee.get());
                     for (const ast::MatchArm& arm : x.arms) {
                       // The arm's pattern is not scanned; only its guard and body are, in that
                       // order.
                       if (arm.guard) add(&*arm.guard);
                       add(&arm.body);
                     }
                   },
                   [&](const ast::ExprKind::BinOp& x) {
                     add(x.lhs.get());
                     add(x.rhs.get());
                   },
                   [&](const ast::ExprKind::Compose& x) {
                     add(x.lhs.get());
                     add(x.rhs.get());
                   },
                   [&](const ast::ExprKind::Chain& x) {
                     add(x.first.get());
                     for (const auto& [op, operand] : x.rest) add(&operand);
                   },
                   [&](const ast::ExprKind::FStr& x) {
                     for (const ast::InterpPart& part : x.parts) {
                       if (const auto* h = std::get_if<ast::InterpPart::Hole>(&part))
                         add(h->expr.get());
                     }
                   },
                   [&](const ast::ExprKind::List& x) {
                     for (const ast::Expr& el : x.elems) add(&el);
                   },
                   [&](const ast::ExprKind::Tuple& x) {
                     for (const ast::Expr& el : x.elems) add(&el);
                   },
                   [&](const ast::ExprKind::Record& x) {
                     for (const ast::FieldInit& f : x.parts->fields) add(&f.value);
                   },
                   [&](const ast::ExprKind::RecordUpdate& x) {
                     add(x.base.get());
                     for (const ast::FieldUpdate& u : x.updates) add(&u.value);
                   },
                   [&](const ast::ExprKind::Block& x) {
                     for (const ast::BlockStmt& stmt : x.stmts) {
                       if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
                         add(&let->body);
                       } else {
                         add(&std::get<ast::Expr>(stmt));
                       }
                     }
                   },
                   [&](const ast::ExprKind::Ce& x) {
                     // The items are queued as one entry, and expand_items unfolds them when it is
                     // popped.
                     seq.push_back(Work{nullptr, &x.parts->items});
                   },
                   [](const auto&) {},  // literals, holes, operator sections
               },
               static_cast<const ast::ExprKindVariant&>(e.kind));
    return err;
  }

  const std::unordered_set<std::string>& cases_;
  // This is the caller's map, filled as the scan runs; after an error it holds the counts recorded
  // up to that point.
  std::unordered_map<std::string, std::size_t>& arities_;
  std::vector<Work> work_;
};

}  // namespace

std::optional<std::string> scan_ap_body(const ast::Expr& body,
                                        const std::unordered_set<std::string>& cases,
                                        std::unordered_map<std::string, std::size_t>& arities) {
  return ApScanner(cases, arities).run_expr(body);
}

support::Result<CaseArities, std::string> ap_case_arities(const ast::Item::ActivePattern& decl) {
  std::unordered_set<std::string> cases;
  for (const ast::ApCase& c : decl.cases) cases.insert(c.name);
  std::unordered_map<std::string, std::size_t> arities;
  if (auto err = scan_ap_body(decl.body, cases, arities)) return support::err(std::move(*err));
  // The map has no order of its own, so the result is rebuilt in declaration order.
  CaseArities out;
  for (const ast::ApCase& c : decl.cases) {
    auto it = arities.find(c.name);
    // A missing entry is an error and not a count of 0: a case used bare in the body does have an
    // entry, with 0.
    if (it == arities.end()) {
      return support::err("active-pattern case `" + c.name +
                          "` is never constructed in the body, so its shape cannot be inferred");
    }
    out.emplace_back(c.name, it->second);
  }
  return out;
}

}  // namespace types
