// The records that imports carry, looked up where the lowering needs them.
#include <algorithm>
#include <functional>
#include <unordered_set>

#include "lowering/lowerer.h"

namespace lowering {

namespace {

bool listed_declares(const CarriedRecords::Listed& record, std::string_view field) {
  return std::find(record.fields.begin(), record.fields.end(), field) != record.fields.end();
}

// The key joins the two parts with a dot, so carrier `A.B` and record `R` give `A.B.R`; `fields`
// takes it apart again at the last dot.
std::string carried_key(std::string_view carrier, std::string_view name) {
  std::string key(carrier);
  key += '.';
  key += name;
  return key;
}

// Calls `f` with the name of each record of the table that declares the
// field, in order, until it returns false; false when it did.
template <class F>
bool each_tail_record_declaring(const types::CarriedTable& tail, std::string_view field, F&& f) {
  // Walks from the table's own layer down through `below`. Names repeated across layers are not
  // filtered here, so `f` may see one twice.
  for (const types::CarriedNames* layer = tail.index.get(); layer; layer = layer->below.get())
    if (auto it = layer->fields.find(field); it != layer->fields.end())
      for (std::string_view name : it->second)
        if (!f(name)) return false;
  return true;
}

}  // namespace

void CarriedRecords::add(std::vector<Listed> listed,
                         std::shared_ptr<const types::CarriedTable> tail) {
  // A source with only a tail is still kept. The order of calls matters, because lookups go
  // through the sources in the order they were added and the first match wins.
  if (listed.empty() && !tail) return;
  sources_.push_back(Source{std::move(listed), std::move(tail)});
}

// Within one source the listed records come before the tail, and a source's tail comes before the
// next source's listed records. The hit points into the source's data and copies nothing.
CarriedRecords::Hit CarriedRecords::find(std::string_view carrier, std::string_view name) const {
  for (const Source& source : sources_) {
    for (const Listed& r : source.listed)
      if (r.carrier == carrier && r.name == name) return Hit{&r, nullptr};
    if (!source.tail) continue;
    const types::CarriedEntry* entry = source.tail->find(name);
    // The tail is looked up by name alone, so a record of that name from another carrier is passed
    // over and the search goes on to the next source.
    if (entry && entry->record && entry->record->carrier == carrier)
      return Hit{nullptr, entry->record};
  }
  return Hit{};
}

std::optional<std::vector<std::string>> CarriedRecords::fields(std::string_view key) const {
  // Record names hold no dot; a carrier's module name may.
  const std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  Hit hit = find(key.substr(0, dot), key.substr(dot + 1));
  if (hit.listed) return hit.listed->fields;
  if (!hit.record) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(hit.record->fields.size());
  for (const auto& [name, ty] : hit.record->fields) names.push_back(name);
  return names;
}

std::optional<std::string> CarriedRecords::field_owner(const std::string& field) const {
  std::optional<std::string> owner;
  for (const Source& source : sources_) {
    for (const Listed& r : source.listed)
      if (listed_declares(r, field)) return carried_key(r.carrier, r.name);
    if (!source.tail) continue;
    each_tail_record_declaring(*source.tail, field, [&](std::string_view name) {
      const types::CarriedEntry* entry = source.tail->find(name);
      if (entry && entry->record && entry->record->carrier)
        owner = carried_key(*entry->record->carrier, name);
      // Stops the walk at the first record with a carrier; one without a carrier leaves `owner`
      // empty and the walk continues.
      return !owner;
    });
    if (owner) return owner;
  }
  return std::nullopt;
}

std::vector<std::string> CarriedRecords::keys_declaring(
    const std::string& field, std::size_t at_most,
    const std::function<bool(const std::string&)>& held) const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // A record counts when it is the one its key stands for: the first met.
  auto consider = [&](std::string_view carrier, std::string_view name, Hit hit) {
    // Suppose two sources both have `A.R` and only the later one declares the field: `find`
    // returns the earlier record, so the later one is dropped and `A.R` is not reported.
    if (find(carrier, name) != hit) return;
    std::string key = carried_key(carrier, name);
    // Held keys are left out and do not count towards `at_most`; an empty `held` excludes nothing.
    if (held && held(key)) return;
    if (seen.insert(key).second) out.push_back(std::move(key));
  };
  for (const Source& source : sources_) {
    for (const Listed& r : source.listed) {
      if (out.size() >= at_most) return out;
      if (listed_declares(r, field)) consider(r.carrier, r.name, Hit{&r, nullptr});
    }
    if (!source.tail) continue;
    bool more = each_tail_record_declaring(*source.tail, field, [&](std::string_view name) {
      // With `at_most` 2, the next name visited after two keys are collected ends the walk, and
      // `more` turns false so that later sources are skipped too.
      if (out.size() >= at_most) return false;
      const types::CarriedEntry* entry = source.tail->find(name);
      if (entry && entry->record && entry->record->carrier)
        consider(*entry->record->carrier, name, Hit{nullptr, entry->record});
      return true;
    });
    if (!more) return out;
  }
  return out;
}

bool CarriedRecords::carries_from(const std::string& module) const {
  for (const Source& source : sources_) {
    for (const Listed& r : source.listed)
      if (r.carrier == module) return true;
    if (source.tail && source.tail->carries_records_of(module)) return true;
  }
  return false;
}

}  // namespace lowering
