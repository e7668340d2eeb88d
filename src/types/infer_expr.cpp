// Expression inference: the entry point with its hover record and depth
// guard, the dispatch over the expression kinds, and the rules that open no
// scope of their own (literals, holes, names, qualified names and field
// access, assignment, units, lists, tuples, comparison chains, sections,
// composition, and the hand-over of records and computation expressions).

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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
    inf.note_open_number_read(expr, *s, t);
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
      inf.note_open_number_read(expr, *s, t);
      if (*qualified == "Decode.auto") inf.decode_sites.emplace_back(expr.span, t);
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
// integer literals, of reads of a value whose kind is still open (a
// generalised `let zero = 0`, converted where it is used at `float`) and the
// type of `**` (a `float` power must not turn complex).
bool kept_for_lowering(const ast::Expr& expr, const Ty& t) {
  if (std::holds_alternative<ast::ExprKind::Int>(expr.kind)) return true;
  if (std::holds_alternative<ast::ExprKind::Var>(expr.kind)) return t.as<Ty::Num>() != nullptr;
  const auto* bin = std::get_if<ast::ExprKind::BinOp>(&expr.kind);
  return bin != nullptr && bin->op == ast::BinOp::Pow;
}

}  // namespace

void Infer::perform(const Effect& effect) { current_effect.merge(effect); }

TyResult Infer::infer_expr(const ast::Expr& expr, Env& env) {
  if (expr_depth_ >= kMaxExprDepth) return support::err(too_deep(expr.span));
  ++expr_depth_;
  TyResult t = infer_expr_inner(expr, env);
  --expr_depth_;
  if (t.ok() && (record_types || (record_for_lowering && kept_for_lowering(expr, *t)))) {
    const auto* kind = record_types ? nullptr : t->as<Ty::Num>();
    if (kind && kind->unit.factors.empty())
      int_literal_kinds.emplace_back(expr.span, kind->kind);
    else
      expr_types.emplace_back(expr.span, *t);
  }
  if (t.ok() && record_for_lowering) async_values.note(expr.span, *t);
  // A type that is already neither a function nor a variable stays so.
  if (t.ok() && record_for_lowering &&
      (std::holds_alternative<Ty::Fun>(t->node()) || std::holds_alternative<Ty::Var>(t->node()))) {
    if (const auto* v = std::get_if<ast::ExprKind::Var>(&expr.kind))
      callee_types.emplace_back(CalleeRead{expr.span, v->name}, *t);
    else if (const auto* f = std::get_if<ast::ExprKind::Field>(&expr.kind))
      callee_types.emplace_back(CalleeRead{expr.span, f->name}, *t);
  }
  return t;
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
  callee_types.emplace_back(CalleeRead{e.span, std::string()}, t);
}

void Infer::note_open_number_read(const ast::Expr& e, const Scheme& scheme, const Ty& t) {
  if (!record_for_lowering || record_types || scheme.num_vars.empty()) return;
  // The result after every arrow of the scheme, and of this use's instance.
  const Ty* declared = &scheme.ty;
  const Ty* used = &t;
  uint32_t arrows = 0;
  while (const auto* f = declared->as<Ty::Fun>()) {
    const auto* g = used->as<Ty::Fun>();
    if (g == nullptr) return;
    declared = &f->result;
    used = &g->result;
    ++arrows;
  }
  // The quantified kinds of the result. One that a parameter shares (`let
  // square x = x * x`) is made from the arguments, which are floats already
  // where it is a float, unless a literal of the body may make it (`if x < 0
  // then 0 else x`).
  std::vector<uint32_t> kinds;
  free_num_vars(*declared, [&](uint32_t v) {
    for (uint32_t q : scheme.num_vars)
      if (q == v) {
        for (uint32_t k : kinds)
          if (k == v) return;
        kinds.push_back(v);
        return;
      }
  });
  if (kinds.empty()) return;
  std::erase_if(kinds, [&scheme](uint32_t v) {
    for (uint32_t k : scheme.int_result_kinds)
      if (k == v) return false;
    bool shared = false;
    for (const Ty* p = &scheme.ty; const auto* f = p->as<Ty::Fun>(); p = &f->result)
      free_num_vars(f->param, [&shared, v](uint32_t w) { shared = shared || w == v; });
    return shared;
  });
  if (kinds.empty()) return;
  const auto* num = declared->as<Ty::Num>();
  const auto* instance = used->as<Ty::Num>();
  if (num != nullptr && instance == nullptr) return;
  if (num == nullptr) {
    OpenShape shape{e.span, 0, *declared, *used, std::move(kinds)};
    if (arrows == 0) {
      open_shapes.push_back(std::move(shape));
    } else {
      open_results.insert_or_assign(
          &e, OpenResult{e.span, arrows, 0,
                         std::make_shared<const OpenShape>(std::move(shape))});
    }
    return;
  }
  if (arrows == 0) {
    open_number_reads.emplace_back(e.span, instance->kind);
  } else {
    open_results.insert_or_assign(&e, OpenResult{e.span, arrows, instance->kind, nullptr});
  }
}

