// References to members of the built-in library modules.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

PyExpr Lowerer::lower_module_member(std::string_view) { return {}; }
PyExpr Lowerer::record_helper(Family, std::string_view) { return {}; }

}  // namespace lowering
