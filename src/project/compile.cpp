#include "project/compile.h"

#include "lib/analysis.h"
#include "lib/compile.h"
#include "lowering/python_limits.h"
#include "project/lent_imports.h"
#include "project/naming.h"
#include "python_emitter/emit.h"
#include "runtime/deep_values.h"
#include "runtime/runtime_classes.h"
#include "runtime/syntax_builders.h"
#include "types/check/check.h"

namespace project {

namespace {

using parser::ast::Item;
using parser::ast::TypeDeclKind;

// The arrows along a function type's chain of results: `a -> b -> c` has 2.
unsigned arrow_count(const parser::ast::TypeExpr& type) {
  unsigned n = 0;
  const parser::ast::TypeExpr* t = &type;
  while (const auto* fun = std::get_if<parser::ast::TypeExpr::Fun>(t)) {
    ++n;
    if (!fun->ret) break;
    t = fun->ret.get();
  }
  return n;
}

template <class F>
void for_each_variant(const parser::ast::Module& module, F&& f) {
  for (const Item& item : module.items)
    if (const auto* type = std::get_if<Item::Type>(&item))
      if (const auto* sum = std::get_if<TypeDeclKind::Variants>(&type->kind))
        for (const parser::ast::VariantDecl& v : sum->variants) f(v);
}

// The checker's view of what one module offers, for the lowering: its codecs,
// recursive groups and the facts its lowering reads by node.
struct Checked {
  types::Codecs codecs;
  types::RecursiveGroups recursive_groups;
  lowering::CheckFacts facts;
};

// The project modules that a lowered module's import statements name, in
// their order: those that Python loads, depth first, as it starts to run the
// module's file. An `import` of a module that no member use needs is not
// written, so a module may load fewer modules than it imports.
std::vector<std::size_t> python_imports(const lowering::Stmts& stmts,
                                        const std::unordered_map<std::string, std::size_t>& files) {
  std::vector<std::size_t> out;
  for (const python_emitter::PyStmt& stmt : stmts) {
    const auto* import = std::get_if<python_emitter::PyStmt::Import>(&stmt.node);
    if (!import) continue;
    const std::string_view line = import->module;
    auto found = files.find(std::string(line.substr(0, line.find(" as "))));
    if (found != files.end()) out.push_back(found->second);
  }
  return out;
}

// The modules that the entry's imports load, in the order in which Python
// finishes loading them: each after the modules it imports.
std::vector<std::size_t> load_order(const std::vector<std::vector<std::size_t>>& imports,
                                    std::size_t entry) {
  std::vector<std::size_t> order;
  std::vector<bool> seen(imports.size(), false);
  // The modules being loaded, each with the place of its next import.
  std::vector<std::pair<std::size_t, std::size_t>> loading{{entry, 0}};
  seen[entry] = true;
  while (!loading.empty()) {
    auto& [module, next] = loading.back();
    if (next == imports[module].size()) {
      if (module != entry) order.push_back(module);
      loading.pop_back();
      continue;
    }
    const std::size_t imported = imports[module][next++];
    if (seen[imported]) continue;
    seen[imported] = true;
    loading.emplace_back(imported, 0);
  }
  return order;
}

// The head of the entry: its start-up line, then a load of each module that
// the program's imports reach, each after the modules it imports. Python's
// import of a module that imports another nests the second import in the
// first, so a chain of modules loaded from its top nests as deep as it is
// long, past what Python 3.12's import machinery takes; loaded from the
// bottom, each import finds the modules beneath it loaded already and nests
// no further. The modules load in the order their imports would have loaded
// them, so their top-level effects keep their order. The loads bind no names:
// the entry's own imports, which follow, bind what it uses.
lowering::Stmts entry_head(const std::vector<std::string>& modules) {
  lowering::Stmts head;
  head.reserve(modules.size() + 1);
  head.push_back(runtime::deep_values::startup_line());
  for (const std::string& module : modules) {
    std::vector<python_emitter::PyExpr> name;
    name.push_back(python_emitter::PyExpr::Str{module});
    head.push_back(
        python_emitter::PyStmt::Expr{runtime::call_named("__import__", std::move(name))});
  }
  return head;
}

}  // namespace

std::map<std::string, unsigned> export_arities(const parser::ast::Module& module) {
  std::map<std::string, unsigned> arities;
  for (const Item& item : module.items) {
    if (const auto* let = std::get_if<Item::Let>(&item)) {
      const auto* var = std::get_if<parser::ast::Pattern::Var>(&let->pattern);
      if (!var) continue;
      if (!let->params.empty()) {
        arities[var->name] = static_cast<unsigned>(let->params.size());
      } else if (const auto* lambda = std::get_if<parser::ast::ExprKind::Lambda>(&let->body.kind)) {
        arities[var->name] = static_cast<unsigned>(lambda->params.size());
      }
    } else if (const auto* ext = std::get_if<Item::Extern>(&item)) {
      if (std::holds_alternative<parser::ast::TypeExpr::Fun>(ext->ty))
        arities[ext->name] = arrow_count(ext->ty);
    } else if (const auto* type = std::get_if<Item::Type>(&item)) {
      if (const auto* sum = std::get_if<TypeDeclKind::Variants>(&type->kind))
        for (const parser::ast::VariantDecl& v : sum->variants)
          if (!v.args.empty()) arities[v.name] = static_cast<unsigned>(v.args.size());
    }
  }
  return arities;
}

std::set<std::string> export_nullary_ctors(const parser::ast::Module& module) {
  std::set<std::string> ctors;
  for_each_variant(module, [&](const parser::ast::VariantDecl& v) {
    if (v.args.empty()) ctors.insert(v.name);
  });
  return ctors;
}

std::set<std::string> export_singletons(const parser::ast::Module& module) {
  std::set<std::string> singletons;
  std::set<std::string> nullary = export_nullary_ctors(module);
  if (nullary.empty()) return singletons;
  const lowering::NameSet bound = lowering::module_binder_names(module.items);
  for (const std::string& ctor : nullary)
    if (!bound.count("_" + lowering::py_ctor_name(ctor))) singletons.insert(ctor);
  return singletons;
}

std::set<std::string> export_newtypes(const parser::ast::Module& module) {
  std::set<std::string> newtypes;
  for (const Item& item : module.items)
    if (const auto* type = std::get_if<Item::Type>(&item))
      if (std::holds_alternative<TypeDeclKind::Opaque>(type->kind)) newtypes.insert(type->name);
  return newtypes;
}

RecordFields export_records(const parser::ast::Module& module) {
  RecordFields records;
  std::unordered_map<std::string, size_t> index;
  for (const Item& item : module.items) {
    const auto* type = std::get_if<Item::Type>(&item);
    if (!type) continue;
    const auto* record = std::get_if<TypeDeclKind::Record>(&type->kind);
    if (!record) continue;
    std::vector<std::string> fields;
    fields.reserve(record->fields.size());
    for (const parser::ast::FieldDecl& f : record->fields) fields.push_back(f.name);
    if (auto it = index.find(type->name); it != index.end()) {
      records[it->second].second = std::move(fields);
    } else {
      index.emplace(type->name, records.size());
      records.emplace_back(type->name, std::move(fields));
    }
  }
  return records;
}

std::set<std::string> export_mutables(const parser::ast::Module& module) {
  std::set<std::string> mutables;
  for (const Item& item : module.items)
    if (const auto* let = std::get_if<parser::ast::LetBinding>(&item); let && let->mutable_)
      for (std::string& name : parser::ast::Pattern::bound_names(let->pattern))
        mutables.insert(std::move(name));
  return mutables;
}

ModuleTables module_tables(const parser::ast::Module& module) {
  return ModuleTables{export_arities(module),   export_nullary_ctors(module),
                      export_singletons(module), export_newtypes(module),
                      export_records(module),    lowering::exported_value_names(module.items),
                      lowering::async_payload_slots(module.items), export_mutables(module)};
}

lowering::ImportContext import_context(
    const LoadedModule& module, const std::unordered_map<std::string, ModuleTables>& tables,
    const std::unordered_map<std::string, types::ModuleExports>& exports,
    const ForeignModules& foreign) {
  lowering::ImportContext ctx;
  for (const std::string& a : module.imports) {
    ctx.modules.insert(a);
    ctx.py_modules.emplace(a, py_module_of(a, foreign));
    auto found = tables.find(a);
    if (found == tables.end()) continue;
    const ModuleTables& t = found->second;
    const std::string prefix = a + ".";
    for (const auto& [name, n] : t.arities) ctx.arities[prefix + name] = n;
    for (const std::string& c : t.nullary_ctors) ctx.nullary_ctors.insert(prefix + c);
    for (const std::string& c : t.singletons) ctx.singletons.insert(prefix + c);
    for (const std::string& ty : t.newtypes) ctx.newtypes.insert(prefix + ty);
    for (const auto& [ctor, slots] : t.async_ctor_slots) ctx.async_ctor_slots[prefix + ctor] = slots;
    for (const auto& [name, py] : t.value_names) ctx.value_names[prefix + name] = py;
    for (const std::string& m : t.mutables) ctx.mutables.insert(prefix + m);
    // In declaration order, so that of two records of one module sharing a
    // field name, the one declared last owns it.
    for (const auto& [record, fields] : t.records) {
      const std::string key = prefix + record;
      for (const std::string& field : fields) ctx.field_owners[field] = key;
      ctx.record_fields[key] = fields;
    }
  }
  // Read on demand by the lowering: the shared tables are taken as they are.
  for (const std::string& a : module.imports) {
    auto found = exports.find(a);
    if (found == exports.end()) continue;
    std::vector<lowering::CarriedRecords::Listed> listed;
    for (const types::ExportedRecord& r : found->second.records) {
      if (!r.carrier) continue;
      std::vector<std::string> fields;
      fields.reserve(r.fields.size());
      for (const auto& [name, ty] : r.fields) fields.push_back(name);
      listed.push_back({*r.carrier, r.name, std::move(fields)});
    }
    ctx.carried.add(std::move(listed), found->second.carried_tail);
  }
  return ctx;
}

ForeignModules foreign_modules(const Project& project) {
  ForeignModules foreign;
  for (const LoadedModule& m : project.modules) {
    std::set<std::string, std::less<>> aliases;
    for (const parser::ast::Item& item : m.module.items)
      if (const auto* imp = std::get_if<parser::ast::Item::ExternImport>(&item)) {
        if (!imp->module.empty()) foreign.insert(imp->module.front());
        if (imp->alias) aliases.insert(*imp->alias);
      }
    // A dotted extern target that no `extern import` names (`numpy.abs`)
    // makes the module import the target's head itself.
    for (const parser::ast::Item& item : m.module.items)
      if (const auto* ext = std::get_if<parser::ast::Item::Extern>(&item))
        if (!ext->receiver && ext->target.size() > 1 && !aliases.contains(ext->target.front()))
          foreign.insert(ext->target.front());
  }
  return foreign;
}

std::optional<CompileFailure> file_clash(const Project& project) {
  // Module files are named apart from Python's own modules by
  // `module_py_name`; two modules whose names differ only in case would still
  // share a file, and neither may be the runtime module's.
  const ForeignModules foreign = foreign_modules(project);
  std::map<std::string, std::string> file_owners;
  for (const LoadedModule& m : project.modules) {
    std::string file = module_py_name(m.name, foreign);
    auto [owner, fresh] = file_owners.emplace(file, m.name);
    if (!fresh && owner->second != m.name) {
      return CompileFailure{
          std::nullopt, lowering::LowerError{"modules `" + owner->second + "` and `" + m.name +
                                             "` would both compile to `" + file +
                                             "`; rename one of them"}};
    }
  }
  return std::nullopt;
}

support::Result<CompiledProject, CompileFailure> compile_targeting(const Project& project,
                                                                   bool py311) {
  if (std::optional<CompileFailure> clash = file_clash(project))
    return support::err(std::move(*clash));
  const ForeignModules foreign = foreign_modules(project);

  // The count of importers not yet checked tells when a module's exports
  // are read for the last time: they carry the records and sum types of the
  // modules beneath it, so a long chain holds only those still to be read.
  std::unordered_map<std::string, std::size_t> importers_left;
  for (const LoadedModule& m : project.modules)
    for (const std::string& name : distinct_imports(m)) ++importers_left[name];
  ExportsByModule exports;
  std::unordered_map<std::string, ModuleTables> tables;

  // Modules come after the modules they import: each is checked against its
  // imports' exports, for what the lowering needs (the errors were reported
  // by `project::check` already). All are checked before any is lowered:
  // the float versions a module builds are those the whole program reads.
  std::vector<Checked> checked;
  std::vector<lowering::ImportContext> contexts;
  checked.reserve(project.modules.size());
  contexts.reserve(project.modules.size());
  for (const LoadedModule& m : project.modules) {
    types::Imports imports = lend_imports(m, exports);
    types::CheckOutcome outcome = types::check_module_for_lowering(m.module, imports);
    return_imports(std::move(imports), exports);
    checked.push_back(Checked{std::move(outcome.codecs),
                              std::move(outcome.recursive_groups),
                              lowering::check_facts(std::move(outcome.lowering))});
    tables.insert_or_assign(m.name, module_tables(m.module));
    contexts.push_back(import_context(m, tables, exports, foreign));
    for (const std::string& name : distinct_imports(m))
      if (--importers_left[name] == 0) exports.erase(name);
    if (importers_left[m.name] > 0) exports.insert_or_assign(m.name, std::move(outcome.exports));
  }
  std::vector<types::VersionModule> versions;
  versions.reserve(project.modules.size());
  for (std::size_t i = 0; i < project.modules.size(); ++i) {
    lowering::mark_hoistable(project.modules[i].module, checked[i].facts.versions);
    versions.push_back(types::VersionModule{project.modules[i].name, &checked[i].facts.versions});
  }
  if (auto overflow = types::settle_versions(versions).overflow) {
    types::TypeError error = types::version_overflow_error(
        versions[overflow->module].versions->bindings[overflow->binding]);
    return support::err(CompileFailure{project.modules[overflow->module].name,
                                       lowering::LowerError{std::move(error.message), error.span}});
  }

  CompiledProject out;
  bool uses_runtime = false;
  std::vector<std::string> py_names;
  std::unordered_map<std::string, std::size_t> files;
  // Every module's Python module, for those that a module names only through
  // the records its imports carry.
  std::unordered_map<std::string, std::string> py_modules;
  for (std::size_t i = 0; i < project.modules.size(); ++i) {
    py_names.push_back(py_module_of(project.modules[i].name, foreign));
    files.emplace(py_names.back(), i);
    py_modules.emplace(project.modules[i].name, py_names.back());
  }
  std::vector<std::vector<std::size_t>> python_imports_of(project.modules.size());
  // What each one's functions expect of their arguments is known before its
  // importers are lowered.
  std::unordered_map<std::string, std::map<std::string, std::vector<unsigned>>> param_arities;
  for (std::size_t i = 0; i < project.modules.size(); ++i) {
    const LoadedModule& m = project.modules[i];
    const Checked& c = checked[i];
    lowering::ImportContext& ctx = contexts[i];
    ctx.project_py_modules = &py_modules;
    for (const std::string& a : m.imports) {
      auto found = param_arities.find(a);
      if (found == param_arities.end()) continue;
      for (const auto& [name, slots] : found->second) ctx.param_arities[a + "." + name] = slots;
    }
    auto lowered =
        lowering::lower_in_project(m.module, ctx, c.codecs, c.recursive_groups,
                                   &c.facts);
    if (!lowered) return support::err(CompileFailure{m.name, std::move(lowered).error()});
    param_arities.insert_or_assign(m.name, std::move(lowered->param_arities));
    uses_runtime = uses_runtime || lowered->uses_runtime;
    for (const std::string& note : lowered->notes)
      out.warnings.push_back("in `" + m.name + "`: " + note);
    python_imports_of[i] = python_imports(lowered->stmts, files);
    // The entry runs as Python's main module: its first line starts it. It
    // comes last, when what every other module loads is known.
    if (&m == &project.entry()) {
      std::vector<std::string> loads;
      for (std::size_t module : load_order(python_imports_of, i)) loads.push_back(py_names[module]);
      lowering::Stmts body = entry_head(loads);
      runtime::append_stmts(body, std::move(lowered->stmts));
      lowered->stmts = std::move(body);
    }
    out.files.push_back(
        {module_py_name(m.name, foreign),
         python_emitter::ModuleWriter(py311).finish(std::move(lowered->stmts))});
    // What the module's lowering alone needed goes with it.
    checked[i] = Checked{};
  }
  out.entry_file = module_py_name(project.entry().name, foreign);
  if (uses_runtime) {
    out.files.push_back({std::string(runtime::runtime_module_name) + ".py",
                         python_emitter::ModuleWriter(py311).finish(runtime::runtime_module())});
  }
  return out;
}

}  // namespace project
