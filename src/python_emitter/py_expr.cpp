/*
 * Implements destruction, comparison and deep copying of expression trees without recursing
 * through their depth. Each operation keeps a vector of pending nodes: a helper handles one node
 * and queues its direct children, and a loop drains the vector until it is empty. Destruction
 * moves children out of their parents, comparison queues pairs of nodes, and copying queues each
 * source child with the placeholder it must fill. The helpers therefore have to agree on which
 * fields of a node are children.
 */
#include "python_emitter/py_expr.h"

#include "support/overloaded.h"

namespace python_emitter {

namespace {

using support::overloaded;
using Owned = std::unique_ptr<PyExpr>;

// Lets the destructor stop at once on a leaf or an emptied node. It must return true whenever a
// child is present, because children missed here would be destroyed by nested destructor calls.
// New node kinds with children need a branch here and in take_children, as both catch-all branches
// treat an unlisted kind as a leaf.
bool has_children(const PyExpr& e) {
  return std::visit(
      overloaded{
          [](const PyExpr::FStr& n) { return !n.parts.empty(); },
          [](const PyExpr::BinOp& n) { return n.left || n.right; },
          [](const PyExpr::Compare& n) { return n.left || !n.comparators.empty(); },
          [](const PyExpr::Call& n) { return n.func || !n.args.empty(); },
          [](const PyExpr::CallKw& n) {
            return n.func || !n.args.empty() || !n.kwargs.empty();
          },
          [](const PyExpr::IfExp& n) { return n.body || n.test || n.orelse; },
          [](const PyExpr::Lambda& n) { return static_cast<bool>(n.body); },
          [](const PyExpr::Attribute& n) { return static_cast<bool>(n.value); },
          [](const PyExpr::Subscript& n) { return n.value || n.index; },
          [](const PyExpr::Slice& n) { return n.value || n.lower || n.upper; },
          [](const PyExpr::Await& n) { return static_cast<bool>(n.operand); },
          [](const PyExpr::Not& n) { return static_cast<bool>(n.operand); },
          [](const PyExpr::Neg& n) { return static_cast<bool>(n.operand); },
          [](const PyExpr::Starred& n) { return static_cast<bool>(n.operand); },
          [](const PyExpr::List& n) { return !n.elements.empty(); },
          [](const PyExpr::Dict& n) { return !n.entries.empty(); },
          [](const PyExpr::Tuple& n) { return !n.elements.empty(); },
          [](const auto&) { return false; },
      },
      e.node);
}

// Moves every direct child of `e` into `out`, leaving `e` without children.
void take_children(PyExpr& e, std::vector<PyExpr>& out) {
  // Moves the child's content into `out` and then frees the emptied heap node, whose destructor
  // finds no children and returns immediately.
  auto one = [&](Owned& p) {
    if (p) {
      out.push_back(std::move(*p));
      p.reset();
    }
  };
  auto all = [&](std::vector<PyExpr>& v) {
    // The elements left after the move are empty shells, so clearing the vector destroys no
    // subtrees.
    for (PyExpr& x : v) out.push_back(std::move(x));
    v.clear();
  };
  std::visit(overloaded{
                 [&](PyExpr::FStr& n) {
                   for (PyFStrPart& part : n.parts)
                     if (auto* hole = std::get_if<PyFStrPart::Expr>(&part.node))
                       out.push_back(std::move(hole->expr));
                   // Drops the literal parts together with the emptied holes, after which
                   // has_children reports false for this node.
                   n.parts.clear();
                 },
                 [&](PyExpr::BinOp& n) { one(n.left), one(n.right); },
                 [&](PyExpr::Compare& n) { one(n.left), all(n.comparators); },
                 [&](PyExpr::Call& n) { one(n.func), all(n.args); },
                 [&](PyExpr::CallKw& n) {
                   one(n.func), all(n.args);
                   // Only the value is an expression; the keyword name goes away with the clear
                   // below.
                   for (auto& kw : n.kwargs) out.push_back(std::move(kw.second));
                   n.kwargs.clear();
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
                   for (auto& entry : n.entries) {
                     out.push_back(std::move(entry.first));
                     out.push_back(std::move(entry.second));
                   }
                   n.entries.clear();
                 },
                 [&](PyExpr::Tuple& n) { all(n.elements); },
                 [](auto&) {},
             },
             e.node);
}

// A pending step of an iterative copy: fill `*to` with a copy of `*from`.
using ExprCopyWork = std::vector<std::pair<const PyExpr*, PyExpr*>>;

// Copies the node at the top of `from`; children become placeholders on the heap
// (their addresses survive moves of the returned value) queued in `work`.
PyExpr copy_node(const PyExpr& from, ExprCopyWork& work) {
  // A null child stays null, so an omitted slice bound is still omitted in the copy and nothing is
  // queued for it.
  auto one = [&](const Owned& p) -> Owned {
    if (!p) return nullptr;
    // The placeholder has its own heap allocation, so the queued pointer stays correct while the
    // owning pointer is moved into the parent and the parent into its final place.
    Owned slot = std::make_unique<PyExpr>();
    work.emplace_back(p.get(), slot.get());
    return slot;
  };
  auto all = [&](const std::vector<PyExpr>& v) {
    // Created at full size and never grown, so the element addresses queued below stay valid.
    // Returning the vector hands over the same buffer.
    std::vector<PyExpr> slots(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) work.emplace_back(&v[i], &slots[i]);
    return slots;
  };
  // There is no catch-all branch, so a new node kind has to be given its own copy rule here.
  // Leaves are copied outright and queue nothing.
  return std::visit(
      overloaded{
          [](const PyExpr::Int& n) -> PyExpr { return n; },
          [](const PyExpr::Float& n) -> PyExpr { return n; },
          [](const PyExpr::Str& n) -> PyExpr { return n; },
          [](const PyExpr::Bool& n) -> PyExpr { return n; },
          [](const PyExpr::Name& n) -> PyExpr { return n; },
          [](const PyExpr::None& n) -> PyExpr { return n; },
          [&](const PyExpr::FStr& n) -> PyExpr {
            // Built in two passes: the first creates all parts, copying literals and leaving holes
            // empty, and the second queues the hole addresses once the vector has its final size.
            // Literal, hole, literal thus queues one pair, for index 1.
            PyExpr::FStr copy;
            copy.parts.reserve(n.parts.size());
            for (const PyFStrPart& part : n.parts) {
              if (const auto* lit = std::get_if<PyFStrPart::Lit>(&part.node))
                copy.parts.emplace_back(*lit);
              else
                copy.parts.emplace_back(PyFStrPart::Expr{});
            }
            for (std::size_t i = 0; i < n.parts.size(); ++i)
              if (const auto* hole = std::get_if<PyFStrPart::Expr>(&n.parts[i].node))
                work.emplace_back(&hole->expr,
                                  &std::get<PyFStrPart::Expr>(copy.parts[i].node).expr);
            // The local is moved into the result because a node cannot be copied implicitly; the
            // vector's buffer moves along, so the queued addresses still point at the holes.
            return copy;
          },
          [&](const PyExpr::BinOp& n) -> PyExpr {
            return PyExpr::BinOp{n.op, one(n.left), one(n.right)};
          },
          [&](const PyExpr::Compare& n) -> PyExpr {
            return PyExpr::Compare{one(n.left), n.ops, all(n.comparators)};
          },
          [&](const PyExpr::Call& n) -> PyExpr { return PyExpr::Call{one(n.func), all(n.args)}; },
          [&](const PyExpr::CallKw& n) -> PyExpr {
            // Function and positional arguments are queued by the helpers, while keywords start as
            // an empty list because their names must be copied now and only their values are
            // deferred.
            PyExpr::CallKw copy{one(n.func), all(n.args), {}};
            copy.kwargs.reserve(n.kwargs.size());
            for (const auto& kw : n.kwargs) copy.kwargs.emplace_back(kw.first, PyExpr());
            // Addresses are taken after the last insertion, so no growth of the vector can
            // invalidate them.
            for (std::size_t i = 0; i < n.kwargs.size(); ++i)
              work.emplace_back(&n.kwargs[i].second, &copy.kwargs[i].second);
            return copy;
          },
          [&](const PyExpr::IfExp& n) -> PyExpr {
            return PyExpr::IfExp{one(n.body), one(n.test), one(n.orelse)};
          },
          [&](const PyExpr::Lambda& n) -> PyExpr { return PyExpr::Lambda{n.params, one(n.body)}; },
          [&](const PyExpr::Attribute& n) -> PyExpr {
            return PyExpr::Attribute{one(n.value), n.attr};
          },
          [&](const PyExpr::Subscript& n) -> PyExpr {
            return PyExpr::Subscript{one(n.value), one(n.index)};
          },
          [&](const PyExpr::Slice& n) -> PyExpr {
            return PyExpr::Slice{one(n.value), one(n.lower), one(n.upper)};
          },
          [&](const PyExpr::Await& n) -> PyExpr { return PyExpr::Await{one(n.operand)}; },
          [&](const PyExpr::Not& n) -> PyExpr { return PyExpr::Not{one(n.operand)}; },
          [&](const PyExpr::Neg& n) -> PyExpr { return PyExpr::Neg{one(n.operand)}; },
          [&](const PyExpr::Starred& n) -> PyExpr { return PyExpr::Starred{one(n.operand)}; },
          [&](const PyExpr::List& n) -> PyExpr { return PyExpr::List{all(n.elements)}; },
          [&](const PyExpr::Dict& n) -> PyExpr {
            PyExpr::Dict copy;
            // Sized up front with empty pairs, so the key and value addresses queued in the loop
            // are final.
            copy.entries.resize(n.entries.size());
            for (std::size_t i = 0; i < n.entries.size(); ++i) {
              work.emplace_back(&n.entries[i].first, &copy.entries[i].first);
              work.emplace_back(&n.entries[i].second, &copy.entries[i].second);
            }
            return copy;
          },
          [&](const PyExpr::Tuple& n) -> PyExpr { return PyExpr::Tuple{all(n.elements)}; },
      },
      from.node);
}

// Compares the fields of two nodes of the same variant that are not expressions,
// and queues the pairs of child expressions in `work`.
using EqWork = std::vector<std::pair<const PyExpr*, const PyExpr*>>;

// Two absent children are equal and an absent one never equals a present one. Pointers are queued
// only when both exist, so the comparison loop can dereference them without a check.
bool same_owned(const Owned& a, const Owned& b, EqWork& work) {
  if (!a || !b) return !a && !b;
  work.emplace_back(a.get(), b.get());
  return true;
}

// The length check comes first because the loop indexes both vectors with the same counter.
bool same_list(const std::vector<PyExpr>& a, const std::vector<PyExpr>& b, EqWork& work) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) work.emplace_back(&a[i], &b[i]);
  return true;
}

