// Function values of any arity. Source functions are curried, Python
// functions take a fixed number of arguments, and a function value may meet a
// caller that applies it to another number of arguments than it was defined
// with. Where both numbers are known the argument is adapted where it is
// passed: a `lambda` of the calling arity that applies the value (a partial
// application or a call of a call), built as a source lambda and lowered like
// any other. Where they agree nothing changes. What calls a function value of
// unknown arity with several arguments goes through the runtime helper
// `_ov_apply` (application.cpp).
//
// The calling arity of an argument position is known for the library's
// higher-order members (the parameter's arrows in the member's signature:
// `List.fold` calls its folder with two arguments) and for the parameters of
// the module's own top-level functions whose body only ever calls the
// parameter with one number of arguments, or passes it to a library position
// of one calling arity. The body of such a function then calls the parameter
// with that arity directly, as its callers adapt what they pass. A call given
// a later argument that may have an effect or fail counts only the arguments
// before it: the parameter's call with those runs before that argument is
// computed, as it would if the value passed took fewer.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/expr_children.h"
#include "lowering/lowerer.h"
#include "lowering/value_steps.h"
#include "parser/ast/free_names.h"
#include "types/builtins/members.h"
#include "types/builtins/prelude.h"

namespace lowering {

using namespace parser::ast;

namespace {

// The library members with at least one parameter of a function type, with
// the calling arity of each parameter (see types::CallShape).
const std::unordered_map<std::string_view, const std::vector<unsigned>*>& library_slots() {
  static const auto table = [] {
    std::unordered_map<std::string_view, const std::vector<unsigned>*> out;
    const std::vector<types::CallShape>& shapes = types::builtin_call_shapes();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const std::vector<unsigned>& slots = shapes[i].slots;
      if (std::any_of(slots.begin(), slots.end(), [](unsigned s) { return s > 0; }))
        out.emplace(types::MEMBER_DOCS[i].key, &slots);
    }
    return out;
  }();
  return table;
}

const std::vector<unsigned>* library_slots_of(std::string_view key) {
  const auto& table = library_slots();
  auto it = table.find(key);
  return it == table.end() ? nullptr : it->second;
}

bool is_trivial(const Expr& e) {
  return std::holds_alternative<ExprKind::Var>(e.kind) ||
         std::holds_alternative<ExprKind::Int>(e.kind) ||
         std::holds_alternative<ExprKind::Float>(e.kind) ||
         std::holds_alternative<ExprKind::Str>(e.kind) ||
         std::holds_alternative<ExprKind::Bool>(e.kind) ||
         std::holds_alternative<ExprKind::Unit>(e.kind);
}

// An argument whose computation has no effect and cannot fail: a literal, a
// read of a variable no call assigns, a lambda or an operator section.
bool inert_arg(const Expr& e, const NameSet& mutable_names) {
  if (const auto* v = std::get_if<ExprKind::Var>(&e.kind)) return !mutable_names.count(v->name);
  return is_trivial(e) || std::holds_alternative<ExprKind::Lambda>(e.kind) ||
         std::holds_alternative<ExprKind::OpSection>(e.kind);
}

}  // namespace

std::size_t Lowerer::first_call_group(const Expr& app, const std::vector<const Expr*>& args) const {
  // A piped value is computed before the call, so it never waits for it.
  const std::vector<std::size_t> piped = forward_piped(app, args.size());
  for (std::size_t i = 1; i < args.size(); ++i)
    if (!inert_arg(*args[i], mutable_names) &&
        std::find(piped.begin(), piped.end(), i) == piped.end())
      return i;
  return args.size();
}

