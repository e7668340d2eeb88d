// Matches lowered as if/elif ladders over Ok/Error and Some/None, and lookups.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

// Two layers: the outer result can carry a failure, the inner optional says whether statements
// were produced. Here it is a success around an empty optional.
LowerResult<std::optional<Stmts>> Lowerer::try_lower_lookup_match(const Expr&, const std::vector<MatchArm>&, const Locals&, const std::optional<std::string>&) { return std::optional<Stmts>{}; }
// Same two layers as for lookups, again with no statements and no failure.
LowerResult<std::optional<Stmts>> Lowerer::try_lower_ladder_match(const Expr&, const std::vector<MatchArm>&, const Locals&, const std::optional<std::string>&) { return std::optional<Stmts>{}; }
bool is_lookup_match(const Expr&, const std::vector<MatchArm>&) { return false; }
std::optional<OptionArms> option_arms(const std::vector<MatchArm>&) { return std::nullopt; }
bool simple_irrefutable(const Pattern&) { return false; }

}  // namespace lowering
