#pragma once
// `types::Env`, the value environment: a map from name to `types::Scheme`.
// Every scope of the checker (lambda, match arm, block, computation expression,
// typed hole) works on its own copy, so the map is persistent: a copy shares
// the whole tree and costs a reference-count bump, and an insertion copies
// only the nodes on one root-to-leaf path that another copy still shares.
// It also keeps count of its "open" entries (schemes whose type mentions a
// variable they do not quantify), so that generalisation can visit those alone
// instead of every built-in and top-level signature.
//
// The interface mirrors the parts of std::unordered_map the checker uses:
//   Env env; env.insert_or_assign("x", s); env.emplace("y", s); env["z"] = s;
//   if (const Scheme* s = env.lookup("x")) ...; env.find("x") != env.end();
//   env.count("x"); env.at("x"); for (const auto& [name, scheme] : env) ...
// Iteration order is fixed by the hashes of the names (deterministic within a
// build, but not sorted): callers that print sort first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Scheme is defined in types/ty.h, which includes this header after it.
#include "types/ty.h"

namespace types {

namespace env_detail {
struct Entry;
struct Node;

// A counted pointer to an entry or node, whose count lives in the object
// (`refs`, starting at 1). Environments belong to one check on one thread,
// so the count needs no atomic updates; copies of an environment bump it on
// every scope entry, which made atomic counts a measurable cost.
template <class T>
class Rc {
 public:
  Rc() = default;
  // Adopts a fresh object, whose count is 1.
  explicit Rc(T* fresh) : p_(fresh) {}
  Rc(const Rc& other) noexcept : p_(other.p_) {
    if (p_) ++p_->refs;
  }
  Rc(Rc&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Rc& operator=(const Rc& other) noexcept {
    Rc copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  Rc& operator=(Rc&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Rc() { reset(); }

  void reset() {
    if (p_ && --p_->refs == 0) delete p_;
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Whether this pointer is the object's only owner.
  bool unique() const { return p_ && p_->refs == 1; }
  friend bool operator==(const Rc& a, const Rc& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};
}  // namespace env_detail

class Env {
 public:
  using key_type = std::string;
  using mapped_type = Scheme;
  using value_type = std::pair<const std::string, Scheme>;

  class const_iterator {
   public:
    using value_type = Env::value_type;
    using reference = const value_type&;
    using pointer = const value_type*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const;
    pointer operator->() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b);

   private:
    friend class Env;
    struct Frame {
      const env_detail::Node* node;
      uint32_t entry;  // next (or current, on top) entry of the node
      uint32_t child;  // next child of the node to descend into
    };
    bool at_end() const { return over_ < 0 && depth_ == 0; }
    // From overlay slot `from` on: the next live overlay entry, else the trie.
    void enter_overlay(int from);
    void enter_trie();
    // Moves to the next trie entry in depth-first order that the overlay
    // does not hide, or to the end.
    void settle();
    const Env* env_ = nullptr;
    int over_ = -1;  // the overlay slot while walking the overlay
    // 13 levels of five hash bits, plus a collision node, plus slack; only
    // the first depth_ frames are meaningful (left uninitialised otherwise,
    // so that a lookup through find() costs no clearing).
    std::array<Frame, 16> stack_;
    uint8_t depth_ = 0;
  };
  using iterator = const_iterator;

  // Assignment through `env[name] = scheme`; reading through it inserts a
  // default scheme when the name is absent, like std::unordered_map.
  class Ref {
   public:
    Ref& operator=(Scheme scheme);
    operator const Scheme&() const;

   private:
    friend class Env;
    Ref(Env& env, std::string key) : env_(env), key_(std::move(key)) {}
    Env& env_;
    std::string key_;
  };

  Env();
  Env(std::initializer_list<value_type> entries);
  Env(const Env&);
  Env(Env&&) noexcept;
  Env& operator=(const Env&);
  Env& operator=(Env&&) noexcept;
  ~Env();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A stamp that every insertion and removal renews and that copies share:
  // two environments with the same version hold the same entries.
  uint64_t version() const { return version_; }

  // The scheme of `name`, or null.
  const Scheme* lookup(std::string_view name) const;
  const_iterator find(std::string_view name) const;
  std::size_t count(std::string_view name) const { return lookup(name) ? 1 : 0; }
  bool contains(std::string_view name) const { return lookup(name) != nullptr; }
  // The scheme of `name`; a missing name is a broken invariant and aborts.
  const Scheme& at(std::string_view name) const;

  // Enters `name`, replacing an entry of the same name.
  void insert_or_assign(std::string name, Scheme scheme);
  // Enters `name` unless present; the bool tells whether it was entered.
  std::pair<const_iterator, bool> emplace(std::string name, Scheme scheme);
  std::pair<const_iterator, bool> insert(value_type entry);
  // Removes `name`; returns the number of entries removed (0 or 1).
  std::size_t erase(std::string_view name);
  Ref operator[](std::string name) { return Ref(*this, std::move(name)); }

  // Folds the pending insertions into the shared part of the map. Scopes
  // copied from this environment then start with an empty overlay; cheap
  // when nothing else shares the trie (it is then changed in place).
  void compact() { flush(); }

  const_iterator begin() const;
  const_iterator end() const { return const_iterator(); }

  // Calls `f(name, scheme)` for every entry whose scheme's type mentions a
  // variable that the scheme does not quantify. Closed entries (built-in
  // signatures, generalised bindings) contribute no free variables to an
  // environment, so generalisation needs only these.
  template <class F>
  void for_each_open(F&& f) const {
    std::vector<const env_detail::Entry*> open;
    collect_open(open);
    for (const env_detail::Entry* e : open) call_with(e, f);
  }
  std::size_t open_count() const;

  // One name whose entry differs between this environment and `base`: its
  // entry here and in the base (null where absent), with their openness.
  struct Change {
    const value_type* now = nullptr;
    bool now_open = false;
    const value_type* before = nullptr;
    bool before_open = false;
  };
  // The names whose entries differ from `base`. Copies share their untouched
  // nodes, so for an environment derived from `base` by a few insertions this
  // costs those insertions, not the size of the maps.
  std::vector<Change> changes_since(const Env& base) const;
  // Whether this environment differs from `base` only by entries that hide
  // no open entry of `base`; if so, appends the open entries it adds. The
  // usual case, a scope's copy of `base` with a few names bound, takes no
  // lookups at all.
  bool adds_only_to(const Env& base, std::vector<const value_type*>& added_open) const;

 private:
  using EntryPtr = env_detail::Rc<const env_detail::Entry>;
  // The latest few insertions (and erasures, as tombstones) wait here, newest
  // last, before they are folded into the trie: a scope that copies the
  // environment and binds a few names then never copies trie nodes.
  static constexpr std::size_t kOverlay = 8;

  void collect_open(std::vector<const env_detail::Entry*>& out) const;
  static const value_type& entry_value(const env_detail::Entry* e);
  template <class F>
  static void call_with(const env_detail::Entry* e, F& f) {
    const value_type& kv = entry_value(e);
    f(kv.first, kv.second);
  }
  // The overlay slot holding `name`, or -1.
  int overlay_slot(std::string_view name) const;
  // The live entry of `name` (overlay first, then the trie), or null.
  const env_detail::Entry* entry_of(std::string_view name) const;
  // Inserts; `replace` decides whether an existing entry is overwritten.
  bool put(std::string name, Scheme scheme, bool replace);
  // Folds the overlay into the trie.
  void flush();

  env_detail::Rc<env_detail::Node> root_;
  std::array<EntryPtr, kOverlay> overlay_{};
  uint8_t overlay_count_ = 0;
  std::size_t size_ = 0;
  uint64_t version_;
};

// Whether the scheme's type mentions a type, unit, numeric-kind or effect
// variable that the scheme does not quantify.
bool scheme_is_open(const Scheme& scheme);

}  // namespace types