CheckFacts check_facts(types::LoweringFacts facts) {
  CheckFacts out;
  out.type_shapes.reserve(facts.callee_shapes.size());
  for (const types::CalleeShape& shape : facts.callee_shapes) {
    auto [at, fresh] = out.type_shapes.try_emplace(shape.node, TypeShape{shape.arrows, shape.open});
    // A node checked twice (a copy checked in two places): assume the least.
    if (!fresh && (at->second.arrows != shape.arrows || at->second.open != shape.open))
      at->second = TypeShape{std::max(at->second.arrows, shape.arrows), true};
  }
  std::vector<types::CalleeShape>().swap(facts.callee_shapes);
  out.floats.insert(facts.floats.begin(), facts.floats.end());
  // A node checked twice keeps its first record, as the check made them.
  out.versions = std::move(facts.versions);
  for (const auto& [node, kind] : out.versions.literals) out.version_literals.emplace(node, kind);
  for (std::size_t i = 0; i < out.versions.reads.size(); ++i)
    out.version_reads.emplace(out.versions.reads[i].node, i);
  for (std::size_t i = 0; i < out.versions.bindings.size(); ++i)
    out.versioned_bindings.emplace(out.versions.bindings[i].node, i);
  out.async_values.insert(facts.async_values.begin(), facts.async_values.end());
  out.async_binders.insert(facts.async_binders.begin(), facts.async_binders.end());
  out.async_args.insert(facts.async_args.begin(), facts.async_args.end());
  out.expansions = std::move(facts.expansions);
  return out;
}

const std::vector<unsigned>* Lowerer::library_slot_arities(const Expr& head, const Locals& locals,
                                                           const NameSet* nested) const {
  if (const auto* v = std::get_if<ExprKind::Var>(&head.kind)) {
    if (locals.count(v->name) || top_level_names.count(v->name) || extern_paths.count(v->name))
      return nullptr;
    if (nested && nested->count(v->name)) return nullptr;
    return library_slots_of(v->name);
  }
  if (std::holds_alternative<ExprKind::Field>(head.kind)) {
    std::optional<std::string> member = value_steps::member_name(*this, head, locals);
    if (!member || extern_paths.count(*member)) return nullptr;
    return library_slots_of(*member);
  }
  return nullptr;
}

