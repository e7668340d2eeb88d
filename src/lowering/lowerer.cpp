// Lowering entry points and the per-module state built from the module's
// items in one pass: arities of every known callable, constructors, records,
// externs, active patterns, and the functions and values that the fold and
// decoder rewrites may inline by name.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "lowering/lowerer.h"
#include "support/overloaded.h"
#include "types/active_scan.h"
#include "types/builtins/members.h"
#include "types/builtins/prelude.h"

namespace lowering {

using namespace parser::ast;

namespace {

// The test goes by the written name alone: a plain `unit` without type arguments passes, and any
// other spelling fails.
bool is_unit_type(const TypeExpr& type) {
  const auto* named = std::get_if<TypeExpr::Named>(&type);
  return named != nullptr && named->name == "unit" && named->args.empty();
}

// The parameter types along the right spine of a function type, in order.
std::vector<const TypeExpr*> spine_params(const TypeExpr& type) {
  std::vector<const TypeExpr*> out;
  const TypeExpr* t = &type;
  // The walk follows `ret` only, so a function-typed parameter counts as one entry: `int -> (unit
  // -> int) -> string` gives two types, `int` and `unit -> int`. A type that is not a function
  // gives an empty list.
  while (const auto* fun = std::get_if<TypeExpr::Fun>(t)) {
    // The pointers borrow from `type`, so the list must not outlive the type expression it was
    // taken from.
    out.push_back(fun->param.get());
    t = fun->ret.get();
  }
  return out;
}

// Positions of the parameters of type `unit -> T`: callers pass a thunk there.
std::vector<unsigned> thunk_slots(const TypeExpr& type) {
  std::vector<unsigned> out;
  auto params = spine_params(type);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto* fun = std::get_if<TypeExpr::Fun>(params[i]);
    // The recorded index is the position along the whole spine, not among the thunks: for `int ->
    // (unit -> int) -> string` the result is {1}.
    if (fun != nullptr && is_unit_type(*fun->param)) out.push_back(static_cast<unsigned>(i));
  }
  return out;
}

// Gives a pointer into `e`, or null when the expression is not itself a lambda; a lambda deeper
// inside is not looked for.
const ExprKind::Lambda* as_lambda(const Expr& e) { return std::get_if<ExprKind::Lambda>(&e.kind); }

// Folders: two parameters, or three for a `Map.fold`, under `key`.
void enter_folder(Lowerer& L, const std::string& key, const LetBinding& let) {
  const ExprKind::Lambda* lambda = as_lambda(let.body);
  // Written parameters decide first, and a lambda counts only when the binding has none. In both
  // forms the last field is the whole bound expression, while the second is the code that runs:
  // for a `fun` binding that is the inside of the lambda. Any other parameter count enters
  // nothing.
  if (let.params.size() == 2 || let.params.size() == 3) {
    L.module_fns[key] = FnDef{&let.params, &let.body, false, &let.body};
  } else if (let.params.empty() && lambda != nullptr &&
             (lambda->params.size() == 2 || lambda->params.size() == 3)) {
    L.module_fns[key] = FnDef{&lambda->params, lambda->body.get(), false, &let.body};
  }
}

void enter_let(Lowerer& L, const LetBinding& let) {
  // The names go in before the test for a plain variable, so that names bound by a destructuring
  // pattern are known as well; such a binding gets no arity and no entry for inlining.
  add_bound_names(let.pattern, L.top_level_names);
  if (let.mutable_) add_bound_names(let.pattern, L.mutable_names);
  const auto* var = std::get_if<Pattern::Var>(&let.pattern);
  if (var == nullptr) return;
  const ExprKind::Lambda* lambda = as_lambda(let.body);
  // Written parameters win over a lambda body: a binding with one parameter whose body is a
  // two-parameter lambda has arity 1, while one without parameters and the same body has arity 2.
  if (!let.params.empty()) {
    L.arities[var->name] = static_cast<unsigned>(let.params.size());
  } else if (lambda != nullptr) {
    L.arities[var->name] = static_cast<unsigned>(lambda->params.size());
  }
  // Mutable variables stay out of the tables used for inlining, because an assignment can replace
  // the value that the body shows.
  if (let.mutable_) return;
  // A parameterless binding of a two- or three-parameter lambda lands in both tables: here as a
  // value, and through `enter_folder` as a folder.
  if (let.params.empty()) L.module_values[var->name] = &let.body;
  enter_folder(L, var->name, let);
}

void enter_extern(Lowerer& L, const Item::Extern& ext) {
  auto params = spine_params(ext.ty);
  // A `unit` parameter counts here like any other, so `unit -> int` has arity 1; the slots
  // recorded below tell which positions are special.
  L.arities[ext.name] = static_cast<unsigned>(params.size());
  L.extern_paths[ext.name] = ext.target;
  if (ext.receiver) L.receivers[ext.name] = *ext.receiver;
  // An entry is made only when there is a slot to record, so a missing key means that the extern
  // has none. The thunk slots and keyword arguments below follow the same rule.
  if (auto units = unit_param_slots(ext.ty); !units.empty()) {
    L.extern_unit_slots[ext.name] = std::move(units);
  }
  if (auto thunks = thunk_slots(ext.ty); !thunks.empty()) {
    L.extern_thunk_slots[ext.name] = std::move(thunks);
  }
  if (!ext.kwargs.empty()) {
    KwList kw;
    kw.reserve(ext.kwargs.size());
    for (const auto& [key, arg] : ext.kwargs) kw.emplace_back(key, lower_extern_arg(arg));
    L.extern_kwargs[ext.name] = std::move(kw);
  }
}

void enter_type(Lowerer& L, const Item::Type& type) {
  std::visit(support::overloaded{
                 [&](const TypeDeclKind::Variants& v) {
                   for (const VariantDecl& d : v.variants) {
                     L.ctor_arities[d.name] = static_cast<unsigned>(d.args.size());
                     L.class_names.insert(py_ctor_name(d.name));
                   }
                 },
                 [&](const TypeDeclKind::Record& r) {
                   std::vector<std::string> names;
                   names.reserve(r.fields.size());
                   for (const FieldDecl& f : r.fields) {
                     // A field declared by several records keeps the last one as its owner, since
                     // each assignment replaces the one before.
                     L.field_owners[f.name] = type.name;
                     names.push_back(f.name);
                   }
                   L.record_fields[type.name] = std::move(names);
                   L.class_names.insert(py_record_class(type.name));
                 },
                 [](const TypeDeclKind::Extern&) {},
                 [&](const TypeDeclKind::Opaque&) {
                   // The constructor of an opaque type shares the type's name and takes one
                   // payload. No class name is entered for it, unlike for variants and records.
                   L.ctor_arities[type.name] = 1;
                   L.erased_ctors.insert(type.name);
                 },
             },
             type.kind);
}

void enter_active_pattern(Lowerer& L, const Item::ActivePattern& ap) {
  std::string fn = ap_py_fn(ap.cases);
  // The last parameter is the scrutinee, so three declared parameters leave two arguments to write
  // before it. The test for an empty list keeps `size() - 1` from wrapping around.
  unsigned params = ap.params.empty() ? 0 : static_cast<unsigned>(ap.params.size() - 1);
  for (const ApCase& c : ap.cases) L.ap_uses[c.name] = ApUse{fn, params, !ap.partial};
  // Cases of a partial pattern are known through `ap_uses` alone; only total ones also get
  // constructor arities.
  if (ap.partial) return;
  // The checker reports a declaration whose case arities it cannot tell, so
  // such a module never gets here; nothing is recorded for it in any case.
  auto arities = types::ap_case_arities(ap);
  if (!arities) return;
  for (const auto& [name, count] : *arities) L.ctor_arities[name] = static_cast<unsigned>(count);
}

}  // namespace