void Infer::note_open_number_apply(const ast::Expr& node, const ast::Expr& func) {
  if (open_results.empty()) return;
  auto it = open_results.find(&func);
  if (it == open_results.end()) return;
  OpenResult r = std::move(it->second);
  open_results.erase(it);
  if (!(r.span == func.span)) return;
  if (r.args_left == 1) {
    if (r.shape == nullptr) {
      open_number_reads.emplace_back(node.span, r.kind);
    } else {
      OpenShape shape = *r.shape;
      shape.span = node.span;
      open_shapes.push_back(std::move(shape));
    }
  } else {
    open_results.insert_or_assign(
        &node, OpenResult{node.span, r.args_left - 1, r.kind, std::move(r.shape)});
  }
}

TyResult Infer::infer_apply(const ast::Expr& func, const ast::Expr& arg, lexer::token::Span span,
                            Env& env) {
  TyResult tf = infer_expr(func, env);
  if (!tf.ok()) return tf;
  TyResult ta = infer_expr(arg, env);
  if (!ta.ok()) return ta;
  return apply_function(*tf, *ta, span);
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
            ast::Expr lambda = desugar::op_func(section.op, expr.span);
            return infer_expr(lambda, env);
          },
          [&](const ast::ExprKind::Compose& compose) -> TyResult {
            // A chain that cannot fit is refused before any copy of it is made
            // (each link's desugaring copies the rest of the chain).
            if (compose_chain_depth(expr) + expr_depth_ > kMaxExprDepth) {
              return support::err(too_deep(expr.span));
            }
            ast::Expr lambda = desugar::compose(ast::clone(*compose.lhs), ast::clone(*compose.rhs),
                                                compose.backward, expr.span);
            return infer_expr(lambda, env);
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

namespace {

// Whether the number `e` makes may be a Python int where its kind, shared
// with the function's parameters, is `float`: a literal, or a value read from
// outside the function, reaches it without arithmetic on a parameter. The
// walk keeps what each name in scope holds: a value made from the parameters
// (a float there), another value, or a local function whose result may or
// may not be an int; an inner binding hides an outer one.
// Calls are judged by their arguments and by the callee's own mark; a value
// of unknown origin counts as an int, so the walk errs toward converting.
class IntResultWalk {
 public:
  IntResultWalk(const Env& env, std::string self) : env_(env), self_(std::move(self)) {}

  enum class Holds : uint8_t { Carried, Other, IntFn, FloatFn };

  void bind(const ast::Pattern& p, Holds what) {
    for (std::string& n : ast::Pattern::bound_names(p)) bind(std::move(n), what);
  }
  void carry(const ast::Pattern& p) { bind(p, Holds::Carried); }

  bool may_be_int(const ast::Expr& e) {
    using K = ast::ExprKind;
    return std::visit(
        support::overloaded{
            [](const K::Int&) { return true; },
            [this](const K::WithUnit& w) { return may_be_int(*w.expr); },
            [this](const K::Var& v) { return holds(v.name) != Holds::Carried; },
            [this](const K::Field& f) { return may_be_int(*f.expr); },
            [this, &e](const K::App&) { return call_may_be_int(e); },
            [this, &e](const K::Pipe&) { return call_may_be_int(e); },
            [this](const K::BinOp& b) {
              if (b.op > ast::BinOp::Pow) return false;
              return may_be_int(*b.lhs) && may_be_int(*b.rhs);
            },
            [this](const K::Unary& u) {
              return u.op == ast::UnaryOp::Neg && may_be_int(*u.operand);
            },
            [this](const K::If& i) {
              return may_be_int(*i.then_branch) || may_be_int(*i.else_branch);
            },
            [this](const K::Try& t) { return may_be_int(*t.expr); },
            [this](const K::Match& m) {
              const bool carried_in = !may_be_int(*m.scrutinee);
              for (const ast::MatchArm& arm : m.arms) {
                const std::size_t mark = log_.size();
                bind(arm.pattern, carried_in ? Holds::Carried : Holds::Other);
                const bool arm_int = may_be_int(arm.body);
                unwind(mark);
                if (arm_int) return true;
              }
              return false;
            },
            [this](const K::Lambda& l) {
              const std::size_t mark = log_.size();
              for (const ast::Param& p : l.params) carry(p.pattern);
              const bool out = may_be_int(*l.body);
              unwind(mark);
              return out;
            },
            [this](const K::Block& b) { return block_may_be_int(b); },
            [this](const K::List& l) { return any_may_be_int(l.elems); },
            [this](const K::Tuple& t) { return any_may_be_int(t.elems); },
            [this](const K::Record& r) {
              for (const ast::FieldInit& f : r.parts->fields)
                if (may_be_int(f.value)) return true;
              return false;
            },
            [this](const K::RecordUpdate& r) {
              if (may_be_int(*r.base)) return true;
              for (const ast::FieldUpdate& f : r.updates)
                if (may_be_int(f.value)) return true;
              return false;
            },
            [](const K::Ce&) { return true; },
            [](const auto&) { return false; },
        },
        static_cast<const ast::ExprKindVariant&>(e.kind));
  }

 private:
  void bind(std::string name, Holds what) {
    scope_[name].push_back(what);
    log_.push_back(std::move(name));
  }
  void unwind(std::size_t mark) {
    for (; log_.size() > mark; log_.pop_back()) {
      auto it = scope_.find(log_.back());
      it->second.pop_back();
      if (it->second.empty()) scope_.erase(it);
    }
  }
  // What `name` holds; `Other` for a name from outside the function.
  Holds holds(const std::string& name) const {
    auto it = scope_.find(name);
    return it == scope_.end() ? Holds::Other : it->second.back();
  }

  bool any_may_be_int(const std::vector<ast::Expr>& es) {
    for (const ast::Expr& x : es)
      if (may_be_int(x)) return true;
    return false;
  }

  // A call: an int may come in through an argument, or out of a callee whose
  // own result is so marked.
  bool call_may_be_int(const ast::Expr& e) {
    const ast::Expr* head = &e;
    for (;;) {
      if (const auto* a = std::get_if<ast::ExprKind::App>(&head->kind)) {
        if (may_be_int(*a->arg)) return true;
        head = a->func.get();
      } else if (const auto* p = std::get_if<ast::ExprKind::Pipe>(&head->kind)) {
        const ast::Expr& arg = p->backward ? *p->rhs : *p->lhs;
        if (may_be_int(arg)) return true;
        head = p->backward ? p->lhs.get() : p->rhs.get();
      } else {
        break;
      }
    }
    std::optional<std::string> name;
    if (const auto* v = std::get_if<ast::ExprKind::Var>(&head->kind)) {
      // A recursive call returns what the other branches do.
      const Holds h = holds(v->name);
      if (h == Holds::Carried || h == Holds::FloatFn) return false;
      if (h == Holds::IntFn) return true;
      if (v->name == self_ && !scope_.contains(v->name)) return false;
      if (scope_.contains(v->name)) return true;
      name = v->name;
    } else {
      name = qualified_name(*head);
    }
    if (!name) return may_be_int(*head);
    const Scheme* s = env_.lookup(*name);
    return s == nullptr || !s->int_result_kinds.empty();
  }

  bool block_may_be_int(const ast::ExprKind::Block& b) {
    const std::size_t mark = log_.size();
    bool out = false;
    for (const ast::BlockStmt& stmt : b.stmts) {
      if (const auto* let = std::get_if<ast::LetBinding>(&stmt)) {
        if (!let->params.empty()) {
          const auto* named = std::get_if<ast::Pattern::Var>(&let->pattern);
          const std::size_t inner = log_.size();
          // Its own name, within its body, is a recursive call.
          if (named) bind(named->name, Holds::FloatFn);
          for (const ast::Param& p : let->params) carry(p.pattern);
          const bool fn_int = may_be_int(let->body);
          unwind(inner);
          bind(let->pattern, fn_int ? Holds::IntFn : Holds::FloatFn);
        } else {
          const bool value_int = may_be_int(let->body);
          bind(let->pattern, value_int ? Holds::Other : Holds::Carried);
        }
        out = false;
      } else {
        out = may_be_int(std::get<ast::Expr>(stmt));
      }
    }
    unwind(mark);
    return out;
  }

  const Env& env_;
  std::unordered_map<std::string, std::vector<Holds>> scope_;
  // The names bound, in order, so that a scope's end unbinds its own.
  std::vector<std::string> log_;
  std::string self_;
};

}  // namespace

void Infer::note_int_result(const ast::LetBinding& b, Scheme& scheme, const Env& env) {
  // A function bound by its parameters, to a lambda (`let f = fun x -> …`),
  // to another (`let g = clamp`) or to a partial application (`clamp_lo 0`).
  if (!record_for_lowering || record_types || scheme.num_vars.empty()) return;
  if (b.params.empty() && scheme.ty.as<Ty::Fun>() == nullptr) return;
  const Ty* result = &scheme.ty;
  while (const auto* f = result->as<Ty::Fun>()) result = &f->result;
  // The quantified kinds of the result that a parameter shares.
  std::vector<uint32_t> shared;
  free_num_vars(*result, [&](uint32_t v) {
    bool quantified = false;
    for (uint32_t q : scheme.num_vars) quantified = quantified || q == v;
    bool in_param = false;
    for (const Ty* p = &scheme.ty; const auto* f = p->as<Ty::Fun>(); p = &f->result)
      free_num_vars(f->param, [&in_param, v](uint32_t w) { in_param = in_param || w == v; });
    for (uint32_t k : shared) in_param = in_param && k != v;
    if (quantified && in_param) shared.push_back(v);
  });
  if (shared.empty()) return;
  const auto* named = std::get_if<ast::Pattern::Var>(&b.pattern);
  IntResultWalk walk(env, named ? named->name : std::string());
  for (const ast::Param& p : b.params) walk.carry(p.pattern);
  if (!walk.may_be_int(b.body)) return;
  for (uint32_t v : shared) scheme.int_result_kinds.push_back(v);
}

}  // namespace types