const std::vector<unsigned>& Lowerer::param_call_arities(const FnDef& def, const NameSet* nested) {
  if (auto it = param_arity_cache.find(def.body->id); it != param_arity_cache.end())
    return it->second;
  const std::vector<Param>& params = *def.params;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < params.size(); ++i)
    if (const auto* v = std::get_if<Pattern::Var>(&params[i].pattern)) index.emplace(v->name, i);
  std::vector<unsigned> seen(params.size(), 0);
  std::vector<bool> spoiled(params.size(), false);
  // A duplicate name (rejected by the checker) or a rebinding anywhere in the
  // body makes the parameter's uses unclear.
  auto spoil = [&](std::string_view n) {
    if (auto it = index.find(n); it != index.end()) spoiled[it->second] = true;
  };
  auto use = [&](std::string_view n, unsigned m) {
    auto it = index.find(n);
    if (it == index.end()) return;
    unsigned& a = seen[it->second];
    if (a == 0) a = m;
    else if (a != m) spoiled[it->second] = true;
  };
  auto spoil_pattern = [&](const Pattern& p) {
    for (const std::string& n : Pattern::bound_names(p)) spoil(n);
  };
  auto spoil_items = [&](const std::vector<CeItem>& items) {
    std::vector<const CeItem*> stack;
    for (const CeItem& item : items) stack.push_back(&item);
    while (!stack.empty()) {
      const CeItem* item = stack.back();
      stack.pop_back();
      if (const auto* b = std::get_if<CeItem::LetBang>(item)) spoil_pattern(b->pattern);
      if (const auto* l = std::get_if<CeItem::Let>(item)) spoil_pattern(l->pattern);
      if (const auto* f = std::get_if<CeItem::For>(item)) {
        spoil_pattern(f->pattern);
        for (const CeItem& inner : f->body) stack.push_back(&inner);
      }
    }
  };

  Locals no_locals;
  std::vector<const Expr*> work{def.body};
  while (!work.empty()) {
    const Expr& e = *work.back();
    work.pop_back();
    if (const auto* v = std::get_if<ExprKind::Var>(&e.kind)) {
      spoil(v->name);
      continue;
    }
    if (std::holds_alternative<ExprKind::App>(e.kind) ||
        std::holds_alternative<ExprKind::Pipe>(e.kind)) {
      std::vector<const Expr*> args;
      const Expr& head = flatten_app(e, args);
      const auto* hv = std::get_if<ExprKind::Var>(&head.kind);
      if (hv && index.count(hv->name)) {
        // Called with its first group alone when a later argument may have
        // an effect or fail: the call runs before that argument is computed.
        use(hv->name, static_cast<unsigned>(first_call_group(e, args)));
      } else {
        work.push_back(&head);
      }
      const std::vector<unsigned>* slots = library_slot_arities(head, no_locals, nested);
      if (!slots) slots = imported_slots(head, no_locals);
      for (std::size_t i = 0; i < args.size(); ++i) {
        const auto* av = std::get_if<ExprKind::Var>(&args[i]->kind);
        if (slots && i < slots->size() && (*slots)[i] > 0 && av && index.count(av->name)) {
          use(av->name, (*slots)[i]);
        } else {
          work.push_back(args[i]);
        }
      }
      continue;
    }
    if (const auto* l = std::get_if<ExprKind::Lambda>(&e.kind)) {
      for (const Param& p : l->params) spoil_pattern(p.pattern);
    } else if (const auto* m = std::get_if<ExprKind::Match>(&e.kind)) {
      for (const MatchArm& arm : m->arms) spoil_pattern(arm.pattern);
    } else if (const auto* b = std::get_if<ExprKind::Block>(&e.kind)) {
      for (const BlockStmt& stmt : b->stmts) {
        if (const auto* let = std::get_if<LetBinding>(&stmt)) {
          spoil_pattern(let->pattern);
          for (const Param& p : let->params) spoil_pattern(p.pattern);
        }
      }
    } else if (const auto* ce = std::get_if<ExprKind::Ce>(&e.kind)) {
      spoil_items(ce->parts->items);
    } else if (const auto* a = std::get_if<ExprKind::Assign>(&e.kind)) {
      spoil(a->name);
    }
    for_each_child(e, [&](const Expr& child) { work.push_back(&child); });
  }
  std::vector<unsigned> out(params.size(), 0);
  for (std::size_t i = 0; i < params.size(); ++i)
    if (!spoiled[i]) out[i] = seen[i];
  return param_arity_cache.emplace(def.body->id, std::move(out)).first->second;
}

std::optional<unsigned> Lowerer::value_arity(const Expr& e, const Locals& locals) const {
  if (const auto* v = std::get_if<ExprKind::Var>(&e.kind)) {
    const std::string& n = v->name;
    const bool local = locals.count(n) > 0;
    if (auto it = local_arities.find(n); it != local_arities.end()) return it->second;
    if (local) return std::nullopt;
    // Externs stand for Python callables of their own shape.
    if (extern_paths.count(n) || erased_ctors.count(n)) return std::nullopt;
    if (nested_module && nested_module->second.count(n)) {
      auto it = arities.find(nested_module->first + "." + n);
      if (it != arities.end()) return it->second;
      return std::nullopt;
    }
    if (auto it = arities.find(n); it != arities.end()) return it->second;
    if (auto it = ctor_arities.find(n); it != ctor_arities.end() && it->second > 0)
      return it->second;
    return std::nullopt;
  }
  if (const auto* l = std::get_if<ExprKind::Lambda>(&e.kind))
    return static_cast<unsigned>(l->params.size());
  if (std::holds_alternative<ExprKind::OpSection>(e.kind)) return 2u;
  // `f >> g` is a lambda of one parameter.
  if (std::holds_alternative<ExprKind::Compose>(e.kind)) return 1u;
  if (std::holds_alternative<ExprKind::If>(e.kind) ||
      std::holds_alternative<ExprKind::Match>(e.kind))
    return branch_arity(e, locals);
  if (std::holds_alternative<ExprKind::Field>(e.kind)) {
    std::optional<std::string> member = value_steps::member_name(*this, e, locals);
    if (!member || extern_paths.count(*member) || erased_ctors.count(*member)) return std::nullopt;
    if (auto it = arities.find(*member); it != arities.end()) return it->second;
    return std::nullopt;
  }
  if (std::holds_alternative<ExprKind::App>(e.kind) ||
      std::holds_alternative<ExprKind::Pipe>(e.kind)) {
    std::vector<const Expr*> args;
    const Expr& head = flatten_app(e, args);
    if (std::holds_alternative<ExprKind::App>(head.kind) ||
        std::holds_alternative<ExprKind::Pipe>(head.kind))
      return std::nullopt;
    std::optional<unsigned> n = value_arity(head, locals);
    if (n && *n > args.size()) return *n - static_cast<unsigned>(args.size());
  }
  return std::nullopt;
}

