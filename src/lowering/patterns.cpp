// Source patterns as Python match patterns.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

PyPattern Lowerer::lower_pattern(const Pattern&) { return {}; }
bool is_irrefutable(const Pattern&) { return false; }
bool py_irrefutable(const PyPattern&) { return false; }

}  // namespace lowering
