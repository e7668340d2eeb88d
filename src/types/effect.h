#pragma once
// Effect rows: the labels a call performs (`io`, `async`) and the effect
// variables that stand for parts of the row not yet known. Both are ordered
// sets, so iteration and printing are deterministic.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace types {

enum class EffLabel : uint8_t { Io = 0, Async = 1 };

// "io" or "async".
const char* label_name(EffLabel label);

// An ordered set of the two labels, kept as a bit mask: Io iterates before Async.
class LabelSet {
 public:
  LabelSet() = default;
  LabelSet(std::initializer_list<EffLabel> labels) {
    for (EffLabel l : labels) insert(l);
  }

  void insert(EffLabel l) { bits_ |= bit(l); }
  void erase(EffLabel l) { bits_ &= static_cast<uint8_t>(~bit(l)); }
  bool contains(EffLabel l) const { return (bits_ & bit(l)) != 0; }
  bool empty() const { return bits_ == 0; }
  std::size_t size() const { return (bits_ & 1u) + ((bits_ >> 1) & 1u); }
  void merge(const LabelSet& other) { bits_ |= other.bits_; }

  class iterator {
   public:
    iterator(uint8_t bits, uint8_t pos) : bits_(bits), pos_(pos) { skip(); }
    EffLabel operator*() const { return static_cast<EffLabel>(pos_); }
    iterator& operator++() {
      ++pos_;
      skip();
      return *this;
    }
    bool operator==(const iterator& o) const { return pos_ == o.pos_; }

   private:
    void skip() {
      while (pos_ < 2 && (bits_ & (1u << pos_)) == 0) ++pos_;
    }
    uint8_t bits_;
    uint8_t pos_;
  };
  iterator begin() const { return iterator(bits_, 0); }
  iterator end() const { return iterator(bits_, 2); }

  friend bool operator==(const LabelSet&, const LabelSet&) = default;

 private:
  static uint8_t bit(EffLabel l) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(l)); }
  uint8_t bits_ = 0;
};

