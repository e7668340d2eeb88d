/*
 * Links the declaration tables to module exports in both directions. `describe_own_types` reads
 * the tables back into descriptors and copies the measure tables whole, so it has to run before
 * `enter_imported_decls` adds imported entries to those same tables. That step relies on the
 * `admitted` pairs and the `carried_layer` left by `enter_imported_type_names`: entries of the
 * layer are not copied in but pulled by name through the `pull_carried_*` functions.
 * `enter_imported_values` fills the environment instead, going through modules and values in
 * sorted order.
 */
#include "types/check/imports.h"

#include <algorithm>

namespace types {

namespace {

namespace ast = parser::ast;

// What the declaration tables read of a shared carried table under a key.
void pull_carried_record(const CarriedTable& table, const std::string& name,
                         BackedMap<RecordInfo>::Map& map) {
  // `try_emplace` keeps a record already entered under the name, and a name without a record in
  // the shared table leaves the map as it was.
  if (const CarriedEntry* e = table.find(name); e && e->record)
    map.try_emplace(name, RecordInfo{e->record->fields, e->record->arity});
}

void pull_carried_module(const CarriedTable& table, const std::string& name,
                         BackedMap<std::string>::Map& map) {
  if (const CarriedEntry* e = table.find(name); e && e->record && e->record->carrier)
    map.try_emplace(name, *e->record->carrier);
}

void pull_carried_sum(const CarriedTable& table, const std::string& name,
                      BackedMap<std::vector<std::pair<std::string, CtorInfo>>>::Map& map) {
  if (const CarriedEntry* e = table.find(name); e && e->sum) map.try_emplace(name, e->sum->ctors);
}

// The carried records that declare the field, after those already entered.
void pull_carried_field(const CarriedTable& table, const std::string& field,
                        BackedMap<std::vector<std::string>>::Map& map) {
  std::vector<std::string> owners = table.records_with_field(field);
  // Returning here keeps `map[field]` from creating an empty owner list for a field that no
  // carried record declares.
  if (owners.empty()) return;
  auto& list = map[field];
  list.insert(list.end(), owners.begin(), owners.end());
}

}  // namespace

OwnExports describe_own_types(const std::vector<parser::ast::Item>& items, const Decls& decls) {
  OwnExports own;
  for (const ast::Item& item : items) {
    const auto* t = std::get_if<ast::Item::Type>(&item);
    if (!t) continue;
    const auto& kind = static_cast<const ast::TypeDeclKindVariant&>(t->kind);
    if (std::holds_alternative<ast::TypeDeclKind::Variants>(kind) ||
        std::holds_alternative<ast::TypeDeclKind::Opaque>(kind)) {
      // A declaration without an arity entry is left out of the exports; one without a constructor
      // list is still exported, with `ctors` empty.
      auto arity = decls.type_arity.find(t->name);
      if (arity == decls.type_arity.end()) continue;
      auto listed = decls.type_ctors.find(t->name);
      ExportedType out;
      out.name = t->name;
      if (listed != decls.type_ctors.end())
        out.ctors = collect_exported_types(listed->second, decls.ctors);
      out.arity = static_cast<unsigned>(arity->second);
      own.types.push_back(std::move(out));
    } else if (std::holds_alternative<ast::TypeDeclKind::Record>(kind)) {
      auto rec = decls.records.find(t->name);
      if (rec == decls.records.end()) continue;
      // The absent carrier marks the record as declared by this module; the import steps tell
      // declared records from carried ones by that.
      own.records.push_back(
          ExportedRecord{t->name, rec->second.fields, rec->second.arity, std::nullopt});
    } else {
      auto arity = decls.type_arity.find(t->name);
      if (arity == decls.type_arity.end()) continue;
      own.opaques.push_back(
          ExportedOpaque{t->name, std::nullopt, static_cast<unsigned>(arity->second)});
    }
  }
  own.measures = decls.measures;
  own.measure_aliases = decls.measure_aliases;
  return own;
}

void enter_imported_decls(const Imports& imports, const AdmittedTypes& admitted, Decls& decls,
                          std::vector<TypeError>& errors) {
  if (imports.empty()) return;
  const std::vector<std::string> modules = sorted_module_names(imports);

  for (const std::string& m : modules) {
    const ModuleExports& ex = imports.at(m);
    for (const ExportedType& t : ex.types) {
      // The pair counts, not the name alone: when modules `A` and `B` both export a type `T`, at
      // most (`A`, `T`) was admitted, so the constructors of `B` cannot replace those listed under
      // `T`.
      if (!admitted.count(TypePair{m, t.name})) continue;
      std::vector<std::string> names;
      names.reserve(t.ctors.size());
      for (const auto& [ctor, info] : t.ctors) {
        std::string key = qualified(m, ctor);
        decls.ctors.insert_or_assign(key, info);
        names.push_back(std::move(key));
      }
      decls.type_ctors.insert_or_assign(t.name, std::move(names));
      if (ex.newtypes.count(t.name)) decls.newtypes.insert(t.name);
    }
  }
  // Sum types known only through imported values; a name this module knows
  // otherwise means its own type.
  const bool with_tail = !decls.carried_layer;
  // Has to follow the loop above, which fills the `type_ctors` asked here. The first module in
  // byte order to list a name gives its constructors. With `carried_layer` set, the shared tail is
  // passed by here and backs the table at the end instead.
  for (const std::string& m : modules)
    for (const ExportedType* t : listed_then(imports.at(m).carried_types,
                                              &ModuleExports::all_carried_types, imports.at(m),
                                              with_tail))
      if (!decls.type_arity.contains(t->name) && !decls.type_ctors.contains(t->name))
        decls.carried_types.try_emplace(t->name, t->ctors);

  // Declared records first, then the carried ones, so that a record's own
  // module gives its qualified name.
  for (bool carried : {false, true}) {
    for (const std::string& m : modules) {
      const ModuleExports& ex = imports.at(m);
      for (const ExportedRecord* entry :
           listed_then(ex.records, &ModuleExports::all_records, ex, carried && with_tail)) {
        const ExportedRecord& r = *entry;
        if (r.carrier.has_value() != carried) continue;
        // A record that reaches this module through several imports was admitted for one of them
        // alone, which keeps its name from being pushed again onto the owner lists of its fields.
        if (!admitted.count(TypePair{m, r.name})) continue;
        decls.records.insert_or_assign(r.name, RecordInfo{r.fields, r.arity});
        if (!carried) decls.qualified_records.insert_or_assign(qualified(m, r.name), r.name);
        for (const auto& field : r.fields) decls.field_records[field.first].push_back(r.name);
      }
    }
  }

  for (const std::string& m : modules) {
    const ModuleExports& ex = imports.at(m);
    // Byte order, so that two conflicts of one module are reported reproducibly.
    std::vector<std::string> names(ex.measures.begin(), ex.measures.end());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      auto alias = ex.measure_aliases.find(name);
      if (alias != ex.measure_aliases.end()) {
        auto mine = decls.measure_aliases.find(name);
        // Equal definitions from several modules are accepted. On a conflict the earlier
        // definition stays and this module's entry is skipped, while its other measures are still
        // entered.
        if (mine != decls.measure_aliases.end() && !(mine->second == alias->second)) {
          errors.push_back(TypeError{"imported measure alias `" + name + "` (from `" + m +
                                         "`) conflicts with a different definition already in "
                                         "scope",
                                     lexer::token::Span{0, 0}});
          continue;
        }
        decls.measure_aliases.insert_or_assign(name, alias->second);
      }
      decls.measures.insert(name);
    }
  }

