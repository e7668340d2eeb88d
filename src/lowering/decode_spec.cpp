// Specialised decoders for Decode.decodeString.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

std::optional<LowerResult<Lowered>> Lowerer::try_decode_application(const std::vector<const Expr*>&, const Locals&) { return std::nullopt; }

}  // namespace lowering
