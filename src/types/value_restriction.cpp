// The value restriction: a binding whose right side is computed (a call, a
// block, a match…) may hold state that its functions share, such as a
// captured `let mut`. Its type keeps generic only the variables that occur
// where values come out (never to the left of an arrow); the others stay
// free, so the first use fixes them and a use at another type is an error.
// Unit variables follow the same rule: units are erased at run time, so a
// shared function left generic in a unit it takes in would silently add
// metres to seconds.
// Its number kinds are never generic, wherever they occur: the lowering
// builds a value generic in its kind once per kind, which would run the
// computation (and its effects) once for each and split the state it holds.
// A module of a project must fix such variables and kinds itself, and those
// of its top-level `let mut` cells too: importers would each fix them their
// own way.

#include <algorithm>
#include <unordered_set>
#include <variant>
#include <vector>

#include "types/infer_internal.h"
#include "types/names.h"
#include "types/type_ops.h"
#include "types/var_list_lookup.h"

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

// Walked with a list of the parts still to judge: a right-nested operator
// chain (`a ** b ** c …`) or a long application spine is as deep as it is
// long, and the checker's other walks take such chains without recursion.
bool Infer::is_syntactic_value(const ast::Expr& root) const {
  std::vector<const ast::Expr*> todo{&root};
  while (!todo.empty()) {
    const ast::Expr& e = *todo.back();
    todo.pop_back();
    const bool value = std::visit(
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
            for (const ast::Expr& x : k.elems) todo.push_back(&x);
            return true;
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Record>) {
            for (const ast::FieldInit& f : k.parts->fields) todo.push_back(&f.value);
            return true;
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Field>) {
            // A module member, or a field read of a value: neither computes.
            if (!qualified_name(e).has_value()) todo.push_back(k.expr.get());
            return true;
          } else if constexpr (std::is_same_v<K, ast::ExprKind::BinOp>) {
            // An operator on values (`-1`, `one + one`) gives a number or a
            // bool and calls nothing.
            todo.push_back(k.lhs.get());
            todo.push_back(k.rhs.get());
            return true;
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Unary>) {
            todo.push_back(k.operand.get());
            return true;
          } else if constexpr (std::is_same_v<K, ast::ExprKind::App>) {
            // A constructor applied to values.
            const ast::Expr* head = &e;
            while (const auto* a = std::get_if<ast::ExprKind::App>(&head->kind)) {
              todo.push_back(a->arg.get());
              head = a->func.get();
            }
            return names_ctor(*this, *head);
          } else {
            return false;
          }
        },
        e.kind);
    if (!value) return false;
  }
  return true;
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
                                  std::unordered_set<std::string>& visiting,
                                  std::unordered_set<uint32_t>* units, PartsSeen* seen) const {
  if (t.closed()) return;
  if (!seen && t.big()) {
    PartsSeen parts;
    collect_contravariant(t, covariant, out, visiting, units, &parts);
    return;
  }
  // (`visiting` is the same wherever the walk is, so a part met again in
  // the same position adds nothing.)
  if (seen && !seen->emplace(t.identity(), covariant).second) return;
  if (const auto* v = t.as<Ty::Var>()) {
    if (!covariant) out.insert(v->id);
  } else if (const auto* f = t.as<Ty::Fun>()) {
    collect_contravariant(f->param, false, out, visiting, units, seen);
    collect_contravariant(f->result, covariant, out, visiting, units, seen);
  } else if (const auto* tu = t.as<Ty::Tuple>()) {
    for (const Ty& x : tu->items) collect_contravariant(x, covariant, out, visiting, units, seen);
  } else if (const auto* c = t.as<Ty::Con>()) {
    for (std::size_t i = 0; i < c->args.size(); ++i) {
      const bool keep = covariant && param_covariant(c->name, i, visiting);
      collect_contravariant(c->args[i], keep, out, visiting, units, seen);
    }
  } else if (units && !covariant) {
    const Unit* u = nullptr;
    if (const auto* n = t.as<Ty::Int>()) u = &n->unit;
    else if (const auto* x = t.as<Ty::Float>()) u = &x->unit;
    else if (const auto* m = t.as<Ty::Num>()) u = &m->unit;
    if (u)
      for (uint32_t id : Unit::var_ids(*u)) units->insert(id);
  }
}

void Infer::restrict_computed(Scheme& s) {
  if (!s.num_vars.empty()) {
    for (uint32_t k : s.num_vars) call_fixed_kinds.insert(k);
    s.num_vars = QuantList<uint32_t>();
    s.literal_kinds = QuantList<uint32_t>();
    s.literal_places = QuantList<uint32_t>();
    s.literal_width = 0;
  }
  if (s.vars.empty() && s.unit_vars.empty()) return;
  std::unordered_set<uint32_t> against, units_against;
  std::unordered_set<std::string> visiting;
  collect_contravariant(s.ty, true, against, visiting,
                        s.unit_vars.empty() ? nullptr : &units_against);
  if (!units_against.empty()) {
    drop_from_quant_list(s.unit_vars, [&](uint32_t u) { return units_against.count(u) > 0; });
    for (uint32_t u : units_against) call_fixed_units.insert(u);
  }
  if (against.empty()) return;
  auto held = [&against](uint32_t v) { return against.count(v) > 0; };
  drop_from_quant_list(s.vars, held);
  drop_from_quant_list(s.ord_vars, held);
  drop_from_quant_list(s.hash_vars, [&](const auto& h) { return held(h.first); });
  drop_from_quant_list(s.json_vars, held);
  for (uint32_t v : against) call_fixed_vars.insert(v);
}

