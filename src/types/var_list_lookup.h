#pragma once
// Membership in a list of variable ids, which is nearly always short: the
// list is searched while it is short and looked up in a set once it grows
// long (a scheme over a tuple of thousands of numbers would otherwise cost a
// search per variable met).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace types {

// Lists up to this long are searched; longer ones get a set.
inline constexpr std::size_t kShortVarList = 32;

// Borrows `list` (a range of uint32_t with `size`), which may grow by
// appending as long as each appended id is passed to `added`.
template <class List>
class VarListLookup {
 public:
  explicit VarListLookup(const List& list) : list_(list) {
    if (list.size() > kShortVarList) set_.insert(list.begin(), list.end());
  }

  bool contains(uint32_t v) const {
    return set_.empty() ? std::find(list_.begin(), list_.end(), v) != list_.end()
                        : set_.count(v) > 0;
  }

  // Keeps the set in step after `v` was appended to the list.
  void added(uint32_t v) {
    if (!set_.empty()) {
      set_.insert(v);
    } else if (list_.size() > kShortVarList) {
      set_.insert(list_.begin(), list_.end());
    }
  }

 private:
  const List& list_;
  std::unordered_set<uint32_t> set_;
};

}  // namespace types
