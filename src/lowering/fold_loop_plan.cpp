// Planning and validating fold loops.
#include "lowering/fold_loop.h"
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

// Returns nullopt for every application, so no result, neither a success nor a failure, comes from
// here.
std::optional<LowerResult<Lowered>> Lowerer::try_fold_application(const Expr&, const std::vector<const Expr*>&, const Locals&) { return std::nullopt; }
// Yields no plan, whatever the arguments.
std::optional<fold_loop::FoldPlan> Lowerer::plan_fold(const std::vector<Param>&, const Expr&, const Expr&, const Expr&, bool, const Locals&, const NameSet&) const { return std::nullopt; }

}  // namespace lowering
