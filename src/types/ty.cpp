/*
 * Builds, compares, frees and prints the shared nodes that types are made of. The three payload
 * functions run inside Ty::make and read the flags and sizes cached in a node's direct parts, so
 * building a node does not walk its whole tree. The construction functions go through Ty::make,
 * and the payload-free types and the dimensionless int and float hand out one static node.
 * Equality uses the cached size to choose between a plain walk and one with a memo, and destroy is
 * entered from a handle's release when a count reaches zero.
 */
#include "types/ty.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "support/overloaded.h"

namespace types {

namespace detail {

bool payload_closed(const Ty::Variant& v) {
  return std::visit(support::overloaded{
                        // A poisoned unit counts as open so that every walk reaches it.
                        [](const Ty::Int& t) { return !t.unit.has_vars() && !t.unit.overflow; },
                        [](const Ty::Float& t) { return !t.unit.has_vars() && !t.unit.overflow; },
                        [](const Ty::Bool&) { return true; },
                        [](const Ty::Str&) { return true; },
                        [](const Ty::Unit&) { return true; },
                        [](const Ty::Num&) { return false; },
                        [](const Ty::Var&) { return false; },
                        [](const Ty::Fun& t) {
                          // Effect variables count too: substitution and free_eff_vars skip closed
                          // types, so an arrow marked closed despite an open effect would be
                          // passed over.
                          return t.effect.vars.empty() && t.param.closed() && t.result.closed();
                        },
                        [](const Ty::Con& t) {
                          for (const Ty& a : t.args)
                            if (!a.closed()) return false;
                          return true;
                        },
                        [](const Ty::Tuple& t) {
                          for (const Ty& a : t.items)
                            if (!a.closed()) return false;
                          return true;
                        },
                    },
                    v);
}

// A leaf leaves `inner` at 0 and gets depth 1; a tuple of a leaf and a type of depth 4 gets 5. The
// sum is made in 32 bits so that 65535 + 1 is clamped instead of wrapping to 0 in the narrowing
// cast.
uint16_t payload_depth(const Ty::Variant& v) {
  uint32_t inner = 0;
  if (const auto* f = std::get_if<Ty::Fun>(&v)) {
    inner = std::max(f->param.depth(), f->result.depth());
  } else if (const auto* c = std::get_if<Ty::Con>(&v)) {
    for (const Ty& a : c->args) inner = std::max(inner, a.depth());
  } else if (const auto* t = std::get_if<Ty::Tuple>(&v)) {
    for (const Ty& a : t->items) inner = std::max(inner, a.depth());
  }
  return uint16_t(std::min<uint32_t>(inner + 1, 65535));
}

uint8_t payload_size(const Ty::Variant& v) {
  uint32_t n = 1;
  // Clamped after each part: two parts of 200 give 1 + 200 = 201, then 401, stored as 255. This
  // keeps the final cast to uint8_t lossless. It also means that no part has a larger size than
  // its parent, so a walk that starts at a small type meets no big one below it.
  auto add = [&n](const Ty& t) { n = std::min<uint32_t>(n + t.tree_size(), Ty::kBig); };
  if (const auto* f = std::get_if<Ty::Fun>(&v)) {
    add(f->param);
    add(f->result);
  } else if (const auto* c = std::get_if<Ty::Con>(&v)) {
    for (const Ty& a : c->args) add(a);
  } else if (const auto* t = std::get_if<Ty::Tuple>(&v)) {
    for (const Ty& a : t->items) add(a);
  }
  return uint8_t(n);
}

}  // namespace detail

namespace {

// The payload-free types and the dimensionless numbers are built once.
const Ty& shared_unit() {
  static const Ty t = Ty::make(Ty::Unit{});
  return t;
}

}  // namespace

// Copies the shared handle, so a default-constructed Ty costs a count increment and no allocation.
// Ty::make does not default-construct a Ty itself, so the static in shared_unit can be initialized
// from here.
Ty::Ty() : Ty(shared_unit()) {}

// Freeing a node releases its children, which may free them in turn: done by
// recursion, a type nested tens of thousands deep would take as many frames.
// A node freed while another is being freed waits in the outermost call's
// queue instead, so that freeing takes the same few frames at any depth.
void Ty::destroy(const Node* node) {
  struct Queue {
    const Node* near[32];
    std::size_t count = 0;
    std::vector<const Node*> far;
    void push(const Node* n) {
      if (count < std::size(near)) {
        near[count++] = n;
      } else {
        far.push_back(n);
      }
    }
    const Node* pop() {
      // Taking from `far` first keeps `near` full for as long as `far` holds anything, which is
      // why push needs to look only at `count`.
      if (!far.empty()) {
        const Node* n = far.back();
        far.pop_back();
        return n;
      }
      return count > 0 ? near[--count] : nullptr;
    }
  };
  // A plain pointer, so that nothing of it is left to destroy when the thread
  // or the process ends.
  thread_local Queue* outer = nullptr;
  // Reached when the destructor of a part, run by a `delete` further down the stack, drops the
  // last reference to another node. Queueing it and returning is what stops the recursion.
  if (outer) {
    outer->push(node);
    return;
  }
  Queue queue;
  // Must be set before the first delete, whose child releases look for it.
  outer = &queue;
  delete node;
  while (const Node* next = queue.pop()) delete next;
  // The queue lives in this frame, so the pointer has to be cleared before returning; otherwise
  // the next destroy on this thread would push into a dead frame.
  outer = nullptr;
}

namespace {

using SeenPairs = std::set<std::pair<const void*, const void*>>;

bool equal_lists(const std::vector<Ty>& a, const std::vector<Ty>& b, SeenPairs& same);

// Structural equality of two big types, each pair of nodes compared once.
bool equal_big(const Ty& a, const Ty& b, SeenPairs& same) {
  if (a.same_node(b)) return true;
  // Equal trees have equal capped sizes, so a mismatch proves a difference, while two big types
  // both read 255 and go on. The index test also lets the branches below dereference `b.as`
  // without a null check.
  if (a.index() != b.index() || a.tree_size() != b.tree_size()) return false;
  // Only pairs found equal are recorded, since one unequal pair already fails the whole
  // comparison. The addresses stay valid as keys because the two compared types hold their nodes
  // alive.
  if (same.count({a.identity(), b.identity()})) return true;
  bool equal = false;
  if (const auto* fa = a.as<Ty::Fun>()) {
    const auto* fb = b.as<Ty::Fun>();
    equal = fa->effect == fb->effect && equal_big(fa->param, fb->param, same) &&
            equal_big(fa->result, fb->result, same);
  } else if (const auto* ca = a.as<Ty::Con>()) {
    const auto* cb = b.as<Ty::Con>();
    equal = ca->name == cb->name && equal_lists(ca->args, cb->args, same);
  } else if (const auto* ta = a.as<Ty::Tuple>()) {
    equal = equal_lists(ta->items, b.as<Ty::Tuple>()->items, same);
  } else {
    // Only variants without parts get here, so comparing the payloads does not recurse and is not
    // worth a memo entry.
    return a.node() == b.node();
  }
  if (equal) same.emplace(a.identity(), b.identity());
  return equal;
}

bool equal_lists(const std::vector<Ty>& a, const std::vector<Ty>& b, SeenPairs& same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!equal_big(a[i], b[i], same)) return false;
  return true;
}

}  // namespace

