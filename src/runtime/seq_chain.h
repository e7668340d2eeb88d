#pragma once
// Sequences whose last item hands on another sequence (`yield!` as the last
// item of a `seq` block). Such a block's generator returns the rest of the
// sequence instead of delegating to it with `yield from`, and the driver
// `_ov_SeqChain` that wraps it goes on with the rest in the generator's place.
// A chain of such blocks (a recursive function that yields and then hands on
// a call of itself) thus costs each element one step however long it grows,
// where nested `yield from` passes each element up through every open level.

#include <vector>

#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"

namespace runtime::seq_chain {

// The driver class, called with the block's generator.
inline constexpr const char* kChain = "_ov_SeqChain";

// A generator that runs a plain function and returns its result: the
// generator of a block whose only item that yields is the last `yield!`, whose
// function then holds no `yield` and returns the rest without starting it.
inline constexpr const char* kLater = "_ov_seq_later";

// The definitions of `_ov_SeqChain` and `_ov_seq_later`.
std::vector<python_emitter::PyStmt> prelude();

// The value of a block whose generator function is `fn`: `_ov_SeqChain(fn())`,
// or `_ov_SeqChain(_ov_seq_later(fn))` when `fn` is a plain function.
python_emitter::PyExpr chain(std::string_view fn, bool fn_yields);

}  // namespace runtime::seq_chain
