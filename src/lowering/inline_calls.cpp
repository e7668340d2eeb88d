// Library calls written inline instead of calling a runtime function.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

std::optional<LowerResult<Lowered>> Lowerer::try_inline_call(std::string_view, const std::vector<const Expr*>&, const Locals&) { return std::nullopt; }

}  // namespace lowering