// Returning true means only that the two nodes agree locally; their children are still waiting in
// `work`. On false, some pairs may already have been queued, which is harmless because the caller
// abandons the whole comparison.
bool same_node(const PyExpr& a, const PyExpr& b, EqWork& work) {
  // Once the kinds match, every `std::get` on `b` below names the alternative it actually holds
  // and cannot throw.
  if (a.node.index() != b.node.index()) return false;
  return std::visit(
      overloaded{
          [&](const PyExpr::Int& x) { return x.value == std::get<PyExpr::Int>(b.node).value; },
          [&](const PyExpr::Float& x) {
            // Follows floating-point equality, so a NaN is not equal to itself, while 0.0 equals
            // -0.0.
            return x.value == std::get<PyExpr::Float>(b.node).value;
          },
          [&](const PyExpr::Str& x) { return x.text == std::get<PyExpr::Str>(b.node).text; },
          [&](const PyExpr::Bool& x) { return x.value == std::get<PyExpr::Bool>(b.node).value; },
          [&](const PyExpr::Name& x) { return x.name == std::get<PyExpr::Name>(b.node).name; },
          [&](const PyExpr::None&) { return true; },
          [&](const PyExpr::FStr& x) {
            const auto& y = std::get<PyExpr::FStr>(b.node);
            // Parts are compared as they are split, not as joined text: literals `a` and `b` in
            // two parts differ from a single literal `ab`.
            if (x.parts.size() != y.parts.size()) return false;
            for (std::size_t i = 0; i < x.parts.size(); ++i) {
              const auto* lx = std::get_if<PyFStrPart::Lit>(&x.parts[i].node);
              const auto* ly = std::get_if<PyFStrPart::Lit>(&y.parts[i].node);
              // If either side is a literal, both must be literals with the same text; only when
              // neither is one are both treated as holes and queued.
              if (lx || ly) {
                if (!lx || !ly || lx->text != ly->text) return false;
              } else {
                work.emplace_back(&std::get<PyFStrPart::Expr>(x.parts[i].node).expr,
                                  &std::get<PyFStrPart::Expr>(y.parts[i].node).expr);
              }
            }
            return true;
          },
          [&](const PyExpr::BinOp& x) {
            const auto& y = std::get<PyExpr::BinOp>(b.node);
            return x.op == y.op && same_owned(x.left, y.left, work) &&
                   same_owned(x.right, y.right, work);
          },
          [&](const PyExpr::Compare& x) {
            const auto& y = std::get<PyExpr::Compare>(b.node);
            return x.ops == y.ops && same_owned(x.left, y.left, work) &&
                   same_list(x.comparators, y.comparators, work);
          },
          [&](const PyExpr::Call& x) {
            const auto& y = std::get<PyExpr::Call>(b.node);
            return same_owned(x.func, y.func, work) && same_list(x.args, y.args, work);
          },
          [&](const PyExpr::CallKw& x) {
            const auto& y = std::get<PyExpr::CallKw>(b.node);
            if (x.kwargs.size() != y.kwargs.size()) return false;
            for (std::size_t i = 0; i < x.kwargs.size(); ++i) {
              // Keywords are matched by position, so `f(a=1, b=2)` and `f(b=2, a=1)` are different
              // expressions here, although both pass the same values.
              if (x.kwargs[i].first != y.kwargs[i].first) return false;
              work.emplace_back(&x.kwargs[i].second, &y.kwargs[i].second);
            }
            return same_owned(x.func, y.func, work) && same_list(x.args, y.args, work);
          },
          [&](const PyExpr::IfExp& x) {
            const auto& y = std::get<PyExpr::IfExp>(b.node);
            return same_owned(x.body, y.body, work) && same_owned(x.test, y.test, work) &&
                   same_owned(x.orelse, y.orelse, work);
          },
          [&](const PyExpr::Lambda& x) {
            const auto& y = std::get<PyExpr::Lambda>(b.node);
            return x.params == y.params && same_owned(x.body, y.body, work);
          },
          [&](const PyExpr::Attribute& x) {
            const auto& y = std::get<PyExpr::Attribute>(b.node);
            return x.attr == y.attr && same_owned(x.value, y.value, work);
          },
          [&](const PyExpr::Subscript& x) {
            const auto& y = std::get<PyExpr::Subscript>(b.node);
            return same_owned(x.value, y.value, work) && same_owned(x.index, y.index, work);
          },
          [&](const PyExpr::Slice& x) {
            const auto& y = std::get<PyExpr::Slice>(b.node);
            return same_owned(x.value, y.value, work) && same_owned(x.lower, y.lower, work) &&
                   same_owned(x.upper, y.upper, work);
          },
          [&](const PyExpr::Await& x) {
            return same_owned(x.operand, std::get<PyExpr::Await>(b.node).operand, work);
          },
          [&](const PyExpr::Not& x) {
            return same_owned(x.operand, std::get<PyExpr::Not>(b.node).operand, work);
          },
          [&](const PyExpr::Neg& x) {
            return same_owned(x.operand, std::get<PyExpr::Neg>(b.node).operand, work);
          },
          [&](const PyExpr::Starred& x) {
            return same_owned(x.operand, std::get<PyExpr::Starred>(b.node).operand, work);
          },
          [&](const PyExpr::List& x) {
            return same_list(x.elements, std::get<PyExpr::List>(b.node).elements, work);
          },
          [&](const PyExpr::Dict& x) {
            const auto& y = std::get<PyExpr::Dict>(b.node);
            // Entries are also compared in order, so dictionaries listing the same pairs in a
            // different sequence are unequal.
            if (x.entries.size() != y.entries.size()) return false;
            for (std::size_t i = 0; i < x.entries.size(); ++i) {
              work.emplace_back(&x.entries[i].first, &y.entries[i].first);
              work.emplace_back(&x.entries[i].second, &y.entries[i].second);
            }
            return true;
          },
          [&](const PyExpr::Tuple& x) {
            return same_list(x.elements, std::get<PyExpr::Tuple>(b.node).elements, work);
          },
      },
      a.node);
}

}  // namespace

