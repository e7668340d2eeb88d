#include "types/effect.h"

#include <iterator>

namespace types {

const char* label_name(EffLabel label) { return label == EffLabel::Io ? "io" : "async"; }

void EffVarSet::merge(const EffVarSet& other) {
  if (other.empty() || this == &other) return;
  if (spilled_ && spilled_ == other.spilled_) return;
  if (empty()) {
    *this = other;
    return;
  }
  // Fresh variables come in ascending order: a set whose ids all follow
  // this one's is appended, in place when this set alone holds its list.
  if (*other.begin() > *(end() - 1) && size_ > kInline && spilled_.use_count() == 1) {
    spilled_->insert(spilled_->end(), other.begin(), other.end());
    size_ += other.size_;
    return;
  }
  // A few ids are looked up one by one, so that merging a small row into a
  // long one costs the small row's size when it adds nothing.
  const bool small = other.size() <= kInline;
  auto absent = [&](uint32_t id) { return !contains(id); };
  if (small ? std::none_of(other.begin(), other.end(), absent)
            : std::includes(begin(), end(), other.begin(), other.end()))
    return;
  if (small && (size_ <= kInline || spilled_.use_count() == 1)) {
    for (uint32_t id : other) insert(id);
    return;
  }
  std::vector<uint32_t> all;
  all.reserve(size() + other.size());
  std::set_union(begin(), end(), other.begin(), other.end(), std::back_inserter(all));
  assign_sorted(std::move(all));
}

void EffVarSet::assign_sorted(std::vector<uint32_t> ids) {
  size_ = static_cast<uint32_t>(ids.size());
  if (ids.size() <= kInline) {
    std::copy(ids.begin(), ids.end(), in_place_);
    spilled_.reset();
  } else {
    spilled_ = std::make_shared<std::vector<uint32_t>>(std::move(ids));
  }
}

std::string Effect::show_labels(const Effect& e) {
  std::string out;
  for (EffLabel l : e.labels) {
    if (!out.empty()) out += ", ";
    out += label_name(l);
  }
  return out;
}

Effect Effect::without_var(const Effect& e, uint32_t id) {
  Effect out = e;
  out.vars.erase(id);
  return out;
}

std::string debug(const Effect& e) {
  std::string out = "Effect { labels: [";
  bool first = true;
  for (EffLabel l : e.labels) {
    if (!first) out += ", ";
    first = false;
    out += l == EffLabel::Io ? "Io" : "Async";
  }
  out += "], vars: [";
  first = true;
  for (uint32_t v : e.vars) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(v);
  }
  return out + "] }";
}

}  // namespace types
