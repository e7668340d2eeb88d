// Pattern typing: one operation, `Infer::bind_pattern`, checks a pattern
// against the type of the value it matches, narrows that type by unification
// and enters the variables it binds into the scope's environment. It serves
// match arms, lambda and function parameters, `let` targets and the binders of
// computation expressions alike; active-pattern cases are handed on to the
// active-pattern rules.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/overloaded.h"
#include "support/result.h"
#include "types/infer.h"
#include "types/type_ops.h"

namespace types {

namespace ast = parser::ast;
using lexer::token::Span;

namespace {

// The names a pattern binds, each once, in order of first appearance.
std::vector<std::string> distinct_bound_names(const ast::Pattern& p) {
  std::vector<std::string> names = ast::Pattern::bound_names(p);
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (std::string& n : names)
    if (seen.insert(n).second) out.push_back(std::move(n));
  return out;
}

TypeError only_some_alternatives(const std::string& name, Span span) {
  return TypeError{"variable `" + name + "` is bound in only some alternatives of the or-pattern",
                   span};
}

// The names bound so far in one pattern or parameter list, each with the
// order in which it was first bound.
using SeenBinders = std::unordered_map<std::string_view, std::size_t>;

TypeError bound_twice(const std::string& name, Span at) {
  return TypeError{"variable `" + name + "` is bound twice in this pattern", at};
}

// The first name that `p` binds a second time (given what `seen` already
// holds), reported at that second occurrence. An or-pattern binds the names
// of its first alternative; each further alternative is checked on its own
// against what was bound before the or-pattern. An as-pattern whose inner
// pattern binds its own name is no repetition: the inner binding wins.
using ApTable = std::unordered_map<std::string, ApInfo>;

std::optional<TypeError> first_duplicate(const ast::Pattern& p, SeenBinders& seen,
                                         const ApTable& aps) {
  auto each = [&](const std::vector<ast::Pattern>& ps) -> std::optional<TypeError> {
    for (const ast::Pattern& q : ps)
      if (auto e = first_duplicate(q, seen, aps)) return e;
    return std::nullopt;
  };
  return std::visit(
      support::overloaded{
          [&](const ast::Pattern::Var& v) -> std::optional<TypeError> {
            if (!seen.emplace(v.name, seen.size()).second)
              return bound_twice(v.name, v.name_span.span);
            return std::nullopt;
          },
          [&](const ast::Pattern::Ctor& c) -> std::optional<TypeError> {
            // The parameter arguments of an active-pattern case read
            // variables; they bind nothing.
            std::size_t from = 0;
            if (auto ap = aps.find(c.name); ap != aps.end()) from = ap->second.params;
            for (std::size_t i = from; i < c.args.size(); ++i)
              if (auto e = first_duplicate(c.args[i], seen, aps)) return e;
            return std::nullopt;
          },
          [&](const ast::Pattern::Record& r) -> std::optional<TypeError> {
            for (const ast::FieldPattern& f : r.fields)
              if (auto e = first_duplicate(f.pattern, seen, aps)) return e;
            return std::nullopt;
          },
          [&](const ast::Pattern::Tuple& t) { return each(t.elems); },
          [&](const ast::Pattern::List& l) -> std::optional<TypeError> {
            if (auto e = each(l.prefix)) return e;
            if (l.rest)
              if (auto e = first_duplicate(*l.rest, seen, aps)) return e;
            return each(l.suffix);
          },
          [&](const ast::Pattern::Or& o) -> std::optional<TypeError> {
            if (o.alts.empty()) return std::nullopt;
            const SeenBinders before = seen;
            if (auto e = first_duplicate(o.alts[0], seen, aps)) return e;
            for (std::size_t i = 1; i < o.alts.size(); ++i) {
              SeenBinders alt = before;
              if (auto e = first_duplicate(o.alts[i], alt, aps)) return e;
            }
            return std::nullopt;
          },
          [&](const ast::Pattern::As& a) -> std::optional<TypeError> {
            const std::size_t mark = seen.size();
            if (a.pattern)
              if (auto e = first_duplicate(*a.pattern, seen, aps)) return e;
            auto [it, fresh] = seen.emplace(a.name, seen.size());
            if (!fresh && it->second < mark) return bound_twice(a.name, a.name_span.span);
            return std::nullopt;
          },
          [](const auto&) -> std::optional<TypeError> { return std::nullopt; },
      },
      static_cast<const ast::PatternVariant&>(p));
}

// A qualified name that is no constructor is often an active-pattern case
// of another module, which a pattern cannot name.
std::string unknown_ctor_message(const std::string& name) {
  std::string message = "unknown constructor `" + name + "`";
  if (name.find('.') != std::string::npos)
    message += " — active patterns are used from their own module only; define one here that "
               "calls that module's functions";
  return message;
}

}  // namespace

Status Infer::bind_pattern(const ast::Pattern& pattern, const Ty& expected, Span span, Env& env) {
  if (!std::holds_alternative<ast::Pattern::Var>(pattern) &&
      !std::holds_alternative<ast::Pattern::Wildcard>(pattern)) {
    SeenBinders seen;
    if (std::optional<TypeError> e = first_duplicate(pattern, seen, decls.active_patterns))
      return support::err(std::move(*e));
  }
  return bind_subpattern(pattern, expected, span, env);
}

Status Infer::distinct_binders(const std::vector<ast::Param>& params) {
  if (params.size() < 2) return ok_status();  // bind_pattern checks each one
  // Parameters are irrefutable: no active-pattern case among them.
  static const ApTable no_active_patterns;
  SeenBinders seen;
  for (const ast::Param& p : params)
    if (std::optional<TypeError> e = first_duplicate(p.pattern, seen, no_active_patterns))
      return support::err(std::move(*e));
  return ok_status();
}

Status Infer::bind_subpattern(const ast::Pattern& pattern, const Ty& expected, Span span,
                              Env& env) {
  ++binding_parts;
  auto hover = [&](Span at, const Ty& t) {
    if (record_types) expr_types.emplace_back(at, t);
  };
  auto binder = [&](Span at, ast::NodeId id, const Ty& t) {
    hover(at, t);
    if (record_for_lowering) async_values.note_binder(id, t);
  };

  return std::visit(
      support::overloaded{
          [&](const ast::Pattern::Wildcard&) -> Status { return ok_status(); },
          [&](const ast::Pattern::Var& p) -> Status {
            binder(p.name_span.span, p.id, expected);
            env.insert_or_assign(p.name, Scheme::mono(expected));
            return ok_status();
          },
          [&](const ast::Pattern::Int&) -> Status { return unify(expected, int_ty(), span); },
          [&](const ast::Pattern::Str&) -> Status { return unify(expected, str_ty(), span); },
          [&](const ast::Pattern::Bool&) -> Status { return unify(expected, bool_ty(), span); },
          [&](const ast::Pattern::Ctor& p) -> Status {
            if (!decls.active_patterns.empty()) {
              auto ap = decls.active_patterns.find(p.name);
              if (ap != decls.active_patterns.end()) {
                ApInfo info = ap->second;
                return bind_ap_pattern(p.name, p.name_span.span, info, p.args, expected, env);
              }
            }
            auto found = decls.ctors.find(p.name);
            if (found == decls.ctors.end()) {
              // An empty error: the clash at the import already said why.
              if (decls.clashed_ctors.count(p.name)) return support::err(TypeError{});
              return support::err(TypeError{unknown_ctor_message(p.name), p.name_span.span});
            }
            const unsigned arity = found->second.arity;
            if (p.args.size() != arity)
              return support::err(TypeError{"constructor `" + p.name + "` expects " +
                                                std::to_string(arity) + " argument(s), found " +
                                                std::to_string(p.args.size()),
                                            ast::Pattern::name_extent(pattern).value_or(span)});
            Ty inst = instantiate(found->second.scheme);
            auto [payloads, result] = split_fun(inst, arity);
            if (payloads.size() != arity)
              support::invariant_failure("a constructor's scheme has fewer arrows than its arity");
            if (Status s = unify(expected, result, p.name_span.span); !s) return s;
            for (std::size_t i = 0; i < arity; ++i)
              if (Status s = bind_subpattern(p.args[i], payloads[i], span, env); !s) return s;
            return ok_status();
          },
          [&](const ast::Pattern::Record& p) -> Status {
            auto key = resolve_record_tag(p.ty, p.ty_span.span, "match");
            if (!key) return support::err(std::move(key).error());
            auto [record_ty, fields] = instantiate_record(*key);
            if (Status s = unify(expected, record_ty, span); !s) return s;
            std::unordered_set<std::string_view> seen;
            // A pattern naming many fields looks them up by name, not one search each.
            std::unordered_map<std::string_view, const Ty*> by_name;
            if (p.fields.size() > 8) {
              by_name.reserve(fields.size());
              for (const auto& [name, t] : fields) by_name.insert_or_assign(name, &t);
            }
            for (const ast::FieldPattern& f : p.fields) {
              if (!seen.insert(f.name).second)
                return support::err(
                    TypeError{"field `" + f.name + "` is matched twice", f.name_span.span});
              const Ty* field_ty = nullptr;
              if (!by_name.empty()) {
                auto found = by_name.find(f.name);
                if (found != by_name.end()) field_ty = found->second;
              } else {
                for (const auto& [name, t] : fields)
                  if (name == f.name) field_ty = &t;
              }
              if (!field_ty)
                return support::err(
                    TypeError{"record `" + *key + "` has no field `" + f.name + "`",
                              f.name_span.span});
              hover(f.name_span.span, *field_ty);
              if (Status s = bind_subpattern(f.pattern, *field_ty, span, env); !s) return s;
            }
            return ok_status();
          },
          [&](const ast::Pattern::Tuple& p) -> Status {
            std::vector<Ty> items;
            items.reserve(p.elems.size());
            for (std::size_t i = 0; i < p.elems.size(); ++i) items.push_back(fresh_var());
            if (Status s = unify(expected, tuple(items), span); !s) return s;
            for (std::size_t i = 0; i < p.elems.size(); ++i)
              if (Status s = bind_subpattern(p.elems[i], items[i], span, env); !s) return s;
            return ok_status();
          },
          [&](const ast::Pattern::List& p) -> Status {
            Ty elem = fresh_var();
            Ty list = con("List", {elem});
            if (Status s = unify(expected, list, span); !s) return s;
            for (const ast::Pattern& q : p.prefix)
              if (Status s = bind_subpattern(q, elem, span, env); !s) return s;
            if (p.rest)
              if (Status s = bind_subpattern(*p.rest, list, span, env); !s) return s;
            for (const ast::Pattern& q : p.suffix)
              if (Status s = bind_subpattern(q, elem, span, env); !s) return s;
            return ok_status();
          },
          [&](const ast::Pattern::Or& p) -> Status {
            if (p.alts.empty()) return ok_status();
            // Every alternative is bound into its own copy of the scope as it
            // was before the or-pattern. The variables are read off the
            // patterns themselves, so a name that shadows an outer binding is
            // compared across the alternatives and shadows like any other.
            const Env before = env;
            Env first = before;
            if (Status s = bind_subpattern(p.alts[0], expected, span, first); !s) return s;
            const std::vector<std::string> names = distinct_bound_names(p.alts[0]);
            const std::unordered_set<std::string> name_set(names.begin(), names.end());
            for (std::size_t i = 1; i < p.alts.size(); ++i) {
              Env alt = before;
              if (Status s = bind_subpattern(p.alts[i], expected, span, alt); !s) return s;
              const std::vector<std::string> alt_names = distinct_bound_names(p.alts[i]);
              const std::unordered_set<std::string> alt_set(alt_names.begin(), alt_names.end());
              for (const std::string& n : names) {
                if (!alt_set.count(n)) return support::err(only_some_alternatives(n, span));
                if (Status s = unify(first.at(n).ty, alt.at(n).ty, span); !s) return s;
              }
              for (const std::string& n : alt_names)
                if (!name_set.count(n)) return support::err(only_some_alternatives(n, span));
            }
            for (const std::string& n : names) env.insert_or_assign(n, first.at(n));
            return ok_status();
          },
          [&](const ast::Pattern::As& p) -> Status {
            binder(p.name_span.span, p.id, expected);
            env.insert_or_assign(p.name, Scheme::mono(expected));
            return bind_subpattern(*p.pattern, expected, span, env);
          },
      },
      static_cast<const ast::PatternVariant&>(pattern));
}

}  // namespace types
