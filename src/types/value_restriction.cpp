// The value restriction: a binding whose right side is computed (a call, a
// block, a match…) may hold state that its functions share, such as a
// captured `let mut`. Its type keeps generic only the variables that occur
// where values come out (never to the left of an arrow); the others stay
// free, so the first use fixes them and a use at another type is an error.
// A module of a project must fix such variables itself, and those of its
// top-level `let mut` cells too: importers would each fix them their own way.

#include <algorithm>
#include <unordered_set>
#include <variant>

#include "types/infer_internal.h"
#include "types/names.h"
#include "types/type_ops.h"

namespace types {

namespace ast = parser::ast;

namespace {

bool names_ctor(const Infer& inf, const ast::Expr& e) {
  if (const auto* v = std::get_if<ast::ExprKind::Var>(&e.kind))
    return inf.decls.ctors.count(v->name) > 0;
  if (std::optional<std::string> q = qualified_name(e)) return inf.decls.ctors.count(*q) > 0;
  return false;
}

// Built-in type constructors whose parameters only ever hold values that
// come out of them.
bool builtin_covariant(const std::string& name) {
  static constexpr const char* kCovariant[] = {"List", "Option", "Result", "Seq",
                                               "Set",  "Map",    "Async",  "Decoder"};
  for (const char* c : kCovariant)
    if (name == c) return true;
  return false;
}

// Keeps the entries of `list` that `drop` does not pick, in order.
template <class T, class Drop>
void drop_from_quant_list(QuantList<T>& list, Drop drop) {
  std::vector<T> kept;
  for (const T& x : list)
    if (!drop(x)) kept.push_back(x);
  list = std::move(kept);
}

// Calls `visit(binding, prefix)` on each top-level binding and each binding
// of a nested module (`prefix` is "" or the module's name and a dot), until
// it returns true.
template <class Visit>
void visit_top_bindings(const std::vector<ast::Item>& items, Visit visit) {
  for (const ast::Item& item : items) {
    if (const auto* b = std::get_if<ast::LetBinding>(&item)) {
      if (visit(*b, std::string())) return;
    } else if (const auto* m = std::get_if<ast::Item::Module>(&item)) {
      const std::string prefix = m->name + ".";
      for (const ast::LetBinding& b : m->lets)
        if (visit(b, prefix)) return;
    }
  }
}

}  // namespace

bool Infer::is_syntactic_value(const ast::Expr& e) const {
  return std::visit(
      [&](const auto& k) -> bool {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ast::ExprKind::Int> ||
                      std::is_same_v<K, ast::ExprKind::Float> ||
                      std::is_same_v<K, ast::ExprKind::Str> ||
                      std::is_same_v<K, ast::ExprKind::Bool> ||
                      std::is_same_v<K, ast::ExprKind::Unit> ||
                      std::is_same_v<K, ast::ExprKind::Var> ||
                      std::is_same_v<K, ast::ExprKind::Lambda> ||
                      std::is_same_v<K, ast::ExprKind::OpSection> ||
                      std::is_same_v<K, ast::ExprKind::WithUnit> ||
                      std::is_same_v<K, ast::ExprKind::Hole>) {
          return true;
        } else if constexpr (std::is_same_v<K, ast::ExprKind::List> ||
                             std::is_same_v<K, ast::ExprKind::Tuple>) {
          for (const ast::Expr& x : k.elems)
            if (!is_syntactic_value(x)) return false;
          return true;
        } else if constexpr (std::is_same_v<K, ast::ExprKind::Record>) {
          for (const ast::FieldInit& f : k.parts->fields)
            if (!is_syntactic_value(f.value)) return false;
          return true;
        } else if constexpr (std::is_same_v<K, ast::ExprKind::Field>) {
          // A module member, or a field read of a value: neither computes.
          return qualified_name(e).has_value() || is_syntactic_value(*k.expr);
        } else if constexpr (std::is_same_v<K, ast::ExprKind::App>) {
          // A constructor applied to values.
          const ast::Expr* head = &e;
          while (const auto* a = std::get_if<ast::ExprKind::App>(&head->kind)) {
            if (!is_syntactic_value(*a->arg)) return false;
            head = a->func.get();
          }
          return names_ctor(*this, *head);
        } else {
          return false;
        }
      },
      e.kind);
}