bool operator==(const Ty& a, const Ty& b) {
  if (a.p_ == b.p_) return true;
  // One small side is enough for the plain comparison: it descends both trees in step, so the side
  // with fewer than 255 nodes bounds the walk. Neither handle may be moved-from here unless both
  // are.
  if (!a.big() || !b.big()) return a.p_->v == b.p_->v;
  SeenPairs same;
  return equal_big(a, b, same);
}

Ty int_ty(types::Unit unit) {
  // A unit that overflowed may have no factors left and still is not dimensionless, so it gets a
  // node of its own.
  if (unit.factors.empty() && !unit.overflow) {
    static const Ty t = Ty::make(Ty::Int{});
    return t;
  }
  return Ty::make(Ty::Int{std::move(unit)});
}

Ty float_ty(types::Unit unit) {
  if (unit.factors.empty() && !unit.overflow) {
    static const Ty t = Ty::make(Ty::Float{});
    return t;
  }
  return Ty::make(Ty::Float{std::move(unit)});
}

Ty bool_ty() {
  static const Ty t = Ty::make(Ty::Bool{});
  return t;
}

Ty str_ty() {
  static const Ty t = Ty::make(Ty::Str{});
  return t;
}

Ty unit_ty() { return shared_unit(); }

Ty num(uint32_t kind, types::Unit unit) { return Ty::make(Ty::Num{kind, std::move(unit)}); }

