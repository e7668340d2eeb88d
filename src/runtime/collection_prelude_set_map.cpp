// The `_ov_set_` and `_ov_map_` functions. Sets are Python sets and maps Python
// dicts; no function changes its arguments, so the ones that add, remove or
// combine build a new value (or copy first). The map functions walk `m.items()`
// with the loop variable `kv` and call `f` with the key and the value apart.

#include <string_view>
#include <utility>

#include "runtime/collection_prelude_detail.h"

namespace runtime::collection_prelude::detail {

namespace {

// `kv[0]` and `kv[1]`.
PyExpr key() { return item("kv", 0); }
PyExpr value() { return item("kv", 1); }

// `f(kv[0], kv[1])`.
PyExpr f_of_entry() { return call_of("f", key(), value()); }

// `for kv in m.items():` with the given body.
PyStmt for_entries(Body body) {
  return for_loop("kv", method_of(name("m"), "items"), std::move(body));
}

// `return <a>.<method>(<b>)` for the set operations that are one method call.
Body set_method(std::string_view method_name, std::string_view receiver,
                PyExpr argument) {
  return returns(method_of(name(receiver), method_name, std::move(argument)));
}

// `yes = <empty>()`, `no = <empty>()`, the loop sorting each element into one of
// them, `return (yes, no)`.
Body partition(std::string_view empty, PyStmt loop) {
  return stmts(assign("yes", call_of(empty)), assign("no", call_of(empty)), std::move(loop),
               ret(PyExpr::Tuple{exprs(name("yes"), name("no"))}));
}

}  // namespace

// Sets.

Body body_set_union(bool) { return set_method("union", "a", name("b")); }
Body body_set_intersect(bool) { return set_method("intersection", "a", name("b")); }
Body body_set_difference(bool) { return set_method("difference", "a", name("b")); }
Body body_set_is_subset(bool) { return set_method("issubset", "a", name("b")); }
Body body_set_is_superset(bool) { return set_method("issuperset", "a", name("b")); }

Body body_set_add(bool) { return set_method("union", "s", PyExpr::List{exprs(name("x"))}); }
Body body_set_remove(bool) {
  return set_method("difference", "s", PyExpr::List{exprs(name("x"))});
}

Body body_set_contains(bool) { return returns(binop(PyBinOp::In, name("x"), name("s"))); }
Body body_set_is_empty(bool) { return returns(not_of(name("s"))); }

// The user's function is called from Python loops: since Python 3.12 a call
// made from C (`map`, `filter`, `any`, `all`) counts against a C recursion
// limit that `sys.setrecursionlimit` does not raise.
Body body_set_map(bool) {
  return stmts(assign("out", call_of("set")),
               for_loop("x", name("s"),
                        stmts(expr_stmt(method_of(name("out"), "add", call_of("f", name("x")))))),
               ret(name("out")));
}
Body body_set_filter(bool) {
  return stmts(assign("out", call_of("set")),
               for_loop("x", name("s"),
                        stmts(if_stmt(call_of("f", name("x")),
                                      stmts(expr_stmt(method_of(name("out"), "add", name("x"))))))),
               ret(name("out")));
}
// `for x in s: if [not] f(x): return <hit>` and `return <not hit>`.
Body set_search(bool negate, bool hit) {
  PyExpr test = call_of("f", name("x"));
  if (negate) test = not_of(std::move(test));
  return stmts(for_loop("x", name("s"), stmts(if_stmt(std::move(test),
                                                      stmts(ret(PyExpr::Bool{hit}))))),
               ret(PyExpr::Bool{!hit}));
}
Body body_set_exists(bool) { return set_search(false, true); }
Body body_set_forall(bool) { return set_search(true, false); }

Body body_set_iter(bool) {
  return stmts(for_loop("x", name("s"), stmts(expr_stmt(call_of("f", name("x"))))),
               ret(py_none()));
}

Body body_set_partition(bool) {
  return partition(
      "set",
      for_loop("x", name("s"),
               stmts(if_stmt(call_of("f", name("x")),
                             stmts(expr_stmt(method_of(name("yes"), "add", name("x")))),
                             stmts(expr_stmt(method_of(name("no"), "add", name("x"))))))));
}

Body body_set_max(bool singleton) {
  return returns(some_if(call_of("max", name("s")), name("s"), singleton));
}
Body body_set_min(bool singleton) {
  return returns(some_if(call_of("min", name("s")), name("s"), singleton));
}

// Maps that build a new dictionary from the argument.

// A copy of the dictionary with the key set: a key already present keeps its
// place, a new one goes last. Copying the dictionary itself, not a list of its
// entries, keeps a step cheap when a map is built up one key at a time.
Body body_map_add(bool) {
  return stmts(assign("r", call_of("dict", name("m"))),
               subscript_assign(name("r"), name("k"), name("v")), ret(name("r")));
}

Body body_map_remove(bool) {
  return stmts(assign("r", call_of("dict", name("m"))),
               expr_stmt(method_of(name("r"), "pop", name("k"), py_none())), ret(name("r")));
}

Body body_map_union(bool) {
  return stmts(assign("out", call_of("dict", name("a"))),
               expr_stmt(method_of(name("out"), "update", name("b"))), ret(name("out")));
}

// Map queries.

Body body_map_contains(bool) { return returns(binop(PyBinOp::In, name("k"), name("m"))); }
Body body_map_is_empty(bool) { return returns(not_of(name("m"))); }
Body body_map_find_or(bool) {
  return returns(method_of(name("m"), "get", name("k"), name("default")));
}

Body body_map_try_find(bool singleton) {
  return stmts(if_stmt(binop(PyBinOp::In, name("k"), name("m")),
                       stmts(ret(some(method_of(name("m"), "get", name("k")))))),
               ret(empty_option(singleton)));
}

Body body_map_keys(bool) { return returns(call_of("list", method_of(name("m"), "keys"))); }
Body body_map_values(bool) { return returns(call_of("list", method_of(name("m"), "values"))); }
Body body_map_to_list(bool) { return returns(call_of("list", method_of(name("m"), "items"))); }

// Maps walked entry by entry.

Body body_map_map(bool) {
  return stmts(assign("out", call_of("dict")),
               for_entries(stmts(subscript_assign(name("out"), key(), f_of_entry()))),
               ret(name("out")));
}

Body body_map_filter(bool) {
  return stmts(
      assign("out", call_of("dict")),
      for_entries(stmts(if_stmt(f_of_entry(), stmts(subscript_assign(name("out"), key(), value()))))),
      ret(name("out")));
}

Body body_map_fold(bool) {
  return stmts(for_entries(stmts(assign("acc", call_of("f", name("acc"), key(), value())))),
               ret(name("acc")));
}

Body body_map_exists(bool) {
  return stmts(for_entries(stmts(if_stmt(f_of_entry(), stmts(ret(PyExpr::Bool{true}))))),
               ret(PyExpr::Bool{false}));
}

Body body_map_forall(bool) {
  return stmts(
      for_entries(stmts(if_stmt(not_of(f_of_entry()), stmts(ret(PyExpr::Bool{false}))))),
      ret(PyExpr::Bool{true}));
}

Body body_map_iter(bool) {
  return stmts(for_entries(stmts(expr_stmt(f_of_entry()))), ret(py_none()));
}

Body body_map_partition(bool) {
  return partition("dict", for_entries(stmts(if_stmt(
                               f_of_entry(), stmts(subscript_assign(name("yes"), key(), value())),
                               stmts(subscript_assign(name("no"), key(), value()))))));
}

}  // namespace runtime::collection_prelude::detail
