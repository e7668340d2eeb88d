#pragma once
// Export descriptors of the module's own types, taken from the declaration
// tables before anything imported is entered, and the import step: the
// constructors, records and measures of the imported modules entered into the
// tables, and their values and constructors into the value environment under
// qualified names (`M.x`), with their schemes refreshed in this check.

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parser/ast/item.h"
#include "types/check/decl_pass.h"
#include "types/infer.h"

namespace types {

// An imported member's key in the tables and the environment: `M.x`.
inline std::string qualified(const std::string& module, const std::string& name) {
  return module + "." + name;
}

// The entries of an import's own list, or of the list and its shared
// carried tail after it.
template <class T>
std::vector<const T*> listed_then(const std::vector<T>& listed,
                                  std::vector<const T*> (ModuleExports::*all)() const,
                                  const ModuleExports& ex, bool with_tail) {
  if (with_tail) return (ex.*all)();
  std::vector<const T*> out;
  out.reserve(listed.size());
  for (const T& entry : listed) out.push_back(&entry);
  return out;
}

// The module's own part of its exports.
struct OwnExports {
  std::vector<ExportedType> types;  // sum types and `opaque type`s
  std::vector<ExportedRecord> records;
  std::vector<ExportedOpaque> opaques;  // `extern type`s
  std::unordered_set<std::string> measures;
  std::unordered_map<std::string, Unit> measure_aliases;
};

OwnExports describe_own_types(const std::vector<parser::ast::Item>& items, const Decls& decls);

// Constructors of admitted types, admitted records and their fields, and
// measures of every imported module; reports conflicting measure aliases.
void enter_imported_decls(const Imports& imports, const AdmittedTypes& admitted, Decls& decls,
                          std::vector<TypeError>& errors);

// Every imported value, then every constructor of every exported type, under
// `M.x`, refreshed in `inf` (modules and values in byte order).
void enter_imported_values(const Imports& imports, Infer& inf, Env& env);

}  // namespace types
