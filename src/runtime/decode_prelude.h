#pragma once
// The JSON decoder family of runtime functions: the Python definitions behind
// the `Decode` members (primitive decoders, decoder combinators and
// `_ov_dec_decode_string`). The module layout hands over the ordered set of
// decoder names a module used and gets one `def` per name, in the set's order.
//
// This header also carries the small syntax builders the decoder bodies are
// made of; the asyncio and codec families build their bodies from them too.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python_emitter/py_binop.h"
#include "python_emitter/py_expr.h"
#include "python_emitter/py_stmt.h"
#include "runtime/list_prelude.h"

namespace runtime::decode_prelude {

// The family's 16 names, in byte order.
std::vector<std::string_view> names();

// Whether `name` is one of the family's names.
bool is_name(std::string_view name);

// The `def` of one decoder runtime function. A name outside the family is a
// compiler bug and aborts.
python_emitter::PyStmt build(std::string_view name);

// The definitions of `names`, one per name in the set's order; this is the
// family's entry point for the module layout.
std::vector<python_emitter::PyStmt> generate(const std::set<std::string>& names);

// The deepest JSON nesting that `Decode.decodeString` reads. `Encode.auto`
// refuses a value that would nest deeper, with the same message, so that
// whatever one writes the other reads back.
inline constexpr int kJsonMaxDepth = 50000;

// `text` with "{max_json_depth}" replaced by `kJsonMaxDepth` and
// "{json_too_deep}" by the string literal of the refusal's message.
std::string with_json_depth(std::string_view text);

// ---- Syntax builders. Each returns a new value and takes over what it is given.

// `id`.
python_emitter::PyExpr name(std::string_view id);
// The string constant `text`.
python_emitter::PyExpr str(std::string_view text);
// The integer constant `value`.
python_emitter::PyExpr integer(std::int64_t value);
// `fn(args...)`.
python_emitter::PyExpr call(std::string_view fn, std::vector<python_emitter::PyExpr> args);
// `value.attr`.
python_emitter::PyExpr attr(python_emitter::PyExpr value, std::string_view attr);
// `callee(args...)`, `receiver.method(args...)` and `value[index]` are the
// list family's builders.
using list_prelude::call_expr;
using list_prelude::method;
using list_prelude::subscript;
// `left op right` as a binary operation.
python_emitter::PyExpr binop(python_emitter::PyBinOp op, python_emitter::PyExpr left,
                             python_emitter::PyExpr right);
// `left op right` as a comparison chain of one operator.
python_emitter::PyExpr compare(python_emitter::PyExpr left, python_emitter::PyBinOp op,
                               python_emitter::PyExpr right);
// `not operand`.
python_emitter::PyExpr not_(python_emitter::PyExpr operand);
// `*operand`, as a call argument.
python_emitter::PyExpr starred(python_emitter::PyExpr operand);
// `body if test else orelse`.
python_emitter::PyExpr if_exp(python_emitter::PyExpr body, python_emitter::PyExpr test,
                              python_emitter::PyExpr orelse);
// `isinstance(v, type)`.
python_emitter::PyExpr is_instance_v(python_emitter::PyExpr type);
// `f(da(v), db(v), ...)`, one call of each named decoder on `v`.
python_emitter::PyExpr apply_f(const std::vector<std::string_view>& decoders);
// `type(v).__name__`.
python_emitter::PyExpr type_name_of_v();

// `return value`.
python_emitter::PyStmt ret(python_emitter::PyExpr value);
// `if cond:` with `then_body` and no else-branch.
python_emitter::PyStmt if_then(python_emitter::PyExpr cond,
                               std::vector<python_emitter::PyStmt> then_body);
// `raise ValueError(message)`.
python_emitter::PyStmt raise_value_error(python_emitter::PyExpr message);
// `raise ValueError("expected <description>, got " + type(v).__name__)`.
python_emitter::PyStmt raise_expected(std::string_view description);
// `def name(params):` with `body`, not async.
python_emitter::PyStmt def_body(std::string_view name, const std::vector<std::string_view>& params,
                                std::vector<python_emitter::PyStmt> body);
// `def name(params):` whose body is `def go(v):` with `go_body`, then `return go`.
python_emitter::PyStmt def_go(std::string_view name, const std::vector<std::string_view>& params,
                              std::vector<python_emitter::PyStmt> go_body);
// The primitive decoder: `def name(v):`, `if test: return result`, then the
// `raise` of "expected <description>, got " + type(v).__name__.
python_emitter::PyStmt def_check(std::string_view name, std::string_view description,
                                 python_emitter::PyExpr test, python_emitter::PyExpr result);

// A vector built from move-only items (an initializer list would copy).
template <class T, class... Items>
std::vector<T> list_of(Items&&... items) {
  std::vector<T> out;
  out.reserve(sizeof...(items));
  (out.push_back(T(std::forward<Items>(items))), ...);
  return out;
}
template <class... Items>
std::vector<python_emitter::PyExpr> args(Items&&... items) {
  return list_of<python_emitter::PyExpr>(std::forward<Items>(items)...);
}
template <class... Items>
std::vector<python_emitter::PyStmt> stmts(Items&&... items) {
  return list_of<python_emitter::PyStmt>(std::forward<Items>(items)...);
}

}  // namespace runtime::decode_prelude
