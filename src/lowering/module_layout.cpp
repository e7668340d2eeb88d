// The layout of a lowered module: header, runtime definitions, classes, items.
//
// Items are lowered first (pass 2), because only then is it known which
// runtime classes, runtime functions and imports the module uses; the header
// is built from those records and placed ahead of the classes (pass 1) and
// the item bodies.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lowering/lowerer.h"
#include "lowering/optimize/fold_loop.h"
#include "lowering/python_limits.h"
#include "runtime/async_prelude.h"
#include "runtime/async_share.h"
#include "runtime/codec_prelude.h"
#include "runtime/collection_prelude.h"
#include "runtime/combinator_prelude.h"
#include "runtime/decode_prelude.h"
#include "runtime/deep_values.h"
#include "runtime/list_prelude.h"
#include "runtime/runtime_classes.h"
#include "runtime/seq_chain.h"
#include "runtime/singleton.h"
#include "runtime/syntax_builders.h"
#include "types/active_scan.h"

namespace lowering {

using namespace parser::ast;
using runtime::append_stmts;
using runtime::exception_prelude;
using runtime::option_prelude;
using runtime::result_prelude;
using runtime::runtime_module_name;
using runtime::singleton_assign;

namespace {

bool ordered(const Lowerer& L, std::string_view type) {
  return !L.ord_types || L.ord_types->contains(std::string(type));
}

std::vector<std::string> payload_fields(std::size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back("_" + std::to_string(i));
  return out;
}

// The names of the types that a type declaration mentions, in any position.
std::vector<std::string> mentioned_types(const Item::Type& type) {
  std::vector<const TypeExpr*> work;
  if (const auto* record = std::get_if<TypeDeclKind::Record>(&type.kind)) {
    for (const FieldDecl& f : record->fields) work.push_back(&f.ty);
  } else if (const auto* sum = std::get_if<TypeDeclKind::Variants>(&type.kind)) {
    for (const VariantDecl& v : sum->variants)
      for (const TypeExpr& t : v.args) work.push_back(&t);
  } else if (const auto* opaque = std::get_if<TypeDeclKind::Opaque>(&type.kind)) {
    work.push_back(&opaque->repr);
  }
  std::vector<std::string> out;
  while (!work.empty()) {
    const TypeExpr* t = work.back();
    work.pop_back();
    if (const auto* named = std::get_if<TypeExpr::Named>(t)) {
      out.push_back(named->name);
      for (const TypeExpr& a : named->args) work.push_back(&a);
    } else if (const auto* fun = std::get_if<TypeExpr::Fun>(t)) {
      work.push_back(fun->param.get());
      work.push_back(fun->ret.get());
    } else if (const auto* tuple = std::get_if<TypeExpr::Tuple>(t)) {
      for (const TypeExpr& e : tuple->elems) work.push_back(&e);
    }
  }
  return out;
}

// The module's types whose values can nest without bound: those that reach
// themselves through the types they mention (the strongly connected parts of
// the graph of mentions, found in one pass with an explicit stack).
std::unordered_set<std::string> recursive_types(const std::vector<Item>& items) {
  std::unordered_map<std::string, std::size_t> index_of;
  std::vector<const Item::Type*> types;
  for (const Item& item : items)
    if (const auto* type = std::get_if<Item::Type>(&item)) {
      index_of.emplace(type->name, types.size());
      types.push_back(type);
    }
  std::vector<std::vector<std::size_t>> edges(types.size());
  std::vector<bool> self_loop(types.size(), false);
  for (std::size_t i = 0; i < types.size(); ++i) {
    for (const std::string& name : mentioned_types(*types[i])) {
      auto found = index_of.find(name);
      if (found == index_of.end()) continue;
      edges[i].push_back(found->second);
      if (found->second == i) self_loop[i] = true;
    }
  }
  constexpr std::size_t kUnseen = static_cast<std::size_t>(-1);
  std::vector<std::size_t> order(types.size(), kUnseen), low(types.size(), 0);
  std::vector<bool> on_stack(types.size(), false);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> calls;  // (node, next edge)
  std::size_t counter = 0;
  std::unordered_set<std::string> out;
  for (std::size_t root = 0; root < types.size(); ++root) {
    if (order[root] != kUnseen) continue;
    calls.emplace_back(root, 0);
    order[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!calls.empty()) {
      auto& [node, next] = calls.back();
      if (next < edges[node].size()) {
        const std::size_t to = edges[node][next++];
        if (order[to] == kUnseen) {
          order[to] = low[to] = counter++;
          stack.push_back(to);
          on_stack[to] = true;
          calls.emplace_back(to, 0);
        } else if (on_stack[to]) {
          low[node] = std::min(low[node], order[to]);
        }
        continue;
      }
      const std::size_t done = node;
      calls.pop_back();
      if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
      if (low[done] != order[done]) continue;
      std::vector<std::size_t> part;
      std::size_t member = 0;
      do {
        member = stack.back();
        stack.pop_back();
        on_stack[member] = false;
        part.push_back(member);
      } while (member != done);
      if (part.size() > 1 || self_loop[done])
        for (std::size_t m : part) out.insert(types[m]->name);
    }
  }
  return out;
}

// Pass 1: the classes of one item.
void item_classes(const Lowerer& L, const Item& item, const std::unordered_set<std::string>& deep,
                  Stmts& out) {
  if (const auto* type = std::get_if<Item::Type>(&item)) {
    bool is_ordered = ordered(L, type->name);
    const bool is_deep = deep.contains(type->name);
    if (const auto* record = std::get_if<TypeDeclKind::Record>(&type->kind)) {
      std::string cls_name = type->name == "Exception" ? type->name : py_record_class(type->name);
      PyStmt::ClassDef cls{std::move(cls_name), {}, {}, std::nullopt, true, {}, {}};
      for (const FieldDecl& f : record->fields) {
        cls.field_names.push_back(py_field_name(f.name));
        cls.field_types.push_back(py_annotation(f.ty));
      }
      if (is_ordered) cls.order_index = 0;
      cls.deep = is_deep;
      // `Encode.auto` writes each field under its source name: a class whose
      // attribute names differ from those carries the map from one to the other.
      std::vector<std::pair<PyExpr, PyExpr>> renamed;
      for (std::size_t i = 0; i < record->fields.size(); ++i) {
        if (cls.field_names[i] != record->fields[i].name)
          renamed.emplace_back(PyExpr::Str{cls.field_names[i]},
                               PyExpr::Str{record->fields[i].name});
      }
      // A class or field spelled apart from its source name prints with the
      // source names.
      if (cls.name != type->name || !renamed.empty()) {
        cls.shown_name = type->name;
        for (const FieldDecl& f : record->fields) cls.shown_fields.push_back(f.name);
      }
      // `Encode.auto` tells a record's class from a constructor's by the
      // dataclass's own repr, which only records keep, or, for a recursive
      // type, by the labels of its fields; a record class with a repr of its
      // own and no labels carries the map of its renamed fields, empty when
      // only the class is renamed.
      const bool marked = !renamed.empty() || (!is_deep && !cls.shown_name.empty());
      std::string keys_attr = cls.name + "._ov_json_keys";
      out.push_back(std::move(cls));
      if (marked) out.push_back(PyStmt::Assign{keys_attr, PyExpr::Dict{std::move(renamed)}});
    } else if (const auto* sum = std::get_if<TypeDeclKind::Variants>(&type->kind)) {
      for (std::size_t i = 0; i < sum->variants.size(); ++i) {
        const VariantDecl& v = sum->variants[i];
        std::string cls_name = py_ctor_name(v.name);
        PyStmt::ClassDef cls{cls_name, payload_fields(v.args.size()), {}, std::nullopt, false, {}, {}};
        for (const TypeExpr& t : v.args) cls.field_types.push_back(py_annotation(t));
        if (is_ordered) cls.order_index = i;
        if (cls_name != v.name) cls.shown_name = v.name;
        cls.deep = is_deep;
        out.push_back(std::move(cls));
        // `Encode.auto` names a case by its source name.
        if (cls_name != v.name)
          out.push_back(PyStmt::Assign{cls_name + "._ov_json_name", PyExpr::Str{v.name}});
        if (L.singleton_ctors.contains(v.name)) out.push_back(singleton_assign(cls_name));
      }
    }
    return;
  }
  if (const auto* ap = std::get_if<Item::ActivePattern>(&item); ap != nullptr && !ap->partial) {
    auto arities = types::ap_case_arities(*ap);
    if (!arities) return;
    for (const auto& [name, count] : *arities) {
      out.push_back(PyStmt::ClassDef{"_" + name, payload_fields(count),
                                     std::vector<std::string>(count, "object"), std::nullopt,
                                     false, {}, {}});
    }
  }
}

// A project module binds each extern as a module-level name, so that its
// importers can use it like any other member.
PyExpr exported_extern(Lowerer& L, const Item::Extern& ext) {
  static const KwList kNoKwargs;
  auto found = L.extern_kwargs.find(ext.name);
  const KwList& kw = found == L.extern_kwargs.end() ? kNoKwargs : found->second;
  std::vector<unsigned> slots = unit_param_slots(ext.ty);
  unsigned n = 0;
  for (const TypeExpr* t = &ext.ty; const auto* fun = std::get_if<TypeExpr::Fun>(t);
       t = fun->ret.get()) {
    ++n;
  }
  // Importers pass functions where the extern takes thunks.
  auto thunks = L.extern_thunk_slots.find(ext.name);
  if (ext.receiver) {
    PyExpr lambda = receiver_lambda(ext.target, n, *ext.receiver, kw, slots);
    return thunks == L.extern_thunk_slots.end() ? std::move(lambda)
                                                : thunk_params(std::move(lambda), thunks->second);
  }
  if (!slots.empty() && slots.size() == n) return nullary_lambda(L.extern_path(ext.target), kw);
  if (thunks != L.extern_thunk_slots.end()) {
    return thunk_params(unit_dropping_lambda(L.extern_path(ext.target), n, slots, kw),
                        thunks->second);
  }
  if (slots.empty()) {
    PyExpr e = dotted_path(L.extern_path(ext.target));
    if (kw.empty()) return e;
    return L.build_call_kw_bare(std::move(e), true, n, kw);
  }
  return unit_dropping_lambda(L.extern_path(ext.target), n, slots, kw);
}

// A top-level `let` without parameters whose body binds, in its own Python
// scope, a name that is also a module-level name: lowered in place, those
// bindings would overwrite the module-level ones, so the body goes into a
// function of its own.
bool binds_module_names(const Lowerer& L, const Expr& expr) {
  NameSet inner;
  fold_loop::collect_frame_binders(expr, inner);
  for (const auto& n : inner) {
    if (L.top_level_names.contains(n) || L.extern_paths.contains(n) ||
        L.imported_modules.contains(n) || L.nested_member_names.contains(n)) {
      return true;
    }
  }
  return false;
}

bool needs_wrapper(const Lowerer& L, const LetBinding& let) {
  return let.params.empty() && binds_module_names(L, let.body);
}

// The value of `expr` computed by a function of its own, so that what its
// blocks bind stays local to it.
LowerResult<PyExpr> wrapped_value(Lowerer& L, const Expr& expr, Stmts& body) {
  static const std::vector<Param> kNoParams;
  std::string fn = L.fresh_fn();
  ORVEL_LTRY(stmts, L.lower_fn_body(kNoParams, expr, {}));
  body.push_back(PyStmt::FunctionDef{fn, {}, std::move(stmts), false});
  return PyExpr(PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{fn}), {}});
}