Ty var(uint32_t id) { return Ty::make(Ty::Var{id}); }

Ty fun(Ty param, Ty result, Effect effect) {
  return Ty::make(Ty::Fun{std::move(param), std::move(result), std::move(effect)});
}

Ty fun(std::vector<Ty> params, Ty result, Effect effect) {
  // Without parameters there is no arrow to carry the effect, so `effect` is dropped and the
  // result comes back as it is.
  if (params.empty()) return result;
  Ty out = fun(std::move(params.back()), std::move(result), std::move(effect));
  // Wraps from the inside out. For {a, b, c} the line above built c -> result with the effect; `i`
  // then takes 1 and 0, adding b and a on arrows with the default effect.
  for (std::size_t i = params.size() - 1; i-- > 0;) out = fun(std::move(params[i]), std::move(out));
  return out;
}

Ty con(std::string name, std::vector<Ty> args) {
  return Ty::make(Ty::Con{std::move(name), std::move(args)});
}

Ty tuple(std::vector<Ty> items) { return Ty::make(Ty::Tuple{std::move(items)}); }

namespace {

void debug_into(const Ty& t, std::string& out);

void debug_list(const std::vector<Ty>& items, std::string& out) {
  out += "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    debug_into(items[i], out);
  }
  out += "]";
}

// Appends to one string throughout. There is no memo, so a shared part is written out at each
// place it occurs, and the text of a big type can be far longer than its node count suggests.
void debug_into(const Ty& t, std::string& out) {
  std::visit(support::overloaded{
                 [&](const Ty::Int& x) { out += "Int(" + debug(x.unit) + ")"; },
                 [&](const Ty::Float& x) { out += "Float(" + debug(x.unit) + ")"; },
                 [&](const Ty::Bool&) { out += "Bool"; },
                 [&](const Ty::Str&) { out += "Str"; },
                 [&](const Ty::Unit&) { out += "Unit"; },
                 [&](const Ty::Num& x) {
                   out += "Num(" + std::to_string(x.kind) + ", " + debug(x.unit) + ")";
                 },
                 [&](const Ty::Var& x) { out += "Var(" + std::to_string(x.id) + ")"; },
                 [&](const Ty::Fun& x) {
                   out += "Fun(";
                   debug_into(x.param, out);
                   out += ", ";
                   debug_into(x.result, out);
                   out += ", " + debug(x.effect) + ")";
                 },
                 [&](const Ty::Con& x) {
                   out += "Con(\"" + x.name + "\", ";
                   debug_list(x.args, out);
                   out += ")";
                 },
                 [&](const Ty::Tuple& x) {
                   out += "Tuple(";
                   debug_list(x.items, out);
                   out += ")";
                 },
             },
             t.node());
}

std::string debug_ids(const std::vector<uint32_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

}  // namespace

std::string debug(const Ty& t) {
  std::string out;
  debug_into(t, out);
  return out;
}

std::string debug(const NumRef& n) {
  switch (n.kind) {
    case NumRef::Kind::Int:
      return "Int";
    case NumRef::Kind::Float:
      return "Float";
    case NumRef::Kind::Var:
      break;
  }
  return "Var(" + std::to_string(n.id) + ")";
}

std::string debug(const Scheme& s) {
  std::string hashed;
  // The empty string doubles as the "first item" test, so the bracket opens only if there is an
  // item: {0, MapKey} and {2, SetElement} give ", hash_vars: [0 key, 2 element]".
  for (const auto& [v, use] : s.hash_vars) {
    hashed += hashed.empty() ? ", hash_vars: [" : ", ";
    hashed += std::to_string(v) + (use == HashUse::MapKey ? " key" : " element");
  }
  if (!hashed.empty()) hashed += "]";
  if (!s.json_vars.empty()) hashed += ", json_vars: " + debug_ids(s.json_vars);
  // Schemes that print alike may still compare unequal, because the literal fields, `version_key`
  // and `merged` are left out of the text.
  return "Scheme { vars: " + debug_ids(s.vars) + ", unit_vars: " + debug_ids(s.unit_vars) +
         ", num_vars: " + debug_ids(s.num_vars) + ", ord_vars: " + debug_ids(s.ord_vars) +
         hashed + ", eff_vars: " + debug_ids(s.eff_vars) + ", ty: " + debug(s.ty) +
         ", flag: " + (s.flag ? "true" : "false") + " }";
}

}  // namespace types