std::optional<unsigned> Lowerer::branch_arity(const Expr& e, const Locals& locals) const {
  // The branches of an `if`/`elif` ladder and of a match, walked with a
  // work list; nested choices count as one more branch each, up to a bound.
  constexpr std::size_t kMaxBranches = 64;
  std::vector<const Expr*> work{&e};
  std::optional<unsigned> out;
  std::size_t seen = 0;
  while (!work.empty()) {
    const Expr& b = *work.back();
    work.pop_back();
    if (++seen > kMaxBranches) return std::nullopt;
    if (const auto* i = std::get_if<ExprKind::If>(&b.kind)) {
      work.push_back(i->else_branch.get());
      work.push_back(i->then_branch.get());
      continue;
    }
    if (const auto* m = std::get_if<ExprKind::Match>(&b.kind)) {
      for (auto it = m->arms.rbegin(); it != m->arms.rend(); ++it) work.push_back(&it->body);
      continue;
    }
    std::optional<unsigned> n = value_arity(b, locals);
    if (!n || (out && *out != *n)) return std::nullopt;
    out = n;
  }
  return out;
}

const FnDef* Lowerer::named_fn(const Expr& e, const Locals& locals, const NameSet** nested) const {
  const NameSet* current = nested_module ? &nested_module->second : nullptr;
  *nested = current;
  if (const auto* v = std::get_if<ExprKind::Var>(&e.kind)) {
    if (locals.count(v->name) || local_arities.count(v->name)) {
      auto it = local_fns.find(v->name);
      return it != local_fns.end() && it->second.by_params ? &it->second : nullptr;
    }
    if (current && current->count(v->name)) {
      auto it = fn_defs.find(nested_module->first + "." + v->name);
      return it == fn_defs.end() ? nullptr : &it->second;
    }
    *nested = nullptr;
    auto it = fn_defs.find(v->name);
    return it == fn_defs.end() ? nullptr : &it->second;
  }
  if (const auto* f = std::get_if<ExprKind::Field>(&e.kind)) {
    const auto* base = std::get_if<ExprKind::Var>(&f->expr->kind);
    if (!base) return nullptr;
    auto members = nested_members.find(base->name);
    if (members == nested_members.end()) return nullptr;
    std::optional<std::string> member = value_steps::member_name(*this, e, locals);
    if (!member) return nullptr;
    auto it = fn_defs.find(*member);
    if (it == fn_defs.end()) return nullptr;
    *nested = &members->second;
    return &it->second;
  }
  return nullptr;
}

const std::vector<unsigned>* Lowerer::imported_slots(const Expr& head, const Locals& locals) const {
  if (imported_param_arities.empty() || !std::holds_alternative<ExprKind::Field>(head.kind))
    return nullptr;
  std::optional<std::string> member = value_steps::member_name(*this, head, locals);
  if (!member) return nullptr;
  auto it = imported_param_arities.find(*member);
  return it == imported_param_arities.end() ? nullptr : &it->second;
}

