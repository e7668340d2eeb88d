// Applications and pipes.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

LowerResult<Lowered> Lowerer::lower_application(const Expr&, const Locals&) { return fail("not built yet"); }

}  // namespace lowering
