// The match dispatch and Python match statements.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

LowerResult<Lowered> Lowerer::lower_match_value(const Expr&, const std::vector<MatchArm>&, const Locals&) { return fail("not built yet"); }
LowerResult<Stmts> Lowerer::lower_match_return(const Expr&, const std::vector<MatchArm>&, const Locals&) { return fail("not built yet"); }
LowerResult<std::optional<PyExpr>> Lowerer::lower_guard(const std::optional<Expr>&, const Locals&) { return fail("not built yet"); }
LowerResult<Stmts> Lowerer::lower_arm_body(const Expr&, const Locals&, const std::optional<std::string>&) { return fail("not built yet"); }
ArmScope Lowerer::enter_arm(const std::vector<MatchArm>&, std::size_t, const Locals&) { return {}; }
void Lowerer::exit_arm(ArmScope) {}
void seal_cases(const std::vector<MatchArm>&, std::vector<python_emitter::PyCase>&) {}

}  // namespace lowering
