// Python spellings of source names, and variable references.
//
// Every name the lowering writes passes through these rules: binders and
// parameters never collide with a Python keyword or with a builtin that the
// generated code relies on, imported project modules become lower-case module
// names (aliased when the module binds that name itself), and extern targets
// become expressions together with the import line they need.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "lowering/lowerer.h"
#include "runtime/syntax_builders.h"
#include "support/result.h"
#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace lowering {

using namespace parser::ast;
using runtime::name_expr;

namespace {

// Sorted, so that membership is a binary search.
constexpr std::array<std::string_view, 35> kPythonKeywords{
    "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
    "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
    "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
    "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};

// Builtins that generated code and runtime functions call by name, so a value
// binder must not take them over.
constexpr std::array<std::string_view, 27> kShadowedBuiltins{
    "bool",       "bytearray", "bytes",      "complex", "dict",     "filter", "float",
    "frozenset",  "int",       "isinstance", "iter",    "len",      "list",   "map",
    "memoryview", "next",      "object",     "range",   "reversed", "set",    "slice",
    "sorted",     "str",       "sum",        "tuple",   "type",     "zip"};

// Builtin types whose attributes an extern target may name without an import.
constexpr std::array<std::string_view, 17> kBuiltinTypeHeads{
    "bool",       "bytearray", "bytes", "complex", "dict",  "float", "frozenset", "int", "list",
    "memoryview", "object",    "range", "set",     "slice", "str",   "tuple",     "type"};

// Builtins and standard modules that the generated code and the runtime
// functions and classes name (beyond the builtins above): a user name takes
// none of them, in any scope, so that no library call changes meaning.
// `dataclass` and `total_ordering` are the names the class header imports.
constexpr std::array<std::string_view, 23> kReliedNames{
    "Exception", "KeyError", "TimeoutError", "ValueError", "all",       "any",
    "asyncio",   "dataclass", "dataclasses", "enumerate", "format",     "functools",
    "getattr",   "itertools", "json",     "keyword",     "math",       "max",
    "min",       "print",     "sys",      "total_ordering", "typing"};

// Python's builtin classes, exceptions and constants, and the runtime's
// classes: a constructor or record class never takes one of them.
constexpr std::array<std::string_view, 75> kClassNames{
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "BaseExceptionGroup",
    "BlockingIOError", "BrokenPipeError", "BufferError", "BytesWarning", "ChildProcessError",
    "ConnectionAbortedError", "ConnectionError", "ConnectionRefusedError", "ConnectionResetError",
    "DeprecationWarning", "EOFError", "Ellipsis", "EncodingWarning", "EnvironmentError", "Error",
    "Exception", "ExceptionGroup", "False", "FileExistsError", "FileNotFoundError",
    "FloatingPointError", "FutureWarning", "GeneratorExit", "IOError", "ImportError",
    "ImportWarning", "IndentationError", "IndexError", "InterruptedError", "IsADirectoryError",
    "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError", "ModuleNotFoundError",
    "NameError", "None", "NotADirectoryError", "NotImplemented", "NotImplementedError", "OSError",
    "Ok", "OverflowError", "PendingDeprecationWarning", "PermissionError", "ProcessLookupError",
    "RecursionError", "ReferenceError", "ResourceWarning", "RuntimeError", "RuntimeWarning",
    "Some", "StopAsyncIteration", "StopIteration", "SyntaxError", "SyntaxWarning", "SystemError",
    "SystemExit", "TabError", "TimeoutError", "True", "TypeError", "UnboundLocalError",
    "UnicodeDecodeError", "UnicodeEncodeError", "UnicodeError", "UnicodeTranslateError",
    "UnicodeWarning", "UserWarning", "ValueError"};

// The classes of the module being lowered on this thread, by stem (see
// `ModuleSpelling`); none outside a module's lowering.
thread_local const ClassStems* t_module_classes = nullptr;

// The constructor classes of the module being lowered on this thread: a
// record of one of their names is spelled apart from them.
thread_local const NameSet* t_ctor_classes = nullptr;

NameSet ctor_classes(const std::vector<Item>& items) {
  NameSet out;
  for (const Item& item : items) {
    const auto* type = std::get_if<Item::Type>(&item);
    if (type == nullptr) continue;
    if (const auto* sum = std::get_if<TypeDeclKind::Variants>(&type->kind))
      for (const VariantDecl& v : sum->variants) out.insert(py_ctor_name(v.name));
  }
  return out;
}

template <std::size_t N>
bool in_sorted(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::binary_search(table.begin(), table.end(), name);
}

static_assert(std::is_sorted(kPythonKeywords.begin(), kPythonKeywords.end()));
static_assert(std::is_sorted(kShadowedBuiltins.begin(), kShadowedBuiltins.end()));
static_assert(std::is_sorted(kBuiltinTypeHeads.begin(), kBuiltinTypeHeads.end()));
static_assert(std::is_sorted(kReliedNames.begin(), kReliedNames.end()));
static_assert(std::is_sorted(kClassNames.begin(), kClassNames.end()));

// The name without its trailing underscores (a name of underscores only is its
// own stem). Suffixing every name whose stem is reserved keeps the suffix rule
// injective: `len` becomes `len_`, so a user's own `len_` becomes `len__`.
std::string_view stem(std::string_view name) {
  std::size_t end = name.find_last_not_of('_');
  return end == std::string_view::npos ? name : name.substr(0, end + 1);
}

// Names of the form `__x__` are Python's own: it refuses to bind `__debug__`
// anywhere, and a module-level `__builtins__` or `__annotations__` takes away
// what the rest of the module relies on. Such a name takes an underscore more,
// and so does every longer spelling of its stem (`__x___` becomes `__x____`),
// while `__x` and `__x_` keep theirs: no two names meet, and none ends in
// exactly two underscores.
bool python_dunder(std::string_view name, std::string_view stem) {
  return stem.size() > 2 && stem.starts_with("__") && name.size() - stem.size() >= 2;
}

// A user name in the lowering's own name spaces: "_ov_" (runtime functions,
// aliases, parameters that are patterns) and "_ap_" (active patterns). The
// numbered temporaries ("_ov_t3", "_ov_fn2") also pass through these rules as
// they are, so they keep their spelling; their counters skip the module's own
// names instead.
bool generated_prefix(std::string_view name) {
  if (name.starts_with("_ap_")) return true;
  if (!name.starts_with("_ov_")) return false;
  std::string_view rest = name.substr(4);
  for (std::string_view counter : {"fn", "t"}) {
    if (!rest.starts_with(counter)) continue;
    std::string_view digits = rest.substr(counter.size());
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
  }
  return true;
}

std::string suffixed(std::string_view name) {
  std::string out(name);
  out += '_';
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t count, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

bool starts_lower(std::string_view segment) {
  if (segment.empty()) return false;
  auto decoded = support::unicode::decode_utf8(segment, 0);
  return decoded.valid && support::unicode::is_lowercase(decoded.cp);
}

PyExpr attribute(PyExpr value, std::string attr) {
  return PyExpr::Attribute{std::make_unique<PyExpr>(std::move(value)), std::move(attr)};
}

// The import line an extern target needs; absent when it needs none.
std::optional<std::string> extern_import_line(
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>& imports,
    const std::vector<std::string>& path) {
  const std::pair<std::vector<std::string>, std::optional<std::string>>* best = nullptr;
  for (const auto& item : imports) {
    const auto& [module, alias] = item;
    bool matches = false;
    if (alias) {
      matches = *alias == path.front();
    } else {
      matches =
          module.size() < path.size() && std::equal(module.begin(), module.end(), path.begin());
    }
    // The longest module path wins; the earlier item keeps a tie.
    if (matches && (best == nullptr || module.size() > best->first.size())) best = &item;
  }
  if (best != nullptr) {
    std::string line = join(best->first, best->first.size(), ".");
    if (best->second) line += " as " + *best->second;
    return line;
  }
  if (path.size() < 2 || in_sorted(kBuiltinTypeHeads, path.front())) return std::nullopt;
  std::size_t n = 0;
  while (n + 1 < path.size() && starts_lower(path[n])) ++n;
  return join(path, std::max<std::size_t>(n, 1), ".");
}

// Whether `s` is spelled like a float version of a binding (`zero_f`,
// `pair_f10`, see `version_name`): such a name of the source takes an
// underscore more, so that no version meets it.
bool version_spelling(std::string_view s) {
  const std::size_t at = s.rfind("_f");
  if (at == std::string_view::npos || at == 0) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at + 2), s.end(),
                     [](char c) { return c == '0' || c == '1'; });
}

}  // namespace

