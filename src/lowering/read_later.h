#pragma once
// The one question asked before an evaluation is moved past others: may this
// lowered value be read later than the source reads it and still be the
// same? A literal, `None`, a name that no call assigns and an attribute of
// one of these may; a `let mut` variable may not, since a call computed in
// between may assign it: its name, or the attribute that reads it from the
// module that declares it. Operand lists, fold loops, self tail calls and the call builders ask
// it of each operand that they would leave in place while they compute
// another one first; what may not be read later goes through a temporary.

#include <string>
#include <unordered_set>

#include "python_emitter/py_expr.h"

namespace lowering {

// What a call may assign: the Python names of `let mut` variables, and the
// dotted paths ("counter.n") of those that an imported module declares.
using AssignedByCalls = std::unordered_set<std::string>;

bool may_read_later(const python_emitter::PyExpr& value, const AssignedByCalls& assigned);

}  // namespace lowering
