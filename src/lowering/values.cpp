// Expressions in value position.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

LowerResult<Lowered> Lowerer::lower_value(const Expr&, const Locals&) { return fail("not built yet"); }
PyExpr Lowerer::nullary_value(std::string_view) { return {}; }
PyExpr none_value(bool) { return {}; }
Stmts with_assign(Stmts stmts, std::string_view, PyExpr) { return stmts; }
const Expr& flatten_app(const Expr& expr, std::vector<const Expr*>&) { return expr; }

}  // namespace lowering