std::vector<unsigned> Lowerer::slot_arities(const Expr& head, const Locals& locals) {
  const NameSet* nested = nested_module ? &nested_module->second : nullptr;
  if (const std::vector<unsigned>* slots = library_slot_arities(head, locals, nested)) return *slots;
  if (const FnDef* def = named_fn(head, locals, &nested)) return param_call_arities(*def, nested);
  if (const std::vector<unsigned>* slots = imported_slots(head, locals)) return *slots;
  return {};
}

const Expr* Lowerer::escaping_fn(const Expr& e, const Locals& locals) {
  const NameSet* nested = nullptr;
  const std::vector<unsigned>* slots = nullptr;
  if (const FnDef* def = named_fn(e, locals, &nested)) {
    slots = &param_call_arities(*def, nested);
  } else {
    slots = imported_slots(e, locals);
  }
  if (!slots) return nullptr;
  bool adapted = false;
  for (unsigned s : *slots) adapted = adapted || s > 0;
  // The mark of a call that passes every adapted argument is taken by the
  // lowering of its head: the wrapper's own head is a copy of `e` (its id).
  if (!adapted || adapted_heads.erase(e.id) > 0) return nullptr;
  if (auto it = escape_wrappers.find(e.id); it != escape_wrappers.end()) return it->second;
  // `fun _ov_p0 ... -> f _ov_p0 ...`: the call adapts each argument.
  const Span at{e.span.start, e.span.start};
  std::vector<Param> params;
  Expr body = clone(e);
  for (std::size_t i = 0; i < slots->size(); ++i) {
    std::string name = "_ov_p" + std::to_string(i);
    params.push_back(Param{Pattern(Pattern::Var{name, NodeSpan{at}}), at});
    body = Expr(ExprKind::App{box(std::move(body)), box(Expr(ExprKind::Var{name}, at))}, e.span);
  }
  owned_exprs.push_back(std::make_unique<Expr>(
      ExprKind::Lambda{std::move(params), box(std::move(body))}, e.span));
  return escape_wrappers.emplace(e.id, owned_exprs.back().get()).first->second;
}

PyExpr Lowerer::lower_ap_arg(const Pattern::Var& var, const Locals& locals) {
  // A function that relies on adapted arguments escapes when an active
  // pattern is given it.
  const Expr read(ExprKind::Var{var.name}, var.name_span.span);
  if (const Expr* wrapped = escaping_fn(read, locals)) {
    auto lowered = lower_value(*wrapped, locals);
    if (lowered && lowered->stmts.empty()) return std::move(lowered->value);
  }
  return lower_var(var.name, locals);
}

std::optional<unsigned> Lowerer::result_arity(const Expr& head, const Locals& locals) const {
  const Expr* body = nullptr;
  if (const auto* l = std::get_if<ExprKind::Lambda>(&head.kind)) {
    body = l->body.get();
  } else {
    const NameSet* nested = nullptr;
    if (const FnDef* def = named_fn(head, locals, &nested)) body = def->body;
  }
  if (!body) return std::nullopt;
  if (const auto* l = std::get_if<ExprKind::Lambda>(&body->kind))
    return static_cast<unsigned>(l->params.size());
  return std::nullopt;
}

const TypeShape* Lowerer::type_shape(const Expr& e) const {
  auto it = facts->type_shapes.find(e.id);
  return it == facts->type_shapes.end() ? nullptr : &it->second;
}

const Expr* Lowerer::expansion(const Expr& node) const {
  if (!facts) return nullptr;
  auto it = facts->expansions.find(node.id);
  return it == facts->expansions.end() ? nullptr : it->second.get();
}

