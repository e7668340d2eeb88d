#pragma once
// What a checked module offers the modules that import it: its sum types,
// records, extern types, measures and the schemes of its top-level values.
// Filled by the module checker at the end of a check; plain values with deep copy.

#include <optional>
#include <string>
#include <tuple>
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

struct ModuleExports {
  std::vector<ExportedType> types;
  std::vector<ExportedRecord> records;
  std::vector<ExportedOpaque> opaques;
  // Sum types of other modules that the exports mention, each with its
  // declaring module as carrier: an importer that does not import that module
  // still learns their constructors, to judge hashing and JSON forms and to
  // refuse a clash with a type of the same name.
  std::vector<ExportedType> carried_types;
  std::unordered_map<std::string, Scheme> values;
  std::unordered_set<std::string> newtypes;
  std::unordered_set<std::string> measures;
  std::unordered_map<std::string, Unit> measure_aliases;

  // (carrier module, record name, field names) for each carried record, in order.
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> carried_records()
      const;

  friend bool operator==(const ModuleExports&, const ModuleExports&) = default;
};

// The (name, copy of its info) of each listed constructor that the table
// holds, in the given order; names missing from the table are skipped.
std::vector<std::pair<std::string, CtorInfo>> collect_exported_types(
    const std::vector<std::string>& ctor_names,
    const std::unordered_map<std::string, CtorInfo>& ctors);

}  // namespace types
