// The declaration pass over the module's own items: built-ins, measures,
// nested modules, type names and type bodies, in that order, with the import
// pass between the names and the bodies and the extern pass last. Every step
// walks the items in source order, so errors follow the steps, then the items.

#include "types/check/decl_pass.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "types/builtins/prelude.h"
#include "types/resolve.h"

namespace types {

namespace {

namespace ast = parser::ast;
using Span = lexer::token::Span;

constexpr std::array<std::string_view, 12> kBuiltinModules = {
    "List",   "Task",   "Async",  "Option", "Result", "String",
    "Format", "Decode", "Encode", "Set",    "Map",    "Seq"};

constexpr std::array<std::string_view, 5> kBuiltinTypeNames = {"int", "bool", "unit", "float",
                                                               "string"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void report(std::vector<TypeError>& errors, std::string message, Span span) {
  errors.push_back(TypeError{std::move(message), span});
}

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// The type variables 0 .. n-1, the quantifiers of a declared type's schemes.
std::vector<uint32_t> first_vars(std::size_t n) {
  std::vector<uint32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(i);
  return out;
}

void enter_ctor(Decls& decls, Env& env, const std::string& name, Scheme scheme, unsigned arity) {
  env.insert_or_assign(name, scheme);
  decls.ctors.insert_or_assign(name, CtorInfo{std::move(scheme), arity});
}

void measure_pass(const std::vector<ast::Item>& items, Decls& decls,
                  std::vector<TypeError>& errors) {
  for (const ast::Item& item : items) {
    const auto* m = std::get_if<ast::Item::Measure>(&item);
    if (!m) continue;
    if (decls.measures.count(m->name)) {
      report(errors, "measure " + ticked(m->name) + " is already defined", m->span);
      continue;
    }
    if (m->unit) {
      auto unit = resolve_unit_against(m->unit->factors, decls, m->span);
      if (!unit) {
        errors.push_back(std::move(unit).error());
        continue;
      }
      decls.measure_aliases.insert_or_assign(m->name, std::move(unit).value());
    }
    decls.measures.insert(m->name);
  }
}

void module_pass(const std::vector<ast::Item>& items, Decls& decls,
                 std::vector<TypeError>& errors) {
  for (const ast::Item& item : items) {
    const auto* m = std::get_if<ast::Item::Module>(&item);
    if (!m) continue;
    if (contains(kBuiltinModules, m->name)) {
      report(errors, "cannot redefine built-in module " + ticked(m->name), m->span);
      continue;
    }
    if (!decls.modules.insert(m->name).second)
      report(errors, "module " + ticked(m->name) + " is already defined", m->span);
  }
}

// The declarations whose name is refused. A record body among them is
// checked but not entered: it would replace the fields of the record of that
// name while the tables still list the record for the fields it had.
using Refused = std::unordered_set<const ast::Item::Type*>;

Refused type_name_pass(const std::vector<ast::Item>& items, Decls& decls,
                       std::vector<TypeError>& errors) {
  Refused refused;
  for (const ast::Item& item : items) {
    const auto* t = std::get_if<ast::Item::Type>(&item);
    if (!t) continue;
    if (contains(kBuiltinTypeNames, t->name)) {
      report(errors, "cannot redefine builtin type " + ticked(t->name), t->span);
      refused.insert(t);
      continue;
    }
    if (decls.type_arity.count(t->name)) {
      report(errors, "type " + ticked(t->name) + " is already defined", t->span);
      refused.insert(t);
      continue;
    }
    decls.type_arity.emplace(t->name, t->type_params.size());
    if (std::holds_alternative<ast::TypeDeclKind::Variants>(t->kind) ||
        std::holds_alternative<ast::TypeDeclKind::Opaque>(t->kind))
      decls.type_ctors.emplace(t->name, std::vector<std::string>{});
  }
  return refused;
}

// What the bodies of one type declaration resolve against.
struct DeclScope {
  std::unordered_map<std::string, uint32_t> params;
  std::unordered_map<std::string, uint32_t> no_effect_vars;
  Ty declared;  // the type applied to its parameters 0 .. n-1
  std::vector<uint32_t> vars;
};

DeclScope scope_of(const ast::Item::Type& t) {
  DeclScope scope;
  std::vector<Ty> args;
  for (std::size_t i = 0; i < t.type_params.size(); ++i) {
    scope.params.insert_or_assign(t.type_params[i], static_cast<uint32_t>(i));
    args.push_back(var(static_cast<uint32_t>(i)));
  }
  scope.declared = con(t.name, std::move(args));
  scope.vars = first_vars(t.type_params.size());
  return scope;
}

void variants_body(const ast::Item::Type& t, const ast::TypeDeclKind::Variants& body,
                   const DeclScope& scope, Decls& decls, Env& env, std::vector<TypeError>& errors) {
  // Sized once for all the constructors: growing a large table step by step
  // rehashes every entry again at each step.
  decls.ctors.reserve(decls.ctors.size() + body.variants.size());
  auto names = decls.type_ctors.find(t.name);
  if (names != decls.type_ctors.end()) names->second.reserve(body.variants.size());
  for (const ast::VariantDecl& v : body.variants) {
    if (decls.ctors.count(v.name)) {
      report(errors, redefined_ctor_message(v.name), v.span);
      continue;
    }
    std::vector<Ty> args;
    bool failed = false;
    for (const ast::TypeExpr& arg : v.args) {
      auto r = resolve(arg, scope.params, decls.type_arity, t.span, scope.no_effect_vars);
      if (!r) {
        errors.push_back(std::move(r).error());
        failed = true;
      } else {
        args.push_back(std::move(r).value());
      }
    }
    if (failed) continue;
    Scheme scheme;
    scheme.vars = scope.vars;
    scheme.ty = args.empty() ? scope.declared : fun(std::move(args), scope.declared);
    enter_ctor(decls, env, v.name, std::move(scheme), static_cast<unsigned>(v.args.size()));
    if (names != decls.type_ctors.end()) names->second.push_back(v.name);
  }
}

void record_body(const ast::Item::Type& t, const ast::TypeDeclKind::Record& body,
                 const DeclScope& scope, bool enters, Decls& decls,
                 std::vector<TypeError>& errors) {
  std::vector<std::pair<std::string, Ty>> fields;
  std::unordered_set<std::string_view> seen;
  bool failed = false;
  for (const ast::FieldDecl& f : body.fields) {
    if (!seen.insert(f.name).second) {
      report(errors, "field " + ticked(f.name) + " is declared twice in record " + ticked(t.name),
             t.span);
      failed = true;
      continue;
    }
    auto r = resolve(f.ty, scope.params, decls.type_arity, t.span, scope.no_effect_vars);
    if (!r) {
      errors.push_back(std::move(r).error());
      failed = true;
      continue;
    }
    fields.emplace_back(f.name, std::move(r).value());
  }
  if (failed || !enters) return;
  for (const auto& field : fields) decls.field_records[field.first].push_back(t.name);
  decls.local_records.insert(t.name);
  decls.records.insert_or_assign(
      t.name, RecordInfo{std::move(fields), static_cast<unsigned>(t.type_params.size())});
}

void opaque_body(const ast::Item::Type& t, const ast::TypeDeclKind::Opaque& body,
                 const DeclScope& scope, Decls& decls, Env& env, std::vector<TypeError>& errors) {
  decls.newtypes.insert(t.name);
  if (decls.ctors.count(t.name)) {
    report(errors, redefined_ctor_message(t.name), t.span);
    return;
  }
  auto repr = resolve(body.repr, scope.params, decls.type_arity, t.span, scope.no_effect_vars);
  if (!repr) {
    errors.push_back(std::move(repr).error());
    return;
  }
  Scheme scheme;
  scheme.vars = scope.vars;
  scheme.ty = fun(std::move(repr).value(), scope.declared);
  enter_ctor(decls, env, t.name, std::move(scheme), 1);
  if (auto it = decls.type_ctors.find(t.name); it != decls.type_ctors.end())
    it->second.push_back(t.name);
}

// Every type item, those whose name was refused included.
void type_body_pass(const std::vector<ast::Item>& items, const Refused& refused, Decls& decls,
                    Env& env, std::vector<TypeError>& errors) {
  for (const ast::Item& item : items) {
    const auto* t = std::get_if<ast::Item::Type>(&item);
    if (!t) continue;
    const bool enters = !refused.count(t);
    DeclScope scope = scope_of(*t);
    std::visit(
        [&](const auto& body) {
          using K = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<K, ast::TypeDeclKind::Variants>) {
            variants_body(*t, body, scope, decls, env, errors);
          } else if constexpr (std::is_same_v<K, ast::TypeDeclKind::Record>) {
            record_body(*t, body, scope, enters, decls, errors);
          } else if constexpr (std::is_same_v<K, ast::TypeDeclKind::Opaque>) {
            opaque_body(*t, body, scope, decls, env, errors);
          }
          // An extern type has nothing beyond its name.
        },
        static_cast<const ast::TypeDeclKindVariant&>(t->kind));
  }
}

}  // namespace

// A constructor of the built-in `Option` or `Result` type is named as such,
// since other languages let a type of one's own reuse those names.
std::string redefined_ctor_message(const std::string& name) {
  std::string message = "constructor " + ticked(name) + " is already defined";
  if (name == "Some" || name == "None")
    message += " — it clashes with the built-in `Option` constructor; choose another name";
  else if (name == "Ok" || name == "Error")
    message += " — it clashes with the built-in `Result` constructor; choose another name";
  return message;
}

void enter_builtins(Decls& decls, Env& env) {
  static constexpr std::pair<std::string_view, std::size_t> kTypes[] = {
      {"Async", 1}, {"Scope", 0}, {"Seq", 1},    {"Result", 2}, {"List", 1},
      {"Set", 1},   {"Map", 2},   {"Option", 1}, {"Decoder", 1}};
  for (const auto& [name, arity] : kTypes) decls.type_arity.emplace(std::string(name), arity);
  decls.type_ctors.emplace("Async", std::vector<std::string>{});
  decls.type_ctors.emplace("Scope", std::vector<std::string>{});
  decls.type_ctors.emplace("Seq", std::vector<std::string>{});
  decls.type_ctors.emplace("Result", std::vector<std::string>{"Ok", "Error"});
  decls.type_ctors.emplace("Option", std::vector<std::string>{"Some", "None"});

  Ty result = con("Result", {var(0), var(1)});
  Ty option = con("Option", {var(0)});
  enter_ctor(decls, env, "Ok", Scheme{.vars = {0, 1}, .ty = fun(var(0), result)}, 1);
  enter_ctor(decls, env, "Error", Scheme{.vars = {0, 1}, .ty = fun(var(1), result)}, 1);
  enter_ctor(decls, env, "Some", Scheme{.vars = {0}, .ty = fun(var(0), option)}, 1);
  enter_ctor(decls, env, "None", Scheme{.vars = {0}, .ty = option}, 0);

  decls.type_arity.emplace("Exception", 0);
  decls.records.emplace("Exception",
                        RecordInfo{{{"errorKind", str_ty()}, {"errorMessage", str_ty()}}, 0});
  decls.field_records["errorKind"].push_back("Exception");
  decls.field_records["errorMessage"].push_back("Exception");
  decls.local_records.insert("Exception");

  seed_all_preludes(env);
}

std::vector<std::string> sorted_module_names(const Imports& imports) {
  std::vector<std::string> names;
  names.reserve(imports.size());
  for (const auto& entry : imports) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

DeclPassResult build_decls(const std::vector<parser::ast::Item>& items, const Imports& imports,
                           std::vector<TypeError>& errors) {
  DeclPassResult out{Decls::default_(), Env{}, AdmittedTypes{}, {}};
  enter_builtins(out.decls, out.env);
  measure_pass(items, out.decls, errors);
  module_pass(items, out.decls, errors);
  const Refused refused = type_name_pass(items, out.decls, errors);
  // Where each module is imported: an import's clashes are reported there.
  ImportSpans import_spans;
  for (const parser::ast::Item& item : items)
    if (const auto* imp = std::get_if<parser::ast::Item::Import>(&item))
      import_spans.try_emplace(imp->name, imp->span);
  enter_imported_type_names(imports, import_spans, out.decls, out.admitted, errors);
  type_body_pass(items, refused, out.decls, out.env, errors);
  out.externs = enter_externs(items, out.decls, out.env, errors);
  return out;
}

}  // namespace types