  // The carried entries left unentered are read from their shared table,
  // after everything entered above.
  if (const auto& layer = decls.carried_layer) {
    decls.records.back_with(layer, pull_carried_record);
    decls.field_records.back_with(layer, pull_carried_field);
    decls.carried_record_modules.back_with(layer, pull_carried_module);
    decls.carried_types.back_with(layer, pull_carried_sum);
  }
}

void enter_imported_values(const Imports& imports, Infer& inf, Env& env) {
  for (const std::string& m : sorted_module_names(imports)) {
    const ModuleExports& ex = imports.at(m);
    // Pointers to the map's own keys are sorted, so no name is copied; the order also fixes which
    // index a versioned binding gets in `imported_versions`.
    std::vector<const std::string*> names;
    names.reserve(ex.values.size());
    for (const auto& entry : ex.values) names.push_back(&entry.first);
    std::sort(names.begin(), names.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    for (const std::string* name : names) {
      Scheme s = inf.refresh_scheme(ex.values.at(*name));
      // What the module made one stays one, and is refused here as there.
      if (!s.merged.empty()) {
        inf.enter_merged(s);
        s.merged.clear();
      }
      // A read of a versioned binding names it by its module and key there.
      if (!s.literal_kinds.empty()) {
        // The exporting module's key is stored before it is overwritten with the tagged index:
        // with two entries already in the list, this one gets index 2 and the new key is
        // `kImportedVersion | 2`.
        inf.imported_versions.emplace_back(m, s.version_key);
        s.version_key =
            Infer::kImportedVersion | static_cast<uint32_t>(inf.imported_versions.size() - 1);
      }
      env.insert_or_assign(qualified(m, *name), std::move(s));
    }
    // Constructors come after the module's values and replace a value entered under the same key.
    // `admitted` plays no part here, so the constructors of a type that clashed are entered too.
    for (const ExportedType& t : ex.types)
      for (const auto& [ctor, info] : t.ctors)
        env.insert_or_assign(qualified(m, ctor), inf.refresh_scheme(info.scheme));
  }
}

}  // namespace types
