#include "types/exports.h"

namespace types {

std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>
ModuleExports::carried_records() const {
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> out;
  for (const ExportedRecord& r : records) {
    if (!r.carrier) continue;
    std::vector<std::string> names;
    names.reserve(r.fields.size());
    for (const auto& [name, ty] : r.fields) names.push_back(name);
    out.emplace_back(*r.carrier, r.name, std::move(names));
  }
  return out;
}

std::vector<std::pair<std::string, CtorInfo>> collect_exported_types(
    const std::vector<std::string>& ctor_names,
    const std::unordered_map<std::string, CtorInfo>& ctors) {
  std::vector<std::pair<std::string, CtorInfo>> out;
  out.reserve(ctor_names.size());
  for (const std::string& name : ctor_names) {
    auto it = ctors.find(name);
    if (it != ctors.end()) out.emplace_back(name, it->second);
  }
  return out;
}

}  // namespace types
