// Expression inference: the entry point with its hover record and depth
// guard, the dispatch over the expression kinds, and the rules that open no
// scope of their own (literals, holes, names, qualified names and field
// access, assignment, units, lists, tuples, comparison chains, sections,
// composition, and the hand-over of records and computation expressions).

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "desugar/desugar.h"
#include "support/overloaded.h"
#include "types/infer_expr_rules.h"
#include "types/names.h"
#include "types/resolve.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace ast = parser::ast;
using expr_rules::TyResult;

namespace {

TypeError too_deep(lexer::token::Span span) {
  return TypeError{"expression is nested too deeply to check (more than " +
                       std::to_string(Infer::kMaxExprDepth) +
                       " levels) — bind inner parts with `let` to flatten it",
                   span};
}

// The twelve built-in module names, which are namespaces and not values.
bool is_builtin_module(const std::string& name) {
  static constexpr const char* kModules[] = {"Set",    "Map",    "Seq",    "List",
                                             "Task",   "Async",  "Option", "Result",
                                             "String", "Format", "Decode", "Encode"};
  for (const char* m : kModules)
    if (name == m) return true;
  return false;
}

TyResult infer_var(Infer& inf, const ast::Expr& expr, const std::string& name, Env& env) {
  if (const Scheme* s = env.lookup(name)) {
    Ty t = inf.instantiate(*s, &expr.span);
    inf.note_version_read(expr, *s, t);
    return t;
  }
  if (is_builtin_module(name) || inf.decls.modules.count(name)) {
    return support::err(
        TypeError{"`" + name + "` is a module; use `" + name + ".member`", expr.span});
  }
  return support::err(TypeError{"unbound name `" + name + "`", expr.span});
}

// `M.x` names a member of a module; any other `e.f` is a record field.
TyResult infer_field_access(Infer& inf, const ast::Expr& expr, const ast::ExprKind::Field& field,
                            Env& env) {
  if (std::optional<std::string> qualified = qualified_name(expr)) {
    if (const Scheme* s = env.lookup(*qualified)) {
      Ty t = inf.instantiate(*s, &expr.span);
      inf.note_version_read(expr, *s, t);
      // An empty sum is the zero of its result's kind.
      if (inf.record_for_lowering && !inf.record_types &&
          (*qualified == "List.sumBy" || *qualified == "Seq.sumBy")) {
        const Ty* result = &t;
        for (int i = 0; i < 2; ++i)
          if (const auto* f = result->as<Ty::Fun>()) result = &f->result;
        inf.version_reads.push_back(
            Infer::VersionRead{expr.id, expr.span, Infer::kBuiltinVersionKey, 1, {{0, *result}}});
      }
      if (*qualified == "Decode.auto") inf.decode_sites.push_back({expr.id, expr.span, t});
      if (*qualified == "Encode.auto")
        if (const auto* f = t.as<Ty::Fun>()) inf.json_sites.emplace_back(expr.span, f->param);
      if (qualified->starts_with("Set.") || qualified->starts_with("Map.")) {
        inf.hash_sites.emplace_back(expr.span, t);
        inf.require_hash_members(t);
      }
      return t;
    }
    std::string module = qualified->substr(0, qualified->find('.'));
    // A capitalised name bound to a value that is not a module (a
    // user-defined computation-expression builder, a capitalised parameter)
    // is an object: `Log.bind` reads its field.
    if (env.contains(module) && !is_builtin_module(module) && !inf.decls.modules.count(module))
      return inf.infer_field(*field.expr, field.name, expr.span, env);
    std::string hint;
    if (std::optional<std::string> near = closest_member(module, field.name, env)) {
      hint = " (did you mean `" + module + "." + *near + "`?)";
    }
    return support::err(TypeError{
        "`" + field.name + "` is not a member of `" + module + "`" + hint, expr.span});
  }
  return inf.infer_field(*field.expr, field.name, expr.span, env);
}

TyResult infer_assign(Infer& inf, const ast::Expr& expr, const ast::ExprKind::Assign& assign,
                      Env& env) {
  const Scheme* s = env.lookup(assign.name);
  if (!s) return support::err(TypeError{"unbound name `" + assign.name + "`", expr.span});
  if (!s->flag) {
    return support::err(TypeError{"cannot assign to `" + assign.name +
                                      "`: it is immutable (declare it with `let mut`)",
                                  expr.span});
  }
  Ty t = inf.instantiate(*s);
  TyResult te = inf.infer_expr(*assign.value, env);
  if (!te.ok()) return te;
  if (Status u = inf.unify(t, *te, assign.value->span); !u.ok()) return support::err(u.error());
  inf.perform(Effect::io());
  return unit_ty();
}

TyResult infer_with_unit(Infer& inf, const ast::Expr& expr, const ast::ExprKind::WithUnit& wu,
                         Env& env) {
  TyResult t = inf.infer_expr(*wu.expr, env);
  if (!t.ok()) return t;
  support::Result<Unit, TypeError> unit = resolve_unit_against(wu.unit.factors, inf.decls, expr.span);
  if (!unit.ok()) return support::err(std::move(unit).error());
  Ty applied = inf.apply(*t);
  if (applied.is<Ty::Int>()) return int_ty(std::move(*unit));
  if (applied.is<Ty::Float>()) return float_ty(std::move(*unit));
  if (const Ty::Num* n = applied.as<Ty::Num>()) return num(n->kind, std::move(*unit));
  return support::err(TypeError{
      "unit annotations apply only to numeric values, not " + show(applied), expr.span});
}

TyResult infer_list(Infer& inf, const ast::ExprKind::List& list, Env& env) {
  Ty elem = inf.fresh_var();
  for (const ast::Expr& e : list.elems) {
    TyResult t = inf.infer_expr(e, env);
    if (!t.ok()) return t;
    if (Status u = inf.unify(elem, *t, e.span); !u.ok()) return support::err(u.error());
  }
  return inf.apply(con("List", {elem}));
}

TyResult infer_tuple(Infer& inf, const ast::ExprKind::Tuple& tup, Env& env) {
  std::vector<Ty> items;
  items.reserve(tup.elems.size());
  for (const ast::Expr& e : tup.elems) {
    TyResult t = inf.infer_expr(e, env);
    if (!t.ok()) return t;
    items.push_back(std::move(*t));
  }
  return tuple(std::move(items));
}

// `a < b <= c`: each link unifies its two neighbours at the right operand's
// span, and an ordering link asks the right operand's type for comparison.
TyResult infer_chain(Infer& inf, const ast::ExprKind::Chain& chain, Env& env) {
  TyResult first = inf.infer_expr(*chain.first, env);
  if (!first.ok()) return first;
  Ty prev = std::move(*first);
  for (const auto& [op, operand] : chain.rest) {
    TyResult t = inf.infer_expr(operand, env);
    if (!t.ok()) return t;
    if (Status u = inf.unify(prev, *t, operand.span); !u.ok()) return support::err(u.error());
    if (ast::is_ordering(op)) {
      if (Status o = inf.require_ord(*t, operand.span); !o.ok()) return support::err(o.error());
    }
    prev = std::move(*t);
  }
  return bool_ty();
}

TyResult infer_fstr(Infer& inf, const ast::ExprKind::FStr& fstr, Env& env) {
  for (const ast::InterpPart& part : fstr.parts) {
    const auto* hole = std::get_if<ast::InterpPart::Hole>(&part);
    if (!hole || !hole->expr) continue;
    TyResult t = inf.infer_expr(*hole->expr, env);
    if (!t.ok()) return t;
  }
  return str_ty();
}

// The nesting that a chain of compositions down the left operands needs
// once desugared link by link: `f >> g` becomes `fun x -> g (f x)`, which
// reaches `f` four levels down (the composition, the lambda, its body, the
// inner application), `f << g` becomes `fun x -> f (g x)`, three levels.
std::size_t compose_chain_depth(const ast::Expr& expr) {
  std::size_t depth = 0;
  const ast::Expr* cur = &expr;
  while (const auto* c = std::get_if<ast::ExprKind::Compose>(&cur->kind)) {
    depth += c->backward ? 3 : 4;
    cur = c->lhs.get();
  }
  return depth;
}

// What the lowering reads of the types when it compiles: the number kinds of
// integer literals (which also decide the float versions of bindings) and
// the type of `**` (a `float` power must not turn complex).
bool kept_for_lowering(const ast::Expr& expr) {
  if (std::holds_alternative<ast::ExprKind::Int>(expr.kind)) return true;
  const auto* bin = std::get_if<ast::ExprKind::BinOp>(&expr.kind);
  return bin != nullptr && bin->op == ast::BinOp::Pow;
}

}  // namespace