bool Lowerer::binds_name_with_prefix(const std::string& prefix) {
  if (!sorted_module_binders_ready) {
    // The copy is taken once, so a name added to `module_binders` after the first query would not
    // be found.
    sorted_module_binders.assign(module_binders.begin(), module_binders.end());
    std::sort(sorted_module_binders.begin(), sorted_module_binders.end());
    sorted_module_binders_ready = true;
  }
  // Names that start with the prefix sort together, at or after the prefix itself, so checking the
  // first candidate is enough: among `aa`, `abc` and `b`, the prefix `ab` lands on `abc`.
  auto it = std::lower_bound(sorted_module_binders.begin(), sorted_module_binders.end(), prefix);
  return it != sorted_module_binders.end() && it->starts_with(prefix);
}

// The tables keep pointers into the syntax tree (`FnDef`, `module_values`), so `module` must
// outlive the lowerer. The steps depend on each other: rebound functions are dropped once all
// bindings are counted, and the singletons are chosen once all constructor arities are in.
Lowerer::Lowerer(const Module& module) {
  record_fields["Exception"] = {"errorKind", "errorMessage"};
  field_owners["errorKind"] = "Exception";
  field_owners["errorMessage"] = "Exception";
  module_binders = module_binder_names(module.items);

  // Top-level functions bound once: a name bound again could be either.
  std::unordered_map<std::string, unsigned> bound_count;
  // Every binding counts, including mutable and destructuring ones, although only immutable
  // functions with parameters enter `fn_defs`. A function whose name is also bound by a tuple
  // pattern thus reaches a count of 2.
  for (const Item& item : module.items) {
    const auto* let = std::get_if<LetBinding>(&item);
    if (!let) continue;
    // The set makes one binding add at most one to the count of a name.
    NameSet names;
    add_bound_names(let->pattern, names);
    for (const std::string& n : names) ++bound_count[n];
    const auto* var = std::get_if<Pattern::Var>(&let->pattern);
    if (var && !let->params.empty() && !let->mutable_)
      fn_defs[var->name] = FnDef{&let->params, &let->body, true};
  }
  // The same for the functions of nested modules, by member key.
  for (const Item& item : module.items) {
    const auto* mod = std::get_if<Item::Module>(&item);
    if (!mod) continue;
    NameSet& members = nested_members[mod->name];
    for (const LetBinding& l : mod->lets) {
      NameSet names;
      add_bound_names(l.pattern, names);
      for (const std::string& n : names) {
        // The dotted key keeps a member apart from a top-level binding: `f` and `M.f` are counted
        // separately.
        ++bound_count[mod->name + "." + n];
        members.insert(n);
      }
      const auto* var = std::get_if<Pattern::Var>(&l.pattern);
      if (var && !l.params.empty() && !l.mutable_)
        fn_defs[mod->name + "." + var->name] = FnDef{&l.params, &l.body, true};
    }
  }
  // Erasing waits until both loops are done, because `fn_defs` holds just the latest definition of
  // a name and cannot show that there was an earlier one. Member keys such as `M.f` go into
  // `top_level_rebound` too.
  for (const auto& [n, count] : bound_count) {
    if (count < 2) continue;
    fn_defs.erase(n);
    top_level_rebound.insert(n);
  }

  for (auto& [ctor, slots] : async_payload_slots(module.items))
    async_ctor_slots.emplace(ctor, std::move(slots));
  for (const Item& item : module.items) {
    if (const auto* type = std::get_if<Item::Type>(&item)) {
      enter_type(*this, *type);
    } else if (const auto* ext = std::get_if<Item::Extern>(&item)) {
      enter_extern(*this, *ext);
    } else if (const auto* let = std::get_if<LetBinding>(&item)) {
      enter_let(*this, *let);
    } else if (const auto* mod = std::get_if<Item::Module>(&item)) {
      for (std::size_t i = 0; i < mod->lets.size(); ++i) {
        const LetBinding& l = mod->lets[i];
        // Mutable members are entered under their plain names, without the module's name in front.
        if (l.mutable_) add_bound_names(l.pattern, mutable_names);
        // `i` is the position among the module's bindings, and `try_emplace` keeps the first one
        // when a member is bound again.
        for (const std::string& n : Pattern::bound_names(l.pattern))
          member_positions.try_emplace(mod->name + "." + n, i);
        const auto* var = std::get_if<Pattern::Var>(&l.pattern);
        if (var == nullptr) continue;
        const ExprKind::Lambda* lambda = as_lambda(l.body);
        std::string key = mod->name + "." + var->name;
        if (!l.params.empty()) {
          arities[key] = static_cast<unsigned>(l.params.size());
        } else if (lambda != nullptr) {
          arities[key] = static_cast<unsigned>(lambda->params.size());
        }
        if (!l.mutable_) enter_folder(*this, key, l);
      }
    } else if (const auto* imp = std::get_if<Item::ExternImport>(&item)) {
      extern_imports.emplace_back(imp->module, imp->alias);
    } else if (const auto* ap = std::get_if<Item::ActivePattern>(&item)) {
      enter_active_pattern(*this, *ap);
    }
  }

  // Flattened nested-module names, after every top-level name is known.
  NameSet taken = class_names;
  // The set holds Python spellings, not source names, since the flattened names must be distinct
  // in the generated file.
  for (const auto& n : top_level_names) taken.insert(py_value_name(n));
  for (const Item& item : module.items) {
    const auto* mod = std::get_if<Item::Module>(&item);
    if (mod == nullptr) continue;
    for (const LetBinding& l : mod->lets) {
      for (const auto& n : Pattern::bound_names(l.pattern)) {
        std::string key = mod->name + "." + n;
        // A member bound twice in its module keeps the one flattened name it got first.
        if (nested_py_names.contains(key)) continue;
        // Joining with an underscore can make two members meet: `b_c` in `A` and `c` in `A_b` both
        // give `A_b_c` if `py_value_name` leaves them as they are. The one met later then becomes
        // `A_b_c_`.
        std::string py = mod->name + "_" + py_value_name(n);
        while (taken.contains(py)) py += '_';
        taken.insert(py);
        nested_member_names.insert(py);
        nested_py_names.emplace(std::move(key), std::move(py));
      }
    }
  }

  ctor_arities["Ok"] = 1;
  ctor_arities["Error"] = 1;
  ctor_arities["Some"] = 1;
  ctor_arities["None"] = 0;
  // The module's own names win over the built-in ones.
  const std::vector<types::CallShape>& shapes = types::builtin_call_shapes();
  // The two tables are read in parallel, so entry `i` of both must describe the same member.
  // `try_emplace` leaves arities already taken from the module's items in place.
  for (std::size_t i = 0; i < shapes.size(); ++i)
    arities.try_emplace(std::string(types::MEMBER_DOCS[i].key), shapes[i].arity());

  // Only constructors without payloads qualify, `None` among them, and cases of active patterns
  // are passed over. One is also left out when the module itself binds its class name with an
  // underscore in front.
  for (const auto& [ctor, arity] : ctor_arities) {
    if (arity != 0 || ap_uses.contains(ctor)) continue;
    if (module_binders.contains("_" + py_ctor_name(ctor))) continue;
    singleton_ctors.insert(ctor);
  }

  // Presence alone switches a rewrite off; the value is never read.
  fold_opt = std::getenv("ORVEL_NO_FOLD_OPT") == nullptr;
  decode_opt = std::getenv("ORVEL_NO_DECODE_OPT") == nullptr;
}

