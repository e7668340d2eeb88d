#pragma once
// Syntactic analyses of an active-pattern declaration: its key text
// ("(|Even|Odd|)", "(|Int|_|)") and, for a total one, the number of payload
// values each case carries, found from where the body constructs the cases.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "parser/ast/item.h"
#include "support/result.h"

namespace types {

using CaseArities = std::vector<std::pair<std::string, std::size_t>>;

// "(|", each case name and "|", "_|" when partial, then ")".
std::string ap_fn_key(const parser::ast::Item::ActivePattern& decl);

// (case name, payload count) in declaration order, or the message of the
// first inconsistency or of the first case the body never constructs.
support::Result<CaseArities, std::string> ap_case_arities(
    const parser::ast::Item::ActivePattern& decl);

// ---- the steps of the scan ----

// The head of an application or pipe spine and its arguments in order:
// `f a b`, `b |> f a` and `f a <| b` all give f with [a, b].
std::pair<const parser::ast::Expr*, std::vector<const parser::ast::Expr*>> flatten_ap_spine(
    const parser::ast::Expr& expr);

// Records one construction of `name` with `count` arguments; the message when
// an earlier construction used another count.
std::optional<std::string> record_ap_use(std::unordered_map<std::string, std::size_t>& arities,
                                         const std::string& name, std::size_t count);

// Scans a body in source order for constructions of the given cases; the
// first inconsistency stops it.
std::optional<std::string> scan_ap_body(const parser::ast::Expr& body,
                                        const std::unordered_set<std::string>& cases,
                                        std::unordered_map<std::string, std::size_t>& arities);


}  // namespace types
