#include "runtime/async_share.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/decode_prelude.h"

namespace runtime::async_share {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyStmt;
namespace b = runtime::decode_prelude;

namespace {

PyExpr self_attr(std::string_view field) { return b::attr(b::name("self"), field); }

PyStmt set_self(std::string_view field, PyExpr value) {
  return PyStmt::Assign{"self." + std::string(field), std::move(value)};
}

PyExpr is_none(PyExpr value) { return b::compare(std::move(value), PyBinOp::Is, PyExpr::None{}); }

PyStmt def(std::string_view name, std::vector<std::string> params, std::vector<PyStmt> body) {
  return PyStmt::FunctionDef{std::string(name), std::move(params), std::move(body), false};
}

// `__init__(self, c)`: the coroutine, no task yet, no task running it directly.
PyStmt init_method() {
  return def("__init__", {"self", "c"},
             b::stmts(set_self("c", b::name("c")), set_self("task", PyExpr::None{}),
                      set_self("drives", PyExpr::Dict{})));
}

// `__await__(self)`: the first await starts the coroutine as a task; every
// await waits for that task, so all of them see its one result or exception.
// The wait is shielded: an awaiter that is cancelled (a lost race, a timeout)
// leaves the run going for the others.
PyStmt await_method() {
  PyExpr start = b::call_expr(b::attr(b::name("asyncio"), "ensure_future"),
                              b::args(self_attr("c")));
  PyExpr shielded = b::call_expr(b::attr(b::name("asyncio"), "shield"), b::args(self_attr("task")));
  return def("__await__", {"self"},
             b::stmts(b::if_then(is_none(self_attr("task")),
                                 b::stmts(set_self("task", std::move(start)),
                                          set_self("c", PyExpr::None{}))),
                      b::ret(b::method(std::move(shielded), "__await__", {}))));
}

// `step(self, how, arg)`: one `send` or `throw` from a task that runs the
// value itself, on that task's own wait, which ends when it returns or raises.
PyStmt step_function() {
  PyExpr drives = self_attr("drives");
  PyStmt task = PyStmt::Assign{
      "t", b::call_expr(b::attr(b::name("asyncio"), "current_task"), {})};
  PyStmt found = PyStmt::Assign{"it", b::method(self_attr("drives"), "get", b::args(b::name("t")))};
  PyStmt open = b::if_then(
      is_none(b::name("it")),
      b::stmts(PyStmt::Assign{"it", b::method(b::name("self"), "__await__", {})},
               PyStmt::SubscriptAssign{self_attr("drives"), b::name("t"), b::name("it")}));
  PyExpr resume = b::call_expr(b::call("getattr", b::args(b::name("it"), b::name("how"))),
                               b::args(b::name("arg")));
  PyStmt attempt = PyStmt::Try{
      b::stmts(b::ret(std::move(resume))), std::string("BaseException"), std::string("e"),
      b::stmts(PyStmt::Expr{b::method(std::move(drives), "pop", b::args(b::name("t")))},
               PyStmt::Raise{b::name("e")})};
  return def("step", {"self", "how", "arg"},
             b::stmts(std::move(task), std::move(found), std::move(open), std::move(attempt)));
}

PyStmt resume_method(std::string_view name, std::vector<std::string> params,
                     std::string_view how) {
  std::string arg = params[1];
  return def(name, std::move(params),
             b::stmts(b::ret(b::call("step", b::args(b::name("self"), b::str(how),
                                                     b::name(arg))))));
}

// `close(self)`: a value never awaited drops its coroutine.
PyStmt close_method() {
  return def("close", {"self"},
             b::stmts(b::if_then(is_none(self_attr("task")),
                                 b::stmts(PyStmt::Expr{b::method(self_attr("c"), "close", {})}))));
}

PyStmt class_factory() {
  PyExpr::Dict methods;
  for (const char* m : {"__init__", "__await__", "send", "throw", "close"})
    methods.entries.emplace_back(b::str(m), b::name(m));
  PyExpr made = b::call("type", b::args(b::str("_ov_AsyncShared"), b::call("tuple", {}),
                                        PyExpr(std::move(methods))));
  return def("_ov_async_shared_type", {},
             b::stmts(init_method(), await_method(), step_function(),
                      resume_method("send", {"self", "v"}, "send"),
                      resume_method("throw", {"self", "e", "*rest"}, "throw"), close_method(),
                      b::ret(std::move(made))));
}

PyStmt share_function() {
  return def(kShare, {"c"},
             b::stmts(b::if_then(b::call("isinstance", b::args(b::name("c"),
                                                               b::name("_ov_AsyncShared"))),
                                 b::stmts(b::ret(b::name("c")))),
                      b::if_then(b::call_expr(b::attr(b::name("asyncio"), "iscoroutine"),
                                              b::args(b::name("c"))),
                                 b::stmts(b::ret(b::call("_ov_AsyncShared",
                                                         b::args(b::name("c")))))),
                      b::ret(b::name("c"))));
}

}  // namespace

std::vector<PyStmt> prelude() {
  return b::stmts(class_factory(),
                  PyStmt::Assign{"_ov_AsyncShared", b::call("_ov_async_shared_type", {})},
                  share_function());
}

PyExpr share(PyExpr value) { return b::call(kShare, b::args(std::move(value))); }

}  // namespace runtime::async_share