// Whether something of the module keeps this top-level binding of `name`
// while a later top-level `let` binds the name again: a closure that reads
// it, or, for a function, any use of it as a value (an alias, a partial
// application, an element), which Python would otherwise see rebound if it
// reads the name late, as a function that calls itself by name does when it
// runs. Such a function may also hand itself out from any call. What is kept
// must keep this binding's value, so this binding gets a fresh Python name
// (the last binding, the one importers see, keeps the name).
// `later` counts the bindings of each name not yet lowered, this one included.
bool captured_then_rebound(Lowerer& L, const LetBinding& let, const std::string& name,
                           std::unordered_map<std::string, unsigned>& later) {
  auto left = later.find(name);
  if (left == later.end() || left->second == 0) return false;
  --left->second;
  if (left->second == 0 || L.frames.empty()) return false;
  const captures::Frame& module = L.frames.front();
  auto uses = module.occurrences.find(name);
  if (uses == module.occurrences.end()) return false;
  const bool escapes = module.self_escapes.contains(&let);
  return std::any_of(uses->second.begin(), uses->second.end(), [&](const captures::Occurrence& o) {
    if (o.kind != captures::Occurrence::Kind::FrameLevel || o.binding != &let) return false;
    return o.in_closure || escapes || o.applied < let.params.size();
  });
}