std::string py_plain_value_name(std::string_view name) {
  std::string_view s = stem(name);
  // The runtime's own names outside the classes above: the exception record
  // class and the shared `None_` instance, `_None_` (one underscore, so names
  // of its stem take two).
  if (s == "_Exception") return suffixed(name);
  if (s == "_None") return suffixed(suffixed(name));
  if (in_sorted(kPythonKeywords, s) || in_sorted(kShadowedBuiltins, s) ||
      in_sorted(kReliedNames, s) || in_sorted(kClassNames, s) || generated_prefix(name) ||
      version_spelling(s) || python_dunder(name, s)) {
    return suffixed(name);
  }
  return std::string(name);
}

std::string py_value_name(std::string_view name) {
  std::string out = py_plain_value_name(name);
  if (t_module_classes == nullptr || t_module_classes->empty()) return out;
  // Of the names of one stem, the values take the underscore counts that no
  // class of the module has, in order: beside a class `Box`, `Box` becomes
  // Box_ and `Box_` becomes Box__; beside a class `Count_`, `Count` stays and
  // `Count_` becomes Count__. Each spelling keeps its place, so none meets
  // another or a class.
  std::string_view s = stem(name);
  auto it = t_module_classes->find(std::string(s));
  if (it == t_module_classes->end()) return out;
  std::string py(s);
  std::size_t wanted = out.size() - s.size();
  std::size_t count = 0;
  for (std::size_t free_seen = 0;; ++count) {
    if (it->second.contains(count)) continue;
    if (free_seen == wanted) break;
    ++free_seen;
  }
  py.append(count, '_');
  return py;
}