void Infer::perform(const Effect& effect) { current_effect.merge(effect); }

TyResult Infer::infer_expr(const ast::Expr& expr, Env& env) {
  if (expr_depth_ >= kMaxExprDepth) return support::err(too_deep(expr.span));
  ++expr_depth_;
  ++binding_parts;
  TyResult t = infer_expr_inner(expr, env);
  --expr_depth_;
  if (t.ok() && record_types) expr_types.emplace_back(expr.span, *t);
  if (t.ok() && record_for_lowering && kept_for_lowering(expr)) {
    const auto* kind = t->as<Ty::Num>();
    if (kind && kind->unit.factors.empty())
      int_literal_kinds.emplace_back(expr.id, kind->kind);
    else
      lowering_types.emplace_back(expr.id, *t);
  }
  if (t.ok() && record_for_lowering) async_values.note(expr, *t);
  // A type that is already neither a function nor a variable stays so.
  if (t.ok() && record_for_lowering &&
      (std::holds_alternative<Ty::Fun>(t->node()) || std::holds_alternative<Ty::Var>(t->node()))) {
    if (std::holds_alternative<ast::ExprKind::Var>(expr.kind) ||
        std::holds_alternative<ast::ExprKind::Field>(expr.kind))
      callee_types.emplace_back(expr.id, *t);
  }
  return t;
}

