// Descriptors of JSON codecs for the codec runtime.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

PyExpr Lowerer::codec_desc(const types::Codec&) { return {}; }
PyExpr Lowerer::lower_auto_decoder(lexer::token::Span) { return {}; }
PyExpr Lowerer::decode_helper(std::string_view) { return {}; }

}  // namespace lowering
