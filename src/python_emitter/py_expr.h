#pragma once
// Python expressions as the lowering builds them: `PyExpr`, a variant of 23 node
// kinds, and the parts of an f-string, `PyFStrPart`. Trees are plain owned values:
// move-only, copied only through `deep_copy`, compared structurally with `==`.
// Copying, comparing and destroying never recurse, so operator chains of any depth
// are safe.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "python_emitter/py_binop.h"

namespace python_emitter {

struct PyFStrPart;

struct PyExpr {
  struct Int {
    std::int64_t value = 0;
  };
  struct Float {
    double value = 0.0;
  };
  // The text is raw; quoting and escaping are the printer's.
  struct Str {
    std::string text;
  };
  struct FStr {
    std::vector<PyFStrPart> parts;
  };
  struct Bool {
    bool value = false;
  };
  struct Name {
    std::string name;
  };
  // An infix operation, a single comparison included.
  struct BinOp {
    PyBinOp op = PyBinOp::Add;
    std::unique_ptr<PyExpr> left;
    std::unique_ptr<PyExpr> right;
  };
  // A comparison chain: left, then ops[i] followed by comparators[i].
  struct Compare {
    std::unique_ptr<PyExpr> left;
    std::vector<PyBinOp> ops;
    std::vector<PyExpr> comparators;
  };
  struct Call {
    std::unique_ptr<PyExpr> func;
    std::vector<PyExpr> args;
  };
  struct CallKw {
    std::unique_ptr<PyExpr> func;
    std::vector<PyExpr> args;
    std::vector<std::pair<std::string, PyExpr>> kwargs;
  };
  // body if test else orelse
  struct IfExp {
    std::unique_ptr<PyExpr> body;
    std::unique_ptr<PyExpr> test;
    std::unique_ptr<PyExpr> orelse;
  };
  struct Lambda {
    std::vector<std::string> params;
    std::unique_ptr<PyExpr> body;
  };
  struct Attribute {
    std::unique_ptr<PyExpr> value;
    std::string attr;
  };
  struct Subscript {
    std::unique_ptr<PyExpr> value;
    std::unique_ptr<PyExpr> index;
  };
  // value[lower:upper]; both bounds are always present.
  struct Slice {
    std::unique_ptr<PyExpr> value;
    std::unique_ptr<PyExpr> lower;
    std::unique_ptr<PyExpr> upper;
  };
  struct Await {
    std::unique_ptr<PyExpr> operand;
  };
  struct Not {
    std::unique_ptr<PyExpr> operand;
  };
  struct Neg {
    std::unique_ptr<PyExpr> operand;
  };
  struct Starred {
    std::unique_ptr<PyExpr> operand;
  };
  struct List {
    std::vector<PyExpr> elements;
  };
  struct Dict {
    std::vector<std::pair<PyExpr, PyExpr>> entries;
  };
  struct Tuple {
    std::vector<PyExpr> elements;
  };
  struct None {};

  using Node = std::variant<Int, Float, Str, FStr, Bool, Name, BinOp, Compare, Call, CallKw, IfExp,
                            Lambda, Attribute, Subscript, Slice, Await, Not, Neg, Starred, List,
                            Dict, Tuple, None>;

  Node node;

  PyExpr() : node(None{}) {}
  // Any node kind converts implicitly: `PyExpr e = PyExpr::Name{"x"};`.
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, PyExpr> &&
             std::is_constructible_v<Node, T &&>)
  PyExpr(T&& alternative) : node(std::forward<T>(alternative)) {}

  PyExpr(PyExpr&&) noexcept = default;
  // Safe even when `other` is owned by this expression (replacing a node by one
  // of its own children).
  PyExpr& operator=(PyExpr&& other) noexcept;
  PyExpr(const PyExpr&) = delete;
  PyExpr& operator=(const PyExpr&) = delete;
  ~PyExpr();

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(node);
  }
};

// One part of an f-string: literal text (raw; the printer escapes it and doubles
// its braces) or the expression of a replacement field.
struct PyFStrPart {
  struct Lit {
    std::string text;
  };
  struct Expr {
    PyExpr expr;
  };
  using Node = std::variant<Lit, Expr>;
  Node node;

  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, PyFStrPart> &&
             std::is_constructible_v<Node, T &&>)
  PyFStrPart(T&& alternative) : node(std::forward<T>(alternative)) {}
};

// Structural equality: same variants with equal fields, recursively. Floats compare
// as doubles (a NaN equals nothing, 0.0 equals -0.0); texts byte by byte.
bool operator==(const PyExpr& a, const PyExpr& b);

// Deep copies: the copy shares nothing with its source.
PyExpr deep_copy(const PyExpr& expr);
PyFStrPart deep_copy(const PyFStrPart& part);
std::vector<PyExpr> deep_copy(const std::vector<PyExpr>& exprs);
std::vector<std::pair<PyExpr, PyExpr>> deep_copy(
    const std::vector<std::pair<PyExpr, PyExpr>>& entries);

}  // namespace python_emitter
