/*
 * Builds the syntax trees of small Python functions that wrap asyncio, one definition per helper
 * name. A constant table ties each name to its parameters, to whether it is an `async def`, and to
 * the C++ function that makes its body. `generate` walks a set of names and calls `build` for
 * each, which finds the row and joins it with the body into a function definition. Two of the
 * bodies work as a pair, since the group that the scope function opens is the one that the start
 * function adds tasks to.
 */
#include "runtime/async_prelude.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/decode_prelude.h"
#include "runtime/name_table.h"
#include "runtime/syntax_builders.h"
#include "support/result.h"

namespace runtime::async_prelude {

using python_emitter::PyExpr;
using python_emitter::PyForTarget;
using python_emitter::PyStmt;
namespace b = runtime::decode_prelude;

namespace {

// Python accepts `await` only inside an `async def`, so a body that uses this needs `is_async` set
// in its table row.
PyExpr await(PyExpr operand) { return PyExpr::Await{std::make_unique<PyExpr>(std::move(operand))}; }

PyExpr asyncio(std::string_view member) { return attr(b::name("asyncio"), member); }

// The empty option: the module's shared instance when it has one.
PyExpr empty_option(bool singleton) { return singleton ? b::name("_None_") : b::call("None_", {}); }

// A failure inside `Task.scope` arrives wrapped in an exception group, one
// per scope; the error reported is the failing task's own, the first leaf, as
// `Async.parallel` reports it.
std::vector<PyStmt> catch_body(bool) {
  PyExpr record =
      b::call("_Exception", b::args(attr(b::call("type", b::args(b::name("e"))), "__name__"),
                                    b::call("str", b::args(b::name("e")))));
  // The test comes before the descent, so a plain exception is reported on the first pass. For a
  // group that holds a group that holds `ValueError("x")`, `e` is replaced twice and the third
  // pass returns `Error(_Exception("ValueError", "x"))`. The handler names `Exception`, so a
  // cancellation, which derives from `BaseException`, passes through.
  PyStmt leaf = b::if_then(b::not_(isinstance_test("e", "ExceptionGroup")),
                           b::stmts(b::ret(b::call("Error", b::args(std::move(record))))));
  // Python refuses to create an empty exception group, so index 0 exists at each level.
  PyStmt inner = PyStmt::Assign{
      "e", b::subscript(attr(b::name("e"), "exceptions"), b::integer(0))};
  return b::stmts(PyStmt::Try{b::stmts(b::ret(b::call("Ok", b::args(await(b::name("c")))))),
                              std::string("Exception"), std::string("e"),
                              b::stmts(PyStmt::WhileTrue{b::stmts(std::move(leaf),
                                                                  std::move(inner))})});
}

std::vector<PyStmt> parallel_body(bool) {
  // `gather` gives its results in the order of `xs`, not of completion, and an empty `xs` gives an
  // empty list.
  PyExpr gathered = b::call_expr(asyncio("gather"), b::args(b::starred(b::name("xs"))));
  return b::stmts(b::ret(b::call("list", b::args(await(std::move(gathered))))));
}

// The first task to finish decides; the others are cancelled so that they do
// not keep running behind the caller's back.
std::vector<PyStmt> race_body(bool) {
  PyStmt guard =
      b::if_then(b::not_(b::name("xs")),
                 b::stmts(b::raise_value_error(b::str("Async.race needs at least one value"))));
  // `asyncio.wait` needs tasks or futures, so coroutines are turned into tasks first;
  // `ensure_future` leaves an existing task as it is.
  PyStmt tasks = PyStmt::Assign{
      "tasks",
      b::call("list", b::args(b::call("map", b::args(asyncio("ensure_future"), b::name("xs")))))};
  std::vector<std::pair<std::string, PyExpr>> when;
  when.emplace_back("return_when", asyncio("FIRST_COMPLETED"));
  PyExpr wait = PyExpr::CallKw{std::make_unique<PyExpr>(asyncio("wait")), b::args(b::name("tasks")),
                               std::move(when)};
  PyStmt split = PyStmt::AssignTuple{{"done", "pending"}, await(std::move(wait))};
  PyStmt cancel = PyStmt::For{PyForTarget("t"), b::name("pending"),
                              b::stmts(PyStmt::Expr{b::method(b::name("t"), "cancel", {})})};
  PyExpr winner = b::call("next", b::args(b::call("iter", b::args(b::name("done")))));
  // Several tasks can finish in the same turn of the loop; `done` is a set, so the one taken is
  // then in no fixed order. `result()` returns that task's value or raises its exception, so a
  // race whose first task fails also fails.
  return b::stmts(std::move(guard), std::move(tasks), std::move(split), std::move(cancel),
                  b::ret(b::method(std::move(winner), "result", {})));
}

std::vector<PyStmt> timeout_body(bool singleton) {
  // `wait_for` cancels `c` when `secs` run out and raises the `TimeoutError` that the handler
  // turns into the empty option; other exceptions reach the caller.
  PyExpr waited = b::call_expr(asyncio("wait_for"), b::args(b::name("c"), b::name("secs")));
  return b::stmts(PyStmt::Try{b::stmts(b::ret(b::call("Some", b::args(await(std::move(waited)))))),
                              std::string("TimeoutError"), std::nullopt,
                              b::stmts(b::ret(empty_option(singleton)))});
}

// Not async: it hands back the awaitable that `asyncio.to_thread` creates; the
// thunk takes the unit value as its one argument.
std::vector<PyStmt> to_thread_body(bool) {
  return b::stmts(
      b::ret(b::call_expr(asyncio("to_thread"), b::args(b::name("f"), PyExpr::None{}))));
}

// The `return` sits inside the `async with`, so the group's exit still waits for the tasks started
// in it before the value is handed back. When one of them fails, the group cancels the rest and
// raises an exception group, which `catch_body` takes apart.
std::vector<PyStmt> scope_body(bool) {
  PyExpr group = b::call_expr(asyncio("TaskGroup"), {});
  return b::stmts(PyStmt::AsyncWith{
      std::move(group), "tg", b::stmts(b::ret(await(b::call("body", b::args(b::name("tg"))))))});
}

std::vector<PyStmt> start_body(bool) {
  return b::stmts(PyStmt::Expr{b::method(b::name("tg"), "create_task", b::args(b::name("c")))},
                  b::ret(PyExpr::None{}));
}

struct Entry {
  std::string_view name;
  std::array<std::string_view, 2> params;
  // How many slots of `params` are in use. The array has a fixed size so that the table can be
  // constexpr, and an unused slot is an empty string.
  std::size_t arity;
  bool is_async;
  std::vector<PyStmt> (*body)(bool singleton);
};

// The family, one row per function, in byte order of the names.
constexpr std::array<Entry, 7> kTable = {{
    {"_ov_async_catch", {"c"}, 1, true, catch_body},
    {"_ov_async_parallel", {"xs"}, 1, true, parallel_body},
    {"_ov_async_race", {"xs"}, 1, true, race_body},
    {"_ov_async_timeout", {"secs", "c"}, 2, true, timeout_body},
    {"_ov_async_to_thread", {"f"}, 1, false, to_thread_body},
    {"_ov_task_scope", {"body"}, 1, true, scope_body},
    {"_ov_task_start", {"tg", "c"}, 2, false, start_body},
}};

// A row added out of byte order stops the build here, where otherwise a lookup could miss a name
// that is in the table.
static_assert(names_ascend(kTable), "lookup is a binary search");

const Entry* find(std::string_view fn) { return find_named(kTable, fn); }

}  // namespace

std::vector<std::string_view> names() { return names_of(kTable); }

bool is_name(std::string_view fn) { return find(fn) != nullptr; }

PyStmt build(std::string_view fn, bool singleton) {
  const Entry* entry = find(fn);
  if (entry == nullptr) {
    std::string what = "unknown asyncio helper " + std::string(fn);
    support::invariant_failure(what.c_str());
  }
  // Copies just the first `arity` slots: for `{"c"}` with arity 1, the empty second slot would
  // otherwise become a parameter without a name.
  std::vector<std::string_view> params(entry->params.begin(), entry->params.begin() + entry->arity);
  return PyStmt::FunctionDef{std::string(entry->name), owned_strs(params), entry->body(singleton),
                             entry->is_async};
}

// Each name must belong to the family, because `build` treats any other as an invariant failure.
std::vector<PyStmt> generate(const std::set<std::string>& used, bool singleton) {
  std::vector<PyStmt> out;
  out.reserve(used.size());
  for (const std::string& fn : used) out.push_back(build(fn, singleton));
  return out;
}

PyExpr attr(PyExpr value, std::string_view attribute) {
  return PyExpr::Attribute{std::make_unique<PyExpr>(std::move(value)), std::string(attribute)};
}

}  // namespace runtime::async_prelude
