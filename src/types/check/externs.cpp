// The extern pass, last step of the declaration pass: each `extern` gets its
// scheme from its declared type, after three checks of the declaration: its
// name is new, its Python path says which part is the module, and an `async`
// function returns something awaitable. An impure function whose last arrow
// names no effect performs `io` when it receives its last argument.

#include <optional>
#include <unordered_map>

#include "printer/printer.h"
#include "types/check/decl_pass.h"
#include "types/check/results.h"
#include "types/names.h"
#include "types/resolve.h"

namespace types {

namespace {

namespace ast = parser::ast;

struct ExternImport {
  const std::vector<std::string>* module;
  const std::optional<std::string>* alias;
};

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i];
  }
  return out;
}

bool covers(const ExternImport& imp, const std::vector<std::string>& path) {
  if (imp.alias->has_value()) return **imp.alias == path.front();
  const auto& module = *imp.module;
  if (module.size() >= path.size()) return false;
  for (std::size_t i = 0; i < module.size(); ++i)
    if (module[i] != path[i]) return false;
  return true;
}

std::string module_part_message(const std::vector<std::string>& path, const std::string& seg) {
  std::size_t at = 1;
  while (at + 1 < path.size() && path[at] != seg) ++at;
  return "cannot tell which part of `" + join(path, path.size()) + "` names the module: `" + seg +
         "` is lowercase, so it could be a submodule (like `os.path`) or an object (like "
         "`sys.stdout`), and only the running environment knows which; declare it with "
         "`extern import " +
         path.front() + "` — or `extern import " + join(path, at + 1) + "` if `" + seg +
         "` really is a module";
}

// The last arrow of a declared function type: the one whose result is not an arrow.
const ast::TypeExpr::Fun* last_arrow(const ast::TypeExpr& texpr) {
  const auto* f = std::get_if<ast::TypeExpr::Fun>(&texpr);
  while (f) {
    const auto* next = std::get_if<ast::TypeExpr::Fun>(f->ret.get());
    if (!next) break;
    f = next;
  }
  return f;
}

std::optional<std::string> awaitable_message(const ast::Item::Extern& e) {
  const ast::TypeExpr::Fun* last = last_arrow(e.ty);
  if (!last) return std::nullopt;
  bool is_async = false;
  for (const std::string& label : last->effects) {
    if (label == "async") {
      is_async = true;
      break;
    }
  }
  if (!is_async) return std::nullopt;
  const auto* named = std::get_if<ast::TypeExpr::Named>(last->ret.get());
  if (named && named->name == "Async") return std::nullopt;
  std::string printed = printer::print_type(*last->ret);
  std::string wrapped = printed.find(' ') == std::string::npos ? printed : "(" + printed + ")";
  return "`" + e.name + "` is declared `->{async}` but returns `" + printed +
         "`, which cannot be awaited: an async Python function returns a coroutine, so declare "
         "the result as `Async " +
         wrapped + "` (`… -> Async " + wrapped +
         "`) and bind it with `let!` inside an `async { }` block";
}

// The resolved type with the effect of its last arrow replaced by `io`.
Ty with_io_on_last_arrow(const Ty& t) {
  const auto* f = t.as<Ty::Fun>();
  if (!f) return t;
  std::vector<const Ty::Fun*> arrows{f};
  while (const auto* next = arrows.back()->result.as<Ty::Fun>()) arrows.push_back(next);
  Ty out = fun(arrows.back()->param, arrows.back()->result, Effect::io());
  for (std::size_t i = arrows.size() - 1; i-- > 0;)
    out = fun(arrows[i]->param, out, arrows[i]->effect);
  return out;
}

std::vector<uint32_t> ids_below(std::size_t n) {
  std::vector<uint32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(i);
  return out;
}

}  // namespace

std::vector<const ast::Item::Extern*> enter_externs(const std::vector<ast::Item>& items,
                                                    const Decls& decls, Env& env,
                                                    std::vector<TypeError>& errors) {
  std::vector<const ast::Item::Extern*> entered;
  // An `extern import` anywhere in the module counts for every extern.
  std::vector<ExternImport> extern_imports;
  for (const ast::Item& item : items)
    if (const auto* imp = std::get_if<ast::Item::ExternImport>(&item))
      extern_imports.push_back(ExternImport{&imp->module, &imp->alias});

  for (const ast::Item& item : items) {
    const auto* e = std::get_if<ast::Item::Extern>(&item);
    if (!e) continue;
    if (env.count(e->name)) {
      errors.push_back(TypeError{"`" + e->name + "` is already defined", e->span});
      continue;
    }
    if (!e->receiver && !e->target.empty()) {
      if (std::optional<std::string> seg = undecidable_extern_segment(e->target)) {
        bool covered = false;
        for (const ExternImport& imp : extern_imports) covered = covered || covers(imp, e->target);
        if (!covered) errors.push_back(TypeError{module_part_message(e->target, *seg), e->span});
      }
    }
    if (std::optional<std::string> msg = awaitable_message(*e))
      errors.push_back(TypeError{std::move(*msg), e->span});

    std::unordered_map<std::string, uint32_t> type_vars;
    std::unordered_map<std::string, uint32_t> effect_vars;
    collect_type_vars(e->ty, type_vars);
    collect_effect_vars(e->ty, effect_vars);
    auto resolved = resolve(e->ty, type_vars, decls.type_arity, e->span, effect_vars);
    if (!resolved) {
      errors.push_back(std::move(resolved).error());
      continue;
    }
    Ty ty = std::move(resolved).value();
    const ast::TypeExpr::Fun* last = last_arrow(e->ty);
    if (!e->pure && last && last->effects.empty()) ty = with_io_on_last_arrow(ty);

    Scheme scheme;
    scheme.vars = ids_below(type_vars.size());
    scheme.eff_vars = ids_below(effect_vars.size());
    scheme.ty = std::move(ty);
    env.insert_or_assign(e->name, std::move(scheme));
    entered.push_back(e);
  }
  return entered;
}

void hash_extern_types(const std::vector<const ast::Item::Extern*>& externs, Infer& inf,
                       Env& env, std::vector<TypeError>& errors) {
  for (const ast::Item::Extern* e : externs) {
    auto found = env.find(e->name);
    if (found == env.end()) continue;
    Scheme scheme = found->second;
    // A set or map that Python builds or receives holds what the declaration
    // says: a part that can never hash is refused here, once.
    if (std::optional<TypeError> refused = unhashable_in(inf, scheme.ty, e->span)) {
      errors.push_back(std::move(*refused));
      continue;
    }
    // The variables that stand for hashed parts are marked as a `Set`
    // member's are, and the scheme keeps the marks, so that each use is
    // judged at the types it is applied to.
    inf.require_hash_members(scheme.ty);
    if (inf.hash_vars.empty()) continue;
    for (uint32_t v : scheme.vars) {
      auto h = inf.hash_vars.find(v);
      if (h == inf.hash_vars.end()) continue;
      scheme.hash_vars.emplace_back(v, h->second);
      inf.hash_vars.erase(h);
    }
    if (!scheme.hash_vars.empty()) env.insert_or_assign(e->name, std::move(scheme));
  }
}

}  // namespace types
