#pragma once
// `types::IdMap<T>`: a map from variable id to T stored densely, by id. The
// inference counter hands out ids in order from a small start, and most type
// and numeric-kind variables end up bound, so a vector indexed by id beats a
// hash map: no allocation per binding, and a lookup is one index. A slot holds
// just the optional value (the id is its index), since a large program binds
// hundreds of thousands of variables.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/result.h"

namespace types {

template <class T>
class IdMap {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The value bound to `id`, or null.
  const T* find(uint32_t id) const {
    return id < slots_.size() && slots_[id] ? &*slots_[id] : nullptr;
  }
  T* find(uint32_t id) { return id < slots_.size() && slots_[id] ? &*slots_[id] : nullptr; }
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
    if (!slots_[id]) ++count_;
    slots_[id] = std::move(value);
  }
  std::size_t erase(uint32_t id) {
    if (!find(id)) return 0;
    slots_[id].reset();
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

  std::vector<std::optional<T>> slots_;
  std::size_t count_ = 0;
};

}  // namespace types