ClassStems module_class_stems(const std::vector<Item>& items) {
  ClassStems out;
  auto add = [&out](const std::string& cls) {
    std::string_view s = stem(cls);
    out[std::string(s)].insert(cls.size() - s.size());
  };
  for (const Item& item : items) {
    // A total active pattern's cases are the classes `_{case}`.
    if (const auto* ap = std::get_if<Item::ActivePattern>(&item); ap && !ap->partial) {
      for (const ApCase& c : ap->cases) add("_" + c.name);
    }
    const auto* type = std::get_if<Item::Type>(&item);
    if (type == nullptr) continue;
    if (const auto* sum = std::get_if<TypeDeclKind::Variants>(&type->kind)) {
      for (const VariantDecl& v : sum->variants) add(py_ctor_name(v.name));
    } else if (std::holds_alternative<TypeDeclKind::Record>(type->kind)) {
      add(py_record_class(type->name));
    }
  }
  return out;
}

ModuleSpelling::ModuleSpelling(const std::vector<Item>& items)
    : ctor_classes_(ctor_classes(items)),
      saved_ctors_(std::exchange(t_ctor_classes, &ctor_classes_)),
      classes_(module_class_stems(items)),
      saved_(t_module_classes) {
  t_module_classes = &classes_;
}

ModuleSpelling::~ModuleSpelling() {
  t_module_classes = saved_;
  t_ctor_classes = saved_ctors_;
}

