#pragma once
// The declaration pass: the first step of a module check. From the module's
// items and its imports it builds the declaration tables, the value
// environment the inference starts from (built-ins, constructors, externs) and
// the set of imported types admitted by name, appending every declaration
// error it meets and going on with the next item.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "parser/ast/item.h"
#include "types/check/check.h"
#include "types/decls.h"
#include "types/errors.h"
#include "types/infer.h"
#include "types/ty.h"

namespace types {

// (module name, type or record name), viewing the strings of the imports,
// which outlive the check: a long chain of modules carries thousands of
// records, and copying both names of each into the set cost more than
// entering the records themselves.
using TypePair = std::pair<std::string_view, std::string_view>;

struct TypePairHash {
  std::size_t operator()(const TypePair& p) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(p.first);
    return h ^ (std::hash<std::string_view>{}(p.second) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
  }
};

using AdmittedTypes = std::unordered_set<TypePair, TypePairHash>;

struct DeclPassResult {
  Decls decls;
  Env env;
  AdmittedTypes admitted;
  // The externs that `env` binds, in source order (a refused one is not).
  std::vector<const parser::ast::Item::Extern*> externs;
};

// The whole pass; reads nothing but its arguments and only appends to `errors`.
DeclPassResult build_decls(const std::vector<parser::ast::Item>& items, const Imports& imports,
                           std::vector<TypeError>& errors);

// ---- the steps, in the order build_decls runs them ----

// Built-in types, constructors, `Exception` and the twelve signature builders.
void enter_builtins(Decls& decls, Env& env);

// The import pass: names and arities of the imported types; fills `admitted`,
// `carried_record_modules` and `hidden_fields`.
using ImportSpans = std::unordered_map<std::string, lexer::token::Span>;
void enter_imported_type_names(const Imports& imports, const ImportSpans& import_spans,
                               Decls& decls, AdmittedTypes& admitted,
                               std::vector<TypeError>& errors);

// The extern pass: one scheme per accepted extern in `env`; the accepted ones.
std::vector<const parser::ast::Item::Extern*> enter_externs(
    const std::vector<parser::ast::Item>& items, const Decls& decls, Env& env,
    std::vector<TypeError>& errors);

// After the declaration pass, once inference can judge them: the `Set`
// elements and `Map` keys of each extern's declared type must hash, as those of
// the library's `Set` and `Map` members must. A part that cannot is an error
// at the extern; a variable in such a place is judged at each use.
void hash_extern_types(const std::vector<const parser::ast::Item::Extern*>& externs, Infer& inf,
                       Env& env, std::vector<TypeError>& errors);

// "constructor `{}` is already defined", naming the built-in type whose
// constructor `name` is, if any: for a constructor declared twice and for a
// top-level value named like a constructor.
std::string redefined_ctor_message(const std::string& name);

// The module names of the imports map in byte order.
std::vector<std::string> sorted_module_names(const Imports& imports);

}  // namespace types
