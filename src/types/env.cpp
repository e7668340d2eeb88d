// The persistent value environment: a compressed hash trie (five bits of the
// name's hash per level) whose nodes are shared between copies and copied on
// write. A node owned by one environment alone is changed in place, so a map
// that nobody copied costs no more to fill than a hash map.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "support/result.h"
#include "types/env.h"
#include "types/ty.h"
#include "types/type_ops.h"
#include "types/var_list_lookup.h"

namespace types {

namespace env_detail {

// An entry is immutable once built and may sit in several tries and overlays at once; `refs` is
// mutable because it is counted through pointers to const. It starts at 1 for the pointer that
// takes over the fresh object. The count is a plain integer, so environments that share entries or
// nodes must not be copied, changed or destroyed on two threads at the same time.
struct Entry {
  mutable uint32_t refs = 1;
  Env::value_type kv;
  std::size_t hash = 0;
  bool open = false;
  bool erased = false;       // a tombstone in an overlay: the name is removed
  bool hides_open = false;   // it replaced (or erased) an open entry when entered
};

using EntryPtr = Rc<const Entry>;
using NodePtr = Rc<Node>;

// A bitmap node holds, per five-bit fragment of the hash, either an entry
// (`datamap`) or a child node (`nodemap`), each list in fragment order. A
// collision node (`collision`) holds entries whose whole hashes are equal.
struct Node {
  uint32_t refs = 1;
  // A fragment's bit is set in at most one of the two maps, and each list has exactly as many
  // elements as its map has set bits. In a collision node both maps stay 0 and the entries stand
  // in order of arrival.
  uint32_t datamap = 0;
  uint32_t nodemap = 0;
  bool collision = false;
  // Kept equal to the sum over the entries and children, so that searches for open entries can
  // skip a whole subtree when it is 0.
  std::size_t open = 0;  // open entries in this subtree
  std::vector<EntryPtr> entries;
  std::vector<NodePtr> children;
};

}  // namespace env_detail

using env_detail::Entry;
using env_detail::EntryPtr;
using env_detail::Node;
using env_detail::NodePtr;

namespace {

constexpr unsigned kBits = 5;
// Level 12 shifts by 60 and sees the last four bits. Two hashes that agree on levels 0 to 12 are
// therefore equal, which is what ends the recursion in `pair_node`.
constexpr unsigned kMaxLevel = 12;  // 13 levels cover the 64 bits of a hash

std::size_t hash_name(std::string_view name) { return std::hash<std::string_view>{}(name); }

// Hash 675 gives fragment 3 at level 0 (675 mod 32) and 21 at level 1 (675 / 32). The level must
// not exceed `kMaxLevel`: at 13 the shift would be 65, which is undefined for a 64-bit value.
uint32_t fragment(std::size_t hash, unsigned level) {
  return static_cast<uint32_t>((hash >> (kBits * level)) & 31u);
}

uint32_t bit_of(uint32_t frag) { return 1u << frag; }

// Set bits of a 32-bit word, without a library call on targets that lack
// a population-count instruction.
uint32_t count_bits(uint32_t x) {
  // Sums are built in place: per two bits, then per four, then per byte, and the multiplication
  // adds the four bytes into the top one. For 1011 the pairs become 01 and 10, that is 1 and 2,
  // which then add up to 3.
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return (x * 0x01010101u) >> 24;
}

// Index among the set bits below `bit`.
uint32_t slot(uint32_t map, uint32_t bit) { return count_bits(map & (bit - 1)); }

std::size_t open_of(const EntryPtr& e) { return e->open ? 1 : 0; }

// The one hash that every entry of a collision node shares.
std::size_t collision_hash(const Node& n) { return n.entries.front()->hash; }

// A node holding `a` (an entry, or a collision node standing for one hash) and
// the entry `b`, whose hashes differ, from `level` down.
NodePtr pair_node(const EntryPtr* a_entry, const NodePtr* a_node, std::size_t a_hash,
                  const EntryPtr& b, unsigned level) {
  // Exactly one of `a_entry` and `a_node` is non-null. While the fragments agree, each level adds
  // a node with a single child. Hashes 0x25 and 0x45 both give 5 at level 0, then 1 and 2 at level
  // 1, so the result is a node with one child at 5 that holds both entries.
  NodePtr node(new Node);
  uint32_t fa = fragment(a_hash, level);
  uint32_t fb = fragment(b->hash, level);
  if (fa == fb) {
    NodePtr child = pair_node(a_entry, a_node, a_hash, b, level + 1);
    node->nodemap = bit_of(fa);
    // Read before the child is moved into the list, after which `child` no longer points to it.
    node->open = child->open;
    node->children.push_back(std::move(child));
    return node;
  }
  if (a_entry) {
    node->datamap = bit_of(fa) | bit_of(fb);
    // Lists follow fragment order, as `slot` finds an element by counting the lower bits.
    if (fa < fb) {
      node->entries = {*a_entry, b};
    } else {
      node->entries = {b, *a_entry};
    }
    node->open = open_of(*a_entry) + open_of(b);
  } else {
    node->datamap = bit_of(fb);
    node->nodemap = bit_of(fa);
    node->entries = {b};
    node->children = {*a_node};
    node->open = (*a_node)->open + open_of(b);
  }
  return node;
}

// Makes `p` exclusively owned by the caller's path before it is changed.
Node& own(NodePtr& p) {
  // The copy is shallow: it shares the entries and children and so raises their counts. This is
  // why a path must be owned from the root down. A child under a shared parent may itself have a
  // count of 1 and look exclusive until the parent has been copied.
  if (!p.unique()) {
    NodePtr copy(new Node(*p));
    // The copy constructor also copied the old node's count, which says nothing about the new one.
    copy->refs = 1;
    p = std::move(copy);
  }
  return *p;
}

// What a change did to a subtree, passed up so that each node on the path can correct its own
// `open`. A replacement of an open entry by a closed one gives -1.
struct Delta {
  bool inserted = false;  // a new name (not a replacement)
  bool changed = false;   // anything stored
  std::ptrdiff_t open = 0;
};

// Stores `e` in the subtree `p` at `level`. With `replace` false an entry of the same name stays
// and no node is copied. Nodes are taken over with `own` just before they change, so other
// environments that share them keep their view.
Delta put_at(NodePtr& p, const EntryPtr& e, unsigned level, bool replace) {
  Delta d;
  const std::string& key = e->kv.first;
  if (p->collision) {
    if (collision_hash(*p) != e->hash) {
      // The collision node moves one level down, beside the new entry.
      NodePtr old = p;
      // The old node is not changed, just hung under the new one, so it may stay shared. Its hash
      // and the new one agree on all levels above, so they must part at this level or below.
      p = pair_node(nullptr, &old, collision_hash(*old), e, level);
      return Delta{true, true, static_cast<std::ptrdiff_t>(open_of(e))};
    }
    for (std::size_t i = 0; i < p->entries.size(); ++i) {
      if (p->entries[i]->kv.first != key) continue;
      if (!replace) return d;
      Node& n = own(p);
      // Taken before the slot is overwritten, and in signed arithmetic, since closed minus open
      // would wrap around in an unsigned type.
      d.open = static_cast<std::ptrdiff_t>(open_of(e)) -
               static_cast<std::ptrdiff_t>(open_of(n.entries[i]));
      n.entries[i] = e;
      n.open = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n.open) + d.open);
      d.changed = true;
      return d;
    }
    Node& n = own(p);
    n.entries.push_back(e);
    n.open += open_of(e);
    return Delta{true, true, static_cast<std::ptrdiff_t>(open_of(e))};
  }

