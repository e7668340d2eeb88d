// Which float versions of bindings a program builds. The lowering builds a
// binding's versions where the binding itself is lowered, once per version
// of every versioned binding around it; a read inside picks the version
// whose kinds are floats where the read's kinds are, given the versions
// being lowered around it. So the versions needed are found as the lowering
// would meet them: starting from the code outside every version, each
// version reached adds the versions that its own reads pick and the base
// versions of the bindings nested in it, across the program's modules.
//
// A nested binding whose code reads nothing of the versions around it is
// built once for all of them (`shared`), so that bindings nested in one
// another do not multiply their versions; versions are found by key, so the
// time follows the versions built. A binding that would still need more
// than `kMaxNumberVersions` stops the settling with an overflow.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/check/check.h"

namespace types {

namespace {

using Span = lexer::token::Span;
constexpr std::size_t kNone = SIZE_MAX;

// The nesting of one module's versioned bindings and the reads each holds
// directly (not within a nested versioned binding).
struct Layout {
  std::vector<std::size_t> parent;                      // by binding
  std::vector<std::vector<std::size_t>> children;       // by binding
  std::vector<std::vector<std::size_t>> reads;          // by binding
  std::vector<std::size_t> top_bindings;                // parent kNone
  std::vector<std::size_t> top_reads;                   // outside every binding
  std::unordered_map<uint32_t, std::size_t> by_key;     // binding key -> binding
};

// Bodies nest or are apart, so one sweep over starts with a stack of the
// bodies still open finds the innermost body around each binding and read.
Layout lay_out(const NumberVersions& v) {
  const std::size_t n = v.bindings.size();
  Layout out;
  out.parent.assign(n, kNone);
  out.children.resize(n);
  out.reads.resize(n);
  for (std::size_t b = 0; b < n; ++b) out.by_key.emplace(v.bindings[b].key, b);
  // Events: bindings (by their body) and reads, by start; at one start a
  // longer body before a shorter one, and bodies before reads.
  struct Event {
    std::size_t start, end;
    bool read;
    std::size_t index;
  };
  std::vector<Event> events;
  events.reserve(n + v.reads.size());
  for (std::size_t b = 0; b < n; ++b)
    events.push_back({v.bindings[b].body.start, v.bindings[b].body.end, false, b});
  for (std::size_t r = 0; r < v.reads.size(); ++r)
    if (v.reads[r].target != NumberVersions::kBuiltin)
      events.push_back({v.reads[r].span.start, v.reads[r].span.end, true, r});
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.read != b.read) return !a.read;
    return a.end > b.end;
  });
  std::vector<std::size_t> open;
  for (const Event& e : events) {
    while (!open.empty() && v.bindings[open.back()].body.end <= e.start) open.pop_back();
    const std::size_t around = open.empty() ? kNone : open.back();
    if (e.read) {
      (around == kNone ? out.top_reads : out.reads[around]).push_back(e.index);
      continue;
    }
    out.parent[e.index] = around;
    (around == kNone ? out.top_bindings : out.children[around]).push_back(e.index);
    open.push_back(e.index);
  }
  return out;
}

// Whether binding `a` is around binding `b` (or is `b`).
bool around_or_is(const Layout& layout, std::size_t a, std::size_t b) {
  for (; b != kNone; b = layout.parent[b])
    if (b == a) return true;
  return false;
}

// Marks the local functions whose code is the same in every version of the
// bindings around them: no kind of those bindings reaches their bodies, and
// they read no versioned binding local to one of those (whose version there
// would depend on them). Their versions are then built once, whatever
// versions the bindings around them are in, where the lowering defines them
// once beside the function around them (`hoisted_in`, that function being
// the versioned binding around them).
void mark_shared(NumberVersions& v, const Layout& layout) {
  const std::size_t n = v.bindings.size();
  std::unordered_map<uint32_t, std::size_t> owner;
  for (std::size_t b = 0; b < n; ++b)
    for (uint32_t k : v.bindings[b].kinds) owner.emplace(k, b);
  std::vector<bool> bound(n, false);
  for (std::size_t b = 0; b < n; ++b) {
    const std::size_t parent = layout.parent[b];
    if (parent == kNone || v.bindings[b].hoisted_in != v.bindings[parent].node) {
      bound[b] = true;
      continue;
    }
    for (uint32_t k : v.bindings[b].outer) {
      auto o = owner.find(k);
      if (o != owner.end() && o->second != b && around_or_is(layout, o->second, layout.parent[b]))
        bound[b] = true;
    }
  }
  // A read inside `b` of a binding local to a binding around `b` ties `b`
  // (and every binding between) to that binding's versions.
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t r : layout.reads[b]) {
      const uint32_t target_key = v.reads[r].target;
      if (target_key & NumberVersions::kImported) continue;
      auto t = layout.by_key.find(target_key);
      if (t == layout.by_key.end()) continue;
      const std::size_t target_parent = layout.parent[t->second];
      if (target_parent == kNone) continue;
      for (std::size_t c = b; c != kNone && c != target_parent; c = layout.parent[c])
        if (c != t->second) bound[c] = true;
    }
  for (std::size_t b = 0; b < n; ++b) v.bindings[b].shared = !bound[b];
}