unsigned Lowerer::call_arrows(const Expr& head) const {
  if (facts)
    if (const TypeShape* shape = type_shape(head)) return shape->arrows;
  auto it = adapter_arrows.find(head.id);
  return it == adapter_arrows.end() ? 0 : it->second;
}

bool Lowerer::may_return_function(const Expr& head, std::size_t applied) const {
  if (!facts) return false;
  const TypeShape* shape = type_shape(head);
  return shape && (shape->open || shape->arrows > applied);
}

bool Lowerer::takes_one(const Expr& value) const {
  if (!facts) return true;
  const TypeShape* shape = type_shape(value);
  return shape && shape->arrows == 1 && !shape->open;
}

const Expr* Lowerer::arity_adapter(const Expr& value, unsigned arity, bool unknown) {
  const Span at{value.span.start, value.span.start};
  std::vector<Param> params;
  Expr body = clone(value);
  // The parameters never take a name the value reads.
  types::NameSet used;
  types::collect_free(value, {}, used);
  for (unsigned i = 0; i < arity; ++i) {
    std::string name = "_ov_a" + std::to_string(i);
    while (used.contains(name)) name += '_';
    params.push_back(Param{Pattern(Pattern::Var{name, NodeSpan{at}}), at});
    body = Expr(ExprKind::App{box(std::move(body)), box(Expr(ExprKind::Var{name}, at))},
                value.span);
  }
  owned_exprs.push_back(std::make_unique<Expr>(
      ExprKind::Lambda{std::move(params), box(std::move(body))}, value.span));
  const Expr* adapter = owned_exprs.back().get();
  if (unknown) {
    const Expr* head = std::get<ExprKind::Lambda>(adapter->kind).body.get();
    while (const auto* app = std::get_if<ExprKind::App>(&head->kind)) head = app->func.get();
    unknown_heads.insert(head->id);
  }
  return adapter;
}

const Expr* Lowerer::hoisting_adapter(const Expr& value, unsigned arity,
                                      std::optional<unsigned> n) {
  // `(fun _ov_v -> fun _ov_a0 ... -> _ov_v _ov_a0 ...) value`: the value is
  // evaluated once, where it is passed, and the adapter calls it.
  const Span at{value.span.start, value.span.start};
  auto var = [&](std::string name) { return Expr(ExprKind::Var{std::move(name)}, at); };
  auto param = [&](std::string name) {
    return Param{Pattern(Pattern::Var{std::move(name), NodeSpan{at}}), at};
  };
  auto head = std::make_unique<Expr>(var("_ov_v"));
  const Expr* call_head = head.get();
  std::unique_ptr<Expr> body = std::move(head);
  std::vector<Param> params;
  for (unsigned i = 0; i < arity; ++i) {
    std::string name = "_ov_a" + std::to_string(i);
    params.push_back(param(name));
    body = box(Expr(ExprKind::App{std::move(body), box(var(std::move(name)))}, value.span));
  }
  std::vector<Param> outer;
  outer.push_back(param("_ov_v"));
  Expr inner(ExprKind::Lambda{std::move(params), std::move(body)}, value.span);
  Expr wrapper(ExprKind::Lambda{std::move(outer), box(std::move(inner))}, value.span);
  owned_exprs.push_back(std::make_unique<Expr>(
      ExprKind::App{box(std::move(wrapper)), box(clone(value))}, value.span));
  // Fewer arguments than the value takes: a partial application of known
  // arity; more, or an unknown arity: the runtime helper.
  if (n && *n > arity) {
    fixed_arity_heads.emplace(call_head->id, *n);
  } else {
    unknown_heads.insert(call_head->id);
    if (facts)
      if (const TypeShape* shape = type_shape(value))
        adapter_arrows.emplace(call_head->id, shape->arrows);
  }
  return owned_exprs.back().get();
}