const ast::Expr& Infer::expansion(const ast::Expr& node,
                                  const std::function<ast::Expr()>& expand) {
  std::shared_ptr<const ast::Expr>& kept = expansions[node.id];
  if (!kept) kept = std::make_shared<const ast::Expr>(expand());
  return *kept;
}

void Infer::note_callee(const ast::Expr& e, const Ty& t, bool head) {
  if (!record_for_lowering ||
      !(std::holds_alternative<Ty::Fun>(t.node()) || std::holds_alternative<Ty::Var>(t.node())))
    return;
  const ast::ExprKind& k = e.kind;
  // Names and fields are recorded where they are read; an operator section
  // has its arity in its syntax, and so has a lambda passed as an argument;
  // an application or pipe is no head, its own head is deeper.
  if (std::holds_alternative<ast::ExprKind::Var>(k) ||
      std::holds_alternative<ast::ExprKind::Field>(k) ||
      std::holds_alternative<ast::ExprKind::OpSection>(k))
    return;
  if (head ? std::holds_alternative<ast::ExprKind::App>(k) ||
                 std::holds_alternative<ast::ExprKind::Pipe>(k)
           : std::holds_alternative<ast::ExprKind::Lambda>(k))
    return;
  callee_types.emplace_back(e.id, t);
}

namespace {

// The kind of the instance `used` at each quantified kind of `declared`
// that `wanted` lists, found by walking both types side by side. Within big
// types, a pair of nodes met again (parts shared within the types) is not
// walked again.
struct InstanceKinds {
  const QuantList<uint32_t>& wanted;
  std::vector<Ty>& out;
  std::size_t found = 0;
  std::unordered_map<uint32_t, std::size_t> at{};  // wanted kind -> its place
  std::set<std::pair<const void*, const void*>> seen{};

  void run(const Ty& declared, const Ty& used) {
    if (found == wanted.size()) return;
    if ((declared.big() || !seen.empty()) &&
        !seen.emplace(declared.identity(), used.identity()).second)
      return;
    if (const auto* n = declared.as<Ty::Num>()) {
      const auto* m = used.as<Ty::Num>();
      if (m == nullptr) return;
      if (at.empty())
        for (std::size_t i = 0; i < wanted.size(); ++i) at.emplace(wanted[i], i);
      if (auto i = at.find(n->kind); i != at.end() && out[i->second].is<Ty::Int>()) {
        out[i->second] = num(m->kind);
        ++found;
      }
      return;
    }
    if (const auto* f = declared.as<Ty::Fun>()) {
      const auto* g = used.as<Ty::Fun>();
      if (g == nullptr) return;
      run(f->param, g->param);
      run(f->result, g->result);
      return;
    }
    if (const auto* c = declared.as<Ty::Con>()) {
      const auto* d = used.as<Ty::Con>();
      if (d == nullptr || d->args.size() != c->args.size()) return;
      for (std::size_t i = 0; i < c->args.size(); ++i) run(c->args[i], d->args[i]);
      return;
    }
    if (const auto* t = declared.as<Ty::Tuple>()) {
      const auto* u = used.as<Ty::Tuple>();
      if (u == nullptr || u->items.size() != t->items.size()) return;
      for (std::size_t i = 0; i < t->items.size(); ++i) run(t->items[i], u->items[i]);
    }
  }
};

}  // namespace