  uint32_t bit = bit_of(fragment(e->hash, level));
  if (p->datamap & bit) {
    uint32_t i = slot(p->datamap, bit);
    const EntryPtr& old = p->entries[i];
    // Equal hashes alone do not make equal names, so the name decides; comparing the hashes first
    // avoids most string comparisons.
    if (old->hash == e->hash && old->kv.first == key) {
      if (!replace) return d;
      Node& n = own(p);
      d.open = static_cast<std::ptrdiff_t>(open_of(e)) -
               static_cast<std::ptrdiff_t>(open_of(n.entries[i]));
      n.entries[i] = e;
      n.open = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n.open) + d.open);
      d.changed = true;
      return d;
    }
    // Two names in one slot: they move into a child node.
    NodePtr child;
    // Equal hashes can never be told apart by going deeper, so they share a collision node.
    // Different ones go down until their fragments part.
    if (old->hash == e->hash || level >= kMaxLevel) {
      child = NodePtr(new Node);
      child->collision = true;
      child->entries = {old, e};
      child->open = open_of(old) + open_of(e);
    } else {
      child = pair_node(&old, nullptr, old->hash, e, level + 1);
    }
    // The child has been built by now, because `old` refers into the entry list that the erase
    // below shifts.
    Node& n = own(p);
    n.entries.erase(n.entries.begin() + i);
    n.datamap &= ~bit;
    n.nodemap |= bit;
    n.children.insert(n.children.begin() + slot(n.nodemap, bit), std::move(child));
    // The old entry's share is already in the count, as it merely moved one level down; the new
    // entry alone is added.
    n.open += open_of(e);
    return Delta{true, true, static_cast<std::ptrdiff_t>(open_of(e))};
  }
  if (p->nodemap & bit) {
    uint32_t i = slot(p->nodemap, bit);
    // Look before copying: an emplace of a present name changes nothing.
    if (!replace) {
      // This walk follows the same path as the recursion below but reads only. Without it, `own`
      // would copy every shared node on the way to a name that turns out to be there. A break
      // means the name is absent and the insertion goes ahead.
      const Node* c = p->children[i].get();
      unsigned lv = level + 1;
      for (;;) {
        if (c->collision) {
          for (const EntryPtr& x : c->entries)
            if (x->kv.first == key) return d;
          break;
        }
        uint32_t b = bit_of(fragment(e->hash, lv));
        if (c->datamap & b) {
          const EntryPtr& x = c->entries[slot(c->datamap, b)];
          if (x->kv.first == key) return d;
          break;
        }
        if (!(c->nodemap & b)) break;
        c = c->children[slot(c->nodemap, b)].get();
        ++lv;
      }
    }
    // This node is owned before the recursion, so that a child shared through it shows a count
    // above 1 and is copied in turn.
    Node& n = own(p);
    d = put_at(n.children[i], e, level + 1, replace);
    n.open = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n.open) + d.open);
    return d;
  }
  // The slot is free, so the entry goes straight into this node. `slot` ignores the bit itself, so
  // the position is the same before and after the bit is set.
  Node& n = own(p);
  n.datamap |= bit;
  n.entries.insert(n.entries.begin() + slot(n.datamap, bit), e);
  n.open += open_of(e);
  return Delta{true, true, static_cast<std::ptrdiff_t>(open_of(e))};
}

