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
// with that arity directly, as its callers adapt what they pass.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/expr_children.h"
#include "lowering/lowerer.h"
#include "lowering/value_steps.h"
#include "types/builtins/members.h"
#include "types/free_names.h"

namespace lowering {

using namespace parser::ast;

namespace {

// The calling arity of each parameter in a signature written in the registry
// notation: for a parenthesised function type, its number of arrows; 0 for
// any other parameter. `('a -> 'b ->{'e} 'a) -> 'a -> (List 'b) ->{'e} 'a`
// gives 2, 0, 0.
std::vector<unsigned> slot_arities_of(std::string_view scheme) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    if (c == '(' || c == '{') ++depth;
    if (c == ')' || c == '}') --depth;
    if (depth == 0 && c == '-' && i + 1 < scheme.size() && scheme[i + 1] == '>') {
      parts.push_back(scheme.substr(start, i - start));
      start = i + 2;
    }
  }
  std::vector<unsigned> out;
  for (std::string_view part : parts) {
    while (!part.empty() && (part.front() == ' ' || part.front() == '{')) {
      // An effect annotation `{'e}` after the previous arrow.
      if (part.front() == '{') {
        std::size_t close = part.find('}');
        part.remove_prefix(close == std::string_view::npos ? part.size() : close + 1);
      } else {
        part.remove_prefix(1);
      }
    }
    unsigned arrows = 0;
    if (!part.empty() && part.front() == '(') {
      int d = 0;
      for (std::size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (c == '(' || c == '{') ++d;
        if (c == ')' || c == '}') --d;
        if (d == 1 && c == '-' && i + 1 < part.size() && part[i + 1] == '>') ++arrows;
      }
    }
    out.push_back(arrows);
  }
  return out;
}

// The library members with at least one parameter of a function type.
const std::unordered_map<std::string_view, std::vector<unsigned>>& library_slots() {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::vector<unsigned>> out;
    for (const types::BuiltinMember& m : types::MEMBER_DOCS) {
      std::vector<unsigned> slots = slot_arities_of(m.scheme);
      bool any = false;
      for (unsigned s : slots) any = any || s > 0;
      if (any) out.emplace(m.key, std::move(slots));
    }
    return out;
  }();
  return table;
}

const std::vector<unsigned>* library_slots_of(std::string_view key) {
  const auto& table = library_slots();
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

bool is_trivial(const Expr& e) {
  return std::holds_alternative<ExprKind::Var>(e.kind) ||
         std::holds_alternative<ExprKind::Int>(e.kind) ||
         std::holds_alternative<ExprKind::Float>(e.kind) ||
         std::holds_alternative<ExprKind::Str>(e.kind) ||
         std::holds_alternative<ExprKind::Bool>(e.kind) ||
         std::holds_alternative<ExprKind::Unit>(e.kind);
}

}  // namespace

const std::vector<unsigned>* Lowerer::library_slot_arities(const Expr& head,
                                                           const Locals& locals) const {
  if (const auto* v = std::get_if<ExprKind::Var>(&head.kind)) {
    if (locals.count(v->name) || top_level_names.count(v->name) || extern_paths.count(v->name))
      return nullptr;
    if (nested_module && nested_module->second.count(v->name)) return nullptr;
    return library_slots_of(v->name);
  }
  if (std::holds_alternative<ExprKind::Field>(head.kind)) {
    std::optional<std::string> member = value_steps::member_name(*this, head, locals);
    if (!member || extern_paths.count(*member)) return nullptr;
    return library_slots_of(*member);
  }
  return nullptr;
}

const std::vector<unsigned>& Lowerer::param_call_arities(const FnDef& def) {
  if (auto it = param_arity_cache.find(def.body); it != param_arity_cache.end())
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
        use(hv->name, static_cast<unsigned>(args.size()));
      } else {
        work.push_back(&head);
      }
      const std::vector<unsigned>* slots = library_slot_arities(head, no_locals);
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
      spoil_items(ce->items);
    } else if (const auto* a = std::get_if<ExprKind::Assign>(&e.kind)) {
      spoil(a->name);
    }
    for_each_child(e, [&](const Expr& child) { work.push_back(&child); });
  }
  std::vector<unsigned> out(params.size(), 0);
  for (std::size_t i = 0; i < params.size(); ++i)
    if (!spoiled[i]) out[i] = seen[i];
  return param_arity_cache.emplace(def.body, std::move(out)).first->second;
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

std::vector<unsigned> Lowerer::slot_arities(const Expr& head, const Locals& locals) {
  if (const std::vector<unsigned>* slots = library_slot_arities(head, locals)) return *slots;
  const auto* v = std::get_if<ExprKind::Var>(&head.kind);
  if (!v || locals.count(v->name) || nested_module) return {};
  auto it = fn_defs.find(v->name);
  if (it == fn_defs.end()) return {};
  return param_call_arities(it->second);
}

const Expr* Lowerer::arity_adapter(const Expr& value, unsigned arity) {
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
  return owned_exprs.back().get();
}

const Expr* Lowerer::adapt_arg(const Expr& arg, unsigned k, const Locals& locals) {
  if (k == 0) return &arg;
  std::optional<unsigned> n = value_arity(arg, locals);
  if (n) {
    if (*n == k) return &arg;
    // Only what is cheap and free of effects is taken into the adapter,
    // which evaluates it on every call.
    bool cheap = is_trivial(arg) || std::holds_alternative<ExprKind::Lambda>(arg.kind) ||
                 std::holds_alternative<ExprKind::OpSection>(arg.kind) ||
                 std::holds_alternative<ExprKind::Field>(arg.kind);
    if (!cheap && (std::holds_alternative<ExprKind::App>(arg.kind) ||
                   std::holds_alternative<ExprKind::Pipe>(arg.kind))) {
      std::vector<const Expr*> inner;
      const Expr& h = flatten_app(arg, inner);
      cheap = is_trivial(h) || std::holds_alternative<ExprKind::Field>(h.kind);
      for (const Expr* a : inner) cheap = cheap && is_trivial(*a);
    }
    return cheap ? arity_adapter(arg, k) : &arg;
  }
  // A local function value of unknown arity where several arguments will be
  // passed at once: the adapter's call goes through the runtime helper.
  const auto* v = std::get_if<ExprKind::Var>(&arg.kind);
  if (k >= 2 && v && locals.count(v->name)) return arity_adapter(arg, k);
  return &arg;
}

void Lowerer::adapt_args(const Expr& head, std::vector<const Expr*>& args,
                         const Locals& locals) {
  std::vector<unsigned> slots = slot_arities(head, locals);
  for (std::size_t i = 0; i < args.size() && i < slots.size(); ++i)
    args[i] = adapt_arg(*args[i], slots[i], locals);
}

}  // namespace lowering
