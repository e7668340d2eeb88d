#include "types/effect.h"

namespace types {

const char* label_name(EffLabel label) { return label == EffLabel::Io ? "io" : "async"; }

Effect Effect::union_(const Effect& a, const Effect& b) {
  Effect out = a;
  out.labels.merge(b.labels);
  out.vars.insert(b.vars.begin(), b.vars.end());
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
