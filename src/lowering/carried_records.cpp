// The records that imports carry, looked up where the lowering needs them.
#include <algorithm>
#include <unordered_set>

#include "lowering/lowerer.h"

namespace lowering {

namespace {

bool listed_declares(const CarriedRecords::Listed& record, std::string_view field) {
  return std::find(record.fields.begin(), record.fields.end(), field) != record.fields.end();
}

std::string carried_key(std::string_view carrier, std::string_view name) {
  std::string key(carrier);
  key += '.';
  key += name;
  return key;
}

}  // namespace

void CarriedRecords::add(std::vector<Listed> listed,
                         std::shared_ptr<const types::CarriedTable> tail) {
  if (listed.empty() && !tail) return;
  sources_.push_back(Source{std::move(listed), std::move(tail)});
}

CarriedRecords::Hit CarriedRecords::find(std::string_view carrier, std::string_view name) const {
  for (const Source& source : sources_) {
    for (const Listed& r : source.listed)
      if (r.carrier == carrier && r.name == name) return Hit{&r, nullptr};
    if (!source.tail) continue;
    const types::CarriedEntry* entry = source.tail->find(name);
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
  for (const Source& source : sources_) {
    for (const Listed& r : source.listed)
      if (listed_declares(r, field)) return carried_key(r.carrier, r.name);
    if (!source.tail) continue;
    for (const std::string& name : source.tail->records_with_field(field)) {
      const types::CarriedEntry* entry = source.tail->find(name);
      if (entry && entry->record && entry->record->carrier)
        return carried_key(*entry->record->carrier, name);
    }
  }
  return std::nullopt;
}

std::vector<std::string> CarriedRecords::keys_declaring(const std::string& field) const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // A record counts when it is the one its key stands for: the first met.
  auto consider = [&](std::string_view carrier, std::string_view name, Hit hit) {
    if (find(carrier, name) != hit) return;
    std::string key = carried_key(carrier, name);
    if (seen.insert(key).second) out.push_back(std::move(key));
  };
  for (const Source& source : sources_) {
    for (const Listed& r : source.listed)
      if (listed_declares(r, field)) consider(r.carrier, r.name, Hit{&r, nullptr});
    if (!source.tail) continue;
    for (const std::string& name : source.tail->records_with_field(field)) {
      const types::CarriedEntry* entry = source.tail->find(name);
      if (entry && entry->record && entry->record->carrier)
        consider(*entry->record->carrier, name, Hit{nullptr, entry->record});
    }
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
