// Record classes and record updates.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

std::string Lowerer::record_class_name(std::string_view) const { return {}; }
LowerResult<Lowered> Lowerer::lower_record_update(const Expr&, const std::vector<FieldUpdate>&, const Locals&) { return fail("not built yet"); }
PyExpr Lowerer::build_record_update(std::string_view, PyExpr source, std::vector<std::pair<std::vector<std::string>, PyExpr>>) { return source; }

}  // namespace lowering
