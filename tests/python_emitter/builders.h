/*
 * Builds Python syntax trees from nested calls, so that a test case reads much like the Python it
 * stands for. Leaf builders wrap a name or a constant, and the others take their children by value
 * and move them into the new node, which then owns them. Child expressions go on the heap through
 * `box`, while lists of children come from `vec` and its typed forms, since move-only nodes cannot
 * be copied out of an initializer list. A tree is therefore used up when it is passed on, and a
 * test that needs it twice has to build it twice.
 */
#pragma once
// Short builders for Python syntax trees in the emitter's tests: the model has no
// constructor functions of its own, and writing every node out in full would
// bury the cases.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python_emitter/emit.h"
#include "python_emitter/py311.h"

namespace pyb {

using namespace python_emitter;

// A node cannot hold another node of its own type directly, so single children are kept behind a
// pointer.
inline std::unique_ptr<PyExpr> box(PyExpr e) { return std::make_unique<PyExpr>(std::move(e)); }

// Converts each argument to the element type and appends it in argument order. No arguments give
// an empty vector.
template <class T, class... Ts>
std::vector<T> vec(Ts&&... items) {
  std::vector<T> v;
  v.reserve(sizeof...(items));
  (v.push_back(T(std::forward<Ts>(items))), ...);
  return v;
}
template <class... Ts>
std::vector<PyExpr> exprs(Ts&&... items) {
  return vec<PyExpr>(std::forward<Ts>(items)...);
}
// Items may be ready statements or bare alternatives such as `PyStmt::Import{"json"}`; the
// conversion in `vec` accepts both in one call.
template <class... Ts>
std::vector<PyStmt> stmts(Ts&&... items) {
  return vec<PyStmt>(std::forward<Ts>(items)...);
}
template <class... Ts>
std::vector<PyPattern> pats(Ts&&... items) {
  return vec<PyPattern>(std::forward<Ts>(items)...);
}

inline PyExpr n(std::string name) { return PyExpr::Name{std::move(name)}; }
inline PyExpr i(std::int64_t v) { return PyExpr::Int{v}; }
inline PyExpr f(double v) { return PyExpr::Float{v}; }
inline PyExpr s(std::string text) { return PyExpr::Str{std::move(text)}; }
inline PyExpr b(bool v) { return PyExpr::Bool{v}; }
inline PyExpr none() { return PyExpr::None{}; }

// The tree records only the nesting and has no node for parentheses. They are left to the printer,
// as in `(d or {})[0]`.
inline PyExpr bin(PyBinOp op, PyExpr l, PyExpr r) {
  return PyExpr::BinOp{op, box(std::move(l)), box(std::move(r))};
}
inline PyExpr add(PyExpr l, PyExpr r) { return bin(PyBinOp::Add, std::move(l), std::move(r)); }
inline PyExpr sub(PyExpr l, PyExpr r) { return bin(PyBinOp::Sub, std::move(l), std::move(r)); }
inline PyExpr mul(PyExpr l, PyExpr r) { return bin(PyBinOp::Mul, std::move(l), std::move(r)); }
inline PyExpr pow(PyExpr l, PyExpr r) { return bin(PyBinOp::Pow, std::move(l), std::move(r)); }
// The trailing underscore is needed because `and`, `or` and `not` are operator tokens in C++, just
// as `if` and `case` are keywords.
inline PyExpr and_(PyExpr l, PyExpr r) { return bin(PyBinOp::And, std::move(l), std::move(r)); }
inline PyExpr or_(PyExpr l, PyExpr r) { return bin(PyBinOp::Or, std::move(l), std::move(r)); }
inline PyExpr eq(PyExpr l, PyExpr r) { return bin(PyBinOp::Eq, std::move(l), std::move(r)); }
inline PyExpr lt(PyExpr l, PyExpr r) { return bin(PyBinOp::Lt, std::move(l), std::move(r)); }

// Operators and comparators pair up by position, so both lists need the same length. For `a < b <
// c`, left is a, the operators are Lt and Lt, and the comparators are b and c.
inline PyExpr compare(PyExpr left, std::vector<PyBinOp> ops, std::vector<PyExpr> comparators) {
  return PyExpr::Compare{box(std::move(left)), std::move(ops), std::move(comparators)};
}
inline PyExpr call(PyExpr func, std::vector<PyExpr> args = {}) {
  return PyExpr::Call{box(std::move(func)), std::move(args)};
}
inline PyExpr call_kw(PyExpr func, std::vector<PyExpr> args,
                      std::vector<std::pair<std::string, PyExpr>> kwargs) {
  return PyExpr::CallKw{box(std::move(func)), std::move(args), std::move(kwargs)};
}
// Makes a list of one keyword argument for `call_kw`. The pair is built in place, as a braced list
// would have to copy the expression.
inline std::vector<std::pair<std::string, PyExpr>> kw(std::string k, PyExpr v) {
  std::vector<std::pair<std::string, PyExpr>> out;
  out.emplace_back(std::move(k), std::move(v));
  return out;
}
// The arguments follow Python's reading order, `body if test else orelse`, so the condition is
// second here but first in `if_`.
inline PyExpr if_exp(PyExpr body, PyExpr test, PyExpr orelse) {
  return PyExpr::IfExp{box(std::move(body)), box(std::move(test)), box(std::move(orelse))};
}
inline PyExpr lambda(std::vector<std::string> params, PyExpr body) {
  return PyExpr::Lambda{std::move(params), box(std::move(body))};
}
inline PyExpr attr(PyExpr value, std::string name) {
  return PyExpr::Attribute{box(std::move(value)), std::move(name)};
}
inline PyExpr subscript(PyExpr value, PyExpr index) {
  return PyExpr::Subscript{box(std::move(value)), box(std::move(index))};
}
inline PyExpr slice(PyExpr value, PyExpr lower, PyExpr upper) {
  return PyExpr::Slice{box(std::move(value)), box(std::move(lower)), box(std::move(upper))};
}
inline PyExpr await_(PyExpr e) { return PyExpr::Await{box(std::move(e))}; }
inline PyExpr not_(PyExpr e) { return PyExpr::Not{box(std::move(e))}; }
inline PyExpr neg(PyExpr e) { return PyExpr::Neg{box(std::move(e))}; }
inline PyExpr star(PyExpr e) { return PyExpr::Starred{box(std::move(e))}; }
inline PyExpr list(std::vector<PyExpr> elements) { return PyExpr::List{std::move(elements)}; }
inline PyExpr tuple(std::vector<PyExpr> elements) { return PyExpr::Tuple{std::move(elements)}; }
inline PyExpr dict1(PyExpr k, PyExpr v) {
  PyExpr::Dict d;
  d.entries.emplace_back(std::move(k), std::move(v));
  return d;
}

// f-string parts: a literal text or a hole.
inline PyFStrPart lit(std::string text) { return PyFStrPart::Lit{std::move(text)}; }
inline PyFStrPart hole(PyExpr e) { return PyFStrPart::Expr{std::move(e)}; }
template <class... Ts>
PyExpr fstr(Ts&&... parts) {
  return PyExpr::FStr{vec<PyFStrPart>(std::forward<Ts>(parts)...)};
}

inline PyStmt expr_stmt(PyExpr e) { return PyStmt::Expr{std::move(e)}; }
inline PyStmt assign(std::string target, PyExpr e) {
  return PyStmt::Assign{std::move(target), std::move(e)};
}
inline PyStmt ret(PyExpr e) { return PyStmt::Return{std::move(e)}; }
// An empty else body stands for no else at all. An elif is written as another `if_` that is the
// only statement of the else body.
inline PyStmt if_(PyExpr cond, std::vector<PyStmt> then_body, std::vector<PyStmt> else_body = {}) {
  return PyStmt::If{std::move(cond), std::move(then_body), std::move(else_body)};
}
inline PyStmt def(std::string name, std::vector<std::string> params, std::vector<PyStmt> body,
                  bool is_async = false) {
  return PyStmt::FunctionDef{std::move(name), std::move(params), std::move(body), is_async};
}
// The guard comes last here, unlike in the node, so that cases without one can leave it out.
inline PyCase case_(PyPattern p, std::vector<PyStmt> body, std::optional<PyExpr> guard = {}) {
  return PyCase{std::move(p), std::move(guard), std::move(body)};
}
template <class... Cs>
PyStmt match(PyExpr subject, Cs&&... cases) {
  return PyStmt::Match{std::move(subject), vec<PyCase>(std::forward<Cs>(cases)...)};
}
// Fields and types match by position. An order of nullopt asks for no ordering; a number asks for
// it and, for a class that is not a record, becomes the first item of its sort key.
inline PyStmt class_def(std::string name, std::vector<std::string> fields,
                        std::vector<std::string> types, std::optional<std::uint64_t> order,
                        bool is_record) {
  return PyStmt::ClassDef{std::move(name), std::move(fields), std::move(types), order, is_record, {}, {}};
}
inline PyModule module(std::vector<PyStmt> body) { return PyModule{std::move(body)}; }

inline PyPattern capture(std::string name) { return PyPattern::Capture{std::move(name)}; }
inline PyPattern value(PyExpr e) { return PyPattern::Value{std::move(e)}; }
inline PyPattern cls(std::string name, std::vector<PyPattern> args = {}) {
  return PyPattern::Class{std::move(name), std::move(args)};
}
inline PyPattern or_pat(std::vector<PyPattern> alternatives) {
  return PyPattern::Or{std::move(alternatives)};
}
// Allocates the inner pattern itself, since `box` takes expressions only.
inline PyPattern as_pat(PyPattern inner, std::string name) {
  return PyPattern::As{std::make_unique<PyPattern>(std::move(inner)), std::move(name)};
}

}  // namespace pyb
