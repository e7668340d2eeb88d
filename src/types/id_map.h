#pragma once
// `types::IdMap<T>`: a map from variable id to T stored densely, by id. The
// inference counter hands out ids in order from a small start, and most type
// and numeric-kind variables end up bound, so a vector indexed by id beats a
// hash map: no allocation per binding, and a lookup is one index. A slot holds
// just the value (the id is its index), and a type with a spare value of its
// own marks an empty slot with it (a null handle, an unused tag) instead of a
// flag beside it, since a large program binds hundreds of thousands of
// variables.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/result.h"
#include "types/ty.h"

namespace types {

// One slot of an IdMap<T>: an optional value, unless the type has a spare
// value to mark an empty slot (below).
template <class T>
class IdSlot {
 public:
  bool full() const { return value_.has_value(); }
  const T& get() const { return *value_; }
  T& get() { return *value_; }
  void set(T value) { value_ = std::move(value); }
  void clear() { value_.reset(); }

 private:
  std::optional<T> value_;
};

// A null handle marks an empty slot: it never escapes the slot.
template <>
class IdSlot<Ty> {
 public:
  IdSlot() noexcept : value_(static_cast<const Ty::Node*>(nullptr)) {}
  bool full() const { return value_.p_ != nullptr; }
  const Ty& get() const { return value_; }
  Ty& get() { return value_; }
  void set(Ty value) { value_ = std::move(value); }
  void clear() { value_.release(); }

 private:
  Ty value_;
};

// A kind tag outside the enumeration marks an empty slot.
template <>
class IdSlot<NumRef> {
 public:
  bool full() const { return value_.kind != kEmpty; }
  const NumRef& get() const { return value_; }
  NumRef& get() { return value_; }
  void set(NumRef value) { value_ = value; }
  void clear() { value_ = NumRef{kEmpty, 0}; }

 private:
  static constexpr NumRef::Kind kEmpty = static_cast<NumRef::Kind>(0xff);
  NumRef value_{kEmpty, 0};
};

template <class T>
class IdMap {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The value bound to `id`, or null.
  const T* find(uint32_t id) const {
    return id < slots_.size() && slots_[id].full() ? &slots_[id].get() : nullptr;
  }
  T* find(uint32_t id) {
    return id < slots_.size() && slots_[id].full() ? &slots_[id].get() : nullptr;
  }
  std::size_t count(uint32_t id) const { return find(id) ? 1 : 0; }
  // The value of a bound id; an absent id is a broken invariant.
  const T& at(uint32_t id) const {
    const T* value = find(id);
    if (!value) support::invariant_failure("IdMap::at: the id is not bound");
    return *value;
  }

  void insert_or_assign(uint32_t id, T value) {
    // The room doubles, but only slots up to `id` are made: a large
    // program's table is mapped on its own, and slots never made are never
    // touched, so they stay out of the resident size.
    if (id >= slots_.size()) {
      if (id >= slots_.capacity()) slots_.reserve(grown(id));
      slots_.resize(std::size_t(id) + 1);
    }
    if (!slots_[id].full()) ++count_;
    slots_[id].set(std::move(value));
  }
  std::size_t erase(uint32_t id) {
    if (!find(id)) return 0;
    slots_[id].clear();
    --count_;
    return 1;
  }

  // Equal when the same ids are bound to equal values (capacity aside).
  friend bool operator==(const IdMap& a, const IdMap& b) {
    if (a.count_ != b.count_) return false;
    const std::size_t n = a.slots_.size() > b.slots_.size() ? a.slots_.size() : b.slots_.size();
    for (std::size_t id = 0; id < n; ++id) {
      const T* x = a.find(static_cast<uint32_t>(id));
      const T* y = b.find(static_cast<uint32_t>(id));
      if (!x != !y || (x && !(*x == *y))) return false;
    }
    return true;
  }

 private:
  std::size_t grown(uint32_t id) const {
    std::size_t want = std::size_t(id) + 1;
    return want < 2 * slots_.size() ? 2 * slots_.size() : want;
  }

  std::vector<IdSlot<T>> slots_;
  std::size_t count_ = 0;
};

}  // namespace types
