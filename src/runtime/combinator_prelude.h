#pragma once
// The combinator family of runtime functions: the Python forms of the global
// built-ins `id`, `const`, `ignore`, `fst`, `snd`, `flip`, `sign` and `input` (and of an
// erased opaque-type constructor, which is `_ov_id`), with `_ov_apply` (a call
// of a function value of unknown arity), `_ov_stage` (such a call whose
// arguments come in stages) and the `_ov_partial{given}_{rest}`
// functions of partial application. The module layout hands over the
// ordered set of combinator names a module used and gets one definition per
// name, in the set's order.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"

namespace runtime::combinator_prelude {

// The family's fixed names, in byte order (the partial-application names are
// made for each shape).
std::vector<std::string_view> names();

// Whether `name` is one of the family's names, a partial-application one
// included.
bool is_name(std::string_view name);

// The name of the function that binds the first `given` arguments of a
// function of `given + rest` parameters (`rest` > 0), taking a dictionary of
// keyword arguments too when `keywords`: `_ov_partial2_1(f, a, b)` is
// `lambda x0: f(a, b, x0)`, `_ov_partial1_1_kw(f, {"k": v}, a)` is
// `lambda x0: f(a, x0, k=v)`.
std::string partial_name(std::size_t given, std::size_t rest, bool keywords);

// Whether `name` is such a partial-application name.
bool is_partial_name(std::string_view name);

// The `def` of one combinator. A name outside the family is a compiler bug and
// aborts.
python_emitter::PyStmt build(std::string_view name);

// The definitions of `names`, one per name in the set's order; this is the
// family's entry point for the module layout.
std::vector<python_emitter::PyStmt> generate(const std::set<std::string>& names);

// `def name(params):` whose body is the single statement `return value` (the
// shared `runtime::return_def`); every combinator has this shape.
python_emitter::PyStmt def_return(std::string_view name,
                                  const std::vector<std::string_view>& params,
                                  python_emitter::PyExpr value);

}  // namespace runtime::combinator_prelude
