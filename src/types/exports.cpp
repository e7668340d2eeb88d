/*
 * Builds and reads the linked tables through which module exports share carried entries.
 * extend_carried puts a new table in front of an existing one and gives it a name index of stacked
 * layers, which the lookups read from the newest layer down. The index holds views and pointers
 * into the tables' own vectors, so a table must not change once built, and its `next` link keeps
 * the entries behind absorbed names alive. The listings of ModuleExports follow the `next` links
 * instead and return pointers into the exports and tables, and equality compares those listings.
 */
#include "types/exports.h"

#include <algorithm>

namespace types {

namespace {

// The entries of `own` then those of every table from `tail` on, in order.
template <class T>
std::vector<const T*> chained_carried_entries(const std::vector<T>& own, const CarriedTable* tail,
                                      std::vector<T> CarriedTable::*list) {
  std::vector<const T*> out;
  // `size` counts all three kinds of entry down the whole chain, so this is an upper bound: 2 own
  // records and a tail of size 5 reserve 7 slots even if 3 of the 5 are opaques.
  out.reserve(own.size() + (tail ? tail->size : 0));
  for (const T& entry : own) out.push_back(&entry);
  for (const CarriedTable* t = tail; t; t = t->next.get())
    for (const T& entry : t->*list) out.push_back(&entry);
  return out;
}

// Compares the entries, not their addresses. The four-iterator form of std::equal also gives false
// when the lengths differ.
template <class T>
bool same_carried_entries(const std::vector<const T*>& a, const std::vector<const T*>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const T* x, const T* y) { return *x == *y; });
}

}  // namespace

std::vector<const ExportedRecord*> ModuleExports::all_records() const {
  return chained_carried_entries(records, carried_tail.get(), &CarriedTable::records);
}

std::vector<const ExportedOpaque*> ModuleExports::all_opaques() const {
  return chained_carried_entries(opaques, carried_tail.get(), &CarriedTable::opaques);
}

std::vector<const ExportedType*> ModuleExports::all_carried_types() const {
  return chained_carried_entries(carried_types, carried_tail.get(), &CarriedTable::types);
}

bool operator==(const ModuleExports& a, const ModuleExports& b) {
  // Where the own lists end and the tail begins does not matter: records {A, B} without a tail
  // equal records {A} with a tail holding {B}. The order of the entries does matter.
  return a.types == b.types && same_carried_entries(a.all_records(), b.all_records()) &&
         same_carried_entries(a.all_opaques(), b.all_opaques()) &&
         same_carried_entries(a.all_carried_types(), b.all_carried_types()) &&
         a.carried_walk == b.carried_walk && a.values == b.values && a.newtypes == b.newtypes &&
         a.measures == b.measures && a.measure_aliases == b.measure_aliases;
}

// The result points into a layer's map, so it is valid as long as this table's index lives. Null
// means that no layer knows the name.
const CarriedEntry* CarriedTable::find(std::string_view name) const {
  for (const CarriedNames* layer = index.get(); layer; layer = layer->below.get())
    if (auto it = layer->names.find(name); it != layer->names.end()) return &it->second;
  return nullptr;
}

std::vector<std::string> CarriedTable::records_with_field(std::string_view field) const {
  std::vector<std::string> out;
  // Each layer covers an unbroken run of tables, newest first, and lists its owners in table
  // order, so joining the layers' lists from the top down keeps the order of the chain.
  for (const CarriedNames* layer = index.get(); layer; layer = layer->below.get())
    if (auto it = layer->fields.find(field); it != layer->fields.end())
      out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

bool CarriedTable::carries_records_of(std::string_view module) const {
  for (const CarriedNames* layer = index.get(); layer; layer = layer->below.get())
    if (layer->record_carriers.contains(module)) return true;
  return false;
}

std::shared_ptr<const CarriedTable> extend_carried(std::vector<ExportedRecord> records,
                                                   std::vector<ExportedOpaque> opaques,
                                                   std::vector<ExportedType> types,
                                                   std::shared_ptr<const CarriedTable> next) {
  auto table = std::make_shared<CarriedTable>();
  // The lists take their final place before indexing, because the layer stores addresses of their
  // elements and views of their strings. Growing a list later would leave both dangling.
  table->records = std::move(records);
  table->opaques = std::move(opaques);
  table->types = std::move(types);
  table->size = table->records.size() + table->opaques.size() + table->types.size() +
                (next ? next->size : 0);
  auto layer = std::make_shared<CarriedNames>();
  // A carried name is never carried twice (the walk that finds the entries
  // skips names it knows), so the layers never disagree.
  for (const ExportedRecord& r : table->records) {
    layer->names.try_emplace(r.name, CarriedEntry{&r});
    // Records alone feed `fields` and `record_carriers`; opaques and sum types below are indexed
    // by name only.
    for (const auto& field : r.fields) layer->fields[field.first].push_back(r.name);
    if (r.carrier) layer->record_carriers.insert(*r.carrier);
  }
  for (const ExportedOpaque& o : table->opaques)
    layer->names.try_emplace(o.name, CarriedEntry{nullptr, &o});
  for (const ExportedType& t : table->types)
    layer->names.try_emplace(t.name, CarriedEntry{nullptr, nullptr, &t});
  // The lower layers are shared with `next` and are read, not altered: absorbing copies their
  // contents into the new layer, so older tables keep their own index.
  std::shared_ptr<const CarriedNames> below = next ? next->index : nullptr;
  // The new layer's size is read again each round. With 1 new name above layers of 2 and 8 names,
  // 2 <= 2 absorbs the first and makes 3 names; then 8 <= 6 fails and the layer of 8 stays shared
  // below.
  while (below && below->names.size() <= 2 * layer->names.size()) {
    for (const auto& [name, entry] : below->names) layer->names.try_emplace(name, entry);
    // The layer beneath covers the entries right after this one's.
    for (const auto& [field, owners] : below->fields) {
      auto& list = layer->fields[field];
      list.insert(list.end(), owners.begin(), owners.end());
    }
    layer->record_carriers.insert(below->record_carriers.begin(), below->record_carriers.end());
    below = below->below;
  }
  layer->below = std::move(below);
  table->index = std::move(layer);
  // `next` is moved last, since its size and index are read above. The table must hold it even
  // when all its layers were absorbed, as the copied entries still point into it.
  table->next = std::move(next);
  return table;
}

std::vector<std::pair<std::string, CtorInfo>> collect_exported_types(
    const std::vector<std::string>& ctor_names,
    const std::unordered_map<std::string, CtorInfo>& ctors) {
  std::vector<std::pair<std::string, CtorInfo>> out;
  out.reserve(ctor_names.size());
  // The list drives the result because the map has no order of its own. A name listed twice gives
  // two entries.
  for (const std::string& name : ctor_names) {
    auto it = ctors.find(name);
    if (it != ctors.end()) out.emplace_back(name, it->second);
  }
  return out;
}

}  // namespace types
