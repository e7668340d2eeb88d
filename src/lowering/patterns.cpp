// Source patterns as Python match patterns, and the two irrefutability tests
// that decide how a Python `match` is sealed.
#include <algorithm>
#include <utility>

#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;
using python_emitter::PyPattern;

namespace {

// Turns a source pattern tree into a `PyPattern` tree by visiting each node and recursing, with
// lists of children kept in order. Lowering also changes the `Lowerer`: it sets the option and
// result flags and, through `py_module_ref`, adds imports. One irrefutability test reads the
// source pattern and the other the lowered one, and their answers can differ for the same pattern.
// Lowering itself uses the second to cut an or-pattern short.
std::vector<PyPattern> lower_all(Lowerer& L, const std::vector<Pattern>& patterns) {
  std::vector<PyPattern> out;
  out.reserve(patterns.size());
  for (const Pattern& p : patterns) out.push_back(L.lower_pattern(p));
  return out;
}

}  // namespace

// The Python class a constructor names: a constructor of an imported
// project module goes through that module's Python name.
std::string ctor_class_name(Lowerer& L, const std::string& name) {
  // Only the first dot splits the name. When the part before it is not an imported module, the
  // whole name, dot included, goes to `py_ctor_name`.
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) {
    const std::string module = name.substr(0, dot);
    if (L.imported_modules.count(module) > 0) {
      // `py_module_ref` also records the import, so asking for the name has an effect.
      // `Geometry.Circle` gives `geometry.Circle`, or `_ov_geometry.Circle` when this module binds
      // `geometry` itself.
      return L.py_module_ref(module) + "." + py_ctor_name(std::string_view(name).substr(dot + 1));
    }
  }
  return py_ctor_name(name);
}

PyPattern Lowerer::lower_pattern(const Pattern& pattern) {
  return std::visit(
      [&](const auto& p) -> PyPattern {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Pattern::Wildcard>) {
          return PyPattern::Wildcard{};
        } else if constexpr (std::is_same_v<P, Pattern::Var>) {
          // `var_reference` consults `renames` and `py_value_name` too, so a later read meets the
          // spelling bound here: `len` is bound as `len_`.
          return PyPattern::Capture{py_binder_name(p.name)};
        } else if constexpr (std::is_same_v<P, Pattern::Int>) {
          return PyPattern::Value{PyExpr::Int{p.value}};
        } else if constexpr (std::is_same_v<P, Pattern::Str>) {
          return PyPattern::Value{PyExpr::Str{p.value}};
        } else if constexpr (std::is_same_v<P, Pattern::Bool>) {
          return PyPattern::Value{PyExpr::Bool{p.value}};
        } else if constexpr (std::is_same_v<P, Pattern::Ctor>) {
          // `var_reference` sets the same flags for expressions; setting them here covers code
          // that only matches on these constructors.
          if (p.name == "Some" || p.name == "None") uses_option = true;
          if (p.name == "Ok" || p.name == "Error") uses_result = true;
          // An opaque type's constructor does not exist at run time.
          if (p.args.size() == 1 && erased_ctors.count(p.name) > 0) return lower_pattern(p.args[0]);
          // The arguments are positional, so their order must stay that of the constructor's
          // parameters.
          return PyPattern::Class{ctor_class_name(*this, p.name), lower_all(*this, p.args)};
        } else if constexpr (std::is_same_v<P, Pattern::Record>) {
          // The class comes from the pattern's type, and only the listed fields are tested.
          // Keywords use the attribute spelling, so a field `class` is matched as `class_`.
          PyPattern::ClassKw out{record_class_name(p.ty), {}};
          for (const FieldPattern& field : p.fields) {
            out.kwargs.emplace_back(py_field_name(field.name), lower_pattern(field.pattern));
          }
          return out;
        } else if constexpr (std::is_same_v<P, Pattern::Tuple>) {
          return PyPattern::Tuple{lower_all(*this, p.elems)};
        } else if constexpr (std::is_same_v<P, Pattern::List>) {
          PyPattern::Sequence out;
          out.prefix = lower_all(*this, p.prefix);
          // Without a rest, the sequence matches only lists of exactly the prefix and suffix
          // length.
          if (p.rest) {
            const auto* var = std::get_if<Pattern::Var>(p.rest.get());
            out.rest = var != nullptr ? py_binder_name(var->name) : std::string("_");
          }
          out.suffix = lower_all(*this, p.suffix);
          return out;
        } else if constexpr (std::is_same_v<P, Pattern::Or>) {
          // Python rejects an alternative after one that always matches
          // ("makes remaining patterns unreachable"); such alternatives could
          // never be chosen anyway.
          std::vector<PyPattern> alts;
          // The test runs on the lowered alternative, because Python's rule concerns that form: `0
          // | _ | 1` keeps `0 | _`.
          for (const Pattern& alt : p.alts) {
            alts.push_back(lower_pattern(alt));
            if (py_irrefutable(alts.back())) break;
          }
          // `_ | 1` is cut to one alternative, which is returned bare.
          if (alts.size() == 1) return std::move(alts.front());
          return PyPattern::Or{std::move(alts)};
        } else {
          // A new kind of pattern without a branch above stops the build here.
          static_assert(std::is_same_v<P, Pattern::As>);
          // The inner pattern's binding of the same name wins; Python rejects
          // a name bound twice, so the as-name is left out.
          for (const std::string& n : Pattern::bound_names(*p.pattern))
            if (n == p.name) return lower_pattern(*p.pattern);
          return PyPattern::As{std::make_unique<PyPattern>(lower_pattern(*p.pattern)),
                               py_binder_name(p.name)};
        }
      },
      static_cast<const PatternVariant&>(pattern));
}

