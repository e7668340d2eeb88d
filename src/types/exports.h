#pragma once
// What a checked module offers the modules that import it: its sum types,
// records, extern types, measures and the schemes of its top-level values.
// Filled by the module checker at the end of a check; plain values with deep copy.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "types/ty.h"

namespace types {

// One constructor: its scheme (payload types curried into the built type)
// and the number of payload values.
struct CtorInfo {
  Scheme scheme{};
  unsigned arity = 0;

  friend bool operator==(const CtorInfo&, const CtorInfo&) = default;
};

// An exported sum type or `opaque type`.
struct ExportedType {
  std::string name{};
  std::vector<std::pair<std::string, CtorInfo>> ctors{};  // declaration order
  unsigned arity = 0;
  std::optional<std::string> carrier{};  // defining module, for a carried sum type

  friend bool operator==(const ExportedType&, const ExportedType&) = default;
};

// An exported record; type parameters appear as Ty::Var of their position.
struct ExportedRecord {
  std::string name{};
  std::vector<std::pair<std::string, Ty>> fields{};
  unsigned arity = 0;
  std::optional<std::string> carrier{};  // defining module, for a carried record

  friend bool operator==(const ExportedRecord&, const ExportedRecord&) = default;
};

// An exported `extern type`.
struct ExportedOpaque {
  std::string name{};
  std::optional<std::string> carrier{};
  unsigned arity = 0;

  friend bool operator==(const ExportedOpaque&, const ExportedOpaque&) = default;
};

// One entry of a carried table, found by name.
struct CarriedEntry {
  const ExportedRecord* record = nullptr;
  const ExportedOpaque* opaque = nullptr;
  const ExportedType* sum = nullptr;
};

// The names of a carried table and of the tables after it, in layers that
// each table shares with the tables built on it: a new table's layer absorbs
// the layers beneath it while they are no more than twice its size, so a
// lookup reads a few layers and a chain of tables copies each name only a
// few times.
struct CarriedNames {
  std::unordered_map<std::string_view, CarriedEntry> names;
  // Field name -> the records of the layer that declare it, in order.
  std::unordered_map<std::string_view, std::vector<std::string_view>> fields;
  // The modules that declared the records of the layer.
  std::unordered_set<std::string_view> record_carriers;
  std::shared_ptr<const CarriedNames> below;
};

// Carried records, extern types and sum types that a module's exports share
// with the exports of the module it imports instead of copying them: they
// come after the carried entries held in the exports' own lists, in the
// order the walk that found them met them. Immutable once built.
struct CarriedTable {
  std::vector<ExportedRecord> records;
  std::vector<ExportedOpaque> opaques;
  std::vector<ExportedType> types;
  std::shared_ptr<const CarriedTable> next;
  std::shared_ptr<const CarriedNames> index;  // this table's names and those of `next`
  std::size_t size = 0;                       // entries here and in `next`

  const CarriedEntry* find(std::string_view name) const;
  // The records here and in `next` that declare the field, in order.
  std::vector<std::string> records_with_field(std::string_view field) const;
  // Whether a record here or in `next` was declared by the module.
  bool carries_records_of(std::string_view module) const;
};

// A table of the given entries followed by `next`, with its names indexed.
std::shared_ptr<const CarriedTable> extend_carried(std::vector<ExportedRecord> records,
                                                   std::vector<ExportedOpaque> opaques,
                                                   std::vector<ExportedType> types,
                                                   std::shared_ptr<const CarriedTable> next);

// How the walk that found a module's carried entries went, for an importer
// that would take them whole: the name of the first entry it found, whether
// every carried entry was reached from that one (what was left to look at
// then found nothing more), and the names it met after it that are no
// carried entry (names it already knew, or found nowhere).
struct CarriedWalk {
  std::string first{};
  bool whole = false;
  std::vector<std::string> outside{};

  friend bool operator==(const CarriedWalk&, const CarriedWalk&) = default;
};

struct ModuleExports {
  std::vector<ExportedType> types;
  std::vector<ExportedRecord> records;
  std::vector<ExportedOpaque> opaques;
  // Sum types of other modules that the exports mention, each with its
  // declaring module as carrier: an importer that does not import that module
  // still learns their constructors, to judge hashing and JSON forms and to
  // refuse a clash with a type of the same name.
  std::vector<ExportedType> carried_types;
  // Carried entries after those in the lists above, shared (none when the
  // lists hold them all).
  std::shared_ptr<const CarriedTable> carried_tail;
  CarriedWalk carried_walk;
  std::unordered_map<std::string, Scheme> values;
  std::unordered_set<std::string> newtypes;
  std::unordered_set<std::string> measures;
  std::unordered_map<std::string, Unit> measure_aliases;

  // Every record, extern type and carried sum type, those of `carried_tail`
  // after those of the lists, in order.
  std::vector<const ExportedRecord*> all_records() const;
  std::vector<const ExportedOpaque*> all_opaques() const;
  std::vector<const ExportedType*> all_carried_types() const;

  // Equal contents: a shared table compares by its entries.
  friend bool operator==(const ModuleExports& a, const ModuleExports& b);
};

// The (name, copy of its info) of each listed constructor that the table
// holds, in the given order; names missing from the table are skipped.
std::vector<std::pair<std::string, CtorInfo>> collect_exported_types(
    const std::vector<std::string>& ctor_names,
    const std::unordered_map<std::string, CtorInfo>& ctors);

}  // namespace types
