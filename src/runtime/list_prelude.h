#pragma once
// The list family of runtime functions: the Python definitions of the 40
// runtime forms of `List` members (and of `Set.fold` and `Seq.fold`, which
// share `_ov_fold`). Given the ordered set of names a module used, `generate`
// returns one `def` per name in the set's order; nothing else of the module is
// read, and every tree is built fresh. The small builders below are also used
// by the other families.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_binop.h"
#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"

namespace runtime::list_prelude {

// The generator of the family (the module layout calls it once per module):
// `build` of each name, in the set's order.
std::vector<python_emitter::PyStmt> generate(const std::set<std::string>& names);

// The `def` of one list runtime function. The lowering records only names of
// this family, so any other name is a compiler bug and aborts.
python_emitter::PyStmt build(std::string_view name);

// The 40 names of the family, in byte order.
std::vector<std::string_view> names();
bool is_name(std::string_view name);

// Syntax builders. Each takes over the expressions and statements passed in
// and copies names into owned strings.

// `id`
python_emitter::PyExpr name(std::string_view id);
// `fn(args...)`
python_emitter::PyExpr call(std::string_view fn, std::vector<python_emitter::PyExpr> args);
// `callee(args...)` for any callee expression.
python_emitter::PyExpr call_expr(python_emitter::PyExpr callee,
                                 std::vector<python_emitter::PyExpr> args);
// `receiver.method(args...)`
python_emitter::PyExpr method(python_emitter::PyExpr receiver, std::string_view method,
                              std::vector<python_emitter::PyExpr> args);
// `value[index]`
python_emitter::PyExpr subscript(python_emitter::PyExpr value, python_emitter::PyExpr index);
// `value[lower:upper]`; both bounds are always written.
python_emitter::PyExpr slice(python_emitter::PyExpr value, python_emitter::PyExpr lower,
                             python_emitter::PyExpr upper);
// `left op right`
python_emitter::PyExpr binop(python_emitter::PyBinOp op, python_emitter::PyExpr left,
                             python_emitter::PyExpr right);
// `target = value`
python_emitter::PyStmt assign(std::string_view target, python_emitter::PyExpr value);
// `for target in iterable:` with the body.
python_emitter::PyStmt for_loop(char target, python_emitter::PyExpr iterable,
                                std::vector<python_emitter::PyStmt> body);
// `max(n, 0)` for the one-letter name `n`.
python_emitter::PyExpr max0(char n);
// `len(xs)`
python_emitter::PyExpr len_of(std::string_view xs);
// `def fn(params):` returning `value` (the shared `runtime::return_def`).
python_emitter::PyStmt def_return(std::string_view fn, const std::vector<std::string_view>& params,
                                  python_emitter::PyExpr value);
// `index = dict()`, `keys = []` and the loop `for x in xs:` that runs `per_item`
// (which sets the key `k`), finds the slot `i` of `k` among the keys met so far
// (hashing when Python can, an equality search when it cannot), runs `on_new`
// after `keys.append(k)` for a key not met before, and then `after`.
std::vector<python_emitter::PyStmt> key_slot_loop(std::vector<python_emitter::PyStmt> per_item,
                                                  std::vector<python_emitter::PyStmt> on_new,
                                                  std::vector<python_emitter::PyStmt> after);
// `def fn(params):` with the body.
python_emitter::PyStmt def_body(std::string_view fn, const std::vector<std::string_view>& params,
                                std::vector<python_emitter::PyStmt> body);

}  // namespace runtime::list_prelude
