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

}  // namespace

void enter_imported_type_names(const Imports& imports, const ImportSpans& import_spans,
                               Decls& decls, AdmittedTypes& admitted,
                               std::vector<TypeError>& errors) {
  if (imports.empty()) return;
  const std::vector<std::string> modules = sorted_module_names(imports);
  // Type name -> the module that declares it, for each type admitted here;
  // the module's own types are in `arity` without an origin.
  std::unordered_map<std::string, std::string> origins;
  auto& arity = decls.type_arity;
  auto same_origin = [&](const std::string& name, const std::string& carrier) {
    auto origin = origins.find(name);
    return origin != origins.end() && origin->second == carrier;
  };

  for (const std::string& m : modules) {
    for (const ExportedType& t : imports.at(m).types) {
      if (arity.count(t.name)) {
        errors.push_back(clash("type", t.name, m, import_span(import_spans, m)));
        continue;
      }
      arity[t.name] = t.arity;
      arity[qualified(m, t.name)] = t.arity;
      admitted.emplace(m, t.name);
      origins[t.name] = m;
    }
  }
  for (const std::string& m : modules) {
    for (const ExportedRecord& r : imports.at(m).records) {
      if (r.carrier) continue;
      if (arity.count(r.name)) {
        errors.push_back(clash("record", r.name, m, import_span(import_spans, m)));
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
        errors.push_back(clash("type", o.name, m, import_span(import_spans, m)));
        continue;
      }
      arity[o.name] = o.arity;
      arity[qualified(m, o.name)] = o.arity;
      origins[o.name] = m;
    }
  }
  for (const std::string& m : modules) {
    for (const ExportedRecord& r : imports.at(m).records) {
      if (!r.carrier) continue;
      const std::string& carrier = *r.carrier;
      if (arity.count(r.name)) {
        if (same_origin(r.name, carrier)) continue;
        errors.push_back(carried_clash(r.name, carrier, m, import_span(import_spans, m)));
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
    for (const ExportedType& t : imports.at(m).carried_types) {
      if (!t.carrier) continue;
      // Carried sum types take no arity entry: their origin alone is kept.
      if (!arity.count(t.name) && origins.try_emplace(t.name, *t.carrier).second) continue;
      if (same_origin(t.name, *t.carrier)) continue;
      errors.push_back(carried_clash(t.name, *t.carrier, m, import_span(import_spans, m)));
    }
  }
  for (const std::string& m : modules) {
    for (const ExportedOpaque& o : imports.at(m).opaques) {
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