// Removes `key`; returns the open entries removed (0 or 1), or -1 when absent.
int erase_at(NodePtr& p, std::string_view key, std::size_t hash, unsigned level) {
  // A collision node may shrink to a single entry and remains a collision node. When the last one
  // goes, the parent drops the node, so `collision_hash` finds at least one entry.
  if (p->collision) {
    for (std::size_t i = 0; i < p->entries.size(); ++i) {
      if (p->entries[i]->kv.first != key) continue;
      Node& n = own(p);
      int removed = static_cast<int>(open_of(n.entries[i]));
      n.entries.erase(n.entries.begin() + static_cast<std::ptrdiff_t>(i));
      n.open -= static_cast<std::size_t>(removed);
      return removed;
    }
    return -1;
  }
  uint32_t bit = bit_of(fragment(hash, level));
  if (p->datamap & bit) {
    uint32_t i = slot(p->datamap, bit);
    if (p->entries[i]->kv.first != key) return -1;
    Node& n = own(p);
    int removed = static_cast<int>(open_of(n.entries[i]));
    n.entries.erase(n.entries.begin() + i);
    n.datamap &= ~bit;
    n.open -= static_cast<std::size_t>(removed);
    return removed;
  }
  if (p->nodemap & bit) {
    uint32_t i = slot(p->nodemap, bit);
    // The path is copied before it is known whether the name lies below, so an absent name can
    // cost copies. `flush` looks the name up first for this reason.
    Node& n = own(p);
    int removed = erase_at(n.children[i], key, hash, level + 1);
    if (removed < 0) return removed;
    n.open -= static_cast<std::size_t>(removed);
    const Node& c = *n.children[i];
    // Emptied children are removed, level by level as the recursion returns. A child left with one
    // entry is not pulled up, so two tries with the same names can differ in shape, depending on
    // their history; `diff_nodes` allows for that.
    if (c.entries.empty() && c.children.empty()) {
      n.children.erase(n.children.begin() + i);
      n.nodemap &= ~bit;
    }
    return removed;
  }
  return -1;
}