// An ordered set of effect-variable ids. Rows almost always hold at most one
// variable, so up to two live in place and larger sets spill to the heap:
// building a function type then allocates nothing for its row. The spilled
// list sits behind one pointer, which keeps every row (and every function
// type and effect binding) small, and is shared by copies and never changed
// in place while another set shares it: a recursive group's row is bound to
// many variables as it stands, and copying it would cost its size each time.
// A list that only this set holds grows in place, so that a row gathering
// the effects of a long block or top level, one fresh variable at a time,
// costs each variable once and not the row's size.
class EffVarSet {
 public:
  EffVarSet() = default;
  EffVarSet(std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) insert(id);
  }
  EffVarSet(const EffVarSet& other) : size_(other.size_), spilled_(other.spilled_) {
    std::copy(other.in_place_, other.in_place_ + kInline, in_place_);
  }
  EffVarSet(EffVarSet&& other) noexcept : size_(other.size_), spilled_(std::move(other.spilled_)) {
    std::copy(other.in_place_, other.in_place_ + kInline, in_place_);
    if (spilled_) other.size_ = 0;
  }
  EffVarSet& operator=(const EffVarSet& other) {
    if (this != &other) *this = EffVarSet(other);
    return *this;
  }
  EffVarSet& operator=(EffVarSet&& other) noexcept {
    std::copy(other.in_place_, other.in_place_ + kInline, in_place_);
    size_ = other.size_;
    spilled_ = std::move(other.spilled_);
    if (spilled_) other.size_ = 0;
    return *this;
  }

  const uint32_t* begin() const { return data(); }
  const uint32_t* end() const { return data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(uint32_t id) const { return std::binary_search(begin(), end(), id); }
  std::size_t count(uint32_t id) const { return contains(id) ? 1 : 0; }

  void insert(uint32_t id) {
    const uint32_t* at = std::lower_bound(begin(), end(), id);
    if (at != end() && *at == id) return;
    std::size_t pos = static_cast<std::size_t>(at - begin());
    if (size_ < kInline) {
      std::copy_backward(in_place_ + pos, in_place_ + size_, in_place_ + size_ + 1);
      in_place_[pos] = id;
    } else if (size_ > kInline && spilled_.use_count() == 1) {
      spilled_->insert(spilled_->begin() + static_cast<std::ptrdiff_t>(pos), id);
    } else {
      auto ids = std::make_shared<std::vector<uint32_t>>();
      ids->reserve(size_ + 1);
      ids->assign(begin(), end());
      ids->insert(ids->begin() + static_cast<std::ptrdiff_t>(pos), id);
      spilled_ = std::move(ids);
    }
    ++size_;
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  // Adds every id of `other` in one pass over both sets: rows of a large
  // recursive group hold thousands of variables, and inserting them one by
  // one would shift the list once per id.
  void merge(const EffVarSet& other);
  // Replaces the set by `ids`, which must be ascending and without repeats.
  void assign_sorted(std::vector<uint32_t> ids);
  std::size_t erase(uint32_t id) {
    const uint32_t* at = std::lower_bound(begin(), end(), id);
    if (at == end() || *at != id) return 0;
    std::size_t pos = static_cast<std::size_t>(at - begin());
    if (size_ <= kInline) {
      std::copy(in_place_ + pos + 1, in_place_ + size_, in_place_ + pos);
    } else if (size_ - 1 == kInline) {
      uint32_t* out = in_place_;
      for (std::size_t i = 0; i < size_; ++i)
        if (i != pos) *out++ = (*spilled_)[i];
      spilled_.reset();
    } else if (spilled_.use_count() == 1) {
      spilled_->erase(spilled_->begin() + static_cast<std::ptrdiff_t>(pos));
    } else {
      auto ids = std::make_shared<std::vector<uint32_t>>(spilled_->begin(), spilled_->end());
      ids->erase(ids->begin() + static_cast<std::ptrdiff_t>(pos));
      spilled_ = std::move(ids);
    }
    --size_;
    return 1;
  }

  friend bool operator==(const EffVarSet& a, const EffVarSet& b) {
    if (a.spilled_ && a.spilled_ == b.spilled_) return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

  // The shared list of a spilled set (null for a set held in place): sets
  // that share it are equal, so facts about one hold for all of them.
  std::shared_ptr<const std::vector<uint32_t>> shared_ids() const { return spilled_; }

 private:
  static constexpr std::size_t kInline = 2;
  const uint32_t* data() const { return size_ <= kInline ? in_place_ : spilled_->data(); }

  uint32_t in_place_[kInline] = {0, 0};
  uint32_t size_ = 0;
  std::shared_ptr<std::vector<uint32_t>> spilled_;  // all ids, once there are more than kInline
};

struct Effect {
  LabelSet labels{};
  EffVarSet vars{};  // effect variable ids, ascending

  static Effect pure() { return Effect{}; }
  static Effect io() { return Effect{{EffLabel::Io}, {}}; }
  // The effect of an `async` block: the one label `async`.
  static Effect label() { return Effect{{EffLabel::Async}, {}}; }
  static Effect async() { return label(); }
  // The row holding only the effect variable `id`.
  static Effect var(uint32_t id) { return Effect{{}, {id}}; }

  // Adds the labels and variables of `other` to this row.
  void merge(const Effect& other) {
    labels.merge(other.labels);
    vars.merge(other.vars);
  }
  // Labels as text in label order, joined by ", "; variables are not shown.
  static std::string show_labels(const Effect& e);
  static Effect without_var(const Effect& e, uint32_t id);

  bool is_pure() const { return labels.empty() && vars.empty(); }
  // No labels and exactly one variable.
  bool is_lone_var() const { return labels.empty() && vars.size() == 1; }

  friend bool operator==(const Effect&, const Effect&) = default;
};

// Debug form: "Effect { labels: [Io], vars: [4] }".
std::string debug(const Effect& e);
inline std::ostream& operator<<(std::ostream& out, const Effect& e) { return out << debug(e); }

}  // namespace types