// A top-level `let` of a plain name.
Status lower_top_var(Lowerer& L, const LetBinding& let, const std::string& name, Stmts& body) {
  bool fresh = captured_then_rebound(L, let, name, L.later_top_bindings);
  std::string py = fresh ? L.fresh_capture_name(name) : L.py_top_name(name);
  if (fresh) L.frames.front().claimed.insert(py);
  // A function already calls itself by the name it is bound to.
  if (!let.params.empty()) {
    if (fresh) {
      L.renames[name] = py;
    } else {
      L.renames.erase(name);
    }
  }
  // A group member calls its peers by their own names (each the last binding
  // of its name), not by the fresh name of an earlier binding in between.
  std::vector<std::pair<std::string, std::string>> hidden;
  if (!L.frames.empty()) {
    const auto& groups = L.frames.front().group_peers;
    if (auto peers = groups.find(&let); peers != groups.end()) {
      for (const std::string& peer : peers->second) {
        if (auto node = L.renames.extract(peer)) hidden.emplace_back(peer, std::move(node.mapped()));
      }
    }
  }
  if (needs_wrapper(L, let)) {
    ORVEL_LTRY(call, wrapped_value(L, let.body, body));
    body.push_back(PyStmt::Assign{py, std::move(call)});
  } else {
    ORVEL_LCHECK(L.lower_binding_as(py, let, {}, body));
  }
  for (auto& [peer, renamed] : hidden) L.renames.insert_or_assign(peer, std::move(renamed));
  if (fresh) {
    L.renames[name] = std::move(py);
  } else {
    L.renames.erase(name);
  }
  return ok();
}