// `items` is kept by address and must stay alive while this lowerer is used. `recursive_groups`
// has to be filled in before the call, as the outermost frame is built from it.
LowerResult<Stmts> Lowerer::lower_module(const std::vector<Item>& items) {
  module_items = &items;
  frames.push_back(captures::Frame::of_items(items, recursive_groups));
  // The result is held rather than passed on by `ORVEL_LTRY`, so that the frame is popped after a
  // failure too.
  auto result = lower_module_items(items);
  frames.pop_back();
  return result;
}

namespace {

// A payload type written `Async t`.
bool names_async(const TypeExpr& t) {
  // Only the outermost name counts: `Async int` passes, but a list of such values does not.
  const auto* named = std::get_if<TypeExpr::Named>(&t);
  return named && named->name == "Async";
}

}  // namespace

std::map<std::string, std::vector<bool>> async_payload_slots(const std::vector<Item>& items) {
  std::map<std::string, std::vector<bool>> out;
  for (const Item& item : items) {
    const auto* type = std::get_if<Item::Type>(&item);
    if (!type) continue;
    if (const auto* o = std::get_if<TypeDeclKind::Opaque>(&type->kind)) {
      if (names_async(o->repr)) out[type->name] = {true};
      continue;
    }
    const auto* v = std::get_if<TypeDeclKind::Variants>(&type->kind);
    if (!v) continue;
    for (const VariantDecl& d : v->variants) {
      std::vector<bool> slots;
      for (const TypeExpr& arg : d.args) slots.push_back(names_async(arg));
      // The flags cover every payload once one of them is `Async`, so that an index is a payload
      // position: payloads `string` and `Async int` give {false, true}. Constructors without such
      // a payload get no entry.
      if (std::find(slots.begin(), slots.end(), true) != slots.end()) out[d.name] = std::move(slots);
    }
  }
  return out;
}

