// Matches over active patterns.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

LowerResult<Stmts> Lowerer::lower_ap_match(const Expr&, const std::vector<MatchArm>&, const Locals&, const std::optional<std::string>&) { return fail("not built yet"); }

}  // namespace lowering