bool Infer::param_covariant(const std::string& name, std::size_t index,
                            std::unordered_set<std::string>& visiting) const {
  if (builtin_covariant(name)) return true;
  // A type met again while it is judged: its own occurrences decide nothing.
  if (!visiting.insert(name).second) return true;
  bool covariant = false;
  std::unordered_set<uint32_t> against;
  if (auto r = decls.records.find(name); r != decls.records.end()) {
    for (const auto& [field, ty] : r->second.fields)
      collect_contravariant(ty, true, against, visiting);
    covariant = !against.count(static_cast<uint32_t>(index));
  } else if (auto t = decls.type_ctors.find(name); t != decls.type_ctors.end()) {
    covariant = true;
    for (const std::string& c : t->second) {
      auto info = decls.ctors.find(c);
      if (info == decls.ctors.end()) {
        covariant = false;
        break;
      }
      // The constructor's scheme: arguments -> Con(name, parameters).
      std::vector<const Ty*> args;
      const Ty* res = &info->second.scheme.ty;
      while (const auto* f = res->as<Ty::Fun>()) {
        args.push_back(&f->param);
        res = &f->result;
      }
      const auto* con = res->as<Ty::Con>();
      const Ty::Var* param =
          con && index < con->args.size() ? con->args[index].as<Ty::Var>() : nullptr;
      if (!param) {
        covariant = false;
        break;
      }
      std::unordered_set<uint32_t> ctor_against;
      for (const Ty* a : args) collect_contravariant(*a, true, ctor_against, visiting);
      if (ctor_against.count(param->id)) {
        covariant = false;
        break;
      }
    }
  }
  visiting.erase(name);
  return covariant;
}

void Infer::collect_contravariant(const Ty& t, bool covariant, std::unordered_set<uint32_t>& out,
                                  std::unordered_set<std::string>& visiting) const {
  if (t.closed()) return;
  if (const auto* v = t.as<Ty::Var>()) {
    if (!covariant) out.insert(v->id);
  } else if (const auto* f = t.as<Ty::Fun>()) {
    collect_contravariant(f->param, false, out, visiting);
    collect_contravariant(f->result, covariant, out, visiting);
  } else if (const auto* tu = t.as<Ty::Tuple>()) {
    for (const Ty& x : tu->items) collect_contravariant(x, covariant, out, visiting);
  } else if (const auto* c = t.as<Ty::Con>()) {
    for (std::size_t i = 0; i < c->args.size(); ++i) {
      const bool keep = covariant && param_covariant(c->name, i, visiting);
      collect_contravariant(c->args[i], keep, out, visiting);
    }
  }
}

void Infer::restrict_to_covariant(Scheme& s) {
  if (s.vars.empty()) return;
  std::unordered_set<uint32_t> against;
  std::unordered_set<std::string> visiting;
  collect_contravariant(s.ty, true, against, visiting);
  if (against.empty()) return;
  auto held = [&against](uint32_t v) { return against.count(v) > 0; };
  drop_from_quant_list(s.vars, held);
  drop_from_quant_list(s.ord_vars, held);
  drop_from_quant_list(s.hash_vars, [&](const auto& h) { return held(h.first); });
  drop_from_quant_list(s.json_vars, held);
  for (uint32_t v : against) call_fixed_vars.insert(v);
}

