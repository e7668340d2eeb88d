// The names under which a project module's file binds the project modules
// that its code names.
//
// An imported module is bound under its file's own name (`import geometry`)
// where no other name of the file is spelled so, and otherwise under an alias
// in the lowering's own name space (`import geometry as _ov_geometry`). The
// comparison is between Python spellings: the module's binders as the
// lowering spells them (a local `range` is `range_`, like the module `Range`),
// the names derived from them (float versions, the parts of a pattern), its
// classes, externs and the Python modules they import, the names that the
// generated code imports (`dataclass`, `total_ordering`), the runtime
// functions and the lowering's temporaries, and the other modules' aliases.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "lowering/lowerer.h"
#include "runtime/async_prelude.h"
#include "runtime/codec_prelude.h"
#include "runtime/collection_prelude.h"
#include "runtime/combinator_prelude.h"
#include "runtime/decode_prelude.h"
#include "runtime/list_prelude.h"
#include "support/unicode_tables.h"

namespace lowering {

namespace {

// The lowering's names in "_ov_" besides the runtime functions of the six
// families: the stems of the names it numbers, the parameters of the adapters
// it builds, and what the runtime's preludes and classes define. Sorted.
constexpr std::array<std::string_view, 26> kOwnNames{
    "_ov_AsyncShared", "_ov_SeqChain", "_ov_a",       "_ov_arg",       "_ov_codecs", "_ov_e",
    "_ov_f",           "_ov_fail",     "_ov_float_pow", "_ov_fn",      "_ov_itertools", "_ov_k",
    "_ov_labels",      "_ov_main",     "_ov_op",      "_ov_order_key", "_ov_p",      "_ov_rank",
    "_ov_recv",        "_ov_run",      "_ov_shown",   "_ov_sys",       "_ov_t",      "_ov_tail",
    "_ov_th",          "_ov_v"};
static_assert(std::is_sorted(kOwnNames.begin(), kOwnNames.end()));

// Prefixes of the runtime's families whose functions bring helpers of their
// own beside the names the lowering records. None begins with "_ov_mod_",
// the prefix of the module aliases that meet one of these names.
constexpr std::array<std::string_view, 16> kOwnPrefixes{
    "_ov_async_", "_ov_dec_",  "_ov_deep_", "_ov_enc_",    "_ov_fmt_", "_ov_json_",
    "_ov_map_",   "_ov_opt_",  "_ov_option_", "_ov_partial", "_ov_res_", "_ov_result_",
    "_ov_seq_",   "_ov_set_",  "_ov_str_",  "_ov_task_"};

bool collection_name(std::string_view name) { return runtime::collection_prelude::contains(name); }

// Whether the lowering may write `name` for a name of its own anywhere in a
// module: a runtime function, a prelude's helper, one of the names above or
// one of them numbered (`_ov_t3`, `_ov_fn2`, `_ov_a0`).
bool lowering_spelling(std::string_view name) {
  if (!name.starts_with("_ov_")) return false;
  const std::string_view unnumbered = name.substr(0, name.find_last_not_of("0123456789") + 1);
  if (std::binary_search(kOwnNames.begin(), kOwnNames.end(), unnumbered)) return true;
  for (std::string_view prefix : kOwnPrefixes)
    if (name.starts_with(prefix)) return true;
  return runtime::list_prelude::is_name(name) || collection_name(name) ||
         runtime::combinator_prelude::is_name(name) ||
         runtime::combinator_prelude::is_partial_name(name) ||
         runtime::decode_prelude::is_name(name) || runtime::async_prelude::is_name(name) ||
         runtime::codec_prelude::is_name(name);
}

// The name without one suffix that the lowering derives from a name: a float
// version's "_f", "_f01"…, or a pattern part's "_0", "_12"…; none when it has
// no such suffix.
std::optional<std::string_view> underived(std::string_view name) {
  const std::size_t at = name.rfind('_');
  if (at == std::string_view::npos || at == 0 || at + 1 == name.size()) return std::nullopt;
  std::string_view tail = name.substr(at + 1);
  auto all_of = [](std::string_view s, std::string_view chars) {
    return s.find_first_not_of(chars) == std::string_view::npos;
  };
  const bool version = tail[0] == 'f' && all_of(tail.substr(1), "01");
  const bool part = all_of(tail, "0123456789");
  if (!version && !part) return std::nullopt;
  return name.substr(0, at);
}

// Whether `name`, or a name it is derived from, is one of the lowering's own.
bool own_spelling(std::string_view name) {
  for (std::optional<std::string_view> n = name; n; n = underived(*n))
    if (lowering_spelling(*n)) return true;
  return false;
}

}  // namespace

const NameSet& Lowerer::file_bound_names() {
  if (file_names_ready) return file_names;
  file_names_ready = true;
  for (const std::string& n : module_binders) file_names.insert(py_value_name(n));
  for (const std::string& n : top_level_names) file_names.insert(py_top_name(n));
  file_names.insert(class_names.begin(), class_names.end());
  file_names.insert(nested_member_names.begin(), nested_member_names.end());
  // Externs are bound at module level, and their targets' heads are what the
  // imports they need bind.
  for (const auto& [name, path] : extern_paths) {
    file_names.insert(py_value_name(name));
    if (!path.empty()) file_names.insert(path.front());
  }
  for (const auto& [path, alias] : extern_imports) {
    if (alias) file_names.insert(*alias);
    else if (!path.empty()) file_names.insert(path.front());
  }
  return file_names;
}

bool Lowerer::file_holds_name(std::string_view name) {
  const NameSet& bound = file_bound_names();
  for (std::optional<std::string_view> n = name; n; n = underived(*n)) {
    const std::string s(*n);
    if (bound.contains(s) || module_aliases.contains(s) || extern_aliases.contains(s) ||
        relied_on_name(s) || lowering_spelling(s))
      return true;
  }
  return false;
}

std::string Lowerer::module_file(const std::string& module) const {
  if (auto known = imported_py_modules.find(module); known != imported_py_modules.end())
    return known->second;
  if (project_py_modules != nullptr)
    if (auto known = project_py_modules->find(module); known != project_py_modules->end())
      return known->second;
  return support::unicode::to_lower(module);
}

std::string Lowerer::py_module_ref(std::string_view module) {
  std::string key(module);
  auto bound = module_bindings.find(key);
  if (bound == module_bindings.end()) {
    std::string file = module_file(key);
    std::string alias = file;
    // Past the first alias, module aliases take a prefix that none of the
    // lowering's other names begins with, so that the underscores appended
    // reach a free name.
    if (file_holds_name(alias)) alias = "_ov_" + file;
    if (file_holds_name(alias)) {
      alias = "_ov_mod_" + file;
      while (file_holds_name(alias)) alias += '_';
    }
    module_aliases.insert(alias);
    bound = module_bindings.emplace(std::move(key), ModuleBinding{std::move(file), std::move(alias)})
                .first;
  }
  const auto& [file, alias] = bound->second;
  imports.insert(alias == file ? file : file + " as " + alias);
  return alias;
}

std::string Lowerer::extern_alias(const std::string& head, const std::string& imported) {
  auto free = [&](const std::string& alias) {
    if (auto taken = extern_aliases.find(alias); taken != extern_aliases.end())
      return taken->second == imported;
    return !module_aliases.contains(alias) && !own_spelling(alias);
  };
  std::string alias = "_ov_" + head;
  if (free(alias)) return alias;
  // Two imports never share an alias: a second module under the same head
  // (`os.path` and `os`) is aliased after its whole path, numbered if need
  // be, under a prefix none of the lowering's names begins with where the
  // path's alias would begin like one of them.
  std::string base = imported;
  std::replace(base.begin(), base.end(), '.', '_');
  base.insert(0, own_spelling("_ov_" + base) ? "_ov_ext_" : "_ov_");
  alias = base;
  for (unsigned n = 2; !free(alias); ++n) alias = base + std::to_string(n);
  return alias;
}

}  // namespace lowering