std::map<std::string, std::string> exported_value_names(const std::vector<Item>& items) {
  ModuleSpelling spelling(items);
  std::map<std::string, std::string> out;
  auto add = [&out](const std::string& name) {
    std::string py = py_value_name(name);
    if (py != py_plain_value_name(name)) out.emplace(name, std::move(py));
  };
  for (const Item& item : items) {
    if (const auto* let = std::get_if<LetBinding>(&item)) {
      for (const auto& n : Pattern::bound_names(let->pattern)) add(n);
    } else if (const auto* ext = std::get_if<Item::Extern>(&item)) {
      add(ext->name);
    }
  }
  return out;
}

std::string py_field_name(std::string_view name) {
  // A field spelled "_ov_..." could take an attribute that the runtime gives
  // the classes (`_ov_shown`, `_ov_labels`, `_ov_order_key`), and one spelled
  // "__..." a special attribute of Python's or, in the class body, a mangled
  // name: both move under "_ov_", where no field keeps its own spelling.
  if (name.starts_with("_ov_") || name.starts_with("__")) return "_ov_" + std::string(name);
  if (in_sorted(kPythonKeywords, stem(name))) return suffixed(name);
  return std::string(name);
}

std::string py_ctor_name(std::string_view name) {
  // The runtime's own constructors keep their classes.
  if (name == "Some" || name == "Ok" || name == "Error") return std::string(name);
  if (in_sorted(kClassNames, stem(name))) return suffixed(name);
  return std::string(name);
}

std::string py_plain_record_class(std::string_view name) {
  if (in_sorted(kClassNames, stem(name))) return suffixed(name);
  return std::string(name);
}

std::string py_record_class(std::string_view name) {
  if (name == "Exception") return "_Exception";
  std::string out = py_plain_record_class(name);
  // A record and a constructor may share a name (`type Circle = {...}` beside
  // `Circle float`): the constructor keeps the class, the record's takes
  // underscores until it meets none of the module's constructor classes.
  if (t_ctor_classes != nullptr)
    while (t_ctor_classes->contains(out)) out += '_';
  return out;
}

std::vector<std::string> py_param_names(const std::vector<Param>& params) {
  std::vector<std::string> out = param_names(params);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (std::holds_alternative<Pattern::Var>(params[i].pattern)) out[i] = py_value_name(out[i]);
  }
  return out;
}

std::vector<std::string> py_param_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(py_value_name(n));
  return out;
}

PyExpr dotted_path(const std::vector<std::string>& segments) {
  if (segments.empty()) support::invariant_failure("non-empty target");
  PyExpr out = name_expr(segments.front());
  for (std::size_t i = 1; i < segments.size(); ++i) out = attribute(std::move(out), segments[i]);
  return out;
}

PyExpr attr_path(PyExpr base, const std::vector<std::string>& names) {
  for (const auto& n : names) base = attribute(std::move(base), n);
  return base;
}

std::string ap_py_fn(const std::vector<ApCase>& cases) {
  std::string out = "_ap_";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i > 0) out += '_';
    out += cases[i].name;
  }
  return out;
}

std::string py_annotation(const TypeExpr& type) {
  if (std::holds_alternative<TypeExpr::Fun>(type)) return "object";
  if (std::holds_alternative<TypeExpr::Tuple>(type)) return "tuple";
  const auto& named = std::get<TypeExpr::Named>(type);
  struct Known {
    std::string_view name;
    std::size_t args;
    std::string_view annotation;
  };
  static constexpr std::array<Known, 7> kKnown{{{"int", 0, "int"},
                                                {"float", 0, "float"},
                                                {"bool", 0, "bool"},
                                                {"string", 0, "str"},
                                                {"List", 1, "list"},
                                                {"Set", 1, "set"},
                                                {"Map", 2, "dict"}}};
  for (const auto& k : kKnown) {
    if (named.name == k.name && named.args.size() == k.args) return std::string(k.annotation);
  }
  return "object";
}

