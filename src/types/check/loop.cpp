#include "types/check/loop.h"

#include <optional>
#include <unordered_set>
#include <utility>

#include "types/check/decl_pass.h"

namespace types {

namespace {

namespace ast = parser::ast;

// An item fails without a message where an earlier error (a clash at an
// import) already explains it.
void fail(LoopState& s, TypeError error) {
  if (!error.message.empty()) s.errors.push_back(std::move(error));
}

void enter(LoopState& s, std::string name, Scheme scheme) {
  s.inf.enter_module_name(s.env, std::move(name), std::move(scheme));
}

// Deferred field accesses are settled at the end of every top-level item, so
// none is left behind by an expression, a group or a failed binding. An item
// that already failed keeps its one error.
void end_of_item(LoopState& s, bool item_failed) {
  if (s.inf.pending_fields.empty()) return;
  if (item_failed) {
    s.inf.discard_pending_fields();
    return;
  }
  Status settled = s.inf.settle_pending_fields();
  if (!settled) fail(s, std::move(settled).error());
}

// The case names of every active pattern of the module, wherever declared.
std::unordered_set<std::string> active_pattern_cases(const std::vector<ast::Item>& items) {
  std::unordered_set<std::string> out;
  for (const ast::Item& item : items)
    if (const auto* ap = std::get_if<ast::Item::ActivePattern>(&item))
      for (const ast::ApCase& c : ap->cases) out.insert(c.name);
  return out;
}

// A top-level value named like a constructor or an active-pattern case would
// share its Python name with that case's class, and every read would get the
// class. (A local or a parameter only hides the constructor in its scope.)
std::optional<TypeError> named_like_ctor(const ast::LetBinding& b, const LoopState& s,
                                         const std::unordered_set<std::string>& cases) {
  const auto* v = std::get_if<ast::Pattern::Var>(&b.pattern);
  if (!v) return std::nullopt;
  if (cases.count(v->name))
    return TypeError{"active-pattern case `" + v->name + "` is already defined", b.span};
  if (s.inf.decls.ctors.count(v->name)) return TypeError{redefined_ctor_message(v->name), b.span};
  return std::nullopt;
}

bool single_binding(const ast::LetBinding& b, LoopState& s,
                    const std::unordered_set<std::string>& cases) {
  std::vector<std::string> names = ast::Pattern::bound_names(b.pattern);
  if (s.record_names) s.recorded.insert(s.recorded.end(), names.begin(), names.end());
  // Refused before its body is read; the constructor keeps its name.
  if (std::optional<TypeError> clash = named_like_ctor(b, s, cases)) {
    fail(s, std::move(*clash));
    return false;
  }
  auto result = s.inf.infer_binding(b, s.env);
  if (result) {
    for (auto& [name, scheme] : result.value().names) enter(s, name, std::move(scheme));
    return true;
  }
  fail(s, std::move(result).error());
  for (const std::string& name : names) enter(s, name, placeholder_scheme(s.inf));
  return false;
}

bool recursive_group(const std::vector<ast::Item>& items, const run::Role::Head& head,
                     LoopState& s, const std::unordered_set<std::string>& cases) {
  std::vector<const ast::LetBinding*> members;
  members.reserve(head.members.size());
  for (std::size_t index : head.members) {
    const auto* b = index < items.size() ? std::get_if<ast::LetBinding>(&items[index]) : nullptr;
    if (!b) support::invariant_failure("a recursive group names an item that is not a `let`");
    members.push_back(b);
  }
  bool ok = true;
  std::size_t i = 0;
  for (Infer::GroupMember& member : s.inf.infer_mutual_group(members, s.env)) {
    if (s.record_names) s.recorded.push_back(member.name);
    if (std::optional<TypeError> clash = named_like_ctor(*members[i++], s, cases)) {
      ok = false;
      fail(s, std::move(*clash));
    } else if (member.scheme) {
      enter(s, member.name, std::move(member.scheme).value());
    } else {
      ok = false;
      fail(s, std::move(member.scheme).error());
      enter(s, member.name, placeholder_scheme(s.inf));
    }
  }
  return ok;
}

// The module's bindings see each other under bare and qualified names; the
// rest of the file sees only `M.name`. The module's environment is a copy,
// which shares the whole map with the value environment.
bool nested_module(const ast::Item::Module& module, LoopState& s) {
  Env module_env = s.env;
  bool ok = true;
  for (const ast::LetBinding& b : module.lets) {
    std::vector<std::pair<std::string, Scheme>> pairs;
    auto result = s.inf.infer_binding(b, module_env);
    if (result) {
      pairs = std::move(result.value().names);
    } else {
      ok = false;
      fail(s, std::move(result).error());
      for (std::string& name : ast::Pattern::bound_names(b.pattern))
        pairs.emplace_back(std::move(name), placeholder_scheme(s.inf));
    }
    for (auto& [name, scheme] : pairs) {
      std::string qualified = module.name + "." + name;
      s.inf.enter_module_name(module_env, name, scheme);
      s.inf.enter_module_name(module_env, qualified, scheme);
      enter(s, std::move(qualified), std::move(scheme));
    }
  }
  return ok;
}

}  // namespace

Scheme placeholder_scheme(Infer& inf) { return Scheme::mono(inf.fresh_var()); }

void check_items(const std::vector<parser::ast::Item>& items, const RoleMap& roles, LoopState& s) {
  constexpr std::size_t kStopEvery = 32;  // items between questions
  const std::unordered_set<std::string> cases = active_pattern_cases(items);
  for (std::size_t index = s.first; index < items.size(); ++index) {
    if (s.at_pause && index == s.pause_at) s.at_pause();
    if (s.live) s.live->items_done = index;
    if (s.stop && index % kStopEvery == kStopEvery - 1 && (*s.stop)()) {
      s.stopped = true;
      return;
    }
    const ast::Item& item = items[index];
    s.inf.begin_item();
    bool ok = true;
    std::visit(
        [&](const auto& it) {
          using K = std::decay_t<decltype(it)>;
          if constexpr (std::is_same_v<K, ast::Item::Extern>) {
            if (s.record_names) s.recorded.push_back(it.name);
          } else if constexpr (std::is_same_v<K, ast::LetBinding>) {
            auto role = roles.find(index);
            if (role == roles.end()) {
              ok = single_binding(it, s, cases);
            } else if (const auto* head = std::get_if<run::Role::Head>(&role->second.v)) {
              ok = recursive_group(items, *head, s, cases);
            }
          } else if constexpr (std::is_same_v<K, ast::Item::Module>) {
            ok = nested_module(it, s);
          } else if constexpr (std::is_same_v<K, ast::Item::ActivePattern>) {
            Status r = s.inf.infer_active_pattern(it, s.env);
            if (!r) {
              ok = false;
              fail(s, std::move(r).error());
            }
          } else if constexpr (std::is_same_v<K, ast::Expr>) {
            auto r = s.inf.infer_expr(it, s.env);
            if (!r) {
              ok = false;
              fail(s, std::move(r).error());
            }
          }
          // Measures, types, imports and extern imports were read by the
          // declaration pass.
        },
        static_cast<const ast::ItemVariant&>(item));
    end_of_item(s, !ok);
    if (s.inf.record_for_lowering) s.inf.settle_callee_reads();
  }
  if (s.at_pause && s.pause_at == items.size() && !s.stopped) s.at_pause();
}

}  // namespace types