void Infer::restrict_computed_part(Scheme& part, const Scheme& whole) {
  restrict_computed(part);
  // What the whole keeps generic is not fixed by a use of one part; what it
  // fixes already stands in `call_fixed_vars` and `call_fixed_units`.
  const VarListLookup kept(whole.vars);
  auto fixed = [&kept](uint32_t v) { return !kept.contains(v); };
  drop_from_quant_list(part.vars, fixed);
  drop_from_quant_list(part.ord_vars, fixed);
  drop_from_quant_list(part.hash_vars, [&](const auto& h) { return fixed(h.first); });
  drop_from_quant_list(part.json_vars, fixed);
  const VarListLookup kept_units(whole.unit_vars);
  drop_from_quant_list(part.unit_vars, [&kept_units](uint32_t u) { return !kept_units.contains(u); });
}

std::optional<std::string> Infer::call_fixed_name(const ast::Expr& e, const Env& env,
                                                  bool kinds_only) const {
  const ast::Expr* head = &e;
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
  if (!name || (call_fixed_kinds.empty() &&
                (kinds_only || (call_fixed_vars.empty() && call_fixed_units.empty()))))
    return std::nullopt;
  const Scheme* s = env.lookup(*name);
  if (!s) return std::nullopt;
  bool fixed = false;
  if (!kinds_only) {
    free_type_vars(s->ty, [&](uint32_t id) { fixed = fixed || call_fixed_vars.count(id) > 0; });
    free_unit_vars(s->ty, [&](uint32_t id) { fixed = fixed || call_fixed_units.count(id) > 0; });
  }
  free_num_vars(s->ty, [&](uint32_t id) { fixed = fixed || call_fixed_kinds.count(id) > 0; });
  if (!fixed) return std::nullopt;
  return name;
}

namespace {

void add_fixed_note(TypeError& e, const std::string& name) {
  e.message += " — `" + name +
               "` is the result of a call, so its first use fixed its type; give it a parameter "
               "to make it generic";
}

}  // namespace

TypeError Infer::note_fixed_call(const ast::Expr& func, const ast::Expr& arg, bool kind_clash,
                                  const Env& env, TypeError e) const {
  if (std::optional<std::string> name = call_fixed_name(func, env, false)) {
    add_fixed_note(e, *name);
    return e;
  }
  if (kind_clash) return note_fixed_kind({&arg}, env, std::move(e));
  return e;
}

TypeError Infer::note_fixed_kind(std::initializer_list<const ast::Expr*> operands, const Env& env,
                                 TypeError e) const {
  for (const ast::Expr* operand : operands)
    if (std::optional<std::string> name = call_fixed_name(*operand, env, true)) {
      add_fixed_note(e, *name);
      break;
    }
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
  // What the restricted kinds stand for now; others left open (such as
  // those of a failed import) are not this module's to fix.
  std::unordered_set<uint32_t> weak_kinds, weak_units;
  for (uint32_t k : call_fixed_kinds)
    if (NumRef root = resolve_kind(k); root.is_var()) weak_kinds.insert(root.id);
  for (uint32_t u : call_fixed_units)
    for (uint32_t v : Unit::var_ids(apply_unit(Unit::var(u)))) weak_units.insert(v);
  visit_top_bindings(items, [&](const ast::LetBinding& b, const std::string& prefix) {
    if (!b.mutable_) {
      if ((weak_kinds.empty() && weak_units.empty()) || !b.params.empty() ||
          is_syntactic_value(b.body))
        return false;
      for (const auto& [name, span] : ast::LetBinding::bound_vars(b)) {
        const Scheme* s = env.lookup(prefix + std::string(name));
        if (!s) continue;
        const Ty ty = apply(s->ty);
        std::vector<uint32_t> kinds, units;
        free_num_vars(ty, [&](uint32_t k) {
          if (weak_kinds.count(k)) kinds.push_back(k);
        });
        // A unit the scheme quantifies is a covariant one, and stays generic.
        free_unit_vars(ty, [&](uint32_t u) {
          if (weak_units.count(u) &&
              std::find(s->unit_vars.begin(), s->unit_vars.end(), u) == s->unit_vars.end())
            units.push_back(u);
        });
        for (uint32_t k : kinds) merge_kinds(NumRef::var(k), NumRef::int_());
        for (uint32_t u : units) unify_unit(Unit::var(u), Unit{});
      }
      return false;
    }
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