const Expr* Lowerer::adapt_arg(const Expr& arg, unsigned k, const Locals& locals) {
  if (k == 0) return &arg;
  std::optional<unsigned> n = value_arity(arg, locals);
  // An adapter reads what it takes in when it runs, which may be after a
  // variable has changed: one assigned later, one that its scope binds again,
  // or any while a loop pass is lowered (each pass binds its variables
  // afresh). Such a read is not cheap.
  auto reads_late = [&](const Expr& e) {
    const Expr* base = &e;
    while (const auto* f = std::get_if<ExprKind::Field>(&base->kind)) base = f->expr.get();
    const auto* v = std::get_if<ExprKind::Var>(&base->kind);
    if (!v || (base != &e && value_steps::member_name(*this, e, locals))) return false;
    return mutable_names.count(v->name) > 0 || in_loop_pass ||
           (!frames.empty() && frames.back().binds_again(v->name));
  };
  // Only what is cheap and free of effects is taken into an adapter that
  // evaluates it on every call; anything else is evaluated once.
  bool cheap = is_trivial(arg) || std::holds_alternative<ExprKind::Lambda>(arg.kind) ||
               std::holds_alternative<ExprKind::OpSection>(arg.kind);
  const auto* field = std::get_if<ExprKind::Field>(&arg.kind);
  if (field) {
    const Expr* base = field->expr.get();
    while (const auto* f = std::get_if<ExprKind::Field>(&base->kind)) base = f->expr.get();
    cheap = std::holds_alternative<ExprKind::Var>(base->kind);
  }
  if (reads_late(arg)) cheap = false;
  if (n) {
    if (*n == k) return &arg;
    if (!cheap && (std::holds_alternative<ExprKind::App>(arg.kind) ||
                   std::holds_alternative<ExprKind::Pipe>(arg.kind))) {
      std::vector<const Expr*> inner;
      const Expr& h = flatten_app(arg, inner);
      cheap = (is_trivial(h) || std::holds_alternative<ExprKind::Field>(h.kind)) && !reads_late(h);
      for (const Expr* a : inner) cheap = cheap && is_trivial(*a) && !reads_late(*a);
    }
    return cheap ? arity_adapter(arg, k) : hoisting_adapter(arg, k, n);
  }
  // A function value of unknown arity where several arguments will be
  // passed at once, or one argument to what may take more: the adapter's
  // call goes through the runtime helper. Externs, constructors and members
  // of modules are Python callables of their own shape.
  const bool adapt = k >= 2 || !takes_one(arg);
  if (const auto* v = std::get_if<ExprKind::Var>(&arg.kind)) {
    const std::string& name = v->name;
    bool own = locals.count(name) > 0 ||
               ((top_level_names.count(name) > 0 ||
                 (nested_module && nested_module->second.count(name) > 0)) &&
                !extern_paths.count(name) && !erased_ctors.count(name) && !ctor_arities.count(name));
    if (!own || !adapt) return &arg;
    return cheap ? arity_adapter(arg, k, true) : hoisting_adapter(arg, k, std::nullopt);
  }
  if (is_trivial(arg)) return &arg;
  if (field && cheap) {
    bool member = value_steps::member_name(*this, arg, locals).has_value();
    return !member && adapt ? arity_adapter(arg, k, true) : &arg;
  }
  return adapt ? hoisting_adapter(arg, k, std::nullopt) : &arg;
}

void Lowerer::adapt_args(const Expr& head, std::vector<const Expr*>& args,
                         const Locals& locals) {
  std::vector<unsigned> slots = slot_arities(head, locals);
  std::size_t last = 0;
  for (std::size_t i = 0; i < args.size() && i < slots.size(); ++i)
    args[i] = adapt_arg(*args[i], slots[i], locals);
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i] > 0) last = i + 1;
  // A call that passes every adapted argument uses the function as it is;
  // a shorter one lets it escape (`escaping_fn`).
  if (last > 0 && args.size() >= last) adapted_heads.insert(head.id);
}

}  // namespace lowering
