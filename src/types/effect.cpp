#include "types/effect.h"

#include <iterator>

namespace types {

const char* label_name(EffLabel label) { return label == EffLabel::Io ? "io" : "async"; }

void EffVarSet::merge(const EffVarSet& other) {
  if (other.empty()) return;
  if (other.size() == 1) return insert(*other.begin());
  if (std::includes(begin(), end(), other.begin(), other.end())) return;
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
    spilled_ = std::make_shared<const std::vector<uint32_t>>(std::move(ids));
  }
}

Effect Effect::union_(const Effect& a, const Effect& b) {
  Effect out = a;
  out.merge(b);
  return out;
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
