// The seed builders. The member table's scheme texts are parsed once per
// process; types are immutable and shared, so seeding an environment for each
// checked module copies schemes without copying their types.

#include "types/builtins/prelude.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "types/builtins/members.h"
#include "types/builtins/scheme_notation.h"
#include "types/show.h"

namespace types {
namespace {

// Members whose type variables are not numbered in order of first appearance:
// the key and value of a map stay 0 and 1, the element of a set 0, whatever
// the callback's accumulator is called.
struct Numbering {
  std::string_view key;
  std::array<uint32_t, 3> ids;
  std::size_t count;
};

constexpr Numbering NUMBERINGS[] = {
    {"Map.fold", {3, 0, 1}, 3},  // accumulator, key, value
    {"Set.fold", {1, 0, 0}, 2},  // accumulator, element
};

std::span<const uint32_t> numbering_of(std::string_view key) {
  for (const Numbering& n : NUMBERINGS) {
    if (n.key == key) return std::span<const uint32_t>(n.ids.data(), n.count);
  }
  return {};
}

// The parsed schemes, index for index with MEMBER_DOCS.
const std::vector<Scheme>& builtin_schemes() {
  static const std::vector<Scheme> schemes = [] {
    std::vector<Scheme> out;
    out.reserve(MEMBER_DOCS.size());
    for (const BuiltinMember& row : MEMBER_DOCS) {
      auto parsed = parse_scheme_notation(row.scheme, numbering_of(row.key));
      if (!parsed) {
        std::string what = "built-in `" + std::string(row.key) + "`: " + parsed.error();
        support::invariant_failure(what.c_str());
      }
      out.push_back(std::move(parsed).value());
    }
    return out;
  }();
  return schemes;
}

void seed_group(Env& env, BuiltinGroup group) {
  std::span<const BuiltinMember> rows = group_members(group);
  const std::vector<Scheme>& schemes = builtin_schemes();
  auto first = static_cast<std::size_t>(rows.data() - MEMBER_DOCS.data());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    env.insert_or_assign(std::string(rows[i].key), schemes[first + i]);
  }
}

}  // namespace

void seed_prelude(Env& env) { seed_group(env, BuiltinGroup::Globals); }
void seed_list_prelude(Env& env) { seed_group(env, BuiltinGroup::List); }
void seed_set_prelude(Env& env) { seed_group(env, BuiltinGroup::Set); }
void seed_map_prelude(Env& env) { seed_group(env, BuiltinGroup::Map); }
void seed_string_prelude(Env& env) { seed_group(env, BuiltinGroup::String); }
void seed_format_prelude(Env& env) { seed_group(env, BuiltinGroup::Format); }
void seed_decode_prelude(Env& env) { seed_group(env, BuiltinGroup::Decode); }
void seed_async_prelude(Env& env) { seed_group(env, BuiltinGroup::Async); }
void seed_task_prelude(Env& env) { seed_group(env, BuiltinGroup::Task); }
void seed_option_prelude(Env& env) { seed_group(env, BuiltinGroup::Option); }
void seed_result_prelude(Env& env) { seed_group(env, BuiltinGroup::Result); }
void seed_seq_prelude(Env& env) { seed_group(env, BuiltinGroup::Seq); }

void seed_all_preludes(Env& env) {
  seed_prelude(env);
  seed_list_prelude(env);
  seed_set_prelude(env);
  seed_map_prelude(env);
  seed_string_prelude(env);
  seed_format_prelude(env);
  seed_decode_prelude(env);
  seed_async_prelude(env);
  seed_task_prelude(env);
  seed_option_prelude(env);
  seed_result_prelude(env);
  seed_seq_prelude(env);
}

namespace {

// The arrows along the chain of results of `ty`.
unsigned arrows_along(const Ty& ty) {
  unsigned n = 0;
  for (const Ty* at = &ty; const auto* f = at->as<Ty::Fun>(); at = &f->result) ++n;
  return n;
}

}  // namespace

const std::vector<CallShape>& builtin_call_shapes() {
  static const std::vector<CallShape> shapes = [] {
    std::vector<CallShape> out;
    out.reserve(MEMBER_DOCS.size());
    for (const Scheme& scheme : builtin_schemes()) {
      CallShape shape;
      for (const Ty* at = &scheme.ty; const auto* f = at->as<Ty::Fun>(); at = &f->result)
        shape.slots.push_back(arrows_along(f->param));
      out.push_back(std::move(shape));
    }
    return out;
  }();
  return shapes;
}

const PreludeSignatures& prelude_signatures() {
  static const PreludeSignatures signatures = [] {
    Env env;
    seed_all_preludes(env);
    PreludeSignatures out;
    out.reserve(env.size());
    for (const auto& [key, scheme] : env) out.emplace(key, show(scheme.ty));
    return out;
  }();
  return signatures;
}

}  // namespace types