void Infer::note_version_read(const ast::Expr& e, const Scheme& scheme, const Ty& t) {
  if (!record_for_lowering || record_types) return;
  if (scheme.literal_kinds.empty()) {
    note_self_read(e, scheme);
    return;
  }
  // An int type stands for a kind the instance does not show.
  std::vector<Ty> kinds(scheme.literal_kinds.size(), int_ty());
  InstanceKinds walk{scheme.literal_kinds, kinds};
  walk.run(scheme.ty, t);
  if (walk.found == 0) return;
  const bool placed = !scheme.literal_places.empty();
  VersionRead read{e.id, e.span, scheme.version_key,
                   placed ? scheme.literal_width : static_cast<uint32_t>(kinds.size()), {}};
  read.kinds.reserve(walk.found);
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (!kinds[i].is<Ty::Int>())
      read.kinds.emplace_back(placed ? scheme.literal_places[i] : static_cast<uint32_t>(i),
                              std::move(kinds[i]));
  version_reads.push_back(std::move(read));
}

void Infer::note_self_read(const ast::Expr& e, const Scheme& scheme) {
  if (self_serials.empty() || !scheme.is_mono()) return;
  if (auto self = self_serials.find(scheme.ty.identity()); self != self_serials.end())
    self_reads[self->second].emplace_back(e.id, e.span);
}

std::unordered_set<uint32_t> Infer::reached_kinds(BodyMarks from) const {
  std::unordered_set<uint32_t> reached;
  auto note = [&](const Ty& t) {
    Ty applied = apply(t);
    if (const auto* n = applied.as<Ty::Num>()) reached.insert(n->kind);
  };
  for (std::size_t i = from.literals; i < int_literal_kinds.size(); ++i)
    note(num(int_literal_kinds[i].second));
  for (std::size_t i = from.reads; i < version_reads.size(); ++i)
    for (const auto& [place, k] : version_reads[i].kinds) note(k);
  return reached;
}

namespace {

std::string first_name(const ast::Pattern& pattern) {
  if (const auto* v = std::get_if<ast::Pattern::Var>(&pattern)) return v->name;
  std::vector<std::string> names = ast::Pattern::bound_names(pattern);
  return names.empty() ? std::string() : std::move(names.front());
}

}  // namespace

void Infer::note_literal_kinds(const ast::LetBinding& b, Scheme& scheme,
                               const std::unordered_set<uint32_t>& reached, uint32_t serial) {
  // Its reads of itself were noted under its serial; they end with it.
  auto selves = self_reads.extract(serial);
  if (!record_for_lowering || record_types || scheme.num_vars.empty()) return;
  // The kinds that the body's literals and reads of versioned bindings (or
  // numeric built-ins) have; a quantified one among them is a literal kind.
  std::unordered_set<uint32_t> in_type;
  free_num_vars(scheme.ty, [&in_type](uint32_t v) { in_type.insert(v); });
  for (uint32_t q : scheme.num_vars)
    if (reached.contains(q) && in_type.contains(q)) scheme.literal_kinds.push_back(q);
  if (scheme.literal_kinds.empty()) return;
  scheme.version_key = serial;
  // A set, not a scan of the list per kind: a wide tuple of literals
  // quantifies as many kinds as it reaches.
  const std::unordered_set<uint32_t> quantified(scheme.num_vars.begin(), scheme.num_vars.end());
  std::vector<uint32_t> outer;
  for (uint32_t k : reached)
    if (!quantified.contains(k)) outer.push_back(k);
  std::sort(outer.begin(), outer.end());
  versioned_bindings.push_back(VersionedBinding{
      b.body.id, b.span, b.body.span, serial,
      std::vector<uint32_t>(scheme.literal_kinds.begin(), scheme.literal_kinds.end()),
      first_name(b.pattern), std::move(outer)});
  // Its reads of itself use its own kinds.
  if (selves.empty()) return;
  std::vector<std::pair<uint32_t, Ty>> own;
  for (uint32_t q : scheme.literal_kinds)
    own.emplace_back(static_cast<uint32_t>(own.size()), num(q));
  const auto width = static_cast<uint32_t>(own.size());
  for (const auto& [node, span] : selves.mapped())
    version_reads.push_back(VersionRead{node, span, serial, width, own});
}

