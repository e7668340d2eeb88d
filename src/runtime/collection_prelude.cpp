/*
 * Turns the names of runtime functions into Python `def` statements. A constant table pairs each
 * name with its parameters and a body builder; `generate` hands each requested name to `build`,
 * which finds the table row, runs its builder with the singleton flag and wraps the statements
 * through `def_body`. The remaining functions are small syntax builders that the body builders
 * compose into trees, each taking its operands by value and moving them into a new node. Nothing
 * here keeps mutable state.
 */
#include "runtime/collection_prelude.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "runtime/collection_prelude_detail.h"
#include "runtime/name_table.h"
#include "runtime/syntax_builders.h"
#include "support/result.h"

namespace runtime::collection_prelude {

using python_emitter::PyExpr;
using python_emitter::PyStmt;

using detail::box;

namespace {

using BodyBuilder = detail::Body (*)(bool singleton);

struct Entry {
  std::string_view name;
  // Three slots are the limit: a `.def` line listing a fourth parameter does not compile.
  std::array<std::string_view, 3> params;  // unused slots are empty
  BodyBuilder body;
};

// The id forms both the Python name and the builder's name: `seq_len` gives `_ov_seq_len` and
// `detail::body_seq_len`. The detail header declares the builders from the same list.
constexpr std::array kEntries = {
#define COLLECTION_FN(id, ...) \
  Entry{"_ov_" #id, std::array<std::string_view, 3>{__VA_ARGS__}, &detail::body_##id},
#include "runtime/collection_prelude.def"
#undef COLLECTION_FN
};

// Adding or dropping a `.def` line stops the build here until this number is changed too.
static_assert(kEntries.size() == 144, "the collection family has 144 functions");
// Lookup is a binary search, and a module's definitions come out in byte order.
static_assert(names_ascend(kEntries), "collection_prelude.def must be in byte order");

const Entry* find_entry(std::string_view name) { return find_named(kEntries, name); }

// Keeps declaration order and drops the padding, so slots `f`, `xs` and an empty one give the two
// parameters `f`, `xs`.
std::vector<std::string_view> params_of(const Entry& entry) {
  std::vector<std::string_view> params;
  for (std::string_view p : entry.params) {
    if (!p.empty()) params.push_back(p);
  }
  return params;
}

}  // namespace

// The set supplies each name once and already sorted, so no `def` is repeated; an empty set gives
// no definitions.
std::vector<PyStmt> generate(const std::set<std::string>& names, bool singleton) {
  std::vector<PyStmt> defs;
  defs.reserve(names.size());
  for (const std::string& n : names) defs.push_back(build(n, singleton));
  return defs;
}

PyStmt build(std::string_view fn_name, bool singleton) {
  const Entry* entry = find_entry(fn_name);
  if (entry == nullptr) {
    // Held in a local so that the pointer from `c_str()` stays valid during the call.
    std::string what = "no collection runtime function is named `" + std::string(fn_name) + "`";
    support::invariant_failure(what.c_str());
  }
  return def_body(entry->name, params_of(*entry), entry->body(singleton));
}

bool contains(std::string_view fn_name) { return find_entry(fn_name) != nullptr; }

std::vector<std::string_view> all_names() { return names_of(kEntries); }

PyExpr name(std::string_view identifier) { return name_expr(identifier); }

PyExpr call(std::string_view function, std::vector<PyExpr> args) {
  return PyExpr::Call{box(name(function)), std::move(args)};
}

PyExpr attr(PyExpr value, std::string_view attribute) {
  return PyExpr::Attribute{box(std::move(value)), std::string(attribute)};
}

PyExpr method(PyExpr value, std::string_view method_name, std::vector<PyExpr> args) {
  return PyExpr::Call{box(attr(std::move(value), method_name)), std::move(args)};
}

PyExpr is_some(std::string_view variable) {
  return detail::call_of("isinstance", name(variable), name("Some"));
}

// The variable is fixed, so a body using this must have a parameter or local called `r`.
PyExpr r_is_ok() { return detail::call_of("isinstance", name("r"), name("Ok")); }

PyExpr is_error(std::string_view variable) {
  return detail::call_of("isinstance", name(variable), name("Error"));
}

PyStmt def_return(std::string_view function, const std::vector<std::string_view>& params,
                  PyExpr value) {
  return return_def(function, params, std::move(value));
}

PyStmt def_body(std::string_view function, const std::vector<std::string_view>& params,
                std::vector<PyStmt> body) {
  return PyStmt::FunctionDef{std::string(function), owned_strs(params), std::move(body), false};
}

namespace detail {

// Pass true only when the module defines `_None_`; otherwise the generated function fails with a
// `NameError` when it reaches this expression.
PyExpr empty_option(bool singleton) {
  return singleton ? name("_None_") : call("None_", {});
}

// `ops[i]` stands before `comparators[i]`, so both lists need the same length. Left `0`, ops `<=`,
// `<` and comparators `i`, `len(xs)` give `0 <= i < len(xs)`.
PyExpr compare(PyExpr left, std::vector<PyBinOp> ops, std::vector<PyExpr> comparators) {
  return PyExpr::Compare{box(std::move(left)), std::move(ops), std::move(comparators)};
}

PyExpr subscript(PyExpr value, PyExpr index) {
  return PyExpr::Subscript{box(std::move(value)), box(std::move(index))};
}

PyExpr slice(PyExpr value, PyExpr lower, PyExpr upper) {
  return PyExpr::Slice{box(std::move(value)), box(std::move(lower)), box(std::move(upper))};
}

// Arguments follow Python's written order, with the condition in the middle rather than first.
PyExpr if_exp(PyExpr body, PyExpr test, PyExpr orelse) {
  return PyExpr::IfExp{box(std::move(body)), box(std::move(test)), box(std::move(orelse))};
}

PyExpr not_of(PyExpr operand) { return PyExpr::Not{box(std::move(operand))}; }

PyExpr integer(std::int64_t value) { return PyExpr::Int{value}; }

// Python's own `None`, not the empty option that `empty_option` builds.
PyExpr py_none() { return PyExpr::None{}; }

// Bodies such as `body_choose` test the variable with `is_some` before reading this.
PyExpr payload(std::string_view variable) { return attr(name(variable), "_0"); }

PyExpr item(std::string_view variable, std::int64_t index) {
  return subscript(name(variable), integer(index));
}

// Clamps a count: -3 becomes 0, while 5 stays 5.
PyExpr at_least_zero(std::string_view variable) {
  return call_of("max", name(variable), integer(0));
}

PyExpr some(PyExpr value) { return call_of("Some", std::move(value)); }

// Python evaluates `test` first and `value` only if it holds, so `xs[0]` under the test `xs` is
// never indexed on an empty list.
PyExpr some_if(PyExpr value, PyExpr test, bool singleton) {
  return if_exp(some(std::move(value)), std::move(test), empty_option(singleton));
}

PyStmt ret(PyExpr value) { return PyStmt::Return{std::move(value)}; }

PyStmt expr_stmt(PyExpr value) { return PyStmt::Expr{std::move(value)}; }

PyStmt assign(std::string_view target, PyExpr value) {
  return PyStmt::Assign{std::string(target), std::move(value)};
}

PyStmt subscript_assign(PyExpr target, PyExpr index, PyExpr value) {
  return PyStmt::SubscriptAssign{std::move(target), std::move(index), std::move(value)};
}

PyStmt if_stmt(PyExpr cond, Body then_body, Body else_body) {
  return PyStmt::If{std::move(cond), std::move(then_body), std::move(else_body)};
}

// The target is a single name; a loop over pairs binds the pair and reads its parts with `item`,
// as `body_find_index` does with `p`.
PyStmt for_loop(std::string_view target, PyExpr iterable, Body body) {
  return PyStmt::For{python_emitter::PyForTarget(target), std::move(iterable), std::move(body)};
}

// Any exception that is not a `ValueError` passes through to the caller.
PyStmt try_value_error(Body body, Body handler) {
  return PyStmt::Try{std::move(body), std::string("ValueError"), std::nullopt,
                     std::move(handler)};
}

Body returns(PyExpr value) { return stmts(ret(std::move(value))); }

}  // namespace detail

}  // namespace runtime::collection_prelude
