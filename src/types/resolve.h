#pragma once
// From written types to checked types: `resolve` turns a type expression of a
// declaration into a Ty, `resolve_unit_against` a written unit into a Unit
// against the module's measures, and the two collectors number the implicit
// type parameters and effect variables of an extern signature.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/type_expr.h"
#include "support/result.h"
#include "types/decls.h"
#include "types/errors.h"
#include "types/ty.h"

namespace types {

// The deepest written type that `resolve` accepts; deeper ones are reported
// ("this type is nested too deeply to check (more than {} levels)").
inline constexpr uint32_t kMaxTypeExprDepth = 1000;

// Whether the type expression nests more than `limit` levels (a name, an
// arrow and a tuple each count one); without recursion.
bool type_expr_deeper_than(const parser::ast::TypeExpr& texpr, uint32_t limit);

// `params`: type-parameter name -> type variable id; `arities`: every known
// type name (imported ones as `M.T`) -> its parameter count; `effect_vars`:
// effect-variable name -> id (empty except in an extern signature). Every
// error carries `span`.
support::Result<Ty, TypeError> resolve(
    const parser::ast::TypeExpr& texpr, const std::unordered_map<std::string, uint32_t>& params,
    const std::unordered_map<std::string, std::size_t>& arities, lexer::token::Span span,
    const std::unordered_map<std::string, uint32_t>& effect_vars);
// The same against a module's arity table.
support::Result<Ty, TypeError> resolve(
    const parser::ast::TypeExpr& texpr, const std::unordered_map<std::string, uint32_t>& params,
    const BackedMap<std::size_t>& arities, lexer::token::Span span,
    const std::unordered_map<std::string, uint32_t>& effect_vars);

// Multiplies the factors out, expanding alias measures; "unknown measure `{}`"
// for the first name that is neither an alias nor a measure.
support::Result<Unit, TypeError> resolve_unit_against(
    const std::vector<std::pair<std::string, int32_t>>& factors, const Decls& decls,
    lexer::token::Span span);

// Enters the implicit type parameters (lowercase names without arguments that
// are not built-in types) numbered by first occurrence from the map's size.
void collect_type_vars(const parser::ast::TypeExpr& texpr,
                       std::unordered_map<std::string, uint32_t>& map);

// Enters the effect-variable names of arrow rows likewise.
void collect_effect_vars(const parser::ast::TypeExpr& texpr,
                         std::unordered_map<std::string, uint32_t>& map);

}  // namespace types