// `prefix` names the nested module whose `let` this is; a plain name bound
// in one is lowered by `lower_member_var`.
Status lower_top_let(Lowerer& L, const LetBinding& let, Stmts& body,
                     const std::optional<std::string>& prefix = std::nullopt) {
  const auto* top_var = prefix ? nullptr : std::get_if<Pattern::Var>(&let.pattern);
  if (top_var != nullptr) return lower_top_var(L, let, top_var->name, body);
  if (!needs_wrapper(L, let)) {
    if (!prefix) return L.lower_let(let, {}, body, {});
    if (std::holds_alternative<Pattern::Wildcard>(let.pattern)) {
      return L.lower_binding_as("_", let, {}, body);
    }
    return L.lower_destructuring(let, prefix, {}, body, {});
  }
  ORVEL_LTRY(call, wrapped_value(L, let.body, body));
  if (std::holds_alternative<Pattern::Wildcard>(let.pattern)) {
    body.push_back(PyStmt::Assign{"_", std::move(call)});
  } else {
    L.unpack_binding(let.pattern, prefix, std::move(call), body, {});
  }
  return ok();
}

// A member of a nested module bound by a plain name. As at top level, a
// binding that a closure reads while a later `let` of the module binds the
// name again keeps its value under a fresh Python name, which `renames`
// holds until that later binding; `own` lists the names renamed so.
Status lower_member_var(Lowerer& L, const Item::Module& mod, const LetBinding& let,
                        const std::string& name, std::unordered_map<std::string, unsigned>& later,
                        NameSet& own, Stmts& body) {
  const std::string flat = L.flat_member(mod.name, name);
  const bool fresh = captured_then_rebound(L, let, name, later);
  std::string py = fresh ? L.fresh_capture_name(flat) : flat;
  if (fresh) L.frames.front().claimed.insert(py);
  // A function already calls itself by the name it is bound to.
  if (!let.params.empty()) {
    if (fresh) {
      L.renames[name] = py;
    } else if (own.erase(name) > 0) {
      L.renames.erase(name);
    }
  }
  if (needs_wrapper(L, let)) {
    ORVEL_LTRY(call, wrapped_value(L, let.body, body));
    body.push_back(PyStmt::Assign{py, std::move(call)});
  } else {
    ORVEL_LCHECK(L.lower_binding_as(py, let, {}, body));
  }
  if (fresh) {
    L.renames[name] = std::move(py);
    own.insert(name);
  } else if (own.erase(name) > 0) {
    L.renames.erase(name);
  }
  return ok();
}

