/*
 * Turns written type expressions into checker types and lists of measure factors into units. Both
 * `resolve` overloads go through a depth check and then a recursive `Resolver`, differing only in
 * the table that supplies type arities. The collecting functions number type and effect variables
 * by first appearance, in the same kind of map that `resolve` takes for its parameters and effect
 * variables. Names not found in those maps or the tables are errors, so the maps must be filled
 * before resolving. The depth check and the collectors use explicit stacks and can walk types too
 * deep to recurse into.
 */
#include "types/resolve.h"

#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace types {

namespace {

using parser::ast::TypeExpr;
using TyResult = support::Result<Ty, TypeError>;

bool is_builtin_type_name(const std::string& name) {
  return name == "int" || name == "bool" || name == "unit" || name == "float" || name == "string";
}

// Judges by the first character alone, decoded as UTF-8 so that non-ASCII lowercase letters count
// too. The empty name is excluded before anything is decoded.
bool starts_lowercase(const std::string& name) {
  if (name.empty()) return false;
  return support::unicode::is_lowercase(support::unicode::decode_utf8(name, 0).cp);
}

TypeError fail(std::string message, lexer::token::Span span) {
  return TypeError{std::move(message), span};
}

// Holds the context for resolving one type expression. Exactly one of `arities` and
// `backed_arities` must be set, because `run` uses the second without a null check when the first
// is null. Errors at any depth report the one `span`. The reference members must outlive the
// resolver.
struct Resolver {
  const std::unordered_map<std::string, uint32_t>& params;
  const std::unordered_map<std::string, std::size_t>* arities;
  const BackedMap<std::size_t>* backed_arities;
  lexer::token::Span span;
  const std::unordered_map<std::string, uint32_t>& effect_vars;

  // Appends the resolved types to `out` and stops at the first error, leaving `out` partly filled.
  // The `Ty()` returned on success is a placeholder; callers look only at whether the call
  // succeeded.
  TyResult list(const std::vector<TypeExpr>& in, std::vector<Ty>& out) {
    out.reserve(in.size());
    for (const TypeExpr& t : in) {
      TyResult r = run(t);
      if (!r.ok()) return r;
      out.push_back(std::move(r).value());
    }
    return Ty();
  }

  TyResult run(const TypeExpr& texpr) {
    if (const auto* f = std::get_if<TypeExpr::Fun>(&texpr)) {
      Effect effect;
      for (const std::string& label : f->effects) {
        // The built-in labels are tested first, so an effect variable named `io` or `async` would
        // never be reached.
        if (label == "io") {
          effect.labels.insert(EffLabel::Io);
        } else if (label == "async") {
          effect.labels.insert(EffLabel::Async);
        } else if (auto it = effect_vars.find(label); it != effect_vars.end()) {
          effect.vars.insert(it->second);
        } else {
          return support::err(fail("unknown effect label `" + label +
                                       "` (known labels: `io`, `async`; an effect variable is "
                                       "only allowed in an `extern` signature)",
                                   span));
        }
      }
      TyResult p = run(*f->param);
      if (!p.ok()) return p;
      TyResult r = run(*f->ret);
      if (!r.ok()) return r;
      return fun(std::move(p).value(), std::move(r).value(), std::move(effect));
    }
    if (const auto* tu = std::get_if<TypeExpr::Tuple>(&texpr)) {
      std::vector<Ty> items;
      if (TyResult r = list(tu->elems, items); !r.ok()) return r;
      return tuple(std::move(items));
    }
    const auto& named = std::get<TypeExpr::Named>(texpr);
    const std::string& name = named.name;
    auto no_args = [&]() { return fail("type `" + name + "` does not take arguments", span); };
    // Parameters come before built-in and declared types, so a parameter hides a type of the same
    // name. It stands for a whole type and takes no arguments.
    if (auto it = params.find(name); it != params.end()) {
      if (!named.args.empty()) return support::err(no_args());
      return var(it->second);
    }
    if (is_builtin_type_name(name)) {
      if (!named.args.empty()) return support::err(no_args());
      if (name == "int") return int_ty();
      if (name == "float") return float_ty();
      if (name == "bool") return bool_ty();
      if (name == "unit") return unit_ty();
      return str_ty();
    }
    const std::size_t* arity = nullptr;
    if (arities) {
      if (auto it = arities->find(name); it != arities->end()) arity = &it->second;
    } else if (auto it = backed_arities->find(name); it != backed_arities->end()) {
      arity = &it->second;
    }
    if (!arity) return support::err(fail("unknown type `" + name + "`", span));
    // The count must match exactly. A type of arity 0 written with one argument gives "expects 0
    // argument(s), found 1".
    if (*arity != named.args.size()) {
      return support::err(fail("type `" + name + "` expects " + std::to_string(*arity) +
                                   " argument(s), found " + std::to_string(named.args.size()),
                               span));
    }
    std::vector<Ty> args;
    if (TyResult r = list(named.args, args); !r.ok()) return r;
    // The arity is looked up under the full written name, but the resulting type keeps only what
    // follows the last dot: `Geo.Point` becomes a type named `Point`.
    std::size_t dot = name.rfind('.');
    return con(dot == std::string::npos ? name : name.substr(dot + 1), std::move(args));
  }
};

}  // namespace

namespace {

TyResult resolve_against(const TypeExpr& texpr,
                         const std::unordered_map<std::string, uint32_t>& params,
                         const std::unordered_map<std::string, std::size_t>* arities,
                         const BackedMap<std::size_t>* backed_arities, lexer::token::Span span,
                         const std::unordered_map<std::string, uint32_t>& effect_vars) {
  // The resolution recurses once per level; the checked type would be too
  // deep for every later walk anyway.
  if (type_expr_deeper_than(texpr, kMaxTypeExprDepth)) {
    return support::err(fail("this type is nested too deeply to check (more than " +
                                 std::to_string(kMaxTypeExprDepth) + " levels)",
                             span));
  }
  Resolver r{params, arities, backed_arities, span, effect_vars};
  return r.run(texpr);
}

}  // namespace

