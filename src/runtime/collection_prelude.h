#pragma once
// The collection family of runtime functions: the Python definitions behind the
// library modules `Seq`, `Set`, `Map`, `String`, `Option`, `Result` and `Format`,
// and the list members that answer with an option. Given the ordered set of the
// names a module uses and the singleton flag (whether the module has the shared
// empty option `_None_`), `generate` builds one `def` per name, in the set's order.
// The 137 names and their parameters are listed once, in collection_prelude.def.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"

namespace runtime::collection_prelude {

// The family's generator, called once per module by the module layout: the
// definitions of `names` (each one of the family's names), in the set's order.
std::vector<python_emitter::PyStmt> generate(const std::set<std::string>& names, bool singleton);

// The `def` of one runtime function of the family. A name outside the family is
// a broken invariant of the compiler (the recording sites insert only the
// family's names) and aborts.
python_emitter::PyStmt build(std::string_view name, bool singleton);

// Whether `name` is one of the family's runtime functions (byte equality).
bool contains(std::string_view name);

// Every name of the family, in byte order.
std::vector<std::string_view> all_names();

// The syntax builders of the family's bodies. Each returns a new tree, takes
// ownership of the expressions and statements given and copies names.

// `identifier` as a name expression.
python_emitter::PyExpr name(std::string_view identifier);
// `function(args)`.
python_emitter::PyExpr call(std::string_view function, std::vector<python_emitter::PyExpr> args);
// `value.attribute`.
python_emitter::PyExpr attr(python_emitter::PyExpr value, std::string_view attribute);
// `value.method(args)`.
python_emitter::PyExpr method(python_emitter::PyExpr value, std::string_view method_name,
                              std::vector<python_emitter::PyExpr> args);
// `isinstance(variable, Some)`.
python_emitter::PyExpr is_some(std::string_view variable);
// `isinstance(r, Ok)`.
python_emitter::PyExpr r_is_ok();
// `isinstance(variable, Error)`.
python_emitter::PyExpr is_error(std::string_view variable);
// `def function(params):` whose body is `return value`.
python_emitter::PyStmt def_return(std::string_view function,
                                  const std::vector<std::string_view>& params,
                                  python_emitter::PyExpr value);
// `def function(params):` with the given body.
python_emitter::PyStmt def_body(std::string_view function,
                                const std::vector<std::string_view>& params,
                                std::vector<python_emitter::PyStmt> body);

}  // namespace runtime::collection_prelude
