// Destruction, deep copy and equality of type expressions, each with its own
// work list so that long arrow chains cannot exhaust the native stack.

#include "parser/ast/type_expr.h"

#include "support/overloaded.h"

namespace parser::ast {

using support::overloaded;

namespace {

// Only a Named without arguments counts as a leaf. Fun and Tuple report true even when their boxes
// are null or their list is empty, which costs a visit that finds nothing.
bool has_children(const TypeExpr& t) {
  if (const auto* n = std::get_if<TypeExpr::Named>(&t)) return !n->args.empty();
  return true;
}

void take_all(std::vector<TypeExpr>& from, std::vector<TypeExpr>& out) {
  // Leaves stay behind and die in the clear below, so only nodes that may own others take up room
  // in the work list.
  for (TypeExpr& t : from)
    if (has_children(t)) out.push_back(std::move(t));
  from.clear();
}

void take(std::unique_ptr<TypeExpr>& from, std::vector<TypeExpr>& out) {
  // Moving the node out leaves an emptied shell in the box, so the reset destroys one node and not
  // a whole subtree.
  if (from && has_children(*from)) out.push_back(std::move(*from));
  from.reset();
}

void detach_children(TypeExpr& t, std::vector<TypeExpr>& out) {
  std::visit(overloaded{
                 [&](TypeExpr::Named& n) { take_all(n.args, out); },
                 [&](TypeExpr::Fun& f) {
                   take(f.param, out);
                   take(f.ret, out);
                 },
                 [&](TypeExpr::Tuple& u) { take_all(u.elems, out); },
             },
             t);
}

}  // namespace

// Flattens the tree into a list before anything nested is freed. For `a -> b -> c`, the leaf `a`
// is freed in place and the inner Fun is queued; when popped, it frees `b` and `c` and queues
// nothing.
TypeExpr::~TypeExpr() {
  if (!has_children(*this)) return;
  std::vector<TypeExpr> work;
  detach_children(*this, work);
  while (!work.empty()) {
    TypeExpr t = std::move(work.back());
    work.pop_back();
    // Must run before `t` goes out of scope: its own destructor then finds no children to queue,
    // so the nesting of destructor calls stays constant.
    detach_children(t, work);
  }
}

TypeExpr clone(const TypeExpr& type) {
  TypeExpr root;
  std::vector<std::pair<const TypeExpr*, TypeExpr*>> work{{&type, &root}};
  auto queue_list = [&](const std::vector<TypeExpr>& src, std::vector<TypeExpr>& dst) {
    // Sized once, before any address is taken; growing the list later would invalidate the queued
    // `dst` pointers.
    dst.resize(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) work.emplace_back(&src[i], &dst[i]);
  };
  auto queue_box = [&](const std::unique_ptr<TypeExpr>& src, std::unique_ptr<TypeExpr>& dst) {
    // A null box stays null in the copy.
    if (!src) return;
    dst = std::make_unique<TypeExpr>();
    work.emplace_back(src.get(), dst.get());
  };
  while (!work.empty()) {
    // The pair is copied out because the pop, and any queueing in the visit, would invalidate a
    // reference into `work`.
    auto [src, dst] = work.back();
    work.pop_back();
    std::visit(overloaded{
                   [&](const TypeExpr::Named& n) {
                     auto& d = dst->emplace<TypeExpr::Named>();
                     d.name = n.name;
                     d.span = n.span;
                     queue_list(n.args, d.args);
                   },
                   [&](const TypeExpr::Fun& f) {
                     auto& d = dst->emplace<TypeExpr::Fun>();
                     d.effects = f.effects;
                     queue_box(f.param, d.param);
                     queue_box(f.ret, d.ret);
                   },
                   [&](const TypeExpr::Tuple& u) {
                     queue_list(u.elems, dst->emplace<TypeExpr::Tuple>().elems);
                   },
               },
               *src);
  }
  return root;
}

namespace {

bool types_equal(const TypeExpr& a, const TypeExpr& b, bool spans) {
  std::vector<std::pair<const TypeExpr*, const TypeExpr*>> work{{&a, &b}};
  auto queue_list = [&](const std::vector<TypeExpr>& x, const std::vector<TypeExpr>& y) {
    // Unequal lengths settle the answer, and the check keeps `y[i]` in range below.
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) work.emplace_back(&x[i], &y[i]);
    return true;
  };
  auto queue_box = [&](const std::unique_ptr<TypeExpr>& x, const std::unique_ptr<TypeExpr>& y) {
    // Two null boxes are equal; one null box against a filled one is not.
    if (!x || !y) return !x && !y;
    work.emplace_back(x.get(), y.get());
    return true;
  };
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // With the same case on both sides, the `std::get` calls below cannot throw.
    if (x->index() != y->index()) return false;
    bool same = std::visit(overloaded{
                               [&](const TypeExpr::Named& n) {
                                 const auto& m = std::get<TypeExpr::Named>(*y);
                                 return n.name == m.name && (!spans || n.span == m.span) &&
                                        queue_list(n.args, m.args);
                               },
                               [&](const TypeExpr::Fun& f) {
                                 const auto& g = std::get<TypeExpr::Fun>(*y);
                                 // Effect labels compare in written order, so `{io, async}`
                                 // differs from `{async, io}`.
                                 return f.effects == g.effects && queue_box(f.param, g.param) &&
                                        queue_box(f.ret, g.ret);
                               },
                               [&](const TypeExpr::Tuple& u) {
                                 return queue_list(u.elems, std::get<TypeExpr::Tuple>(*y).elems);
                               },
                           },
                           *x);
    if (!same) return false;
  }
  return true;
}

}  // namespace

bool operator==(const TypeExpr& a, const TypeExpr& b) { return types_equal(a, b, true); }

bool equal_ignoring_spans(const TypeExpr& a, const TypeExpr& b) { return types_equal(a, b, false); }

}  // namespace parser::ast