TyResult resolve(const TypeExpr& texpr, const std::unordered_map<std::string, uint32_t>& params,
                 const std::unordered_map<std::string, std::size_t>& arities,
                 lexer::token::Span span,
                 const std::unordered_map<std::string, uint32_t>& effect_vars) {
  return resolve_against(texpr, params, &arities, nullptr, span, effect_vars);
}

TyResult resolve(const TypeExpr& texpr, const std::unordered_map<std::string, uint32_t>& params,
                 const BackedMap<std::size_t>& arities, lexer::token::Span span,
                 const std::unordered_map<std::string, uint32_t>& effect_vars) {
  return resolve_against(texpr, params, nullptr, &arities, span, effect_vars);
}

// Multiplies the factors into one unit, replacing an alias by its definition raised to the
// exponent: an alias for m/s with exponent 2 contributes m^2 s^-2. An alias takes precedence over
// a measure of the same name. Exponent 0 adds nothing, yet the name must still exist.
support::Result<Unit, TypeError> resolve_unit_against(
    const std::vector<std::pair<std::string, int32_t>>& factors, const Decls& decls,
    lexer::token::Span span) {
  Unit unit;
  for (const auto& [name, e] : factors) {
    if (auto alias = decls.measure_aliases.find(name); alias != decls.measure_aliases.end()) {
      if (e != 0) unit = Unit::mul(unit, Unit::pow(alias->second, e));
    } else if (decls.measures.count(name)) {
      if (e != 0) unit = Unit::mul(unit, Unit::base(name, e));
    } else {
      return support::err(fail("unknown measure `" + name + "`", span));
    }
  }
  // Overflow is tested once, on the finished product, and turned into an error instead of
  // returning the unit.
  if (unit.overflow) return support::err(unit_overflow(span));
  return unit;
}

// The walks below keep their own stack of nodes, children pushed in reverse,
// so that they visit in source order without recursing: an extern signature
// may chain any number of arrows.
namespace {

// Calls `visit` on a node before its children, left to right. The stack holds pointers into the
// tree, so `visit` must not alter it.
template <class Visit>
void preorder(const TypeExpr& root, Visit visit) {
  std::vector<const TypeExpr*> work{&root};
  auto push_all = [&](const std::vector<TypeExpr>& ts) {
    for (auto it = ts.rbegin(); it != ts.rend(); ++it) work.push_back(&*it);
  };
  while (!work.empty()) {
    const TypeExpr* t = work.back();
    work.pop_back();
    visit(*t);
    if (const auto* f = std::get_if<TypeExpr::Fun>(t)) {
      // The return type is pushed first so that the parameter is popped, and visited, first.
      work.push_back(f->ret.get());
      work.push_back(f->param.get());
    } else if (const auto* tu = std::get_if<TypeExpr::Tuple>(t)) {
      push_all(tu->elems);
    } else {
      push_all(std::get<TypeExpr::Named>(*t).args);
    }
  }
}

}  // namespace

// The root counts as level 1, so a bare `int` is not deeper than limit 1, while a list of `int`
// is. The walk ends at the first node past the limit; visiting order does not matter, so children
// are not reversed here.
bool type_expr_deeper_than(const TypeExpr& texpr, uint32_t limit) {
  std::vector<std::pair<const TypeExpr*, uint32_t>> work{{&texpr, 1}};
  while (!work.empty()) {
    // The pair is copied out because `pop_back` destroys the stack's own entry.
    auto [t, depth] = work.back();
    work.pop_back();
    if (depth > limit) return true;
    if (const auto* f = std::get_if<TypeExpr::Fun>(t)) {
      work.emplace_back(f->param.get(), depth + 1);
      work.emplace_back(f->ret.get(), depth + 1);
    } else if (const auto* tu = std::get_if<TypeExpr::Tuple>(t)) {
      for (const TypeExpr& e : tu->elems) work.emplace_back(&e, depth + 1);
    } else {
      for (const TypeExpr& e : std::get<TypeExpr::Named>(*t).args) work.emplace_back(&e, depth + 1);
    }
  }
  return false;
}

// A variable is a lowercase name without arguments that is not a built-in type. Numbers follow
// first appearance: in `a -> b -> a`, starting from an empty map, `a` gets 0 and `b` gets 1, and
// the second `a` changes nothing. Entries already in the map keep their numbers and new ones
// continue from its size.
void collect_type_vars(const TypeExpr& texpr, std::unordered_map<std::string, uint32_t>& map) {
  preorder(texpr, [&](const TypeExpr& t) {
    const auto* named = std::get_if<TypeExpr::Named>(&t);
    if (named && named->args.empty() && !is_builtin_type_name(named->name) &&
        starts_lowercase(named->name))
      map.try_emplace(named->name, static_cast<uint32_t>(map.size()));
  });
}

void collect_effect_vars(const TypeExpr& texpr, std::unordered_map<std::string, uint32_t>& map) {
  preorder(texpr, [&](const TypeExpr& t) {
    const auto* f = std::get_if<TypeExpr::Fun>(&t);
    if (!f) return;
    for (const std::string& label : f->effects) {
      // Labels that are neither built in nor lowercase are skipped without an error here;
      // `resolve` rejects them later as unknown, provided they are not in its map.
      if (label != "io" && label != "async" && starts_lowercase(label))
        map.try_emplace(label, static_cast<uint32_t>(map.size()));
    }
  });
}

}  // namespace types