// Judges by the source's meaning, where the type already fixes a record's class and a tuple's
// length, so only the parts can fail.
bool is_irrefutable(const Pattern& pattern) {
  return std::visit(
      [](const auto& p) -> bool {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Pattern::Wildcard> || std::is_same_v<P, Pattern::Var>) {
          return true;
        } else if constexpr (std::is_same_v<P, Pattern::Record>) {
          // With no fields listed this is true.
          return std::all_of(p.fields.begin(), p.fields.end(),
                             [](const FieldPattern& f) { return is_irrefutable(f.pattern); });
        } else if constexpr (std::is_same_v<P, Pattern::Tuple>) {
          return std::all_of(p.elems.begin(), p.elems.end(),
                             [](const Pattern& e) { return is_irrefutable(e); });
        } else if constexpr (std::is_same_v<P, Pattern::List>) {
          // Only a lone rest matches every length; `[]` has no rest and is refutable. The null
          // check must precede the dereference.
          return p.prefix.empty() && p.suffix.empty() && p.rest && is_irrefutable(*p.rest);
        } else if constexpr (std::is_same_v<P, Pattern::Or>) {
          return std::any_of(p.alts.begin(), p.alts.end(),
                             [](const Pattern& a) { return is_irrefutable(a); });
        } else if constexpr (std::is_same_v<P, Pattern::As>) {
          return is_irrefutable(*p.pattern);
        } else {
          // Literals and constructors (erased ones included) can fail.
          return false;
        }
      },
      static_cast<const PatternVariant&>(pattern));
}

// Follows Python's syntactic notion: `(x, y)` passes `is_irrefutable`, yet its lowered tuple
// pattern is refutable here.
bool py_irrefutable(const PyPattern& pattern) {
  return std::visit(
      [](const auto& p) -> bool {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, PyPattern::Wildcard> ||
                      std::is_same_v<P, PyPattern::Capture>) {
          return true;
        } else if constexpr (std::is_same_v<P, PyPattern::As>) {
          return py_irrefutable(*p.pattern);
        } else if constexpr (std::is_same_v<P, PyPattern::Or>) {
          return std::any_of(p.alternatives.begin(), p.alternatives.end(),
                             [](const PyPattern& a) { return py_irrefutable(a); });
        } else {
          return false;
        }
      },
      pattern.node);
}

}  // namespace lowering
