// The import pass of the declaration pass: the names and arities of the types
// that imported modules export. It decides which of them are admitted (a name
// already known clashes), and remembers where carried records come from so
// that a hidden or carried record can be explained later. Modules are visited
// in byte order of their names, so errors never depend on hash order.

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "types/check/decl_pass.h"
#include "types/check/imports.h"

namespace types {

namespace {

lexer::token::Span import_span(const ImportSpans& spans, const std::string& module) {
  auto it = spans.find(module);
  return it == spans.end() ? lexer::token::Span{0, 0} : it->second;
}

TypeError clash(const char* what, const std::string& name, const std::string& module,
                lexer::token::Span span) {
  return TypeError{std::string("imported ") + what + " `" + name + "` (from `" + module +
                       "`) clashes with an existing type",
                   span};
}

// A type that an imported module's values mention but that another module
// declares: its name means another type here, and values of the two would
// be taken for each other.
TypeError carried_clash(const std::string& name, const std::string& carrier,
                        const std::string& module, lexer::token::Span span) {
  return TypeError{"imported module `" + module + "` uses the type `" + name + "` of module `" +
                       carrier + "`, which clashes with another type named `" + name +
                       "` here",
                   span};
}

void pull_carried_arity(const CarriedTable& table, const std::string& name,
                        BackedMap<std::size_t>::Map& map) {
  const CarriedEntry* e = table.find(name);
  if (e && e->record) map.try_emplace(name, e->record->arity);
  if (e && e->opaque) map.try_emplace(name, e->opaque->arity);
}

// Whether no listed entry of the exports has a name of the tail.
bool listed_apart_from(const ModuleExports& ex, const CarriedTable& tail) {
  for (const ExportedType& t : ex.types)
    if (tail.find(t.name)) return false;
  for (const ExportedRecord& r : ex.records)
    if (tail.find(r.name)) return false;
  for (const ExportedOpaque& o : ex.opaques)
    if (tail.find(o.name)) return false;
  for (const ExportedType& t : ex.carried_types)
    if (tail.find(t.name)) return false;
  return true;
}

// The import whose shared carried entries can stand in the tables without
// being entered, if any: the only import that shares carried entries, none
// of whose names is known here already or listed by any import, with no
// carried record listed by an import after it in byte order (whose fields
// would otherwise come after its own). Entering them would admit every one,
// report nothing, and leave the field lists as reading them later does.
const ModuleExports* tail_standing_apart(const Imports& imports, const Decls& decls) {
  const std::string* owner = nullptr;
  for (const auto& [name, ex] : imports) {
    if (!ex.carried_tail) continue;
    if (owner) return nullptr;
    owner = &name;
  }
  if (!owner) return nullptr;
  const ModuleExports& ex = imports.at(*owner);
  const CarriedTable& tail = *ex.carried_tail;
  for (const auto& entry : decls.type_arity.entered())
    if (tail.find(entry.first)) return nullptr;
  for (const auto& entry : decls.type_ctors)
    if (tail.find(entry.first)) return nullptr;
  for (const auto& entry : decls.records.entered())
    if (tail.find(entry.first)) return nullptr;
  for (const auto& [name, other] : imports) {
    if (!listed_apart_from(other, tail)) return nullptr;
    if (name > *owner)
      for (const ExportedRecord& r : other.records)
        if (r.carrier) return nullptr;
  }
  return &ex;
}

}  // namespace

void enter_imported_type_names(const Imports& imports, const ImportSpans& import_spans,
                               Decls& decls, AdmittedTypes& admitted,
                               std::vector<TypeError>& errors) {
  if (imports.empty()) return;
  // An import's shared carried entries stand in the tables unentered where
  // they clash with nothing; the import steps then pass them by.
  if (const ModuleExports* apart = tail_standing_apart(imports, decls)) {
    decls.carried_layer = apart->carried_tail;
    decls.type_arity.back_with(apart->carried_tail, pull_carried_arity);
  }
  const bool with_tail = !decls.carried_layer;
  // The imports in byte order of their names, as views of the map's own
  // entries, which `admitted` and `origins` point into.
  std::vector<const Imports::value_type*> modules;
  modules.reserve(imports.size());
  for (const auto& entry : imports) modules.push_back(&entry);
  std::sort(modules.begin(), modules.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  // Type name -> the module that declares it, for each type admitted here;
  // the module's own types are in `arity` without an origin.
  std::unordered_map<std::string_view, std::string_view> origins;
  auto& arity = decls.type_arity;
  auto same_origin = [&](const std::string& name, const std::string& carrier) {
    auto origin = origins.find(name);
    return origin != origins.end() && origin->second == carrier;
  };

  for (const auto* entry : modules) {
    const std::string& m = entry->first;
    for (const ExportedType& t : entry->second.types) {
      if (!arity.try_emplace(t.name, t.arity).second) {
        errors.push_back(clash("type", t.name, m, import_span(import_spans, m)));
        for (const auto& ctor : t.ctors) decls.clashed_ctors.insert(qualified(m, ctor.first));
        continue;
      }
      arity[qualified(m, t.name)] = t.arity;
      admitted.emplace(m, t.name);
      origins[t.name] = m;
    }
  }
  for (const auto* entry : modules) {
    const std::string& m = entry->first;
    for (const ExportedRecord& r : entry->second.records) {
      if (r.carrier) continue;
      if (!arity.try_emplace(r.name, r.arity).second) {
        errors.push_back(clash("record", r.name, m, import_span(import_spans, m)));
        decls.clashed_ctors.insert(qualified(m, r.name));
        for (const auto& field : r.fields) decls.clashed_fields.insert(field.first);
        continue;
      }
      arity[qualified(m, r.name)] = r.arity;
      admitted.emplace(m, r.name);
      origins[r.name] = m;
    }
  }
  for (const auto* entry : modules) {
    const std::string& m = entry->first;
    for (const ExportedOpaque& o : entry->second.opaques) {
      if (o.carrier) continue;
      if (!arity.try_emplace(o.name, o.arity).second) {
        errors.push_back(clash("type", o.name, m, import_span(import_spans, m)));
        continue;
      }
      arity[qualified(m, o.name)] = o.arity;
      origins[o.name] = m;
    }
  }
  for (const auto* entry : modules) {
    const std::string& m = entry->first;
    for (const ExportedRecord* carried : listed_then(entry->second.records,
                                                     &ModuleExports::all_records, entry->second,
                                                     with_tail)) {
      const ExportedRecord& r = *carried;
      if (!r.carrier) continue;
      const std::string& carrier = *r.carrier;
      if (arity.try_emplace(r.name, r.arity).second) {
        admitted.emplace(m, r.name);
        origins[r.name] = carrier;
        decls.carried_record_modules[r.name] = carrier;
        continue;
      }
      if (same_origin(r.name, carrier)) continue;
      errors.push_back(carried_clash(r.name, carrier, m, import_span(import_spans, m)));
      for (const auto& field : r.fields) {
        auto& hidden = decls.hidden_fields[field.first];
        std::pair<std::string, std::string> hidden_entry{r.name, carrier};
        if (std::find(hidden.begin(), hidden.end(), hidden_entry) == hidden.end())
          hidden.push_back(std::move(hidden_entry));
      }
    }
  }
  for (const auto* entry : modules) {
    const std::string& m = entry->first;
    for (const ExportedType* carried :
         listed_then(entry->second.carried_types, &ModuleExports::all_carried_types,
                     entry->second, with_tail)) {
      const ExportedType& t = *carried;
      if (!t.carrier) continue;
      // Carried sum types take no arity entry: their origin alone is kept.
      if (!arity.count(t.name) && origins.try_emplace(t.name, *t.carrier).second) continue;
      if (same_origin(t.name, *t.carrier)) continue;
      errors.push_back(carried_clash(t.name, *t.carrier, m, import_span(import_spans, m)));
    }
  }
  for (const auto* entry : modules) {
    const std::string& m = entry->first;
    for (const ExportedOpaque* carried : listed_then(entry->second.opaques,
                                                     &ModuleExports::all_opaques, entry->second,
                                                     with_tail)) {
      const ExportedOpaque& o = *carried;
      if (!o.carrier) continue;
      if (!arity.count(o.name) && origins.try_emplace(o.name, *o.carrier).second) {
        arity[o.name] = o.arity;
      } else if (!same_origin(o.name, *o.carrier)) {
        errors.push_back(carried_clash(o.name, *o.carrier, m, import_span(import_spans, m)));
      }
    }
  }
}

}  // namespace types