// Reads through raw pointers without touching the counts, so a lookup writes nothing. The result
// lives as long as some trie or overlay holds the entry.
const Entry* find_entry(const Node* n, std::string_view key, std::size_t hash) {
  unsigned level = 0;
  for (;;) {
    if (n->collision) {
      for (const EntryPtr& e : n->entries)
        if (e->hash == hash && e->kv.first == key) return e.get();
      return nullptr;
    }
    uint32_t bit = bit_of(fragment(hash, level));
    if (n->datamap & bit) {
      const Entry* e = n->entries[slot(n->datamap, bit)].get();
      return e->hash == hash && e->kv.first == key ? e : nullptr;
    }
    if (!(n->nodemap & bit)) return nullptr;
    n = n->children[slot(n->nodemap, bit)].get();
    ++level;
  }
}

void collect_open_rec(const Node& n, std::vector<const Entry*>& out) {
  // Skips closed subtrees, so the cost follows the number of open entries and not the size of the
  // environment.
  if (n.open == 0) return;
  for (const EntryPtr& e : n.entries)
    if (e->open) out.push_back(e.get());
  for (const NodePtr& c : n.children) collect_open_rec(*c, out);
}

// ---- differences between two tries ----

void gather(const Node* n, std::vector<const Entry*>& out) {
  for (const EntryPtr& e : n->entries) out.push_back(e.get());
  for (const NodePtr& c : n->children) gather(c.get(), out);
}

// A null side means the name is absent there, and its open flag is then false. The pointers lead
// into the entries, so both environments must outlive the use of the result.
Env::Change change(const Entry* now, const Entry* before) {
  return Env::Change{now ? &now->kv : nullptr, now && now->open, before ? &before->kv : nullptr,
                     before && before->open};
}

// Matches two small lists of entries by name.
void diff_lists(const std::vector<const Entry*>& now, const std::vector<const Entry*>& before,
                std::vector<Env::Change>& out) {
  // Compares every pair, which suits the few entries of one slot or collision node. An entry
  // shared by both sides is no change; a name with two different entries is one, even if their
  // schemes are equal. With x1, y now and x0, y before, the result is the single pair x1, x0.
  std::vector<bool> matched(before.size(), false);
  for (const Entry* a : now) {
    bool found = false;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (matched[i] || before[i]->kv.first != a->kv.first) continue;
      matched[i] = true;
      found = true;
      if (before[i] != a) out.push_back(change(a, before[i]));
      break;
    }
    if (!found) out.push_back(change(a, nullptr));
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!matched[i]) out.push_back(change(nullptr, before[i]));
  }
}

// What one slot of a bitmap node holds.
struct SlotContent {
  const Entry* entry = nullptr;
  const Node* child = nullptr;
};

SlotContent slot_content(const Node* n, uint32_t bit) {
  if (n->datamap & bit) return SlotContent{n->entries[slot(n->datamap, bit)].get(), nullptr};
  if (n->nodemap & bit) return SlotContent{nullptr, n->children[slot(n->nodemap, bit)].get()};
  return SlotContent{};
}

// Equal pointers mean a shared and therefore identical subtree, so two environments with a common
// origin are compared at the cost of their differing paths.
void diff_nodes(const Node* a, const Node* b, std::vector<Env::Change>& out) {
  if (a == b) return;
  if (!a->collision && !b->collision && a->datamap == b->datamap && a->nodemap == b->nodemap) {
    // Same shape: compare slot by slot, descending only where pointers differ.
    for (std::size_t i = 0; i < a->entries.size(); ++i) {
      const Entry* x = a->entries[i].get();
      const Entry* y = b->entries[i].get();
      if (x == y) continue;
      if (x->kv.first == y->kv.first) {
        out.push_back(change(x, y));
      } else {
        // The name of `x` could lie in `b` at this slot alone, and the slot holds another name
        // there. So one name was added and the other removed.
        out.push_back(change(x, nullptr));
        out.push_back(change(nullptr, y));
      }
    }
    for (std::size_t i = 0; i < a->children.size(); ++i) {
      if (a->children[i] != b->children[i]) diff_nodes(a->children[i].get(), b->children[i].get(), out);
    }
    return;
  }
  // A collision node has no slots to line up with the other side's, so all entries below both are
  // matched by name.
  if (a->collision || b->collision) {
    std::vector<const Entry*> now, before;
    gather(a, now);
    gather(b, before);
    diff_lists(now, before, out);
    return;
  }
  uint32_t bits = a->datamap | a->nodemap | b->datamap | b->nodemap;
  while (bits) {
    // Isolates the lowest set bit, which the next line clears: 1100 gives 100 and leaves 1000.
    uint32_t bit = bits & (~bits + 1);
    bits &= bits - 1;
    SlotContent x = slot_content(a, bit);
    SlotContent y = slot_content(b, bit);
    if (x.child && y.child) {
      diff_nodes(x.child, y.child, out);
      continue;
    }
    if (x.entry && y.entry && x.entry == y.entry) continue;
    // One side has an entry or nothing where the other has an entry, a subtree or nothing. An
    // entry may have moved down into a child when a neighbour arrived, so both sides are flattened
    // and matched by name.
    std::vector<const Entry*> now, before;
    if (x.entry) now.push_back(x.entry);
    if (x.child) gather(x.child, now);
    if (y.entry) before.push_back(y.entry);
    if (y.child) gather(y.child, before);
    diff_lists(now, before, out);
  }
}

}  // namespace