LowerResult<LoweredFile> lower_collecting(const Module& module,
                                          std::unordered_set<std::string> ord_types,
                                          const types::Codecs& codecs,
                                          const types::RecursiveGroups& recursive_groups,
                                          const CheckFacts* facts,
                                          std::function<void(Stmts)> item_sink) {
  // This must come before the lowerer, whose constructor already calls `py_value_name` for the
  // flattened names; being declared first, it is also destroyed last.
  ModuleSpelling spelling(module.items);
  Lowerer L(module);
  L.item_sink = std::move(item_sink);
  L.ord_types = std::move(ord_types);
  L.codecs = codecs;
  L.recursive_groups = recursive_groups;
  // The facts are borrowed, not copied, and may be null; the caller keeps them alive until the
  // lowering returns.
  L.facts = facts;
  ORVEL_LTRY(stmts, L.lower_module(module.items));
  return LoweredFile{std::move(stmts), std::move(L.notes)};
}

LowerResult<LoweredModule> lower_in_project(
    const Module& module, const ImportContext& ctx, const types::Codecs& codecs,
    const types::RecursiveGroups& recursive_groups,
    const CheckFacts* facts) {
  ModuleSpelling spelling(module.items);
  Lowerer L(module);
  L.codecs = codecs;
  L.recursive_groups = recursive_groups;
  L.facts = facts;
  L.imported_param_arities = ctx.param_arities;
  L.imported_modules.insert(ctx.modules.begin(), ctx.modules.end());
  L.imported_py_modules.insert(ctx.py_modules.begin(), ctx.py_modules.end());
  L.project_py_modules = ctx.project_py_modules;
  L.imported_value_names.insert(ctx.value_names.begin(), ctx.value_names.end());
  // The mutable names and the carried records stay in `ctx` and are reached by pointer, so `ctx`
  // must outlive the lowering.
  L.imported_mutables = &ctx.mutables;
  L.carried_records = &ctx.carried;
  L.imported_nullary_ctors.insert(ctx.nullary_ctors.begin(), ctx.nullary_ctors.end());
  L.imported_singletons.insert(ctx.singletons.begin(), ctx.singletons.end());
  L.erased_ctors.insert(ctx.newtypes.begin(), ctx.newtypes.end());
  L.async_ctor_slots.insert(ctx.async_ctor_slots.begin(), ctx.async_ctor_slots.end());
  L.use_runtime_module = true;
  L.export_externs = true;
  // Imports only fill gaps here: entries made by the constructor stand, the arities of built-in
  // members included. The record tables below are merged in the same way.
  for (const auto& [key, arity] : ctx.arities) L.arities.try_emplace(key, arity);
  for (const auto& [key, fields] : ctx.record_fields) L.record_fields.try_emplace(key, fields);
  for (const auto& [field, owner] : ctx.field_owners) L.field_owners.try_emplace(field, owner);
  ORVEL_LTRY(stmts, L.lower_module(module.items));
  // What importers must adapt: the module's own top-level functions (their
  // bodies were lowered relying on it).
  std::map<std::string, std::vector<unsigned>> param_arities;
  for (const auto& [name, def] : L.fn_defs) {
    // Keys with a dot belong to members of nested modules, which are not reported to importers.
    if (name.find('.') != std::string::npos) continue;
    const std::vector<unsigned>& slots = L.param_call_arities(def, nullptr);
    // One nonzero arity is enough to export the whole list, zeros included, so that positions
    // still match the parameters: {0, 2} is exported, {0, 0} is left out.
    for (unsigned a : slots)
      if (a > 0) {
        param_arities.emplace(name, slots);
        break;
      }
  }
  return LoweredModule{std::move(stmts), std::move(L.notes),
                       L.uses_result || L.uses_option || L.uses_exception,
                       std::move(param_arities)};
}

}  // namespace lowering
