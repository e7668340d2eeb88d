// The list members that answer with an option (and `_ov_choose`), and the
// `_ov_seq_` functions over any Python iterable. The lazy ones are generator
// functions (or `itertools` iterators over values the user's code does not
// make); the others consume the sequence.
//
// A sequence is walked by a Python `for`, never by `list`, `sum`, `next`,
// `zip`, `enumerate`, `in` or `itertools`: those resume a generator from C,
// and since Python 3.12 the user's code the generator runs then counts
// against a C recursion limit that `sys.setrecursionlimit` does not raise.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/collection_prelude_detail.h"

namespace runtime::collection_prelude::detail {

namespace {

// `for x in xs: return Some(x)` and `return <empty option>`: the first
// element as an option.
Body first_some(bool singleton) {
  return stmts(for_loop("x", name("xs"), stmts(ret(some(name("x"))))),
               ret(empty_option(singleton)));
}

// `out = []`, `for x in xs: out.append(x)`: the sequence's items in a list.
Body items_loop(std::string_view out) {
  return stmts(assign(out, PyExpr::List{}),
               for_loop("x", name("xs"), stmts(expr_stmt(method_of(name(out), "append", name("x"))))));
}

PyStmt count_down(std::string_view variable) {
  return assign(variable, binop(PyBinOp::Sub, name(variable), integer(1)));
}

// `Some(<value>) if xs else <empty option>`, the shape shared by the list queries.
Body some_if_nonempty(PyExpr value, bool singleton) {
  return returns(some_if(std::move(value), name("xs"), singleton));
}

// The items are reduced as the sequence yields them, so only the accumulator
// is held, never the sequence: `it = iter(xs)`, the outer loop takes the first
// item into `acc`, the inner one the rest from the same iterator, then
// `return Some(acc)`; past the outer loop the sequence was empty.
Body reduce_while_walking(Body step, bool singleton) {
  Body first = stmts(for_loop("x", name("it"), std::move(step)), ret(some(name("acc"))));
  return stmts(assign("it", call_of("iter", name("xs"))),
               for_loop("acc", name("it"), std::move(first)), ret(empty_option(singleton)));
}

PyExpr itertools(std::string_view function) { return attr(name("itertools"), function); }

// The user's function is called from these Python loops, not from C
// (`functools.reduce`, `max(key=...)`, `filter`, `any`, `sum(map(...))`):
// since Python 3.12 calls made from C count against a C recursion limit that
// `sys.setrecursionlimit` does not raise.

// `if not items: return <empty>`, then `acc = f(acc, items[i])` from the
// second item on, and `return Some(acc)`.
Body reduce_items(std::string_view items, bool singleton) {
  Body step = stmts(assign("acc", call_of("f", name("acc"), subscript(name(items), name("i")))));
  return stmts(if_stmt(not_of(name(items)), stmts(ret(empty_option(singleton)))),
               assign("acc", item(items, 0)),
               for_loop("i", call_of("range", integer(1), call_of("len", name(items))),
                        std::move(step)),
               ret(some(name("acc"))));
}

// `keys = [f(x) for x in xs]` as a loop.
PyStmt keys_loop() {
  return for_loop("x", name("xs"),
                  stmts(expr_stmt(method_of(name("keys"), "append", call_of("f", name("x"))))));
}

// `for x in xs: if f(x): return Some(x)` and `return <empty>`.
Body find_loop(bool singleton) {
  return stmts(for_loop("x", name("xs"),
                        stmts(if_stmt(call_of("f", name("x")), stmts(ret(some(name("x"))))))),
               ret(empty_option(singleton)));
}

// `for x in xs: if [not] f(x): return <hit>` and `return <not hit>`.
Body search_loop(bool negate, bool hit) {
  PyExpr test = call_of("f", name("x"));
  if (negate) test = not_of(std::move(test));
  return stmts(for_loop("x", name("xs"), stmts(if_stmt(std::move(test),
                                                       stmts(ret(PyExpr::Bool{hit}))))),
               ret(PyExpr::Bool{!hit}));
}

// `acc = acc + f(x)` for each item, from `0` (or `0.0`, at `float`): left to
// right at every number kind, as `Seq.fold (+)` adds, so that a float sum is
// the same under every Python (`sum` compensates its float additions since
// 3.12).
Body sum_by_loop(bool at_float) {
  PyExpr added = binop(PyBinOp::Add, name("acc"), call_of("f", name("x")));
  PyExpr zero = at_float ? PyExpr{PyExpr::Float{0.0}} : PyExpr{PyExpr::Int{0}};
  return stmts(assign("acc", std::move(zero)),
               for_loop("x", name("xs"), stmts(assign("acc", std::move(added)))),
               ret(name("acc")));
}

PyExpr itertools_call(std::string_view function, std::vector<PyExpr> args) {
  return PyExpr::Call{box(itertools(function)), std::move(args)};
}

// The keys from a loop, then the first position whose key is the greatest
// (least): `max(xs, key=f)` without calling `f` from C.
Body extreme_by(std::string_view function, bool singleton) {
  std::vector<std::pair<std::string, PyExpr>> keywords;
  keywords.emplace_back("key", attr(name("keys"), "__getitem__"));
  PyExpr positions = call_of("range", call_of("len", name("keys")));
  PyExpr at = PyExpr::CallKw{box(name(function)), exprs(std::move(positions)),
                             std::move(keywords)};
  return stmts(if_stmt(not_of(name("xs")), stmts(ret(empty_option(singleton)))),
               assign("keys", PyExpr::List{}), keys_loop(),
               ret(some(subscript(name("xs"), std::move(at)))));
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

Body body_max_by(bool singleton) { return extreme_by("max", singleton); }

Body body_min_by(bool singleton) { return extreme_by("min", singleton); }

// The elements added left to right, as `List.fold (+)` adds them, not by
// `sum`, whose float result differs between 3.11 and 3.12.
Body body_average(bool singleton) {
  Body out = stmts(assign("acc", PyExpr::Float{0.0}),
                   for_loop("x", name("xs"),
                            stmts(assign("acc", binop(PyBinOp::Add, name("acc"), name("x"))))));
  out.push_back(ret(some_if(binop(PyBinOp::Div, name("acc"), call_of("len", name("xs"))),
                            name("xs"), singleton)));
  return out;
}

Body body_reduce(bool singleton) { return reduce_items("xs", singleton); }

Body body_list_get(bool singleton) {
  PyExpr in_range = compare(integer(0), {PyBinOp::LtE, PyBinOp::Lt},
                            exprs(name("i"), call_of("len", name("xs"))));
  return returns(
      some_if(subscript(name("xs"), name("i")), std::move(in_range), singleton));
}

Body body_list_find(bool singleton) { return find_loop(singleton); }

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

// The lazy functions that call the user's function are generators, which
// call it from Python rather than from `map` or `filter` in C.

Body body_seq_collect(bool) {
  return stmts(for_loop("x", name("xs"), stmts(PyStmt::YieldFrom{call_of("f", name("x"))})));
}

Body body_seq_map(bool) {
  return stmts(for_loop("x", name("xs"), stmts(PyStmt::Yield{call_of("f", name("x"))})));
}

Body body_seq_filter(bool) {
  return stmts(for_loop("x", name("xs"), stmts(if_stmt(call_of("f", name("x")),
                                                       stmts(PyStmt::Yield{name("x")})))));
}

Body body_seq_concat(bool) {
  return stmts(for_loop("x", name("xs"), stmts(PyStmt::Yield{name("x")})),
               for_loop("x", name("ys"), stmts(PyStmt::Yield{name("x")})));
}

// The items after the first `n`, none read before the first is asked for.
Body body_seq_drop(bool) {
  return stmts(for_loop("x", name("xs"), stmts(if_stmt(compare(name("n"), {PyBinOp::LtE}, exprs(integer(0))),
                                                      stmts(PyStmt::Yield{name("x")})),
                                              count_down("n"))));
}

// A generator: the items from the first that fails `f` on.
Body body_seq_drop_while(bool) {
  Body rest = stmts(PyStmt::Yield{name("x")}, PyStmt::YieldFrom{name("it")}, ret(py_none()));
  return stmts(assign("it", call_of("iter", name("xs"))),
               for_loop("x", name("it"),
                        stmts(if_stmt(not_of(call_of("f", name("x"))), std::move(rest)))));
}

Body body_seq_flatten(bool) {
  return stmts(for_loop("x", name("xs"),
                        stmts(for_loop("y", name("x"), stmts(PyStmt::Yield{name("y")})))));
}

Body body_seq_indexed(bool) {
  return stmts(assign("i", integer(0)),
               for_loop("x", name("xs"),
                        stmts(PyStmt::Yield{PyExpr::Tuple{exprs(name("i"), name("x"))}},
                              assign("i", binop(PyBinOp::Add, name("i"), integer(1))))));
}

Body body_seq_init(bool) {
  return stmts(for_loop("i", call_of("range", at_least_zero("n")),
                        stmts(PyStmt::Yield{call_of("f", name("i"))})));
}

Body body_seq_init_inf(bool) {
  return stmts(for_loop("i", itertools_call("count", {}), stmts(PyStmt::Yield{call_of("f", name("i"))})));
}

// `first` marks the item that has no predecessor.
Body body_seq_pairwise(bool) {
  Body step = stmts(if_stmt(not_of(name("first")),
                            stmts(PyStmt::Yield{PyExpr::Tuple{exprs(name("prev"), name("x"))}})),
                    assign("prev", name("x")), assign("first", PyExpr::Bool{false}));
  return stmts(assign("first", PyExpr::Bool{true}), for_loop("x", name("xs"), std::move(step)));
}

// `itertools.repeat` takes no count past 2^63 - 1; a `range`, which takes any,
// gives a larger count's copies, as lazily.
Body body_seq_replicate(bool) {
  PyExpr huge = compare(name("n"), {PyBinOp::Gt}, exprs(integer(INT64_MAX)));
  PyExpr copies = call_of("map", PyExpr(PyExpr::Lambda{{"_"}, std::make_unique<PyExpr>(name("x"))}),
                          call_of("range", name("n")));
  return stmts(if_stmt(std::move(huge), stmts(ret(std::move(copies)))),
               ret(itertools_call("repeat", exprs(name("x"), at_least_zero("n")))));
}

// No item past the `n`th is read.
Body body_seq_take(bool) {
  PyExpr done = compare(name("n"), {PyBinOp::LtE}, exprs(integer(0)));
  PyExpr done_again = compare(name("n"), {PyBinOp::LtE}, exprs(integer(0)));
  return stmts(if_stmt(std::move(done), stmts(ret(py_none()))),
               for_loop("x", name("xs"),
                        stmts(PyStmt::Yield{name("x")}, count_down("n"),
                              if_stmt(std::move(done_again), stmts(ret(py_none()))))));
}

// Pairs up to the end of the shorter sequence: an item of `xs` is read before
// the one of `ys` that it pairs with, as `zip` reads them.
Body body_seq_zip(bool) {
  return stmts(PyStmt::Lines{
      "ys = iter(ys)\nfor x in xs:\n    for y in ys:\n        yield (x, y)\n        break\n"
      "    else:\n        return"});
}

// A generator: the items before the first that fails `f`.
Body body_seq_take_while(bool) {
  return stmts(for_loop("x", name("xs"),
                        stmts(if_stmt(not_of(call_of("f", name("x"))), stmts(ret(py_none()))),
                              PyStmt::Yield{name("x")})));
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

// As `in` compares: the same object, or an equal one.
Body body_seq_contains(bool) {
  PyExpr found = binop(PyBinOp::Or, compare(name("y"), {PyBinOp::Is}, exprs(name("x"))),
                       compare(name("y"), {PyBinOp::Eq}, exprs(name("x"))));
  return stmts(for_loop("y", name("xs"), stmts(if_stmt(std::move(found), stmts(ret(PyExpr::Bool{true}))))),
               ret(PyExpr::Bool{false}));
}

Body body_seq_exists(bool) { return search_loop(false, true); }

Body body_seq_forall(bool) { return search_loop(true, false); }

Body body_seq_sum_by(bool) { return sum_by_loop(false); }

// At `float`: an empty sequence sums to 0.0.
Body body_seq_sum_by_f(bool) { return sum_by_loop(true); }

// Added while the sequence is walked, from `0`: the items are ints, whose sum
// is exact in any order, and no item outlives its addition.
Body body_seq_sum(bool) {
  return stmts(assign("acc", integer(0)),
               for_loop("x", name("xs"),
                        stmts(assign("acc", binop(PyBinOp::Add, name("acc"), name("x"))))),
               ret(name("acc")));
}

Body body_seq_to_list(bool) {
  Body out = items_loop("out");
  out.push_back(ret(name("out")));
  return out;
}

// Counted in a Python loop: `list` would resume a generator from C, and the
// generator's calls of the user's function would count against the C limit.
Body body_seq_len(bool) {
  return stmts(assign("n", integer(0)),
               for_loop("x", name("xs"),
                        stmts(assign("n", binop(PyBinOp::Add, name("n"), integer(1))))),
               ret(name("n")));
}

Body body_seq_iter(bool) {
  return stmts(for_loop("x", name("xs"), stmts(expr_stmt(call_of("f", name("x"))))),
               ret(py_none()));
}

// Functions that answer with an option.

Body body_seq_head(bool singleton) { return first_some(singleton); }

Body body_seq_find(bool singleton) { return find_loop(singleton); }

// A negative position is outside the sequence, as for `_ov_list_get`; the
// items up to the one asked for are read, no further.
Body body_seq_get(bool singleton) {
  PyExpr reached = compare(name("i"), {PyBinOp::Eq}, exprs(integer(0)));
  return stmts(if_stmt(compare(name("i"), {PyBinOp::Lt}, exprs(integer(0))),
                       stmts(ret(empty_option(singleton)))),
               for_loop("x", name("xs"), stmts(if_stmt(std::move(reached), stmts(ret(some(name("x"))))),
                                               count_down("i"))),
               ret(empty_option(singleton)));
}

// Reads one item at most.
Body body_seq_is_empty(bool) {
  return stmts(for_loop("x", name("xs"), stmts(ret(PyExpr::Bool{false}))),
               ret(PyExpr::Bool{true}));
}

Body body_seq_last(bool singleton) {
  return stmts(assign("out", empty_option(singleton)),
               for_loop("x", name("xs"), stmts(assign("out", some(name("x"))))),
               ret(name("out")));
}

// `if x > acc: acc = x`, the comparison `max` makes: the first of equal
// greatest items is kept.
Body body_seq_max(bool singleton) {
  PyExpr greater = compare(name("x"), {PyBinOp::Gt}, exprs(name("acc")));
  return reduce_while_walking(stmts(if_stmt(std::move(greater), stmts(assign("acc", name("x"))))),
                              singleton);
}

Body body_seq_min(bool singleton) {
  PyExpr less = compare(name("x"), {PyBinOp::Lt}, exprs(name("acc")));
  return reduce_while_walking(stmts(if_stmt(std::move(less), stmts(assign("acc", name("x"))))),
                              singleton);
}

Body body_seq_reduce(bool singleton) {
  return reduce_while_walking(stmts(assign("acc", call_of("f", name("acc"), name("x")))),
                              singleton);
}

}  // namespace runtime::collection_prelude::detail