// ---- openness ----

bool scheme_is_open(const Scheme& scheme) {
  // A scheme is open when some variable in its type is not quantified by it: a type variable 7
  // under `vars` {3} is enough. The four kinds of variables are checked against their own lists,
  // as a number bound as a type variable says nothing of a unit variable with that number. Later
  // walks are skipped once one is found.
  if (scheme.ty.closed()) return false;
  bool open = false;
  auto watch = [&open](const std::vector<uint32_t>& quantified) {
    return [&open, bound = VarListLookup(quantified)](uint32_t v) {
      if (!open && !bound.contains(v)) open = true;
    };
  };
  free_type_vars(scheme.ty, watch(scheme.vars));
  if (!open) free_unit_vars(scheme.ty, watch(scheme.unit_vars));
  if (!open) free_num_vars(scheme.ty, watch(scheme.num_vars));
  if (!open) free_eff_vars(scheme.ty, watch(scheme.eff_vars));
  return open;
}

// ---- the map ----

namespace {

uint64_t next_version() {
  // Relaxed order suffices because the numbers need only be distinct, across threads too; they do
  // not publish other data. A copy keeps its source's version until either of them changes, and
  // `flush` keeps it as well, since it leaves the contents as they were.
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The trie of an empty environment, shared so that creating or moving from
// an environment allocates nothing.
// Keeps `node` in a list of static storage, so that it stays reachable after
// the thread that made it has ended (a leak checker reports it otherwise).
const NodePtr* kept(const NodePtr* node) {
  static std::mutex mutex;
  // Allocated and not freed, so the list outlasts the destructors that run at program exit. The
  // lock covers threads that make their first environment at the same time.
  static auto* all = new std::vector<const NodePtr*>;
  const std::lock_guard lock(mutex);
  all->push_back(node);
  return node;
}

const NodePtr& empty_node() {
  // One per thread, since the counts are not atomic; never destroyed, as
  // environments in static storage may outlive it.
  thread_local const NodePtr* node = kept(new NodePtr(new Node));
  return *node;
}

EntryPtr make_entry(std::string name, Scheme scheme, bool erased, bool hides_open) {
  // Hash and openness are computed before the name and the scheme are moved into the entry. A
  // tombstone counts as closed whatever its scheme, so the counts of open entries need no special
  // case for it.
  std::size_t hash = hash_name(name);
  bool open = !erased && scheme_is_open(scheme);
  return EntryPtr(new Entry{1, Env::value_type(std::move(name), std::move(scheme)), hash, open,
                            erased, hides_open});
}

}  // namespace

Env::Env() : root_(empty_node()), version_(next_version()) {}

Env::Env(std::initializer_list<value_type> entries) : Env() {
  // When a name occurs twice, the later entry wins.
  for (const value_type& kv : entries) insert_or_assign(kv.first, kv.second);
}

// Copying shares the root and the overlay entries and visits no trie node, so its cost does not
// grow with the number of names.
Env::Env(const Env&) = default;
Env::Env(Env&& other) noexcept
    : root_(std::move(other.root_)),
      overlay_(std::move(other.overlay_)),
      overlay_count_(other.overlay_count_),
      size_(other.size_),
      version_(other.version_) {
  // The source becomes a valid empty environment. Its root must not stay null, as lookups
  // dereference it unchecked, and it needs a new version because its contents changed.
  other.root_ = empty_node();
  other.overlay_count_ = 0;
  other.size_ = 0;
  other.version_ = next_version();
}
Env& Env::operator=(const Env&) = default;
Env& Env::operator=(Env&& other) noexcept {
  // Without this test a self-move would end with the environment emptied.
  if (this != &other) {
    root_ = std::move(other.root_);
    overlay_ = std::move(other.overlay_);
    overlay_count_ = other.overlay_count_;
    size_ = other.size_;
    version_ = other.version_;
    other.root_ = empty_node();
    for (EntryPtr& e : other.overlay_) e.reset();
    other.overlay_count_ = 0;
    other.size_ = 0;
    other.version_ = next_version();
  }
  return *this;
}
Env::~Env() = default;

// A plain scan over the few recent changes, newest first. A name has at most one slot, because
// `put` and `erase` reuse the one it has. Tombstones are found too, so callers must check
// `erased`.
int Env::overlay_slot(std::string_view name) const {
  for (int i = overlay_count_ - 1; i >= 0; --i) {
    if (overlay_[static_cast<std::size_t>(i)]->kv.first == name) return i;
  }
  return -1;
}

const Entry* Env::entry_of(std::string_view name) const {
  int i = overlay_slot(name);
  if (i >= 0) {
    const Entry* e = overlay_[static_cast<std::size_t>(i)].get();
    // A tombstone ends the search: the trie may still hold the name, but that entry is no longer
    // live.
    return e->erased ? nullptr : e;
  }
  return find_entry(root_.get(), name, hash_name(name));
}

const Scheme* Env::lookup(std::string_view name) const {
  const Entry* e = entry_of(name);
  return e ? &e->kv.second : nullptr;
}

Env::const_iterator Env::find(std::string_view name) const {
  const_iterator it;
  it.env_ = this;
  int i = overlay_slot(name);
  if (i >= 0) {
    if (overlay_[static_cast<std::size_t>(i)]->erased) return end();
    it.over_ = i;
    return it;
  }
  std::size_t hash = hash_name(name);
  const Node* n = root_.get();
  unsigned level = 0;
  for (;;) {
    // The path is recorded as frames so that `++` can go on from the found entry just as if
    // iteration had reached it from `begin`.
    auto& frame = it.stack_[it.depth_++];
    frame.node = n;
    if (n->collision) {
      for (uint32_t k = 0; k < n->entries.size(); ++k) {
        if (n->entries[k]->kv.first == name) {
          frame.entry = k;
          frame.child = 0;
          return it;
        }
      }
      return end();
    }
    uint32_t bit = bit_of(fragment(hash, level));
    if (n->datamap & bit) {
      uint32_t k = slot(n->datamap, bit);
      const Entry& e = *n->entries[k];
      if (e.hash != hash || e.kv.first != name) return end();
      frame.entry = k;
      frame.child = 0;
      return it;
    }
    if (!(n->nodemap & bit)) return end();
    uint32_t c = slot(n->nodemap, bit);
    // Depth-first order visits a node's entries before its children.
    frame.entry = static_cast<uint32_t>(n->entries.size());
    frame.child = c + 1;
    n = n->children[c].get();
    ++level;
  }
}

const Scheme& Env::at(std::string_view name) const {
  const Scheme* s = lookup(name);
  if (!s) support::invariant_failure("Env::at of a name that is not in the environment");
  return *s;
}

// Moves the overlay into the trie. The slots have distinct names, so their order does not matter.
// `size_` was already updated when each change was made, so the results of the calls are ignored
// here.
void Env::flush() {
  for (std::size_t i = 0; i < overlay_count_; ++i) {
    const EntryPtr& e = overlay_[i];
    if (e->erased) {
      if (find_entry(root_.get(), e->kv.first, e->hash)) erase_at(root_, e->kv.first, e->hash, 0);
    } else {
      put_at(root_, e, 0, true);
    }
  }
  for (std::size_t i = 0; i < overlay_count_; ++i) overlay_[i].reset();
  overlay_count_ = 0;
}

bool Env::put(std::string name, Scheme scheme, bool replace) {
  int i = overlay_slot(name);
  const Entry* previous = i >= 0 ? overlay_[static_cast<std::size_t>(i)].get()
                                 : find_entry(root_.get(), name, hash_name(name));
  // To the caller an erased name is absent, so it can be inserted again even with `replace` false.
  if (previous && previous->erased) previous = nullptr;
  bool present = previous != nullptr;
  if (present && !replace) return false;
  // An entry that replaces an overlay slot also hides what that slot hid.
  bool hides_open = (present && previous->open) ||
                    (i >= 0 && overlay_[static_cast<std::size_t>(i)]->hides_open);
  EntryPtr e = make_entry(std::move(name), std::move(scheme), false, hides_open);
  if (i >= 0) {
    overlay_[static_cast<std::size_t>(i)] = std::move(e);
  } else {
    // The name has no slot, so flushing first cannot disturb it, and it leaves room for the new
    // entry.
    if (overlay_count_ == kOverlay) flush();
    overlay_[overlay_count_++] = std::move(e);
  }
  if (!present) ++size_;
  version_ = next_version();
  return !present;
}

void Env::insert_or_assign(std::string name, Scheme scheme) {
  put(std::move(name), std::move(scheme), true);
}

std::pair<Env::const_iterator, bool> Env::emplace(std::string name, Scheme scheme) {
  // The name is moved into the entry, so a copy is needed to find it afterwards. If the name was
  // present, the iterator leads to the old entry, which is unchanged.
  std::string key = name;
  bool inserted = put(std::move(name), std::move(scheme), false);
  return {find(key), inserted};
}

std::pair<Env::const_iterator, bool> Env::insert(value_type entry) {
  return emplace(entry.first, std::move(entry.second));
}

std::size_t Env::erase(std::string_view name) {
  if (!lookup(name)) return 0;
  int i = overlay_slot(name);
  // Asks about the trie itself, hidden entries included: a name still in there needs a tombstone,
  // or it would reappear once its slot is gone.
  bool in_trie = find_entry(root_.get(), name, hash_name(name)) != nullptr;
  bool was_open = entry_of(name)->open ||
                  (i >= 0 && overlay_[static_cast<std::size_t>(i)]->hides_open);
  if (i >= 0 && !in_trie) {
    // Only the overlay knows the name: drop its slot.
    for (int k = i; k + 1 < overlay_count_; ++k) {
      overlay_[static_cast<std::size_t>(k)] = std::move(overlay_[static_cast<std::size_t>(k + 1)]);
    }
    overlay_[--overlay_count_].reset();
  } else {
    // The tombstone copies the name and is built before any slot is released or flushed. It
    // remembers whether an open entry went away.
    EntryPtr tomb = make_entry(std::string(name), Scheme{}, true, was_open);
    if (i >= 0) {
      overlay_[static_cast<std::size_t>(i)] = std::move(tomb);
    } else {
      if (overlay_count_ == kOverlay) flush();
      overlay_[overlay_count_++] = std::move(tomb);
    }
  }
  --size_;
  version_ = next_version();
  return 1;
}

Env::const_iterator Env::begin() const {
  const_iterator it;
  it.env_ = this;
  it.enter_overlay(0);
  return it;
}

void Env::collect_open(std::vector<const Entry*>& out) const {
  std::vector<const Entry*> trie;
  collect_open_rec(*root_, trie);
  for (const Entry* e : trie) {
    // A trie entry whose name has any slot is out of date, whether replaced or erased; the
    // replacement is judged by its own flag below.
    if (overlay_slot(e->kv.first) < 0) out.push_back(e);
  }
  for (std::size_t i = 0; i < overlay_count_; ++i) {
    if (overlay_[i]->open) out.push_back(overlay_[i].get());
  }
}

std::size_t Env::open_count() const {
  // The root's `open` alone would not do: with 3 open entries in the trie and one of them replaced
  // in the overlay by a closed one, the answer is 2.
  std::vector<const Entry*> open;
  collect_open(open);
  return open.size();
}

std::vector<Env::Change> Env::changes_since(const Env& base) const {
  std::vector<Change> trie_changes;
  // The trie difference just proposes names. An entry that one side has flushed and the other
  // still holds in its overlay shows up here as a difference, yet both sides then resolve to the
  // same entry and it is dropped below.
  diff_nodes(root_.get(), base.root_.get(), trie_changes);
  // Every name that differs in the tries or sits in either overlay is
  // compared by its live entries on both sides.
  std::vector<std::string_view> names;
  for (const Change& c : trie_changes) names.push_back(c.now ? c.now->first : c.before->first);
  for (std::size_t i = 0; i < overlay_count_; ++i) names.push_back(overlay_[i]->kv.first);
  for (std::size_t i = 0; i < base.overlay_count_; ++i) names.push_back(base.overlay_[i]->kv.first);
  // Removes names found by more than one route, and makes the result come out in name order,
  // independent of hashing.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<Change> out;
  for (std::string_view name : names) {
    const Entry* now = entry_of(name);
    const Entry* before = base.entry_of(name);
    if (now != before) out.push_back(change(now, before));
  }
  return out;
}

bool Env::adds_only_to(const Env& base, std::vector<const value_type*>& added_open) const {
  // The cheap case: the same trie, with the base's overlay as a prefix of this one. It holds as
  // long as nothing was flushed and no slot of the base was touched.
  bool extends = root_ == base.root_ && base.overlay_count_ <= overlay_count_;
  for (std::size_t i = 0; extends && i < base.overlay_count_; ++i) {
    extends = overlay_[i] == base.overlay_[i];
  }
  if (extends) {
    // Everything past the base's overlay was entered on top of the base.
    for (std::size_t i = base.overlay_count_; i < overlay_count_; ++i) {
      const Entry& e = *overlay_[i];
      // Returning false may leave some entries in `added_open`, here and in the loop below, so the
      // list has meaning only when the result is true.
      if (e.hides_open) return false;
      if (e.open) added_open.push_back(&e.kv);
    }
    return true;
  }
  // The general case, for example after a flush. Closed entries of the base may be replaced or
  // removed freely; losing an open one makes the answer false.
  for (const Change& c : changes_since(base)) {
    if (c.before && c.before_open) return false;
    if (c.now && c.now_open) added_open.push_back(c.now);
  }
  return true;
}

const Env::value_type& Env::entry_value(const Entry* e) { return e->kv; }

Env::Ref& Env::Ref::operator=(Scheme scheme) {
  env_.insert_or_assign(key_, std::move(scheme));
  return *this;
}

Env::Ref::operator const Scheme&() const {
  // Reading an absent name enters an empty scheme first, as `operator[]` of the standard maps
  // does, so even a read can change the size and version.
  if (!env_.contains(key_)) env_.insert_or_assign(key_, Scheme{});
  return env_.at(key_);
}

// ---- iteration: the live overlay entries, then the trie's unhidden ones ----

Env::const_iterator::reference Env::const_iterator::operator*() const {
  if (over_ >= 0) return env_->overlay_[static_cast<std::size_t>(over_)]->kv;
  // Needs an iterator that is not at the end: outside the overlay, `settle` has left the top frame
  // on a visible entry.
  const Frame& top = stack_[depth_ - 1];
  return top.node->entries[top.entry]->kv;
}

Env::const_iterator::pointer Env::const_iterator::operator->() const { return &**this; }

Env::const_iterator& Env::const_iterator::operator++() {
  if (over_ >= 0) {
    // The iterator holds slot indices and raw node pointers, so changing the environment during
    // iteration invalidates it.
    enter_overlay(over_ + 1);
  } else {
    ++stack_[depth_ - 1].entry;
    settle();
  }
  return *this;
}

void Env::const_iterator::enter_overlay(int from) {
  for (int i = from; i < env_->overlay_count_; ++i) {
    if (!env_->overlay_[static_cast<std::size_t>(i)]->erased) {
      over_ = i;
      return;
    }
  }
  // With no live slot left, iteration passes to the trie. `begin` of an environment with an empty
  // overlay comes straight here.
  over_ = -1;
  enter_trie();
}

void Env::const_iterator::enter_trie() {
  stack_[0] = Frame{env_->root_.get(), 0, 0};
  depth_ = 1;
  settle();
}

void Env::const_iterator::settle() {
  // Moves forward to the next visible entry, or to depth 0, which is the end. On return from a
  // child, the parent's frame goes on where it stopped.
  while (depth_ > 0) {
    Frame& top = stack_[depth_ - 1];
    if (top.entry < top.node->entries.size()) {
      // An entry that the overlay replaces or erases is not visited here.
      if (env_->overlay_slot(top.node->entries[top.entry]->kv.first) < 0) return;
      ++top.entry;
      continue;
    }
    if (top.child < top.node->children.size()) {
      // The child index advances before the descent, so the same child is not entered again when
      // its frame is popped.
      const Node* child = top.node->children[top.child++].get();
      stack_[depth_++] = Frame{child, 0, 0};
      continue;
    }
    --depth_;
  }
}

bool operator==(const Env::const_iterator& a, const Env::const_iterator& b) {
  // Two iterators at the end are equal whatever paths they took. Past this line both have a
  // position, so the top frames read below exist.
  if (a.at_end() || b.at_end()) return a.at_end() && b.at_end();
  if (a.over_ >= 0 || b.over_ >= 0) return a.env_ == b.env_ && a.over_ == b.over_;
  const auto& x = a.stack_[a.depth_ - 1];
  const auto& y = b.stack_[b.depth_ - 1];
  return x.node == y.node && x.entry == y.entry;
}

}  // namespace types