Status lower_nested_module(Lowerer& L, const Item::Module& mod, Stmts& body) {
  // A member sees the members bound before it (a function binding itself
  // too), as the checker does: a name the module binds later is still the
  // outer one there.
  L.nested_module.emplace(mod.name, NameSet{});
  NameSet& members = L.nested_module->second;
  std::unordered_map<std::string, unsigned> later;
  for (const LetBinding& l : mod.lets) {
    if (const auto* var = std::get_if<Pattern::Var>(&l.pattern)) ++later[var->name];
  }
  // A rename made outside the module gives way to a member of the name from
  // the member's binding on, and is back in force after the module.
  NameSet own;
  std::vector<std::pair<std::string, std::string>> outer;
  auto enter = [&](const std::string& n) {
    if (!members.insert(n).second || own.contains(n)) return;
    if (auto node = L.renames.extract(n)) outer.emplace_back(n, std::move(node.mapped()));
  };
  Status status = ok();
  for (const LetBinding& l : mod.lets) {
    const auto* self = std::get_if<Pattern::Var>(&l.pattern);
    if (self && !l.params.empty()) enter(self->name);
    status = self ? lower_member_var(L, mod, l, self->name, later, own, body)
                  : lower_top_let(L, l, body, mod.name);
    if (!status) break;
    for (const std::string& n : Pattern::bound_names(l.pattern)) enter(n);
  }
  for (const std::string& n : own) L.renames.erase(n);
  for (auto& [n, py] : outer) L.renames.insert_or_assign(n, std::move(py));
  L.nested_module.reset();
  return status;
}

// Pass 2: the statements of one item.
Status item_body(Lowerer& L, const Item& item, Stmts& body) {
  if (const auto* ext = std::get_if<Item::Extern>(&item)) {
    if (!L.export_externs) return ok();
    PyExpr value = exported_extern(L, *ext);
    body.push_back(PyStmt::Assign{py_value_name(ext->name), std::move(value)});
    return ok();
  }
  if (const auto* let = std::get_if<LetBinding>(&item)) return lower_top_let(L, *let, body);
  if (const auto* mod = std::get_if<Item::Module>(&item)) return lower_nested_module(L, *mod, body);
  if (const auto* ap = std::get_if<Item::ActivePattern>(&item)) {
    std::vector<std::string> bindings = param_bindings(ap->params);
    Locals locals(bindings.begin(), bindings.end());
    ORVEL_LTRY(stmts, L.lower_fn_body(ap->params, ap->body, locals));
    body.push_back(
        PyStmt::FunctionDef{ap_py_fn(ap->cases), py_param_names(ap->params), std::move(stmts), false});
    return ok();
  }
  if (const auto* expr = std::get_if<Expr>(&item)) {
    if (binds_module_names(L, *expr)) {
      ORVEL_LTRY(call, wrapped_value(L, *expr, body));
      body.push_back(PyStmt::Expr{std::move(call)});
      return ok();
    }
    ORVEL_LTRY(lowered, L.lower_value(*expr, {}));
    append_stmts(body, std::move(lowered.stmts));
    if (!lowered.value.is<PyExpr::None>()) body.push_back(PyStmt::Expr{std::move(lowered.value)});
  }
  return ok();
}

bool is_function_binding(const LetBinding& let) {
  return !let.params.empty() || std::holds_alternative<ExprKind::Lambda>(let.body.kind);
}

// Whether the item's statements run code when the module runs, beyond
// defining functions.
bool runs_code(const Item& item) {
  if (const auto* let = std::get_if<LetBinding>(&item)) return !is_function_binding(*let);
  if (const auto* mod = std::get_if<Item::Module>(&item)) {
    for (const LetBinding& l : mod->lets)
      if (!is_function_binding(l)) return true;
    return false;
  }
  return std::holds_alternative<Expr>(item);
}

