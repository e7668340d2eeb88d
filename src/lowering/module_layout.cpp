// The layout of a lowered module: header, runtime definitions, classes, items.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

LowerResult<Stmts> Lowerer::lower_module_items(const std::vector<Item>&) { return fail("not built yet"); }

}  // namespace lowering
