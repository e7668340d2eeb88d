#pragma once
// The declaration tables of one module: types and their arities, constructors,
// records and their fields, measures, nested modules and active patterns.
// Built by the declaration pass and the import step, then moved into the
// inference state, which only reads them (active-pattern declarations add).

#include <cstdint>
#include <memory>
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

// A table of `Decls` that can also stand for the entries of a shared table
// of carried entries without copying them in: a key it lacks is looked up
// there on first use and entered then, so that readers see every entry as
// if all had been entered up front. `Pull` enters what the shared table has
// under a key (appending to an entry already here, for lists).
template <class V>
class BackedMap {
 public:
  using Map = std::unordered_map<std::string, V>;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;
  using Pull = void (*)(const CarriedTable&, const std::string&, Map&);

  // From now on, keys missing here are looked up in `table`.
  void back_with(std::shared_ptr<const CarriedTable> table, Pull pull) {
    table_ = std::move(table);
    pull_ = pull;
    pulled_.clear();
  }

  iterator find(const std::string& key) {
    pull(key);
    return map_.find(key);
  }
  const_iterator find(const std::string& key) const {
    pull(key);
    return map_.find(key);
  }
  std::size_t count(const std::string& key) const {
    pull(key);
    return map_.count(key);
  }
  bool contains(const std::string& key) const { return count(key) != 0; }
  const V& at(const std::string& key) const {
    pull(key);
    return map_.at(key);
  }
  V& operator[](const std::string& key) {
    pull(key);
    return map_[key];
  }
  template <class W>
  std::pair<iterator, bool> emplace(const std::string& key, W&& value) {
    pull(key);
    return map_.emplace(key, std::forward<W>(value));
  }
  template <class... A>
  std::pair<iterator, bool> try_emplace(const std::string& key, A&&... args) {
    pull(key);
    return map_.try_emplace(key, std::forward<A>(args)...);
  }
  template <class W>
  std::pair<iterator, bool> insert_or_assign(const std::string& key, W&& value) {
    pull(key);
    return map_.insert_or_assign(key, std::forward<W>(value));
  }
  // The entries entered so far; those of the shared table only once looked up.
  const Map& entered() const { return map_; }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  iterator end() { return map_.end(); }
  const_iterator end() const { return map_.end(); }

 private:
  void pull(const std::string& key) const {
    if (!table_ || !pulled_.insert(key).second) return;
    pull_(*table_, key, map_);
  }

  mutable Map map_;
  std::shared_ptr<const CarriedTable> table_;
  Pull pull_ = nullptr;
  mutable std::unordered_set<std::string> pulled_;
};

struct Decls {
  BackedMap<std::size_t> type_arity;
  std::unordered_map<std::string, CtorInfo> ctors;
  std::unordered_map<std::string, std::vector<std::string>> type_ctors;
  std::unordered_set<std::string> measures;
  std::unordered_map<std::string, Unit> measure_aliases;
  BackedMap<RecordInfo> records;
  BackedMap<std::vector<std::string>> field_records;
  std::unordered_set<std::string> local_records;
  std::unordered_map<std::string, std::string> qualified_records;
  BackedMap<std::string> carried_record_modules;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> hidden_fields;
  // Qualified constructors (`B.Circle`, a record's `B.Config`) of imported
  // types refused for a clash at their import, and the fields of such
  // records: the clash is their error, a use is not reported again.
  std::unordered_set<std::string> clashed_ctors;
  std::unordered_set<std::string> clashed_fields;
  std::unordered_set<std::string> modules;
  std::unordered_map<std::string, ApInfo> active_patterns;
  std::unordered_set<std::string> newtypes;
  // Sum types that imported values mention, of modules not imported here:
  // their constructors by their own names, read to judge hashing and JSON
  // forms and to tell a clash of two types of one name.
  BackedMap<std::vector<std::pair<std::string, CtorInfo>>> carried_types;
  // The carried entries of the one import that the tables above stand for
  // without holding them (none when they hold every one).
  std::shared_ptr<const CarriedTable> carried_layer;

  // The 15 empty tables.
  static Decls default_() { return Decls{}; }
};

}  // namespace types
