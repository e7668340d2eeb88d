#pragma once
// The declaration tables of one module: types and their arities, constructors,
// records and their fields, measures, nested modules and active patterns.
// Built by the declaration pass and the import step, then moved into the
// inference state, which only reads them (active-pattern declarations add).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "types/exports.h"
#include "types/ty.h"

namespace types {

// A record's fields in declaration order; type parameter i is Ty::Var(i).
struct RecordInfo {
  std::vector<std::pair<std::string, Ty>> fields{};
  unsigned arity = 0;

  friend bool operator==(const RecordInfo&, const RecordInfo&) = default;
};

enum class ApKind : uint8_t { Total = 0, Binding = 1, Predicate = 2 };

// What the checker knows of one active-pattern case.
struct ApInfo {
  std::string fn_key{};              // e.g. "(|Even|Odd|)"
  std::vector<std::string> cases{};  // all case names, declaration order
  std::size_t params = 0;            // arguments a use passes before the matched value
  ApKind kind = ApKind::Total;

  friend bool operator==(const ApInfo&, const ApInfo&) = default;
};

struct Decls {
  std::unordered_map<std::string, std::size_t> type_arity;
  std::unordered_map<std::string, CtorInfo> ctors;
  std::unordered_map<std::string, std::vector<std::string>> type_ctors;
  std::unordered_set<std::string> measures;
  std::unordered_map<std::string, Unit> measure_aliases;
  std::unordered_map<std::string, RecordInfo> records;
  std::unordered_map<std::string, std::vector<std::string>> field_records;
  std::unordered_set<std::string> local_records;
  std::unordered_map<std::string, std::string> qualified_records;
  std::unordered_map<std::string, std::string> carried_record_modules;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> hidden_fields;
  std::unordered_set<std::string> modules;
  std::unordered_map<std::string, ApInfo> active_patterns;
  std::unordered_set<std::string> newtypes;
  // Sum types that imported values mention, of modules not imported here:
  // their constructors by their own names, read to judge hashing and JSON
  // forms and to tell a clash of two types of one name.
  std::unordered_map<std::string, std::vector<std::pair<std::string, CtorInfo>>> carried_types;

  // The 15 empty tables.
  static Decls default_() { return Decls{}; }
};

}  // namespace types
