// Blocks and tail position.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

LowerResult<Stmts> Lowerer::lower_return(const Expr&, const Locals&) { return fail("not built yet"); }
LowerResult<Stmts> Lowerer::lower_block_return(const std::vector<BlockStmt>&, const Locals&) { return fail("not built yet"); }
LowerResult<Lowered> Lowerer::lower_block_value(const std::vector<BlockStmt>&, const Locals&) { return fail("not built yet"); }
Status Lowerer::lower_block_let(const LetBinding&, Locals&, Stmts&, bool) { return fail("not built yet"); }
LocalScope Lowerer::save_local_scope() const { return {}; }
void Lowerer::restore_local_scope(LocalScope) {}

}  // namespace lowering