// The later members of each recursive group that must be defined together
// with the group's first member: a group may be used from its first member
// on, so when code runs between the first and the last member, the later
// members are emitted right after the first (`early[head]` lists them in
// source order) and nothing is emitted at their own positions. Other groups
// keep source order.
struct EarlyMembers {
  std::vector<std::vector<std::size_t>> at_head;
  std::vector<bool> moved;
};

EarlyMembers early_members(const std::vector<Item>& items, const types::RecursiveGroups& groups) {
  EarlyMembers out{std::vector<std::vector<std::size_t>>(items.size()),
                   std::vector<bool>(items.size(), false)};
  // Only a function binding after code that follows a function binding can
  // close such a group; most modules have none, and skip the graph.
  int seen = 0;  // 1: a function binding, 2: then code that runs
  bool possible = false;
  for (const Item& item : items) {
    const auto* let = std::get_if<LetBinding>(&item);
    if (let && is_function_binding(*let)) {
      possible = possible || seen == 2;
      seen = std::max(seen, 1);
    } else if (seen == 1 && runs_code(item)) {
      seen = 2;
    }
  }
  if (!possible) return out;
  // Prefix counts of the items that run code answer "between".
  std::vector<std::size_t> running(items.size() + 1, 0);
  for (std::size_t i = 0; i < items.size(); ++i) running[i + 1] = running[i] + runs_code(items[i]);
  for (const std::vector<std::size_t>& members : groups) {
    if (members.size() < 2) continue;
    const std::size_t first = members.front();
    const std::size_t last = members.back();
    if (running[last] == running[first + 1]) continue;
    for (std::size_t k = 1; k < members.size(); ++k) {
      out.at_head[first].push_back(members[k]);
      out.moved[members[k]] = true;
    }
  }
  return out;
}

// The item's statements rewritten within CPython's limits, or an error at the item.
Status fit_item(Lowerer& L, const Item& item, Stmts& stmts) {
  LimitFault fault = fit_python_limits(stmts, [&L] { return L.fresh_tmp(); });
  if (fault == LimitFault::None) return ok();
  std::string what = "this item";
  lexer::token::Span span{0, 0};
  if (const auto* let = std::get_if<LetBinding>(&item)) {
    span = let->span;
    if (const auto* var = std::get_if<Pattern::Var>(&let->pattern)) what = "`" + var->name + "`";
  } else if (const auto* mod = std::get_if<Item::Module>(&item)) {
    span = mod->span;
    what = "module `" + mod->name + "`";
  } else if (const auto* ap = std::get_if<Item::ActivePattern>(&item)) {
    span = ap->span;
    what = "this active pattern";
  } else if (const auto* expr = std::get_if<Expr>(&item)) {
    span = expr->span;
    what = "this expression";
  }
  std::string message;
  switch (fault) {
    case LimitFault::Blocks:
      message = what + " is nested too deeply for Python (its blocks need more than 99 levels of "
                       "indentation) — move inner blocks into functions of their own";
      break;
    case LimitFault::NestedBlocks:
      message = what + " is nested too deeply for Python (more than 20 loops and `try` blocks "
                       "inside one another in one function) — move inner blocks into functions "
                       "of their own";
      break;
    case LimitFault::StarPattern:
      message = what + " has a list pattern with more than 255 elements before its `*rest`, "
                       "more than Python unpacks — match the list in shorter parts";
      break;
    default:
      message = what + " is nested too deeply for Python (an expression more than 150 levels "
                       "deep where no temporary can hold a part) — bind inner parts with `let` "
                       "to flatten it";
      break;
  }
  return support::err(LowerError{std::move(message), span});
}