std::string Lowerer::py_binder_name(std::string_view name) const {
  if (auto it = renames.find(std::string(name)); it != renames.end()) return it->second;
  return py_value_name(name);
}

std::string Lowerer::py_top_name(std::string_view name) const { return py_value_name(name); }

std::string Lowerer::flat_member(std::string_view module, std::string_view member) const {
  std::string key(module);
  key += '.';
  key += member;
  if (auto it = nested_py_names.find(key); it != nested_py_names.end()) return it->second;
  return std::string(module) + "_" + py_value_name(member);
}

std::optional<std::string> Lowerer::nested_member_name(const std::string& name) const {
  if (!nested_module || !nested_module->second.contains(name)) return std::nullopt;
  return flat_member(nested_module->first, name);
}

std::string Lowerer::py_module_ref(std::string_view module) {
  auto known = imported_py_modules.find(std::string(module));
  std::string lower =
      known != imported_py_modules.end() ? known->second : support::unicode::to_lower(module);
  if (module_binders.contains(lower)) {
    std::string alias = "_ov_" + lower;
    imports.insert(lower + " as " + alias);
    return alias;
  }
  imports.insert(lower);
  return lower;
}

std::vector<std::string> Lowerer::extern_path(const std::vector<std::string>& path) {
  if (path.empty()) return path;
  auto line = extern_import_line(extern_imports, path);
  if (!line) return path;
  if (module_binders.contains(path.front())) {
    // The module binds the head of the path itself, so the import goes under
    // an alias that no binder can take.
    std::string imported;
    std::size_t skip = 0;
    if (auto as = line->find(" as "); as != std::string::npos) {
      imported = line->substr(0, as);
      skip = 1;
    } else {
      imported = *line;
      skip = static_cast<std::size_t>(std::count(line->begin(), line->end(), '.')) + 1;
    }
    // Two imports never share an alias: a second module under the same head
    // (`os.path` and `os`) is aliased after its whole path.
    std::string alias = "_ov_" + path.front();
    if (auto taken = extern_aliases.find(alias);
        taken != extern_aliases.end() && taken->second != imported) {
      alias = "_ov_" + imported;
      std::replace(alias.begin(), alias.end(), '.', '_');
      for (unsigned n = 2; extern_aliases.contains(alias) && extern_aliases[alias] != imported; ++n) {
        alias = "_ov_" + imported + std::to_string(n);
        std::replace(alias.begin(), alias.end(), '.', '_');
      }
    }
    extern_aliases.emplace(alias, imported);
    imports.insert(imported + " as " + alias);
    std::vector<std::string> out{alias};
    for (std::size_t i = skip; i < path.size(); ++i) out.push_back(path[i]);
    return out;
  }
  imports.insert(*line);
  return path;
}

PyExpr Lowerer::lower_var(std::string_view name, const Locals& locals) {
  PyExpr out = var_reference(name, locals);
  const auto* n = std::get_if<PyExpr::Name>(&out.node);
  if (n && mutable_names.contains(std::string(name))) mutable_reads.insert(n->name);
  return out;
}