// Supports replacing a node by one of its own descendants, as in assigning the operand of a `Not`
// to the `Not` itself. The self-assignment check keeps the node from being emptied by its own
// move.
PyExpr& PyExpr::operator=(PyExpr&& other) noexcept {
  if (this != &other) {
    // Detach first: `other` may live inside the node being replaced.
    Node detached = std::move(other.node);
    // This destroys the old content and possibly `other` with it, so `other` must not be touched
    // afterwards. The new content is already held in the local.
    node = std::move(detached);
  }
  return *this;
}

// Member destructors run after this body, and by then the node has no children left, so they have
// nothing deep to release.
PyExpr::~PyExpr() {
  if (!has_children(*this)) return;
  // Unlink the tree level by level so that a deep chain never recurses.
  std::vector<PyExpr> pending;
  // The root's children form the first batch. For a chain of a thousand nested negations,
  // `pending` holds one node at a time and the loop runs once per level.
  take_children(*this, pending);
  while (!pending.empty()) {
    // Taken out by value because take_children appends to `pending`, which could reallocate and
    // invalidate a reference to its last element. At the end of each pass `next` is already
    // childless, so its own destructor returns early.
    PyExpr next = std::move(pending.back());
    pending.pop_back();
    take_children(next, pending);
  }
}

