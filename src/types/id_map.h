#pragma once
// `types::IdMap<T>`: a map from variable id to T stored densely, by id. The
// inference counter hands out ids in order from a small start, and most type
// and numeric-kind variables end up bound, so a vector indexed by id beats a
// hash map: no allocation per binding, and a lookup is one index.
// The interface is the part of std::unordered_map that the substitution uses.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace types {

template <class T>
class IdMap {
 public:
  using value_type = std::pair<const uint32_t, T>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  IdMap() = default;
  IdMap(const IdMap&) = default;
  IdMap(IdMap&&) noexcept = default;
  // Entries hold a const key, so assignment rebuilds rather than assigns.
  IdMap& operator=(const IdMap& other) {
    IdMap copy(other);
    return *this = std::move(copy);
  }
  IdMap& operator=(IdMap&&) noexcept = default;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Pointers into the table, null when absent; end() is null, so the usual
  // `find(id) != end()` test reads as for a standard map.
  const_iterator find(uint32_t id) const {
    return id < slots_.size() && slots_[id] ? &*slots_[id] : nullptr;
  }
  iterator find(uint32_t id) { return id < slots_.size() && slots_[id] ? &*slots_[id] : nullptr; }
  const_iterator end() const { return nullptr; }
  iterator end() { return nullptr; }
  std::size_t count(uint32_t id) const { return find(id) ? 1 : 0; }
  // The value of a bound id; an absent id is a broken invariant.
  const T& at(uint32_t id) const { return slots_.at(id).value().second; }

  void insert_or_assign(uint32_t id, T value) {
    if (id >= slots_.size()) slots_.resize(grown(id));
    if (!slots_[id]) ++count_;
    slots_[id].emplace(id, std::move(value));
  }
  std::size_t erase(uint32_t id) {
    if (id >= slots_.size() || !slots_[id]) return 0;
    slots_[id].reset();
    --count_;
    return 1;
  }

  // Equal when the same ids are bound to equal values (capacity aside).
  friend bool operator==(const IdMap& a, const IdMap& b) {
    if (a.count_ != b.count_) return false;
    const std::size_t n = a.slots_.size() > b.slots_.size() ? a.slots_.size() : b.slots_.size();
    for (std::size_t id = 0; id < n; ++id) {
      const value_type* x = a.find(static_cast<uint32_t>(id));
      const value_type* y = b.find(static_cast<uint32_t>(id));
      if (!x != !y || (x && !(x->second == y->second))) return false;
    }
    return true;
  }

 private:
  std::size_t grown(uint32_t id) const {
    std::size_t want = std::size_t(id) + 1;
    return want < 2 * slots_.size() ? 2 * slots_.size() : want;
  }

  std::vector<std::optional<value_type>> slots_;
  std::size_t count_ = 0;
};

}  // namespace types
