#include "runtime/list_prelude.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "runtime/name_table.h"
#include "runtime/syntax_builders.h"
#include "support/result.h"

namespace runtime::list_prelude {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyForTarget;
using python_emitter::PyStmt;

namespace {

std::unique_ptr<PyExpr> box(PyExpr e) { return std::make_unique<PyExpr>(std::move(e)); }

template <class... Ts>
std::vector<PyExpr> args(Ts&&... items) {
  std::vector<PyExpr> out;
  out.reserve(sizeof...(items));
  (out.push_back(std::forward<Ts>(items)), ...);
  return out;
}

template <class... Ts>
std::vector<PyStmt> stmts(Ts&&... items) {
  std::vector<PyStmt> out;
  out.reserve(sizeof...(items));
  (out.push_back(std::forward<Ts>(items)), ...);
  return out;
}

PyExpr n(std::string_view id) { return name(id); }
PyExpr num(std::int64_t v) { return PyExpr::Int{v}; }
// `fn(a)` and `fn(a, b)`.
PyExpr call1(std::string_view fn, PyExpr a) { return call(fn, args(std::move(a))); }
PyExpr call2(std::string_view fn, PyExpr a, PyExpr b) {
  return call(fn, args(std::move(a), std::move(b)));
}
// `list(inner)`
PyExpr list_of(PyExpr inner) { return call1("list", std::move(inner)); }

// A comparison chain: `left op0 c0 op1 c1 ...`.
PyExpr compare(PyExpr left, std::vector<PyBinOp> ops, std::vector<PyExpr> comparators) {
  return PyExpr::Compare{box(std::move(left)), std::move(ops), std::move(comparators)};
}

PyStmt ret(PyExpr value) { return PyStmt::Return{std::move(value)}; }
PyStmt expr_stmt(PyExpr value) { return PyStmt::Expr{std::move(value)}; }
PyStmt if_then(PyExpr cond, std::vector<PyStmt> then_body) {
  return PyStmt::If{std::move(cond), std::move(then_body), {}};
}
// `out.append(value)` as a statement.
PyStmt append_to(std::string_view list, PyExpr value) {
  return expr_stmt(method(n(list), "append", args(std::move(value))));
}
PyExpr pair(PyExpr a, PyExpr b) { return PyExpr::Tuple{args(std::move(a), std::move(b))}; }
PyExpr empty_list() { return PyExpr::List{}; }
// `p[k]`
PyExpr item(std::string_view p, std::int64_t k) { return subscript(n(p), num(k)); }
// `xs[i:i + n]`
PyExpr window() { return slice(n("xs"), n("i"), binop(PyBinOp::Add, n("i"), n("n"))); }
// `if n <= 0: return []`: sizes of zero or less give no pieces.
PyStmt no_pieces_unless_positive() {
  return if_then(compare(n("n"), {PyBinOp::LtE}, args(num(0))), stmts(ret(empty_list())));
}
// `0 <= i < len(out)`
PyExpr index_in_out() {
  return compare(num(0), {PyBinOp::LtE, PyBinOp::Lt}, args(n("i"), len_of("out")));
}

// Bodies that are one returned value.

PyExpr concat_value() { return binop(PyBinOp::Add, n("xs"), n("ys")); }
PyExpr drop_value() { return slice(n("xs"), max0('n'), len_of("xs")); }
PyExpr indexed_value() { return list_of(call1("enumerate", n("xs"))); }
PyExpr is_empty_value() { return compare(len_of("xs"), {PyBinOp::Eq}, args(num(0))); }
PyExpr list_contains_value() { return binop(PyBinOp::In, n("x"), n("xs")); }
PyExpr pairwise_value() {
  return list_of(call2("zip", n("xs"), slice(n("xs"), num(1), len_of("xs"))));
}
PyExpr range_value() { return list_of(call2("range", n("lo"), n("hi"))); }
// CPython cannot index a list of more than 2^63 - 1 items: such a count is
// refused with a message of the library's own rather than an `OverflowError`.
std::vector<PyStmt> replicate_body() {
  PyExpr too_many = compare(n("n"), {PyBinOp::Gt}, args(num(INT64_MAX)));
  PyStmt refuse = PyStmt::Raise{
      call1("ValueError", PyExpr::Str{"List.replicate: more copies than a Python list can hold"})};
  return stmts(if_then(std::move(too_many), stmts(std::move(refuse))),
               ret(binop(PyBinOp::Mul, PyExpr::List{args(n("x"))}, max0('n'))));
}
PyExpr rev_value() { return list_of(call1("reversed", n("xs"))); }
PyExpr sort_value() { return call1("sorted", n("xs")); }

PyExpr sort_desc_value() {
  std::vector<std::pair<std::string, PyExpr>> kwargs;
  kwargs.emplace_back("reverse", PyExpr::Bool{true});
  return PyExpr::CallKw{box(n("sorted")), args(n("xs")), std::move(kwargs)};
}
PyExpr take_value() { return slice(n("xs"), num(0), max0('n')); }
PyExpr zip_value() { return list_of(call2("zip", n("xs"), n("ys"))); }

// Bodies that call the user's function. Since Python 3.12 a call made from C
// (`map`, `filter`, `sum`, `sorted(key=...)`, `functools.reduce`, `any`, ...)
// counts against a C recursion limit that `sys.setrecursionlimit` does not
// raise, so each call to `f` is made from a Python loop instead; for short
// lists the loops are as fast.

// `y`, as in `_ov_fold`: folds inlined at the call walk `x`.
std::vector<PyStmt> map_body() {
  return stmts(assign("out", empty_list()),
               for_loop('y', n("xs"), stmts(append_to("out", call1("f", n("y"))))),
               ret(n("out")));
}
std::vector<PyStmt> filter_body() {
  return stmts(assign("out", empty_list()),
               for_loop('x', n("xs"), stmts(if_then(call1("f", n("x")), stmts(append_to("out", n("x")))))),
               ret(n("out")));
}
std::vector<PyStmt> fold_body() {
  // `y`: the loops that folds become, inlined at the call, walk `x`; a
  // look at the program's text tells them apart.
  return stmts(for_loop('y', n("xs"), stmts(assign("acc", call2("f", n("acc"), n("y"))))),
               ret(n("acc")));
}
// `for x in xs: if [not] f(x): return <hit>` then `return <miss>`.
std::vector<PyStmt> search_body(bool negate, bool hit) {
  PyExpr test = call1("f", n("x"));
  if (negate) test = PyExpr::Not{box(std::move(test))};
  return stmts(for_loop('x', n("xs"), stmts(if_then(std::move(test), stmts(ret(PyExpr::Bool{hit}))))),
               ret(PyExpr::Bool{!hit}));
}
std::vector<PyStmt> exists_body() { return search_body(false, true); }
std::vector<PyStmt> forall_body() { return search_body(true, false); }
// The keys first, from a Python loop.
std::vector<PyStmt> keys_of_items() {
  return stmts(assign("keys", empty_list()),
               for_loop('x', n("xs"), stmts(append_to("keys", call1("f", n("x"))))));
}
// `acc = acc + f(x)` for each item, from `0` (or `0.0`, at `float`, where an
// empty list sums to 0.0): left to right at every number kind, as
// `List.fold (+)` adds, so that a float sum is the same under every Python
// (`sum` compensates its float additions since 3.12).
std::vector<PyStmt> sum_by_from(PyExpr zero) {
  return stmts(assign("acc", std::move(zero)),
               for_loop('x', n("xs"),
                        stmts(assign("acc", binop(PyBinOp::Add, n("acc"), call1("f", n("x")))))),
               ret(n("acc")));
}
std::vector<PyStmt> sum_by_body() { return sum_by_from(num(0)); }
std::vector<PyStmt> sum_by_float_body() { return sum_by_from(PyExpr::Float{0.0}); }
// The keys first, from a Python loop; then `sorted` of the items themselves
// (stable, also when descending), whose key function hands over the next key
// without calling Python: `functools.partial(next, it)(x)` is `next(it, x)`,
// and the sort asks for the key of each item once, in list order. Sorting
// the items directly costs about what `sorted(xs, key=f)` does, half what
// sorting their positions by `keys.__getitem__` did.
std::vector<PyStmt> sort_by_with(bool descending) {
  std::vector<PyStmt> out = keys_of_items();
  PyExpr next_key = call_expr(PyExpr::Attribute{box(n("functools")), "partial"},
                              args(n("next"), call1("iter", n("keys"))));
  std::vector<std::pair<std::string, PyExpr>> kwargs;
  kwargs.emplace_back("key", std::move(next_key));
  if (descending) kwargs.emplace_back("reverse", PyExpr::Bool{true});
  out.push_back(ret(PyExpr::CallKw{box(n("sorted")), args(n("xs")), std::move(kwargs)}));
  return out;
}
std::vector<PyStmt> sort_by_body() { return sort_by_with(false); }
std::vector<PyStmt> sort_by_desc_body() { return sort_by_with(true); }
std::vector<PyStmt> take_while_body() {
  return stmts(assign("out", empty_list()),
               for_loop('x', n("xs"),
                        stmts(if_then(PyExpr::Not{box(call1("f", n("x")))}, stmts(ret(n("out")))),
                              append_to("out", n("x")))),
               ret(n("out")));
}
std::vector<PyStmt> drop_while_body() {
  return stmts(for_loop('i', call1("range", len_of("xs")),
                        stmts(if_then(PyExpr::Not{box(call1("f", subscript(n("xs"), n("i"))))},
                                      stmts(ret(slice(n("xs"), n("i"), len_of("xs"))))))),
               ret(empty_list()));
}

// Bodies that accumulate into fresh lists or dictionaries.

std::vector<PyStmt> collect_body() {
  return stmts(assign("out", empty_list()),
               for_loop('x', n("xs"),
                        stmts(expr_stmt(method(n("out"), "extend", args(call1("f", n("x"))))))),
               ret(n("out")));
}
std::vector<PyStmt> flatten_body() {
  return stmts(assign("out", empty_list()),
               for_loop('x', n("xs"), stmts(expr_stmt(method(n("out"), "extend", args(n("x")))))),
               ret(n("out")));
}
std::vector<PyStmt> init_body() {
  return stmts(
      assign("out", empty_list()),
      for_loop('i', call1("range", max0('n')), stmts(append_to("out", call1("f", n("i"))))),
      ret(n("out")));
}
std::vector<PyStmt> map2_body() {
  return stmts(assign("out", empty_list()),
               for_loop('p', call2("zip", n("xs"), n("ys")),
                        stmts(append_to("out", call2("f", item("p", 0), item("p", 1))))),
               ret(n("out")));
}
std::vector<PyStmt> chunk_body() {
  return stmts(no_pieces_unless_positive(), assign("out", empty_list()),
               for_loop('i', call("range", args(num(0), len_of("xs"), n("n"))),
                        stmts(append_to("out", window()))),
               ret(n("out")));
}
std::vector<PyStmt> windowed_body() {
  PyExpr starts = binop(PyBinOp::Add, binop(PyBinOp::Sub, len_of("xs"), n("n")), num(1));
  return stmts(no_pieces_unless_positive(), assign("out", empty_list()),
               for_loop('i', call1("range", std::move(starts)), stmts(append_to("out", window()))),
               ret(n("out")));
}
std::vector<PyStmt> iter_body() {
  return stmts(for_loop('x', n("xs"), stmts(expr_stmt(call1("f", n("x"))))), ret(PyExpr::None{}));
}
std::vector<PyStmt> partition_body() {
  PyStmt split = PyStmt::If{call1("f", n("x")), stmts(append_to("yes", n("x"))),
                            stmts(append_to("no", n("x")))};
  return stmts(assign("yes", empty_list()), assign("no", empty_list()),
               for_loop('x', n("xs"), stmts(std::move(split))), ret(pair(n("yes"), n("no"))));
}
std::vector<PyStmt> unzip_body() {
  return stmts(
      assign("a", empty_list()), assign("b", empty_list()),
      for_loop('p', n("xs"), stmts(append_to("a", item("p", 0)), append_to("b", item("p", 1)))),
      ret(pair(n("a"), n("b"))));
}
std::vector<PyStmt> first_of_each_key(std::vector<PyStmt> per_item) {
  std::vector<PyStmt> out = stmts(assign("out", empty_list()));
  for (PyStmt& s : key_slot_loop(std::move(per_item), stmts(append_to("out", n("x"))), {}))
    out.push_back(std::move(s));
  out.push_back(ret(n("out")));
  return out;
}
std::vector<PyStmt> distinct_body() { return first_of_each_key(stmts(assign("k", n("x")))); }
std::vector<PyStmt> distinct_by_body() {
  return first_of_each_key(stmts(assign("k", call1("f", n("x")))));
}
std::vector<PyStmt> group_by_body() {
  std::vector<PyStmt> out = key_slot_loop(
      stmts(assign("k", call1("f", n("x")))), stmts(append_to("groups", empty_list())),
      stmts(expr_stmt(method(subscript(n("groups"), n("i")), "append", args(n("x"))))));
  out.insert(out.begin() + 2, assign("groups", empty_list()));
  out.push_back(ret(list_of(call2("zip", n("keys"), n("groups")))));
  return out;
}
std::vector<PyStmt> count_by_body() {
  PyExpr bumped = binop(PyBinOp::Add, subscript(n("counts"), n("i")), num(1));
  std::vector<PyStmt> out =
      key_slot_loop(stmts(assign("k", call1("f", n("x")))), stmts(append_to("counts", num(0))),
                    stmts(PyStmt::SubscriptAssign{n("counts"), n("i"), std::move(bumped)}));
  out.insert(out.begin() + 2, assign("counts", empty_list()));
  out.push_back(ret(list_of(call2("zip", n("keys"), n("counts")))));
  return out;
}

// Bodies that copy the list and edit the copy, or split it.

std::vector<PyStmt> insert_at_body() {
  return stmts(assign("out", list_of(n("xs"))),
               expr_stmt(method(n("out"), "insert", args(max0('i'), n("v")))), ret(n("out")));
}
std::vector<PyStmt> update_at_body() {
  return stmts(assign("out", list_of(n("xs"))),
               if_then(index_in_out(), stmts(PyStmt::SubscriptAssign{n("out"), n("i"), n("v")})),
               ret(n("out")));
}
std::vector<PyStmt> remove_at_body() {
  return stmts(assign("out", list_of(n("xs"))),
               if_then(index_in_out(), stmts(expr_stmt(method(n("out"), "pop", args(n("i")))))),
               ret(n("out")));
}
std::vector<PyStmt> split_at_body() {
  return stmts(assign("m", max0('n')),
               ret(pair(slice(n("xs"), num(0), n("m")), slice(n("xs"), n("m"), len_of("xs")))));
}

// One runtime function: its name, its fixed parameters and how its body is
// built. Exactly one of `value` (a body of one `return`) and `body` is set.
// Unused parameter slots are empty.
struct ListFn {
  std::string_view name;
  std::array<std::string_view, 3> params;
  PyExpr (*value)();
  std::vector<PyStmt> (*body)();
};

constexpr ListFn ret_fn(std::string_view name, std::array<std::string_view, 3> params,
                        PyExpr (*value)()) {
  return {name, params, value, nullptr};
}
constexpr ListFn body_fn(std::string_view name, std::array<std::string_view, 3> params,
                         std::vector<PyStmt> (*body)()) {
  return {name, params, nullptr, body};
}

// In byte order of the names; the library member of each is noted beside it.
constexpr std::array kListFns = {
    body_fn("_ov_chunk", {"n", "xs"}, chunk_body),                  // List.chunkBySize
    body_fn("_ov_collect", {"f", "xs"}, collect_body),              // List.collect
    ret_fn("_ov_concat", {"xs", "ys"}, concat_value),               // List.concat
    body_fn("_ov_count_by", {"f", "xs"}, count_by_body),            // List.countBy
    body_fn("_ov_distinct", {"xs"}, distinct_body),                 // List.distinct
    body_fn("_ov_distinct_by", {"f", "xs"}, distinct_by_body),      // List.distinctBy
    ret_fn("_ov_drop", {"n", "xs"}, drop_value),                    // List.drop
    body_fn("_ov_drop_while", {"f", "xs"}, drop_while_body),        // List.dropWhile
    body_fn("_ov_exists", {"f", "xs"}, exists_body),                // List.exists
    body_fn("_ov_filter", {"f", "xs"}, filter_body),                // List.filter
    body_fn("_ov_flatten", {"xs"}, flatten_body),                   // List.flatten
    body_fn("_ov_fold", {"f", "acc", "xs"}, fold_body),             // List.fold, Set.fold, Seq.fold
    body_fn("_ov_forall", {"f", "xs"}, forall_body),                // List.forall
    body_fn("_ov_group_by", {"f", "xs"}, group_by_body),            // List.groupBy
    ret_fn("_ov_indexed", {"xs"}, indexed_value),                   // List.indexed
    body_fn("_ov_init", {"n", "f"}, init_body),                     // List.init
    body_fn("_ov_insert_at", {"i", "v", "xs"}, insert_at_body),     // List.insertAt
    ret_fn("_ov_is_empty", {"xs"}, is_empty_value),                 // List.isEmpty
    body_fn("_ov_iter", {"f", "xs"}, iter_body),                    // List.iter
    ret_fn("_ov_list_contains", {"x", "xs"}, list_contains_value),  // List.contains
    body_fn("_ov_map", {"f", "xs"}, map_body),                      // List.map
    body_fn("_ov_map2", {"f", "xs", "ys"}, map2_body),              // List.map2
    ret_fn("_ov_pairwise", {"xs"}, pairwise_value),                 // List.pairwise
    body_fn("_ov_partition", {"f", "xs"}, partition_body),          // List.partition
    ret_fn("_ov_range", {"lo", "hi"}, range_value),                 // List.range
    body_fn("_ov_remove_at", {"i", "xs"}, remove_at_body),          // List.removeAt
    body_fn("_ov_replicate", {"n", "x"}, replicate_body),           // List.replicate
    ret_fn("_ov_rev", {"xs"}, rev_value),                           // List.rev
    ret_fn("_ov_sort", {"xs"}, sort_value),                         // List.sort
    body_fn("_ov_sort_by", {"f", "xs"}, sort_by_body),              // List.sortBy
    body_fn("_ov_sort_by_desc", {"f", "xs"}, sort_by_desc_body),    // List.sortByDescending
    ret_fn("_ov_sort_desc", {"xs"}, sort_desc_value),               // List.sortDescending
    body_fn("_ov_split_at", {"n", "xs"}, split_at_body),            // List.splitAt
    body_fn("_ov_sum_by", {"f", "xs"}, sum_by_body),                // List.sumBy
    body_fn("_ov_sum_by_f", {"f", "xs"}, sum_by_float_body),        // List.sumBy at float
    ret_fn("_ov_take", {"n", "xs"}, take_value),                    // List.take
    body_fn("_ov_take_while", {"f", "xs"}, take_while_body),        // List.takeWhile
    body_fn("_ov_unzip", {"xs"}, unzip_body),                       // List.unzip
    body_fn("_ov_update_at", {"i", "v", "xs"}, update_at_body),     // List.updateAt
    body_fn("_ov_windowed", {"n", "xs"}, windowed_body),            // List.windowed
    ret_fn("_ov_zip", {"xs", "ys"}, zip_value),                     // List.zip
};
static_assert(kListFns.size() == 41);
static_assert(names_ascend(kListFns), "lookup is a binary search");

const ListFn* find(std::string_view fn) { return find_named(kListFns, fn); }

}  // namespace

std::vector<PyStmt> generate(const std::set<std::string>& used) {
  std::vector<PyStmt> out;
  out.reserve(used.size());
  for (const std::string& fn : used) out.push_back(build(fn));
  return out;
}

PyStmt build(std::string_view fn) {
  const ListFn* entry = find(fn);
  if (entry == nullptr) {
    const std::string what = "`" + std::string(fn) + "` is not a list runtime function";
    support::invariant_failure(what.c_str());
  }
  std::vector<std::string_view> params;
  for (std::string_view p : entry->params) {
    if (!p.empty()) params.push_back(p);
  }
  if (entry->value != nullptr) return def_return(entry->name, params, entry->value());
  return def_body(entry->name, params, entry->body());
}

std::vector<std::string_view> names() { return names_of(kListFns); }

bool is_name(std::string_view fn) { return find(fn) != nullptr; }

PyExpr name(std::string_view id) { return name_expr(id); }

PyExpr call(std::string_view fn, std::vector<PyExpr> arguments) {
  return call_expr(name(fn), std::move(arguments));
}

PyExpr call_expr(PyExpr callee, std::vector<PyExpr> arguments) {
  return PyExpr::Call{box(std::move(callee)), std::move(arguments)};
}

PyExpr method(PyExpr receiver, std::string_view method_name, std::vector<PyExpr> arguments) {
  PyExpr callee = PyExpr::Attribute{box(std::move(receiver)), std::string(method_name)};
  return call_expr(std::move(callee), std::move(arguments));
}

PyExpr subscript(PyExpr value, PyExpr index) {
  return PyExpr::Subscript{box(std::move(value)), box(std::move(index))};
}

PyExpr slice(PyExpr value, PyExpr lower, PyExpr upper) {
  return PyExpr::Slice{box(std::move(value)), box(std::move(lower)), box(std::move(upper))};
}

PyExpr binop(PyBinOp op, PyExpr left, PyExpr right) {
  return PyExpr::BinOp{op, box(std::move(left)), box(std::move(right))};
}

PyStmt assign(std::string_view target, PyExpr value) {
  return PyStmt::Assign{std::string(target), std::move(value)};
}

PyStmt for_loop(char target, PyExpr iterable, std::vector<PyStmt> body) {
  return PyStmt::For{PyForTarget(std::string_view(&target, 1)), std::move(iterable),
                     std::move(body)};
}

PyExpr max0(char n) { return call("max", args(name(std::string_view(&n, 1)), num(0))); }

PyExpr len_of(std::string_view xs) { return call("len", args(name(xs))); }

PyStmt def_return(std::string_view fn, const std::vector<std::string_view>& params, PyExpr value) {
  return return_def(fn, params, std::move(value));
}

PyStmt def_body(std::string_view fn, const std::vector<std::string_view>& params,
                std::vector<PyStmt> body) {
  return PyStmt::FunctionDef{std::string(fn), owned_strs(params), std::move(body), false};
}

// `i` is the slot of the key `k` among the keys met so far (`keys`), or
// `len(keys)` for a new key. Keys that hash are looked up in `index`; a key that
// Python cannot hash (a list, a dict, a set, a value holding one) is searched
// by equality instead.
std::vector<PyStmt> key_slot_loop(std::vector<PyStmt> per_item, std::vector<PyStmt> on_new,
                                  std::vector<PyStmt> after) {
  PyExpr fresh = len_of("keys");
  PyExpr searched = PyExpr::IfExp{box(method(n("keys"), "index", args(n("k")))),
                                  box(binop(PyBinOp::In, n("k"), n("keys"))), box(len_of("keys"))};
  std::vector<PyStmt> body = std::move(per_item);
  body.push_back(PyStmt::Try{
      stmts(assign("i", method(n("index"), "setdefault", args(n("k"), std::move(fresh))))),
      std::string("TypeError"), std::nullopt, stmts(assign("i", std::move(searched)))});
  on_new.insert(on_new.begin(), append_to("keys", n("k")));
  body.push_back(
      if_then(compare(n("i"), {PyBinOp::Eq}, args(len_of("keys"))), std::move(on_new)));
  for (PyStmt& s : after) body.push_back(std::move(s));
  return stmts(assign("index", call("dict", {})), assign("keys", empty_list()),
               for_loop('x', n("xs"), std::move(body)));
}

}  // namespace runtime::list_prelude
