// The layout of a lowered module: header, runtime definitions, classes, items.
//
// Items are lowered first (pass 2), because only then is it known which
// runtime classes, runtime functions and imports the module uses; the header
// is built from those records and placed ahead of the classes (pass 1) and
// the item bodies.
#include <string>
#include <utility>

#include "lowering/async_prelude.h"
#include "lowering/codec_prelude.h"
#include "lowering/collection_prelude.h"
#include "lowering/combinator_prelude.h"
#include "lowering/decode_prelude.h"
#include "lowering/fold_loop.h"
#include "lowering/list_prelude.h"
#include "lowering/lowerer.h"
#include "lowering/python_limits.h"
#include "lowering/syntax_builders.h"
#include "lowering/runtime_classes.h"
#include "lowering/singleton.h"
#include "types/active_scan.h"

namespace lowering {

using namespace parser::ast;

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

// Pass 1: the classes of one item.
void item_classes(const Lowerer& L, const Item& item, Stmts& out) {
  if (const auto* type = std::get_if<Item::Type>(&item)) {
    bool is_ordered = ordered(L, type->name);
    if (const auto* record = std::get_if<TypeDeclKind::Record>(&type->kind)) {
      PyStmt::ClassDef cls{type->name, {}, {}, std::nullopt, true};
      for (const FieldDecl& f : record->fields) {
        cls.field_names.push_back(py_field_name(f.name));
        cls.field_types.push_back(py_annotation(f.ty));
      }
      if (is_ordered) cls.order_index = 0;
      out.push_back(std::move(cls));
    } else if (const auto* sum = std::get_if<TypeDeclKind::Variants>(&type->kind)) {
      for (std::size_t i = 0; i < sum->variants.size(); ++i) {
        const VariantDecl& v = sum->variants[i];
        std::string cls_name = py_ctor_name(v.name);
        PyStmt::ClassDef cls{cls_name, payload_fields(v.args.size()), {}, std::nullopt, false};
        for (const TypeExpr& t : v.args) cls.field_types.push_back(py_annotation(t));
        if (is_ordered) cls.order_index = i;
        out.push_back(std::move(cls));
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
                                     false});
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
  if (ext.receiver) return receiver_lambda(ext.target, n, *ext.receiver, kw, slots);
  if (!slots.empty() && slots.size() == n) return nullary_lambda(L.extern_path(ext.target), kw);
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
bool needs_wrapper(const Lowerer& L, const LetBinding& let) {
  if (!let.params.empty()) return false;
  NameSet inner;
  fold_loop::collect_frame_binders(let.body, inner);
  for (const auto& n : inner) {
    if (L.top_level_names.contains(n) || L.extern_paths.contains(n) ||
        L.imported_modules.contains(n)) {
      return true;
    }
  }
  return false;
}

Status lower_top_let(Lowerer& L, const LetBinding& let, Stmts& body) {
  if (!needs_wrapper(L, let)) return L.lower_let(let, {}, body, {});
  static const std::vector<Param> kNoParams;
  std::string fn = L.fresh_fn();
  ORVEL_LTRY(stmts, L.lower_fn_body(kNoParams, let.body, {}));
  body.push_back(PyStmt::FunctionDef{fn, {}, std::move(stmts), false});
  PyExpr call = PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{fn}), {}};
  if (std::holds_alternative<Pattern::Wildcard>(let.pattern)) {
    body.push_back(PyStmt::Assign{"_", std::move(call)});
  } else if (const auto* var = std::get_if<Pattern::Var>(&let.pattern)) {
    body.push_back(PyStmt::Assign{py_value_name(var->name), std::move(call)});
  } else {
    L.unpack_binding(let.pattern, std::nullopt, std::move(call), body, {});
  }
  return ok();
}

Status lower_nested_module(Lowerer& L, const Item::Module& mod, Stmts& body) {
  NameSet members;
  for (const LetBinding& l : mod.lets) add_bound_names(l.pattern, members);
  L.nested_module.emplace(mod.name, std::move(members));
  Status status = ok();
  for (const LetBinding& l : mod.lets) {
    if (std::holds_alternative<Pattern::Wildcard>(l.pattern)) {
      status = L.lower_binding_as("_", l, {}, body);
    } else if (const auto* var = std::get_if<Pattern::Var>(&l.pattern)) {
      status = L.lower_binding_as(mod.name + "_" + py_value_name(var->name), l, {}, body);
    } else {
      status = L.lower_destructuring(l, mod.name, {}, body, {});
    }
    if (!status) break;
  }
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
    std::vector<std::string> names = param_names(ap->params);
    std::vector<std::string> bindings = param_bindings(ap->params);
    Locals locals(bindings.begin(), bindings.end());
    ORVEL_LTRY(stmts, L.lower_fn_body(ap->params, ap->body, locals));
    body.push_back(
        PyStmt::FunctionDef{ap_py_fn(ap->cases), py_param_names(names), std::move(stmts), false});
    return ok();
  }
  if (const auto* expr = std::get_if<Expr>(&item)) {
    ORVEL_LTRY(lowered, L.lower_value(*expr, {}));
    append_stmts(body, std::move(lowered.stmts));
    if (!lowered.value.is<PyExpr::None>()) body.push_back(PyStmt::Expr{std::move(lowered.value)});
  }
  return ok();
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
  std::string message =
      fault == LimitFault::Blocks
          ? what + " is nested too deeply for Python (its blocks need more than 99 levels of "
                   "indentation) — move inner blocks into functions of their own"
          : what + " is nested too deeply for Python (an expression more than 150 levels deep "
                   "where no temporary can hold a part) — bind inner parts with `let` to "
                   "flatten it";
  return support::err(LowerError{std::move(message), span});
}

// Sections 1 to 13: what the lowered items turned out to use.
Stmts header(Lowerer& L, Stmts classes) {
  bool singleton = L.singleton_ctors.contains("None");
  Stmts out;
  if (L.uses_functools) out.push_back(PyStmt::Import{"functools"});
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
  append_stmts(out, list_prelude::generate(L.list_helpers));
  append_stmts(out, collection_prelude::generate(L.collection_helpers, singleton));
  append_stmts(out, combinator_prelude::generate(L.combinator_helpers));
  append_stmts(out, decode_prelude::generate(L.decode_helpers));
  append_stmts(out, async_prelude::generate(L.async_helpers, singleton));
  append_stmts(out, std::move(classes));
  append_stmts(out, codec_prelude::generate(L.codec_helpers, singleton));
  if (!L.codec_table.empty()) {
    PyExpr::Dict table;
    for (auto& [key, desc] : L.codec_table) {
      table.entries.emplace_back(PyExpr::Str{key}, std::move(desc));
    }
    L.codec_table.clear();
    out.push_back(PyStmt::Assign{"_ov_codecs", std::move(table)});
  }
  return out;
}

}  // namespace

LowerResult<Stmts> Lowerer::lower_module_items(const std::vector<Item>& items) {
  Stmts classes;
  for (const Item& item : items) item_classes(*this, item, classes);
  Stmts body;
  for (const Item& item : items) {
    Stmts stmts;
    ORVEL_LCHECK(item_body(*this, item, stmts));
    ORVEL_LCHECK(fit_item(*this, item, stmts));
    append_stmts(body, std::move(stmts));
  }
  Stmts out = header(*this, std::move(classes));
  append_stmts(out, std::move(body));
  return out;
}

}  // namespace lowering