TypeError Infer::note_fixed_callee(const ast::Expr& func, const Env& env, TypeError e) const {
  const ast::Expr* head = &func;
  while (const auto* a = std::get_if<ast::ExprKind::App>(&head->kind)) head = a->func.get();
  // A function read from a field (`boxer.wrap`) was fixed with the value
  // that holds it.
  std::optional<std::string> name = qualified_name(*head);
  while (!name) {
    const auto* f = std::get_if<ast::ExprKind::Field>(&head->kind);
    if (!f) break;
    head = f->expr.get();
    name = qualified_name(*head);
  }
  if (!name)
    if (const auto* v = std::get_if<ast::ExprKind::Var>(&head->kind)) name = v->name;
  if (!name || call_fixed_vars.empty()) return e;
  const Scheme* s = env.lookup(*name);
  if (!s) return e;
  bool fixed = false;
  free_type_vars(s->ty, [&](uint32_t id) { fixed = fixed || call_fixed_vars.count(id) > 0; });
  if (!fixed) return e;
  e.message += " — `" + *name +
               "` is the result of a call, so its first use fixed its type; give it a parameter "
               "to make it generic";
  return e;
}

std::optional<TypeError> Infer::first_unfixed_binding(const std::vector<ast::Item>& items,
                                                      const Env& env) const {
  // What the restricted variables stand for now; others left open (such as
  // those of a failed import) are not this module's to fix.
  std::unordered_set<uint32_t> weak;
  for (uint32_t id : call_fixed_vars)
    free_type_vars(apply(var(id)), [&](uint32_t v) { weak.insert(v); });
  auto unfixed = [](std::string_view name, const std::string& why, lexer::token::Span span) {
    const std::string n(name);
    return TypeError{"the type of `" + n + "` is not fixed by this module: `" + n + "` " + why +
                         ", so it cannot be generic, and each importer would fix it its own way",
                     span};
  };
  auto check = [&](const ast::LetBinding& b,
                   const std::string& prefix) -> std::optional<TypeError> {
    // A cell: every variable left in its type is open, since its scheme
    // quantifies none, and the functions that read or write it share them.
    if (b.mutable_) {
      for (const auto& [name, span] : ast::LetBinding::bound_vars(b)) {
        const Scheme* s = env.lookup(prefix + std::string(name));
        if (!s || !s->flag) continue;
        bool open = false;
        free_type_vars(apply(s->ty), [&](uint32_t) { open = true; });
        if (!open) continue;
        TypeError e = unfixed(name, "is `let mut`", span);
        e.message += " — use it here at the type it must have";
        return e;
      }
      return std::nullopt;
    }
    // Only a computed value: a function generalises what it can on its own.
    if (weak.empty() || !b.params.empty() || is_syntactic_value(b.body))
      return std::nullopt;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(b)) {
      const Scheme* s = env.lookup(prefix + std::string(name));
      if (!s) continue;
      bool open = false;
      free_type_vars(apply(s->ty), [&](uint32_t id) {
        open = open || (weak.count(id) > 0 &&
                        std::find(s->vars.begin(), s->vars.end(), id) == s->vars.end());
      });
      if (!open) continue;
      TypeError e = unfixed(name, "is the result of a call", span);
      e.message += " — give it a parameter, or use it here at the type it must have";
      return e;
    }
    return std::nullopt;
  };
  std::optional<TypeError> first;
  visit_top_bindings(items, [&](const ast::LetBinding& b, const std::string& prefix) {
    first = check(b, prefix);
    return first.has_value();
  });
  return first;
}

void Infer::settle_cell_kinds(const std::vector<ast::Item>& items, const Env& env) {
  visit_top_bindings(items, [&](const ast::LetBinding& b, const std::string& prefix) {
    if (!b.mutable_) return false;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(b)) {
      const Scheme* s = env.lookup(prefix + std::string(name));
      if (!s || !s->flag) continue;
      const Ty ty = apply(s->ty);
      std::vector<uint32_t> kinds, units;
      free_num_vars(ty, [&](uint32_t k) { kinds.push_back(k); });
      free_unit_vars(ty, [&](uint32_t u) { units.push_back(u); });
      for (uint32_t k : kinds) merge_kinds(NumRef::var(k), NumRef::int_());
      for (uint32_t u : units) unify_unit(Unit::var(u), Unit{});
    }
    return false;
  });
}

}  // namespace types
