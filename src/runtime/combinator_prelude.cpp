#include "runtime/combinator_prelude.h"

#include <algorithm>
#include <array>
#include <string>

#include "runtime/decode_prelude.h"
#include "runtime/list_prelude.h"
#include "runtime/name_table.h"
#include "runtime/syntax_builders.h"
#include "support/result.h"

namespace runtime::combinator_prelude {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyForTarget;
using python_emitter::PyStmt;
namespace b = runtime::decode_prelude;
using runtime::list_prelude::assign;

namespace {

PyExpr first() { return b::name("x"); }

PyExpr flip() { return b::call("f", b::args(b::name("y"), b::name("x"))); }

PyExpr fst() { return b::subscript(b::name("p"), b::integer(0)); }

PyExpr ignore() { return PyExpr::None{}; }

// `(x > 0) - (x < 0)`: the difference of two bools, so the result is the int
// -1, 0 or 1 for ints and floats alike.
PyExpr sign() {
  return b::binop(PyBinOp::Sub, b::compare(b::name("x"), PyBinOp::Gt, b::integer(0)),
                  b::compare(b::name("x"), PyBinOp::Lt, b::integer(0)));
}

PyExpr snd() { return b::subscript(b::name("p"), b::integer(1)); }

struct Entry {
  std::string_view name;
  std::array<std::string_view, 3> params;
  std::size_t arity;
  PyExpr (*value)();
};

// The family, one row per function, in byte order of the names.
constexpr std::array<Entry, 7> kTable = {{
    {"_ov_const", {"x", "y"}, 2, first},
    {"_ov_flip", {"f", "x", "y"}, 3, flip},
    {"_ov_fst", {"p"}, 1, fst},
    {"_ov_id", {"x"}, 1, first},
    {"_ov_ignore", {"x"}, 1, ignore},
    {"_ov_sign", {"x"}, 1, sign},
    {"_ov_snd", {"p"}, 1, snd},
}};

static_assert(names_ascend(kTable), "lookup is a binary search");

const Entry* find(std::string_view fn) { return find_named(kTable, fn); }

// The one helper with statements: calls a function value whose arity the
// lowering does not know with the arguments of a curried application,
// finding the arity at run time (a `functools.partial` without keywords is
// seen through): exactly that many arguments make one call, fewer a partial
// application, more a call whose result takes the rest. Its second argument
// is the number of arrows the value's type has at the call (0 when the
// lowering does not know it): what has no Python code to count (a class, a
// built-in, a partial with keywords) or takes `*args` is called with that
// many arguments, and the count left after each call goes on to its result.
constexpr std::string_view kApply = "_ov_apply";

PyStmt apply_helper() {
  using b::attr;
  using b::call;
  using b::compare;
  using b::name;
  auto call_all = [] { return call("f", b::args(b::starred(name("args")))); };
  auto len_args = [] { return call("len", b::args(name("args"))); };
  auto partial_fn = [] { return attr(name("functools"), "partial"); };
  auto call_expr = [](PyExpr fn, std::vector<PyExpr> args) -> PyExpr {
    return PyExpr::Call{std::make_unique<PyExpr>(std::move(fn)), std::move(args)};
  };
  auto slice = [](PyExpr lower, PyExpr upper) -> PyExpr {
    return PyExpr::Slice{std::make_unique<PyExpr>(name("args")),
                         std::make_unique<PyExpr>(std::move(lower)),
                         std::make_unique<PyExpr>(std::move(upper))};
  };

  std::vector<PyStmt> loop;
  // A partial without keywords: its function with its arguments in front,
  // and (when known) as many more arrows.
  loop.push_back(b::if_then(
      b::binop(PyBinOp::And,
               call("isinstance", b::args(name("f"), partial_fn())),
               b::not_(attr(name("f"), "keywords"))),
      b::stmts(assign("args", b::binop(PyBinOp::Add, attr(name("f"), "args"), name("args"))),
               assign("t", b::binop(PyBinOp::And, name("t"),
                                    b::binop(PyBinOp::Add, name("t"),
                                             call("len", b::args(attr(name("f"), "args")))))),
               assign("f", attr(name("f"), "func")), PyStmt(PyStmt::Continue{}))));
  loop.push_back(assign("code", call("getattr", b::args(name("f"), b::str("__code__"),
                                                        PyExpr(PyExpr::None{})))));
  // No Python code, or `*args`/`**kwargs` (flags 4 and 8): the type's count.
  std::vector<PyStmt> counted;
  // A bound method does not count its receiver.
  counted.push_back(assign("n", b::binop(PyBinOp::Sub, attr(name("code"), "co_argcount"),
                                         call("hasattr", b::args(name("f"), b::str("__self__"))))));
  PyExpr fewest = b::binop(
      PyBinOp::Sub, name("n"),
      call("len", b::args(b::binop(PyBinOp::Or, attr(name("f"), "__defaults__"),
                                   PyExpr(PyExpr::List{})))));
  std::vector<PyExpr> bounds;
  bounds.push_back(len_args());
  bounds.push_back(name("n"));
  PyExpr in_range = PyExpr::Compare{std::make_unique<PyExpr>(std::move(fewest)),
                                    {PyBinOp::LtE, PyBinOp::LtE}, std::move(bounds)};
  counted.push_back(b::if_then(std::move(in_range), b::stmts(b::ret(call_all()))));
  loop.push_back(PyStmt::If{
      b::binop(PyBinOp::Or, compare(name("code"), PyBinOp::Is, PyExpr(PyExpr::None{})),
               compare(b::binop(PyBinOp::Mod,
                                b::binop(PyBinOp::FloorDiv, attr(name("code"), "co_flags"),
                                         b::integer(4)),
                                b::integer(4)),
                       PyBinOp::NotEq, b::integer(0))),
      b::stmts(assign("n", name("t"))), std::move(counted)});
  loop.push_back(b::if_then(
      b::binop(PyBinOp::Or, compare(name("n"), PyBinOp::Eq, b::integer(0)),
               compare(name("n"), PyBinOp::Eq, len_args())),
      b::stmts(b::ret(call_all()))));
  std::vector<PyExpr> partial_args;
  partial_args.push_back(name("f"));
  partial_args.push_back(b::starred(name("args")));
  loop.push_back(b::if_then(compare(name("n"), PyBinOp::Gt, len_args()),
                            b::stmts(b::ret(call_expr(partial_fn(), std::move(partial_args))))));
  loop.push_back(assign("f", call("f", b::args(b::starred(slice(b::integer(0), name("n")))))));
  loop.push_back(assign("args", slice(name("n"), len_args())));
  loop.push_back(assign("t", b::if_exp(b::binop(PyBinOp::Sub, name("t"), name("n")),
                                       compare(name("t"), PyBinOp::Gt, name("n")),
                                       b::integer(0))));

  std::vector<PyStmt> body;
  body.push_back(PyStmt::WhileTrue{std::move(loop)});
  return b::def_body(kApply, {"f", "t", "*args"}, std::move(body));
}

// `input` that reads the end of standard input as an empty line, so that a
// loop reading until an empty line ends there instead of failing.
constexpr std::string_view kInput = "_ov_input";

PyStmt input_helper() {
  return b::def_body(
      kInput, {"prompt"},
      b::stmts(PyStmt::Try{b::stmts(b::ret(b::call("input", b::args(b::name("prompt"))))),
                           std::string("EOFError"), std::nullopt, b::stmts(b::ret(b::str("")))}));
}

}  // namespace

std::vector<std::string_view> names() {
  std::vector<std::string_view> out = names_of(kTable);
  out.insert(std::lower_bound(out.begin(), out.end(), kApply), kApply);
  out.insert(std::lower_bound(out.begin(), out.end(), kInput), kInput);
  return out;
}

bool is_name(std::string_view fn) { return fn == kApply || fn == kInput || find(fn) != nullptr; }

PyStmt build(std::string_view fn) {
  if (fn == kApply) return apply_helper();
  if (fn == kInput) return input_helper();
  const Entry* entry = find(fn);
  if (entry == nullptr) {
    std::string what = "unknown combinator helper " + std::string(fn);
    support::invariant_failure(what.c_str());
  }
  std::vector<std::string_view> params(entry->params.begin(), entry->params.begin() + entry->arity);
  return def_return(entry->name, params, entry->value());
}

std::vector<PyStmt> generate(const std::set<std::string>& used) {
  std::vector<PyStmt> out;
  out.reserve(used.size());
  for (const std::string& fn : used) out.push_back(build(fn));
  return out;
}

PyStmt def_return(std::string_view fn, const std::vector<std::string_view>& params, PyExpr value) {
  return return_def(fn, params, std::move(value));
}

}  // namespace runtime::combinator_prelude