PyExpr Lowerer::var_reference(std::string_view name_view, const Locals& locals) {
  std::string n(name_view);
  if (auto it = renames.find(n); it != renames.end()) return name_expr(it->second);

  if (n == "Ok" || n == "Error") uses_result = true;
  if (n == "Some" || n == "None") uses_option = true;

  if (!locals.contains(n)) {
    if (auto member = nested_member_name(n)) return name_expr(std::move(*member));
  }

  if (!locals.contains(n) && !top_level_names.contains(n)) {
    auto arity_or = [&](unsigned fallback) {
      auto it = arities.find(n);
      return it == arities.end() ? fallback : it->second;
    };
    static const KwList kNoKwargs;
    auto kwargs_of = [&]() -> const KwList& {
      auto it = extern_kwargs.find(n);
      return it == extern_kwargs.end() ? kNoKwargs : it->second;
    };
    auto path_of = [&]() -> const std::vector<std::string>& {
      auto it = extern_paths.find(n);
      if (it == extern_paths.end()) support::invariant_failure("every extern has a target path");
      return it->second;
    };
    // An extern with parameters of type `unit -> _` calls them with no
    // argument: as a value it is a lambda that turns each such argument into
    // a thunk.
    auto thunks = extern_thunk_slots.find(n);
    const std::vector<unsigned>* thunk_slots =
        thunks == extern_thunk_slots.end() ? nullptr : &thunks->second;
    static const std::vector<unsigned> kNoSlots;
    auto units_of = [&]() -> const std::vector<unsigned>& {
      auto it = extern_unit_slots.find(n);
      return it == extern_unit_slots.end() ? kNoSlots : it->second;
    };
    if (auto r = receivers.find(n); r != receivers.end()) {
      PyExpr lambda = receiver_lambda(path_of(), arity_or(1), r->second, kwargs_of(), units_of());
      if (thunk_slots) return thunk_params(std::move(lambda), *thunk_slots);
      return lambda;
    }
    if (thunk_slots && extern_paths.count(n)) {
      return thunk_params(unit_dropping_lambda(extern_path(path_of()), arity_or(1), units_of(),
                                               kwargs_of()),
                          *thunk_slots);
    }
    if (auto slots = extern_unit_slots.find(n); slots != extern_unit_slots.end()) {
      auto path = extern_path(path_of());
      unsigned arity = arity_or(1);
      if (arity == slots->second.size()) return nullary_lambda(path, kwargs_of());
      return unit_dropping_lambda(path, arity, slots->second, kwargs_of());
    }
    if (auto kw = extern_kwargs.find(n); kw != extern_kwargs.end()) {
      auto a = arities.find(n);
      return build_call_kw_bare(dotted_path(extern_path(path_of())), a != arities.end(),
                                a != arities.end() ? a->second : 0, kw->second);
    }
    if (auto p = extern_paths.find(n); p != extern_paths.end()) {
      return dotted_path(extern_path(p->second));
    }
    static constexpr std::array<std::string_view, 7> kCombinators{"const",  "flip", "fst", "id",
                                                                  "ignore", "sign", "snd"};
    if (std::find(kCombinators.begin(), kCombinators.end(), n) != kCombinators.end()) {
      std::string helper = "_ov_" + n;
      combinator_helpers.insert(helper);
      return name_expr(helper);
    }
    if (n == "sqrt" || n == "cbrt" || n == "ceil" || n == "floor" || n == "truncate") {
      imports.insert("math");
      return attribute(name_expr("math"), n == "truncate" ? "trunc" : n);
    }
    // The built-in globals that are Python's builtins of the same name; a
    // user binding of the name elsewhere is spelled apart from them.
    if (n == "input") {
      combinator_helpers.insert("_ov_input");
      return name_expr("_ov_input");
    }
    if (n == "print" || n == "abs" || n == "min" || n == "max" || n == "round") {
      return name_expr(n);
    }
  }

  // A local value of a constructor's or an active pattern case's name hides it.
  if (locals.contains(n)) return name_expr(py_value_name(n));
  if (auto ap = ap_uses.find(n); ap != ap_uses.end() && ap->second.total) {
    auto arity = ctor_arities.find(n);
    if (arity != ctor_arities.end() && arity->second == 0) {
      return PyExpr::Call{std::make_unique<PyExpr>(name_expr("_" + n)), {}};
    }
    return name_expr("_" + n);
  }
  if (erased_ctors.contains(n)) {
    combinator_helpers.insert("_ov_id");
    return name_expr("_ov_id");
  }
  if (auto c = ctor_arities.find(n); c != ctor_arities.end()) {
    if (c->second == 0) return nullary_value(n);
    return name_expr(py_ctor_name(n));
  }
  if (top_level_names.contains(n)) return name_expr(py_top_name(n));
  return name_expr(py_value_name(n));
}

}  // namespace lowering
