#pragma once
// Python statements and modules as the lowering and the runtime generators build
// them: `PyStmt` (22 kinds), the cases of a `match` (`PyCase`) and `PyModule`.
// Bodies are nested statement lists; layout (indentation, `pass`, `elif`,
// decorators, generated methods) is decided by the printer, not stored here.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "python_emitter/py_expr.h"
#include "python_emitter/py_pattern.h"

namespace python_emitter {

struct PyStmt;

struct PyCase {
  PyPattern pattern;
  std::optional<PyExpr> guard;
  std::vector<PyStmt> body;
};

struct PyStmt {
  // `module` is written after `import`: a dotted path, possibly with " as alias".
  struct Import {
    std::string module;
  };
  struct ImportFrom {
    std::string module;
    std::vector<std::string> names;
  };
  struct Nonlocal {
    std::vector<std::string> names;
  };
  struct Global {
    std::vector<std::string> names;
  };
  // The target is printed verbatim: a name or an attribute path.
  struct Assign {
    std::string target;
    PyExpr value;
  };
  struct AssignTuple {
    std::vector<std::string> targets;
    PyExpr value;
  };
  // target[index] = value
  struct SubscriptAssign {
    PyExpr target;
    PyExpr index;
    PyExpr value;
  };
  struct WhileTrue {
    std::vector<PyStmt> body;
  };
  struct Continue {};
  struct For {
    PyForTarget target{"_"};
    PyExpr iter;
    std::vector<PyStmt> body;
  };
  struct AsyncWith {
    PyExpr ctx;
    std::string name;
    std::vector<PyStmt> body;
  };
  struct Return {
    PyExpr value;
  };
  struct Expr {
    PyExpr value;
  };
  struct FunctionDef {
    std::string name;
    std::vector<std::string> params;
    std::vector<PyStmt> body;
    bool is_async = false;
  };
  struct Yield {
    PyExpr value;
  };
  struct YieldFrom {
    PyExpr value;
  };
  // An `else_body` of exactly one `If` prints as an `elif` branch.
  struct If {
    PyExpr cond;
    std::vector<PyStmt> then_body;
    std::vector<PyStmt> else_body;
  };
  struct Match {
    PyExpr subject;
    std::vector<PyCase> cases;
  };
  // raise RuntimeError("<message>"); the message is plain text, quoted by the printer.
  struct RaiseRuntimeError {
    std::string message;
  };
  struct Raise {
    PyExpr value;
  };
  // One except clause: bare without `exc_type` (then `exc_name` is ignored).
  struct Try {
    std::vector<PyStmt> body;
    std::optional<std::string> exc_type;
    std::optional<std::string> exc_name;
    std::vector<PyStmt> handler;
  };
  // A frozen, slotted dataclass. A class is ordered when `order_index` is present;
  // record classes keep the dataclass's own repr and ordering, the others get
  // generated `__repr__`, `__lt__` and `_ov_order_key` methods.
  struct ClassDef {
    std::string name;
    std::vector<std::string> field_names;
    std::vector<std::string> field_types;
    std::optional<std::uint64_t> order_index;
    bool is_record = false;
    // The names a value of the class prints with, where they differ from the
    // Python ones (a class or field renamed away from a Python name): the
    // class's source name, and for a record every field's source name. A
    // class with either gets a generated `__repr__`, records included.
    std::string shown_name;
    std::vector<std::string> shown_fields;
    // A class of a recursive type: its values may be nested deeper than the C
    // stack allows, so it compares, hashes and prints with the runtime's
    // walks (`_ov_deep_*`) rather than the dataclass's own methods.
    bool deep = false;
  };
  // Statements written out in advance, one per line of `text` (no final line
  // feed), each line indented to this statement's level: for runtime code that
  // is fixed text and for lines that must stay one line.
  struct Lines {
    std::string text;
  };

  using Node = std::variant<Import, ImportFrom, Nonlocal, Global, Assign, AssignTuple,
                            SubscriptAssign, WhileTrue, Continue, For, AsyncWith, Return, Expr,
                            FunctionDef, Yield, YieldFrom, If, Match, RaiseRuntimeError, Raise, Try,
                            ClassDef, Lines>;
  Node node;

  PyStmt() : node(Continue{}) {}
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, PyStmt> &&
             std::is_constructible_v<Node, T &&>)
  PyStmt(T&& alternative) : node(std::forward<T>(alternative)) {}

  PyStmt(PyStmt&&) noexcept = default;
  // Safe even when `other` is nested inside this statement.
  PyStmt& operator=(PyStmt&& other) noexcept;
  PyStmt(const PyStmt&) = delete;
  PyStmt& operator=(const PyStmt&) = delete;
  ~PyStmt();

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(node);
  }
};

struct PyModule {
  std::vector<PyStmt> body;
};

// Deep copies, independent of their source and printing the same text.
std::vector<PyStmt> deep_copy(const std::vector<PyStmt>& stmts);
std::vector<PyCase> deep_copy(const std::vector<PyCase>& cases);
PyStmt deep_copy(const PyStmt& stmt);
PyCase deep_copy(const PyCase& c);
PyModule deep_copy(const PyModule& module);

}  // namespace python_emitter