// A version being lowered: a binding of a module, the version of its
// innermost versioned binding around it, and its mask.
struct Instance {
  std::size_t module;
  std::size_t binding;
  std::size_t within;  // an instance, or kNone at the top
  std::string mask;
  std::size_t item;
  // The binding's kinds that are floats in this version, ascending: a read
  // asks after each of its kinds, and a wide binding's mask is not scanned
  // for each.
  std::vector<uint32_t> floats{};
};

// Masks in the order of their value with digit i worth 2^i.
bool mask_before(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

class Settler {
 public:
  Settler(const std::vector<VersionModule>& modules, const std::vector<std::size_t>* item_starts)
      : modules_(modules), item_starts_(item_starts) {
    for (std::size_t m = 0; m < modules.size(); ++m) {
      counts_.emplace_back(modules[m].versions->bindings.size(), 0);
      layouts_.push_back(lay_out(*modules[m].versions));
      mark_shared(*modules[m].versions, layouts_.back());
      module_index_.emplace(modules[m].name, m);
    }
  }

  SettledVersions run() {
    // The code outside every version, in the order of its items: what an
    // earlier item needs is there before a later item runs.
    struct Seed {
      std::size_t item, module, index;
      bool read;
    };
    std::vector<Seed> seeds;
    for (std::size_t m = 0; m < modules_.size(); ++m) {
      const NumberVersions& v = *modules_[m].versions;
      for (std::size_t b : layouts_[m].top_bindings)
        seeds.push_back({item_of(v.bindings[b].span.start), m, b, false});
      for (std::size_t r : layouts_[m].top_reads)
        seeds.push_back({item_of(v.reads[r].span.start), m, r, true});
    }
    std::stable_sort(seeds.begin(), seeds.end(),
                     [](const Seed& a, const Seed& b) { return a.item < b.item; });
    for (const Seed& s : seeds) {
      item_ = s.item;
      if (s.read) {
        pick(s.module, s.index, kNone);
      } else {
        reach(s.module, s.index, kNone, base_mask(s.module, s.index));
      }
      while (!work_.empty() && !overflow_) {
        const std::size_t i = work_.back();
        work_.pop_back();
        expand(i);
      }
      if (overflow_) return SettledVersions{overflow_, nested_};
    }
    record();
    return SettledVersions{std::nullopt, nested_};
  }

 private:
  std::size_t item_of(std::size_t offset) const {
    if (!item_starts_ || item_starts_->empty()) return 0;
    auto it = std::upper_bound(item_starts_->begin(), item_starts_->end(), offset);
    return it == item_starts_->begin() ? 0
                                       : static_cast<std::size_t>(it - item_starts_->begin()) - 1;
  }

  bool shared(std::size_t m, std::size_t b) const {
    return modules_[m].versions->bindings[b].shared;
  }

  std::string base_mask(std::size_t m, std::size_t b) const {
    return std::string(modules_[m].versions->bindings[b].kinds.size(), '0');
  }

  // The version `mask` of binding `b` inside instance `within`, reached now.
  void reach(std::size_t m, std::size_t b, std::size_t within, std::string mask) {
    std::string key = std::to_string(m) + ':' + std::to_string(b) + ':' +
                      (within == kNone ? std::string("-") : std::to_string(within)) + ':' + mask;
    if (seen_.contains(key)) return;
    if (++counts_[m][b] > kMaxNumberVersions) {
      if (!overflow_) overflow_ = VersionOverflow{m, b};
      return;
    }
    seen_.emplace(std::move(key), instances_.size());
    std::vector<uint32_t> floats;
    const auto& kinds = modules_[m].versions->bindings[b].kinds;
    for (std::size_t d = 0; d < kinds.size() && d < mask.size(); ++d)
      if (mask[d] == '1') floats.push_back(kinds[d]);
    std::sort(floats.begin(), floats.end());
    instances_.push_back(Instance{m, b, within, std::move(mask), item_, std::move(floats)});
    work_.push_back(instances_.size() - 1);
  }

  void expand(std::size_t i) {
    const std::size_t m = instances_[i].module;
    const std::size_t b = instances_[i].binding;
    if (!layouts_[m].children[b].empty() && instances_[i].mask.find('1') != std::string::npos)
      nested_ = true;
    for (std::size_t r : layouts_[m].reads[b]) pick(m, r, i);
    for (std::size_t c : layouts_[m].children[b])
      reach(m, c, shared(m, c) ? kNone : i, base_mask(m, c));
  }

  // Whether kind `k` is a float in instance `i` or the versions around it.
  bool float_in(std::size_t i, uint32_t k) const {
    for (; i != kNone; i = instances_[i].within) {
      const std::vector<uint32_t>& floats = instances_[i].floats;
      if (std::binary_search(floats.begin(), floats.end(), k)) return true;
    }
    return false;
  }

  // The version that read `r` of module `m` picks inside instance `i`.
  void pick(std::size_t m, std::size_t r, std::size_t i) {
    const NumberVersions& v = *modules_[m].versions;
    const NumberVersions::Read& read = v.reads[r];
    if (read.target == NumberVersions::kBuiltin) return;
    // The mask is written out only once some kind is a float here.
    std::string mask;
    for (const auto& [d, k] : read.kinds) {
      if (k == NumberVersions::kFloatKind || (k != NumberVersions::kIntKind && float_in(i, k))) {
        if (mask.empty()) mask.assign(read.width, '0');
        mask[d] = '1';
      }
    }
    if (mask.empty()) return;
    if (read.target & NumberVersions::kImported) {
      const std::size_t index = read.target & ~NumberVersions::kImported;
      if (index >= v.imported.size()) return;
      const auto& [name, key] = v.imported[index];
      auto module = module_index_.find(name);
      if (module == module_index_.end()) return;
      auto target = layouts_[module->second].by_key.find(key);
      if (target == layouts_[module->second].by_key.end()) return;
      reach(module->second, target->second, kNone, std::move(mask));
      return;
    }
    auto target = layouts_[m].by_key.find(read.target);
    if (target == layouts_[m].by_key.end()) return;
    // The target is lowered inside the versions around it, which are those
    // around this read up to its own parent.
    const std::size_t parent = layouts_[m].parent[target->second];
    std::size_t within = i;
    if (shared(m, target->second)) {
      within = kNone;
    } else {
      while (within != kNone && instances_[within].binding != parent)
        within = instances_[within].within;
      if (parent != kNone && within == kNone) return;
    }
    reach(m, target->second, within, std::move(mask));
  }

  // The versions reached, on their bindings.
  void record() {
    for (const Instance& in : instances_) {
      if (in.mask.find('1') == std::string::npos) continue;
      std::vector<std::string> around;
      for (std::size_t w = in.within; w != kNone; w = instances_[w].within)
        around.push_back(instances_[w].mask);
      std::reverse(around.begin(), around.end());
      NumberVersions::Binding& binding = modules_[in.module].versions->bindings[in.binding];
      auto [at, added] =
          binding.built_index.try_emplace(NumberVersions::within_key(around), binding.built.size());
      if (added) binding.built.push_back(NumberVersions::Built{std::move(around), {}, {}});
      NumberVersions::Built& built = binding.built[at->second];
      built.masks.push_back(in.mask);
      built.items.push_back(in.item);
    }
    for (const VersionModule& module : modules_)
      for (NumberVersions::Binding& b : module.versions->bindings)
        for (NumberVersions::Built& x : b.built) {
          std::vector<std::size_t> order(x.masks.size());
          for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
          std::sort(order.begin(), order.end(), [&x](std::size_t a, std::size_t c) {
            return mask_before(x.masks[a], x.masks[c]);
          });
          NumberVersions::Built sorted{std::move(x.within), {}, {}};
          for (std::size_t i : order) {
            sorted.masks.push_back(std::move(x.masks[i]));
            sorted.items.push_back(x.items[i]);
          }
          x = std::move(sorted);
        }
  }

  const std::vector<VersionModule>& modules_;
  const std::vector<std::size_t>* item_starts_;
  std::vector<Layout> layouts_;
  std::unordered_map<std::string, std::size_t> module_index_;
  std::vector<Instance> instances_;
  std::unordered_map<std::string, std::size_t> seen_;
  std::vector<std::size_t> work_;
  std::size_t item_ = 0;
  // The versions reached of each binding, by module.
  std::vector<std::vector<std::size_t>> counts_;
  std::optional<VersionOverflow> overflow_;
  bool nested_ = false;
};

}  // namespace

std::string NumberVersions::within_key(const std::vector<std::string>& within) {
  std::string key;
  for (const std::string& mask : within) {
    key += mask;
    key += '/';
  }
  return key;
}

const NumberVersions::Built* NumberVersions::Binding::built_within(
    const std::vector<std::string>& within) const {
  auto it = built_index.find(within_key(within));
  return it == built_index.end() ? nullptr : &built[it->second];
}

TypeError version_overflow_error(const NumberVersions::Binding& binding) {
  return TypeError{"`" + binding.name + "` would need more than " +
                       std::to_string(kMaxNumberVersions) +
                       " versions for the number kinds it is used at — call it, and any function "
                       "it is nested in, at one number kind: all `int` or all `float`",
                   binding.span};
}

SettledVersions settle_versions(const std::vector<VersionModule>& modules,
                                const std::vector<std::size_t>* item_starts) {
  for (const VersionModule& m : modules)
    for (NumberVersions::Binding& b : m.versions->bindings) {
      b.built.clear();
      b.built_index.clear();
    }
  return Settler(modules, item_starts).run();
}

}  // namespace types
