/*
 * Replaces f-strings that Python 3.11 cannot parse with `format` calls, editing the tree in place.
 * The statement walk visits a statement's own expressions and then queues its nested bodies; each
 * expression is walked separately with its own stack. Whether an f-string must change is decided
 * by printing its holes and searching the text, so inner f-strings have to be settled before outer
 * ones.
 */
#include "python_emitter/py311.h"

#include "python_emitter/print_expr_detail.h"
#include "support/overloaded.h"

namespace python_emitter::py311 {

namespace {

using support::overloaded;

// Calls `f` on every direct child expression of `e` except f-string holes.
template <class F>
void for_each_operand(PyExpr& e, F&& f) {
  // Absent operands, such as an omitted slice bound, are null and are skipped, so `f` receives
  // only real nodes.
  auto one = [&](std::unique_ptr<PyExpr>& p) {
    if (p) f(*p);
  };
  auto all = [&](std::vector<PyExpr>& v) {
    for (PyExpr& x : v) f(x);
  };
  std::visit(overloaded{
                 [&](PyExpr::BinOp& n) { one(n.left), one(n.right); },
                 [&](PyExpr::Compare& n) { one(n.left), all(n.comparators); },
                 [&](PyExpr::Call& n) { one(n.func), all(n.args); },
                 [&](PyExpr::CallKw& n) {
                   one(n.func), all(n.args);
                   for (auto& kw : n.kwargs) f(kw.second);
                 },
                 [&](PyExpr::IfExp& n) { one(n.body), one(n.test), one(n.orelse); },
                 [&](PyExpr::Lambda& n) { one(n.body); },
                 [&](PyExpr::Attribute& n) { one(n.value); },
                 [&](PyExpr::Subscript& n) { one(n.value), one(n.index); },
                 [&](PyExpr::Slice& n) { one(n.value), one(n.lower), one(n.upper); },
                 [&](PyExpr::Await& n) { one(n.operand); },
                 [&](PyExpr::Not& n) { one(n.operand); },
                 [&](PyExpr::Neg& n) { one(n.operand); },
                 [&](PyExpr::Starred& n) { one(n.operand); },
                 [&](PyExpr::List& n) { all(n.elements); },
                 [&](PyExpr::Dict& n) {
                   for (auto& entry : n.entries) f(entry.first), f(entry.second);
                 },
                 [&](PyExpr::Tuple& n) { all(n.elements); },
                 [](auto&) {},
             },
             e.node);
}

// Python 3.11 rejects a replacement field that holds a quote of the f-string's
// own kind or a backslash.
bool needs_rewrite(const PyExpr::FStr& f) {
  // The printer keeps a reference to this buffer, so clearing it between holes is enough to reuse
  // both, and it must outlive the printer.
  std::string text;
  ExprPrinter printer(text);
  for (const PyFStrPart& part : f.parts) {
    const auto* hole = std::get_if<PyFStrPart::Expr>(&part.node);
    if (!hole) continue;
    text.clear();
    printer.print(hole->expr, 0);
    // Looking at the printed text catches quotes at any depth of the hole. A hole `d["k"]`
    // contains a double quote and forces the rewrite; a hole `a + b` does not.
    if (text.find_first_of("\"\\") != std::string::npos) return true;
  }
  return false;
}

// Replaces the f-string `e` by "template".format(holes...).
void replace_by_format(PyExpr& e) {
  // `e` must currently hold an f-string, since `std::get` throws otherwise. This reference points
  // into `e`, so it is not to be used after the assignment at the end.
  auto& f = std::get<PyExpr::FStr>(e.node);
  std::string templ;
  std::vector<PyExpr> args;
  for (PyFStrPart& part : f.parts) {
    if (auto* hole = std::get_if<PyFStrPart::Expr>(&part.node)) {
      // Automatic field numbering pairs the nth `{}` with the nth argument, so holes are collected
      // in source order, which also keeps their evaluation order.
      templ += "{}";
      args.push_back(std::move(hole->expr));
      continue;
    }
    for (char c : std::get<PyFStrPart::Lit>(part.node).text) {
      templ += c;
      // `format` reads a single brace as part of a field, so literal braces are doubled: the text
      // `a{b}` becomes `a{{b}}` in the template.
      if (c == '{' || c == '}') templ += c;
    }
  }
  PyExpr::Call call{std::make_unique<PyExpr>(PyExpr::Attribute{
                        std::make_unique<PyExpr>(PyExpr::Str{std::move(templ)}), "format"}),
                    std::move(args)};
  e = PyExpr(std::move(call));
}

// Handles only the expressions held directly by this statement; nested bodies are left to
// push_nested. Case guards are optional and are checked before use.
void rewrite_stmt_exprs(PyStmt& s) {
  std::visit(overloaded{
                 [](PyStmt::Assign& n) { rewrite_expr(n.value); },
                 [](PyStmt::AssignTuple& n) { rewrite_expr(n.value); },
                 [](PyStmt::SubscriptAssign& n) {
                   rewrite_expr(n.target);
                   rewrite_expr(n.index);
                   rewrite_expr(n.value);
                 },
                 [](PyStmt::For& n) { rewrite_expr(n.iter); },
                 [](PyStmt::AsyncWith& n) { rewrite_expr(n.ctx); },
                 [](PyStmt::Return& n) { rewrite_expr(n.value); },
                 [](PyStmt::Expr& n) { rewrite_expr(n.value); },
                 [](PyStmt::Yield& n) { rewrite_expr(n.value); },
                 [](PyStmt::YieldFrom& n) { rewrite_expr(n.value); },
                 [](PyStmt::Raise& n) { rewrite_expr(n.value); },
                 [](PyStmt::If& n) { rewrite_expr(n.cond); },
                 [](PyStmt::Match& n) {
                   rewrite_expr(n.subject);
                   for (PyCase& c : n.cases)
                     if (c.guard) rewrite_expr(*c.guard);
                 },
                 [](auto&) {},
             },
             s.node);
}

// Queues pointers into the body vectors. They stay valid because the rewrite changes expressions
// only and never adds, removes or moves statements.
void push_nested(PyStmt& s, std::vector<PyStmt*>& pending) {
  auto all = [&](std::vector<PyStmt>& body) {
    for (PyStmt& x : body) pending.push_back(&x);
  };
  std::visit(overloaded{
                 [&](PyStmt::WhileTrue& n) { all(n.body); },
                 [&](PyStmt::For& n) { all(n.body); },
                 [&](PyStmt::AsyncWith& n) { all(n.body); },
                 [&](PyStmt::FunctionDef& n) { all(n.body); },
                 [&](PyStmt::If& n) { all(n.then_body), all(n.else_body); },
                 [&](PyStmt::Match& n) {
                   for (PyCase& c : n.cases) all(c.body);
                 },
                 [&](PyStmt::Try& n) { all(n.body), all(n.handler); },
                 [](auto&) {},
             },
             s.node);
}

}  // namespace

// An f-string is visited twice, first to queue its holes and then to be tested. For an f-string
// whose hole is an f-string around `d["k"]`, the inner one becomes `"{}".format(d["k"])`; that
// text holds quotes, so the outer one is replaced as well.
void rewrite_expr(PyExpr& expr) {
  // Post-order over an explicit stack: an f-string is examined only after the
  // f-strings in its holes have been rewritten.
  struct Item {
    PyExpr* expr;
    bool holes_done;
  };
  std::vector<Item> pending{{&expr, false}};
  while (!pending.empty()) {
    Item item = pending.back();
    pending.pop_back();
    auto* f = std::get_if<PyExpr::FStr>(&item.expr->node);
    // Only f-strings are queued with this flag set, and rewriting their holes does not change
    // their own kind, so `f` is not null here.
    if (item.holes_done) {
      if (needs_rewrite(*f)) replace_by_format(*item.expr);
      continue;
    }
    if (!f) {
      for_each_operand(*item.expr, [&](PyExpr& child) { pending.push_back({&child, false}); });
      continue;
    }
    // Pushed before its holes so that they are popped first. Everything queued below a hole is
    // also finished by the time this entry returns to the top, so moving the holes into `args`
    // leaves no pending pointer behind.
    pending.push_back({item.expr, true});
    for (PyFStrPart& part : f->parts)
      if (auto* hole = std::get_if<PyFStrPart::Expr>(&part.node))
        pending.push_back({&hole->expr, false});
  }
}

void rewrite_stmt(PyStmt& stmt) {
  // Each expression is rewritten on its own, so the order of visiting is free;
  // a stack keeps long elif chains from recursing.
  std::vector<PyStmt*> pending{&stmt};
  while (!pending.empty()) {
    PyStmt* s = pending.back();
    pending.pop_back();
    // The statement's own expressions are done before its bodies are queued, but neither step
    // depends on the other.
    rewrite_stmt_exprs(*s);
    push_nested(*s, pending);
  }
}

}  // namespace python_emitter::py311
