// Emitting fold loops.
#include "lowering/fold_loop.h"
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

LowerResult<Lowered> Lowerer::emit_fold_loop(const fold_loop::FoldPlan&) { return fail("not built yet"); }

}  // namespace lowering