// Structural equality: the first differing pair ends the loop, and an empty stack means that every
// queued pair matched. The order in which pairs are taken does not affect the result.
bool operator==(const PyExpr& a, const PyExpr& b) {
  EqWork work{{&a, &b}};
  while (!work.empty()) {
    // Copies the two pointers before the pop, since same_node may push onto the same vector.
    auto [x, y] = work.back();
    work.pop_back();
    if (!same_node(*x, *y, work)) return false;
  }
  return true;
}

// Copying `a + b` first yields a `BinOp` with two placeholders and two queued pairs; two rounds of
// the loop fill in the names and leave the stack empty. The source is only read, and the result
// shares no nodes with it.
PyExpr deep_copy(const PyExpr& expr) {
  ExprCopyWork work;
  // The root may still be moved on return, which is fine because queued pointers refer to heap
  // slots below it, not to the root itself.
  PyExpr root = copy_node(expr, work);
  while (!work.empty()) {
    auto [from, to] = work.back();
    // Popped before the copy, because copy_node queues the children of this node on the same
    // stack.
    work.pop_back();
    *to = copy_node(*from, work);
  }
  return root;
}

// A literal part is copied directly; any other part must be a hole, whose expression goes through
// the iterative copy.
PyFStrPart deep_copy(const PyFStrPart& part) {
  if (const auto* lit = std::get_if<PyFStrPart::Lit>(&part.node)) return *lit;
  return PyFStrPart::Expr{deep_copy(std::get<PyFStrPart::Expr>(part.node).expr)};
}

// Copies element by element in the same order; each element gets its own work stack, and an empty
// input gives an empty result.
std::vector<PyExpr> deep_copy(const std::vector<PyExpr>& exprs) {
  std::vector<PyExpr> copy;
  copy.reserve(exprs.size());
  for (const PyExpr& e : exprs) copy.push_back(deep_copy(e));
  return copy;
}

// Keeps the order and any repeated keys, since the pairs are copied as a plain list without
// lookup.
std::vector<std::pair<PyExpr, PyExpr>> deep_copy(
    const std::vector<std::pair<PyExpr, PyExpr>>& entries) {
  std::vector<std::pair<PyExpr, PyExpr>> copy;
  copy.reserve(entries.size());
  for (const auto& [key, value] : entries) copy.emplace_back(deep_copy(key), deep_copy(value));
  return copy;
}

}  // namespace python_emitter
