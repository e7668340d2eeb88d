#include "runtime/combinator_prelude.h"

#include <algorithm>
#include <array>
#include <string>

#include "runtime/decode_prelude.h"
#include "runtime/list_prelude.h"
#include "runtime/name_table.h"
#include "runtime/syntax_builders.h"
#include "support/result.h"

namespace lowering::combinator_prelude {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyForTarget;
using python_emitter::PyStmt;
namespace b = lowering::decode_prelude;
using lowering::list_prelude::assign;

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

// Rebuilds a value whose type holds itself with its open numbers as floats,
// by a table of nodes that the lowering writes (`shaped_float`), with a
// stack of its own so that a value nested deeper than Python's recursion
// limit converts too. A work item `(at, env, v, dest, i)` converts `v` by
// node `at` and stores the result in `dest[i]`; `at` -1 and -2 instead call
// `env` on the converted parts `v` (as a list, or spread), once they are all
// in. A node is a tuple whose first item tells its kind:
//   ("f",)                    float(v)
//   ("L", make, c)            make of the items, each by node c (a list or a set)
//   ("T", cs)                 a tuple, item j by node cs[j]
//   ("M", k, c)               a dict, keys by node k and values by node c
//   ("D", cls, test, attrs, cs, next)
//                             cls (v's own class when None) of the attributes,
//                             each by its node; when `test` and v is no cls,
//                             node `next` (v as is when None)
//   ("G", body, args)         node body with the arguments' converters as its
//                             environment: node a with this one, or (a < 0)
//                             this one's entry -1 - a
//   ("P", j)                  converts as the environment's entry j
//   ("S", c)                  a lazy map of node c
//   ("F", wrap, c)            wrap(v, converter of node c): a function value
//   anything else             v as is
constexpr std::string_view kFloats = "_ov_floats";

PyStmt floats_helper() {
  using b::attr;
  using b::call;
  using b::compare;
  using b::integer;
  using b::name;
  using b::str;
  using b::subscript;
  auto tuple = [](std::vector<PyExpr> items) -> PyExpr { return PyExpr::Tuple{std::move(items)}; };
  auto store = [](PyExpr value) -> PyStmt {
    return PyStmt::SubscriptAssign{name("dest"), name("i"), std::move(value)};
  };
  auto push = [&tuple](PyExpr at, PyExpr env, PyExpr v, PyExpr dest, PyExpr i) -> PyStmt {
    return PyStmt::Expr{b::method(name("work"), "append",
                                  b::args(tuple(b::args(std::move(at), std::move(env), std::move(v),
                                                        std::move(dest), std::move(i)))))};
  };
  auto node = [](int64_t k) { return subscript(name("node"), integer(k)); };
  auto for_each = [](std::string_view index, std::string_view item, PyExpr over,
                     std::vector<PyStmt> body) -> PyStmt {
    std::vector<PyForTarget> both;
    both.emplace_back(index);
    both.emplace_back(item);
    return PyStmt::For{PyForTarget::Tuple{std::move(both)},
                       call("enumerate", b::args(std::move(over))), std::move(body)};
  };
  auto partial = [&node](int64_t c) {
    return b::call_expr(attr(name("functools"), "partial"),
                        b::args(name(kFloats), name("table"), node(c), name("env")));
  };
  auto kind = [](std::string_view k) { return compare(name("k"), PyBinOp::Eq, str(k)); };

  // The chain of kinds, built from its last branch up.
  std::vector<PyStmt> chain = b::stmts(store(name("v")));
  auto branch = [&chain](PyExpr test, std::vector<PyStmt> body) {
    std::vector<PyStmt> rest = std::move(chain);
    chain = b::stmts(PyStmt::If{std::move(test), std::move(body), std::move(rest)});
  };
  branch(kind("F"),
         b::stmts(store(b::call_expr(node(1), b::args(name("v"), partial(2))))));
  branch(kind("S"), b::stmts(store(call("map", b::args(partial(1), name("v"))))));
  branch(kind("P"), b::stmts(PyStmt::AssignTuple{{"a", "e"}, subscript(name("env"), node(1))},
                             push(name("a"), name("e"), name("v"), name("dest"), name("i"))));
  {
    // An argument's converter: its node with this environment, or one of this
    // environment's own entries.
    PyExpr own = subscript(name("env"), b::binop(PyBinOp::Sub, integer(-1), name("a")));
    PyExpr entry = b::if_exp(tuple(b::args(name("a"), name("env"))),
                             compare(name("a"), PyBinOp::GtE, integer(0)), std::move(own));
    std::vector<PyStmt> body;
    body.push_back(assign("e", PyExpr::List{}));
    body.push_back(PyStmt::For{PyForTarget("a"), node(2),
                               b::stmts(PyStmt::Expr{b::method(name("e"), "append",
                                                               b::args(std::move(entry)))})});
    body.push_back(push(node(1), name("e"), name("v"), name("dest"), name("i")));
    branch(kind("G"), std::move(body));
  }
  {
    std::vector<PyStmt> other = b::stmts(PyStmt::If{
        compare(node(5), PyBinOp::Is, PyExpr::None{}), b::stmts(store(name("v"))),
        b::stmts(push(node(5), name("env"), name("v"), name("dest"), name("i")))});
    other.push_back(PyStmt::Continue{});
    std::vector<PyStmt> body;
    // A class this module cannot name is told by its name.
    PyExpr is_of = b::if_exp(call("isinstance", b::args(name("v"), node(1))), node(1),
                             compare(attr(call("type", b::args(name("v"))), "__name__"),
                                     PyBinOp::Eq, node(2)));
    body.push_back(
        b::if_then(b::binop(PyBinOp::And, node(2), b::not_(std::move(is_of))), std::move(other)));
    body.push_back(assign("items", PyExpr::List{}));
    PyExpr read = call("getattr", b::args(name("v"), name("a")));
    body.push_back(PyStmt::For{
        PyForTarget("a"), node(3),
        b::stmts(PyStmt::Expr{b::method(name("items"), "append", b::args(std::move(read)))})});
    body.push_back(push(integer(-2),
                        b::binop(PyBinOp::Or, node(1), call("type", b::args(name("v")))),
                        name("items"), name("dest"), name("i")));
    body.push_back(for_each("j", "c", node(4),
                            b::stmts(push(name("c"), name("env"),
                                          subscript(name("items"), name("j")), name("items"),
                                          name("j")))));
    branch(kind("D"), std::move(body));
  }
  {
    // A pair is built once its key and value are in, the dict once every pair is.
    std::vector<PyStmt> each;
    each.push_back(assign("pair", call("list", b::args(name("x")))));
    each.push_back(push(integer(-1), name("tuple"), name("pair"), name("items"), name("j")));
    each.push_back(push(node(1), name("env"), subscript(name("x"), integer(0)), name("pair"),
                        integer(0)));
    each.push_back(push(node(2), name("env"), subscript(name("x"), integer(1)), name("pair"),
                        integer(1)));
    branch(kind("M"),
           b::stmts(assign("items", call("list", b::args(b::method(name("v"), "items", {})))),
                    push(integer(-1), name("dict"), name("items"), name("dest"), name("i")),
                    for_each("j", "x", name("items"), std::move(each))));
  }
  branch(kind("T"),
         b::stmts(assign("items", call("list", b::args(name("v")))),
                  push(integer(-1), name("tuple"), name("items"), name("dest"), name("i")),
                  for_each("j", "c", node(1),
                           b::stmts(push(name("c"), name("env"),
                                         subscript(name("items"), name("j")), name("items"),
                                         name("j"))))));
  branch(kind("L"),
         b::stmts(assign("items", call("list", b::args(name("v")))),
                  push(integer(-1), node(1), name("items"), name("dest"), name("i")),
                  for_each("j", "x", name("items"),
                           b::stmts(push(node(2), name("env"), name("x"), name("items"),
                                         name("j"))))));
  branch(kind("f"), b::stmts(store(call("float", b::args(name("v"))))));

  std::vector<PyStmt> loop;
  loop.push_back(PyStmt::AssignTuple{{"at", "env", "v", "dest", "i"},
                                     b::method(name("work"), "pop", {})});
  loop.push_back(b::if_then(
      compare(name("at"), PyBinOp::Lt, integer(0)),
      b::stmts(store(b::if_exp(b::call_expr(name("env"), b::args(b::starred(name("v")))),
                               compare(name("at"), PyBinOp::Eq, integer(-2)),
                               b::call_expr(name("env"), b::args(name("v"))))),
               PyStmt(PyStmt::Continue{}))));
  loop.push_back(assign("node", subscript(name("table"), name("at"))));
  loop.push_back(assign("k", subscript(name("node"), integer(0))));
  for (PyStmt& s : chain) loop.push_back(std::move(s));

  std::vector<PyStmt> body;
  body.push_back(assign("top", PyExpr::List{b::args(PyExpr::None{})}));
  PyExpr first = tuple(b::args(name("at"), name("env"), name("v"), name("top"), integer(0)));
  body.push_back(assign("work", PyExpr::List{b::args(std::move(first))}));
  body.push_back(PyStmt::WhileTrue{b::stmts(
      b::if_then(b::not_(name("work")), b::stmts(b::ret(subscript(name("top"), integer(0))))))});
  auto& outer = std::get<PyStmt::WhileTrue>(body.back().node).body;
  for (PyStmt& s : loop) outer.push_back(std::move(s));
  return b::def_body(kFloats, {"table", "at", "env", "v"}, std::move(body));
}

}  // namespace

std::vector<std::string_view> names() {
  std::vector<std::string_view> out = names_of(kTable);
  out.insert(std::lower_bound(out.begin(), out.end(), kApply), kApply);
  out.insert(std::lower_bound(out.begin(), out.end(), kFloats), kFloats);
  out.insert(std::lower_bound(out.begin(), out.end(), kInput), kInput);
  return out;
}

bool is_name(std::string_view fn) {
  return fn == kApply || fn == kFloats || fn == kInput || find(fn) != nullptr;
}

PyStmt build(std::string_view fn) {
  if (fn == kApply) return apply_helper();
  if (fn == kFloats) return floats_helper();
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

}  // namespace lowering::combinator_prelude