// Sections 1 to 13: what the lowered items turned out to use.
Stmts header(Lowerer& L, Stmts classes) {
  bool singleton = L.singleton_ctors.contains("None");
  Stmts out;
  for (const auto& line : L.imports) out.push_back(PyStmt::Import{line});
  std::string rt(runtime_module_name);
  if (L.uses_result) {
    if (L.use_runtime_module) {
      out.push_back(PyStmt::ImportFrom{rt, {"Ok", "Error"}});
    } else {
      append_stmts(out, result_prelude(ordered(L, "Result")));
    }
  }
  if (L.uses_option) {
    if (L.use_runtime_module) {
      std::vector<std::string> names{"Some", "None_"};
      if (singleton) names.emplace_back("_None_");
      out.push_back(PyStmt::ImportFrom{rt, std::move(names)});
    } else {
      append_stmts(out, option_prelude(ordered(L, "Option"), singleton));
    }
  }
  if (L.uses_exception) {
    if (L.use_runtime_module) {
      out.push_back(PyStmt::ImportFrom{rt, {"_Exception"}});
    } else {
      append_stmts(out, exception_prelude());
    }
  }
  append_stmts(out, runtime::list_prelude::generate(L.list_helpers));
  append_stmts(out, runtime::collection_prelude::generate(L.collection_helpers, singleton));
  append_stmts(out, runtime::combinator_prelude::generate(L.combinator_helpers));
  append_stmts(out, runtime::decode_prelude::generate(L.decode_helpers));
  append_stmts(out, runtime::async_prelude::generate(L.async_helpers, singleton));
  if (L.uses_async_share) append_stmts(out, runtime::async_share::prelude());
  if (L.uses_seq_chain) append_stmts(out, runtime::seq_chain::prelude());
  const bool any_deep = std::any_of(classes.begin(), classes.end(), [](const PyStmt& s) {
    const auto* c = std::get_if<PyStmt::ClassDef>(&s.node);
    return c != nullptr && c->deep;
  });
  if (any_deep) append_stmts(out, runtime::deep_values::prelude());
  append_stmts(out, std::move(classes));
  append_stmts(out, runtime::codec_prelude::generate(L.codec_helpers, singleton));
  if (!L.codec_table.empty()) {
    PyExpr::Dict table;
    for (auto& [key, desc] : L.codec_table) {
      table.entries.emplace_back(PyExpr::Str{key}, std::move(desc));
    }
    L.codec_table.clear();
    // A descriptor nests as deeply as its type: the parts past CPython's
    // parser limits are built first, as temporaries. A literal can always be
    // taken apart so.
    Stmts assign;
    assign.push_back(PyStmt::Assign{"_ov_codecs", std::move(table)});
    if (fit_python_limits(assign, [&L] { return L.fresh_tmp(); }) != LimitFault::None) {
      support::invariant_failure("a codec table is built in steps");
    }
    append_stmts(out, std::move(assign));
  }
  return out;
}

}  // namespace

LowerResult<Stmts> Lowerer::lower_module_items(const std::vector<Item>& items) {
  for (const Item& item : items) {
    const auto* let = std::get_if<LetBinding>(&item);
    const auto* var = let == nullptr ? nullptr : std::get_if<Pattern::Var>(&let->pattern);
    if (var != nullptr) ++later_top_bindings[var->name];
  }
  Stmts classes;
  const std::unordered_set<std::string> deep = recursive_types(items);
  for (const Item& item : items) item_classes(*this, item, deep, classes);
  Stmts body;
  EarlyMembers early = early_members(items, recursive_groups);
  item_hosts.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) item_hosts[i] = i;
  for (std::size_t i = 0; i < items.size(); ++i)
    for (std::size_t member : early.at_head[i]) item_hosts[member] = i;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (early.moved[i]) continue;
    current_item = i;
    Stmts stmts;
    // The versions of earlier bindings that this item is the first to read.
    if (auto later = later_versions.find(i); later != later_versions.end()) {
      stmts = std::move(later->second);
      later_versions.erase(later);
    }
    ORVEL_LCHECK(item_body(*this, items[i], stmts));
    ORVEL_LCHECK(fit_item(*this, items[i], stmts));
    for (std::size_t member : early.at_head[i]) {
      Stmts member_stmts;
      ORVEL_LCHECK(item_body(*this, items[member], member_stmts));
      ORVEL_LCHECK(fit_item(*this, items[member], member_stmts));
      append_stmts(stmts, std::move(member_stmts));
    }
    if (item_sink) {
      item_sink(std::move(stmts));
    } else {
      append_stmts(body, std::move(stmts));
    }
  }
  Stmts out = header(*this, std::move(classes));
  append_stmts(out, std::move(body));
  return out;
}

}  // namespace lowering
