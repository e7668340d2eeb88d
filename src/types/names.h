#pragma once
// Small text services of the checker: the edit distance and member
// suggestions behind "did you mean" hints, recognition of a qualified name
// `M.x` in an expression, and the check of an extern's Python path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ast/expr.h"
#include "types/ty.h"

namespace types {

// Levenshtein distance over Unicode scalar values (not bytes).
unsigned levenshtein(std::string_view a, std::string_view b);

// The member of module `module` to suggest for the missing `member`, from the
// value environment's keys `module.x`; ties go to the smallest name in byte order.
std::optional<std::string> closest_member(std::string_view module, std::string_view member,
                                          const Env& env);

// "M.x" for a field access `M.x` whose object is a capitalised plain name.
std::optional<std::string> qualified_name(const parser::ast::Expr& expr);

// For an extern's dot-separated Python path: the middle segment that makes it
// undecidable which part names the module, if any.
std::optional<std::string> undecidable_extern_segment(const std::vector<std::string>& segments);

}  // namespace types
