// The import pass of the declaration pass: the names and arities of the types
// that imported modules export. It decides which of them are admitted (a name
// already known clashes), and remembers where carried records come from so
// that a hidden or carried record can be explained later. Modules are visited
// in byte order of their names, so errors never depend on hash order.

#include <algorithm>
#include <unordered_map>

#include "types/check/decl_pass.h"
#include "types/check/imports.h"

namespace types {

namespace {

TypeError clash(const char* what, const std::string& name, const std::string& module) {
  return TypeError{std::string("imported ") + what + " `" + name + "` (from `" + module +
                       "`) clashes with an existing type",
                   lexer::token::Span{0, 0}};
}

}  // namespace

void enter_imported_type_names(const Imports& imports, Decls& decls, AdmittedTypes& admitted,
                               std::vector<TypeError>& errors) {
  if (imports.empty()) return;
  const std::vector<std::string> modules = sorted_module_names(imports);
  // Record name -> the module that declares it, for each record admitted here.
  std::unordered_map<std::string, std::string> origins;
  auto& arity = decls.type_arity;

  for (const std::string& m : modules) {
    for (const ExportedType& t : imports.at(m).types) {
      if (arity.count(t.name)) {
        errors.push_back(clash("type", t.name, m));
        continue;
      }
      arity[t.name] = t.arity;
      arity[qualified(m, t.name)] = t.arity;
      admitted.emplace(m, t.name);
    }
  }
  for (const std::string& m : modules) {
    for (const ExportedRecord& r : imports.at(m).records) {
      if (r.carrier) continue;
      if (arity.count(r.name)) {
        errors.push_back(clash("record", r.name, m));
        continue;
      }
      arity[r.name] = r.arity;
      arity[qualified(m, r.name)] = r.arity;
      admitted.emplace(m, r.name);
      origins[r.name] = m;
    }
  }
  for (const std::string& m : modules) {
    for (const ExportedOpaque& o : imports.at(m).opaques) {
      if (o.carrier) continue;
      if (arity.count(o.name)) {
        errors.push_back(clash("type", o.name, m));
        continue;
      }
      arity[o.name] = o.arity;
      arity[qualified(m, o.name)] = o.arity;
    }
  }
  for (const std::string& m : modules) {
    for (const ExportedRecord& r : imports.at(m).records) {
      if (!r.carrier) continue;
      const std::string& carrier = *r.carrier;
      if (arity.count(r.name)) {
        auto origin = origins.find(r.name);
        if (origin != origins.end() && origin->second == carrier) continue;
        for (const auto& field : r.fields) {
          auto& hidden = decls.hidden_fields[field.first];
          std::pair<std::string, std::string> entry{r.name, carrier};
          if (std::find(hidden.begin(), hidden.end(), entry) == hidden.end())
            hidden.push_back(std::move(entry));
        }
        continue;
      }
      arity[r.name] = r.arity;
      admitted.emplace(m, r.name);
      origins[r.name] = carrier;
      decls.carried_record_modules[r.name] = carrier;
    }
  }
  for (const std::string& m : modules) {
    for (const ExportedOpaque& o : imports.at(m).opaques) {
      if (o.carrier && !arity.count(o.name)) arity[o.name] = o.arity;
    }
  }
}

}  // namespace types