TyResult Infer::apply_function(const Ty& tf, const Ty& ta, lexer::token::Span span) {
  // The result and the call's effect take two consecutive ids.
  uint32_t r = fresh_id();
  uint32_t e = fresh_id();
  if (Status u = unify(tf, fun(ta, var(r), Effect::var(e)), span); !u.ok()) {
    return support::err(u.error());
  }
  // The call's variable and not its row applied: a member of a recursive
  // group performs the row of the whole group, which the applier finds.
  perform(Effect::var(e));
  // What the result took from a merged variable already bound stays that
  // variable, so that another copy's use of it still meets it (unify_at).
  if (!merged_vars.empty())
    if (std::optional<Ty> kept = apply_keeping_merged(var(r))) return std::move(*kept);
  return apply(var(r));
}

TyResult Infer::infer_expr_inner(const ast::Expr& expr, Env& env) {
  if (expr_rules::is_spine(expr)) return infer_spine(expr, env);
  Infer& inf = *this;
  return std::visit(
      support::overloaded{
          [&](const ast::ExprKind::Int&) -> TyResult { return num(fresh_id()); },
          [&](const ast::ExprKind::Float&) -> TyResult { return float_ty(); },
          [&](const ast::ExprKind::Str&) -> TyResult { return str_ty(); },
          [&](const ast::ExprKind::Bool&) -> TyResult { return bool_ty(); },
          [&](const ast::ExprKind::Unit&) -> TyResult { return unit_ty(); },
          [&](const ast::ExprKind::Hole& hole) -> TyResult {
            Ty t = fresh_var();
            holes.push_back(HoleSite{expr.span, hole.name, t, env});
            return t;
          },
          [&](const ast::ExprKind::FStr& fstr) -> TyResult { return infer_fstr(inf, fstr, env); },
          [&](const ast::ExprKind::Var& v) -> TyResult { return infer_var(inf, expr, v.name, env); },
          [&](const ast::ExprKind::Lambda& lambda) -> TyResult {
            return expr_rules::infer_lambda(inf, lambda, env);
          },
          [&](const ast::ExprKind::Match& match) -> TyResult {
            return expr_rules::infer_match(inf, expr, match, env);
          },
          [&](const ast::ExprKind::Chain& chain) -> TyResult { return infer_chain(inf, chain, env); },
          [&](const ast::ExprKind::OpSection& section) -> TyResult {
            return infer_expr(
                expansion(expr, [&] { return desugar::op_func(section.op, expr.span); }), env);
          },
          [&](const ast::ExprKind::Compose& compose) -> TyResult {
            // A chain that cannot fit is refused before any copy of it is made
            // (each link's desugaring copies the rest of the chain).
            if (compose_chain_depth(expr) + expr_depth_ > kMaxExprDepth) {
              return support::err(too_deep(expr.span));
            }
            return infer_expr(expansion(expr,
                                        [&] {
                                          return desugar::compose(ast::clone(*compose.lhs),
                                                                  ast::clone(*compose.rhs),
                                                                  compose.backward, expr.span);
                                        }),
                              env);
          },
          [&](const ast::ExprKind::Ce&) -> TyResult { return infer_ce(expr, env); },
          [&](const ast::ExprKind::WithUnit& wu) -> TyResult {
            return infer_with_unit(inf, expr, wu, env);
          },
          [&](const ast::ExprKind::List& list) -> TyResult { return infer_list(inf, list, env); },
          [&](const ast::ExprKind::Tuple& tup) -> TyResult { return infer_tuple(inf, tup, env); },
          [&](const ast::ExprKind::Record&) -> TyResult { return infer_record(expr, env); },
          [&](const ast::ExprKind::RecordUpdate&) -> TyResult {
            return infer_record_update(expr, env);
          },
          [&](const ast::ExprKind::Field& field) -> TyResult {
            return infer_field_access(inf, expr, field, env);
          },
          [&](const ast::ExprKind::Block& block) -> TyResult {
            return expr_rules::infer_block(inf, block, env);
          },
          [&](const ast::ExprKind::Assign& assign) -> TyResult {
            return infer_assign(inf, expr, assign, env);
          },
          // The chain kinds never reach here (is_spine above).
          [&](const ast::ExprKind::App&) -> TyResult { return infer_spine(expr, env); },
          [&](const ast::ExprKind::If&) -> TyResult { return infer_spine(expr, env); },
          [&](const ast::ExprKind::Try&) -> TyResult { return infer_spine(expr, env); },
          [&](const ast::ExprKind::BinOp&) -> TyResult { return infer_spine(expr, env); },
          [&](const ast::ExprKind::Unary&) -> TyResult { return infer_spine(expr, env); },
          [&](const ast::ExprKind::Pipe&) -> TyResult { return infer_spine(expr, env); },
      },
      static_cast<const ast::ExprKindVariant&>(expr.kind));
}

}  // namespace types
