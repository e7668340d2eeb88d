// The list members that answer with an option (and `_ov_choose`), and the
// `_ov_seq_` functions over any Python iterable. The lazy ones return iterators
// from `itertools`, `map` and `range` or are generator functions; the others
// consume the sequence.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/collection_prelude_detail.h"

namespace runtime::collection_prelude::detail {

namespace {

// `next(map(Some, iterable), <empty option>)`: the first element as an option.
PyExpr first_some(PyExpr iterable, bool singleton) {
  return call_of("next", call_of("map", name("Some"), std::move(iterable)),
                 empty_option(singleton));
}

// `Some(<value>) if xs else <empty option>`, the shape shared by the list queries.
Body some_if_nonempty(PyExpr value, bool singleton) {
  return returns(some_if(std::move(value), name("xs"), singleton));
}

// `items = list(xs)` and `return Some(<value>) if items else <empty option>`.
Body some_of_items(PyExpr value, bool singleton) {
  return stmts(assign("items", call_of("list", name("xs"))),
               ret(some_if(std::move(value), name("items"), singleton)));
}

PyExpr itertools(std::string_view function) { return attr(name("itertools"), function); }

PyExpr functools_reduce(std::string_view items) {
  return PyExpr::Call{box(attr(name("functools"), "reduce")), exprs(name("f"), name(items))};
}

PyExpr itertools_call(std::string_view function, std::vector<PyExpr> args) {
  return PyExpr::Call{box(itertools(function)), std::move(args)};
}

// `itertools.chain.from_iterable(iterable)`.
PyExpr chain_from_iterable(PyExpr iterable) {
  return method_of(itertools("chain"), "from_iterable", std::move(iterable));
}

// `max(xs, key=f)` or `min(xs, key=f)`.
PyExpr extreme_by(std::string_view function) {
  std::vector<std::pair<std::string, PyExpr>> keywords;
  keywords.emplace_back("key", name("f"));
  return PyExpr::CallKw{box(name(function)), exprs(name("xs")), std::move(keywords)};
}

}  // namespace

// List-like functions.

Body body_head(bool singleton) { return some_if_nonempty(item("xs", 0), singleton); }

Body body_last(bool singleton) {
  return some_if_nonempty(subscript(name("xs"), PyExpr::Neg{box(integer(1))}),
                          singleton);
}

Body body_tail(bool singleton) {
  return some_if_nonempty(slice(name("xs"), integer(1), call_of("len", name("xs"))), singleton);
}

Body body_max(bool singleton) { return some_if_nonempty(call_of("max", name("xs")), singleton); }

Body body_min(bool singleton) { return some_if_nonempty(call_of("min", name("xs")), singleton); }

Body body_max_by(bool singleton) { return some_if_nonempty(extreme_by("max"), singleton); }

Body body_min_by(bool singleton) { return some_if_nonempty(extreme_by("min"), singleton); }

Body body_average(bool singleton) {
  return some_if_nonempty(
      binop(PyBinOp::Div, call_of("sum", name("xs")), call_of("len", name("xs"))), singleton);
}

Body body_reduce(bool singleton) { return some_if_nonempty(functools_reduce("xs"), singleton); }

Body body_list_get(bool singleton) {
  PyExpr in_range = compare(integer(0), {PyBinOp::LtE, PyBinOp::Lt},
                            exprs(name("i"), call_of("len", name("xs"))));
  return returns(
      some_if(subscript(name("xs"), name("i")), std::move(in_range), singleton));
}

Body body_list_find(bool singleton) {
  return returns(first_some(call_of("filter", name("f"), name("xs")), singleton));
}

Body body_find_index(bool singleton) {
  return stmts(
      for_loop("p", call_of("enumerate", name("xs")),
               stmts(if_stmt(call_of("f", item("p", 1)), stmts(ret(some(item("p", 0))))))),
      ret(empty_option(singleton)));
}

// The inlined equality searches compare with `==`, as the predicate they stand
// for does: `in` and `list.index` would also take an element identical to `x`
// as equal, a NaN among them.
Body body_exists_eq(bool) {
  return stmts(for_loop("y", name("xs"),
                        stmts(if_stmt(compare(name("y"), {PyBinOp::Eq}, exprs(name("x"))),
                                      stmts(ret(PyExpr::Bool{true}))))),
               ret(PyExpr::Bool{false}));
}

Body body_find_eq(bool singleton) {
  return stmts(for_loop("y", name("xs"),
                        stmts(if_stmt(compare(name("y"), {PyBinOp::Eq}, exprs(name("x"))),
                                      stmts(ret(some(name("y"))))))),
               ret(empty_option(singleton)));
}

Body body_index_of(bool singleton) {
  return stmts(
      for_loop("p", call_of("enumerate", name("xs")),
               stmts(if_stmt(compare(item("p", 1), {PyBinOp::Eq}, exprs(name("x"))),
                             stmts(ret(some(item("p", 0))))))),
      ret(empty_option(singleton)));
}

Body body_choose(bool) {
  Body loop = stmts(assign("y", call_of("f", name("x"))),
                    if_stmt(is_some("y"),
                            stmts(expr_stmt(method_of(name("out"), "append", payload("y"))))));
  return stmts(assign("out", PyExpr::List{}), for_loop("x", name("xs"), std::move(loop)),
               ret(name("out")));
}

// Lazy sequence functions. A negative count counts as 0.

Body body_seq_collect(bool) {
  return returns(chain_from_iterable(call_of("map", name("f"), name("xs"))));
}

Body body_seq_concat(bool) {
  return returns(itertools_call("chain", exprs(name("xs"), name("ys"))));
}

Body body_seq_drop(bool) {
  return returns(itertools_call("islice", exprs(name("xs"), at_least_zero("n"), py_none())));
}

Body body_seq_drop_while(bool) {
  return returns(itertools_call("dropwhile", exprs(name("f"), name("xs"))));
}

Body body_seq_flatten(bool) { return returns(chain_from_iterable(name("xs"))); }

Body body_seq_init(bool) {
  return returns(call_of("map", name("f"), call_of("range", at_least_zero("n"))));
}

Body body_seq_init_inf(bool) {
  return returns(call_of("map", name("f"), itertools_call("count", {})));
}

Body body_seq_pairwise(bool) { return returns(itertools_call("pairwise", exprs(name("xs")))); }

Body body_seq_replicate(bool) {
  return returns(itertools_call("repeat", exprs(name("x"), at_least_zero("n"))));
}

Body body_seq_take(bool) {
  return returns(itertools_call("islice", exprs(name("xs"), at_least_zero("n"))));
}

Body body_seq_take_while(bool) {
  return returns(itertools_call("takewhile", exprs(name("f"), name("xs"))));
}

// Generator functions.

// The first element of each key is yielded; keys Python cannot hash are found
// by equality (`list_prelude::key_slot_loop`).
Body body_seq_distinct(bool) {
  return list_prelude::key_slot_loop(stmts(assign("k", name("x"))), stmts(PyStmt::Yield{name("x")}),
                                     {});
}

Body body_seq_distinct_by(bool) {
  return list_prelude::key_slot_loop(stmts(assign("k", call_of("f", name("x")))),
                                     stmts(PyStmt::Yield{name("x")}), {});
}

Body body_seq_unfold(bool) {
  Body step = stmts(assign("step", call_of("f", name("state"))),
                    if_stmt(not_of(is_some("step")), stmts(ret(py_none()))),
                    assign("pair", payload("step")), PyStmt::Yield{item("pair", 0)},
                    assign("state", item("pair", 1)));
  return stmts(PyStmt::WhileTrue{std::move(step)});
}

// Functions that consume the sequence and return a plain value.

Body body_seq_contains(bool) { return returns(binop(PyBinOp::In, name("x"), name("xs"))); }

Body body_seq_exists(bool) {
  return returns(call_of("any", call_of("map", name("f"), name("xs"))));
}

Body body_seq_forall(bool) {
  return returns(call_of("all", call_of("map", name("f"), name("xs"))));
}

Body body_seq_sum_by(bool) {
  return returns(call_of("sum", call_of("map", name("f"), name("xs"))));
}

// At `float`: an empty sequence sums to 0.0.
Body body_seq_sum_by_f(bool) {
  return returns(call_of("sum", call_of("map", name("f"), name("xs")), PyExpr::Float{0.0}));
}

Body body_seq_len(bool) { return returns(call_of("len", call_of("list", name("xs")))); }

Body body_seq_iter(bool) {
  return stmts(for_loop("x", name("xs"), stmts(expr_stmt(call_of("f", name("x"))))),
               ret(py_none()));
}

// Functions that answer with an option.

Body body_seq_head(bool singleton) { return returns(first_some(name("xs"), singleton)); }

Body body_seq_find(bool singleton) {
  return returns(first_some(call_of("filter", name("f"), name("xs")), singleton));
}

// A negative position is outside the sequence, as for `_ov_list_get`.
Body body_seq_get(bool singleton) {
  PyExpr found = first_some(itertools_call("islice", exprs(name("xs"), name("i"), py_none())),
                            singleton);
  return returns(if_exp(std::move(found), compare(name("i"), {PyBinOp::GtE}, exprs(integer(0))),
                        empty_option(singleton)));
}

Body body_seq_is_empty(bool singleton) {
  return returns(not_of(call_of("isinstance", first_some(name("xs"), singleton), name("Some"))));
}

Body body_seq_last(bool singleton) {
  return stmts(assign("out", empty_option(singleton)),
               for_loop("x", name("xs"), stmts(assign("out", some(name("x"))))),
               ret(name("out")));
}

Body body_seq_max(bool singleton) {
  return some_of_items(call_of("max", name("items")), singleton);
}

Body body_seq_min(bool singleton) {
  return some_of_items(call_of("min", name("items")), singleton);
}

Body body_seq_reduce(bool singleton) { return some_of_items(functools_reduce("items"), singleton); }

}  // namespace runtime::collection_prelude::detail
