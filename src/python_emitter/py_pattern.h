#pragma once
// Patterns of Python `match` cases (`PyPattern`) and targets of `for` loops
// (`PyForTarget`). Patterns hold expressions (value patterns), so they are
// move-only and copied with `deep_copy`; loop targets are plain names and copy freely.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "python_emitter/py_expr.h"

namespace python_emitter {

struct PyPattern {
  struct Wildcard {};
  struct Capture {
    std::string name;
  };
  // A literal or value pattern: an integer (possibly negative), string or boolean.
  struct Value {
    PyExpr value;
  };
  struct Class {
    std::string name;
    std::vector<PyPattern> args;
  };
  struct ClassKw {
    std::string name;
    std::vector<std::pair<std::string, PyPattern>> kwargs;
  };
  // A fixed-length sequence pattern, printed in parentheses.
  struct Tuple {
    std::vector<PyPattern> elements;
  };
  // [prefix..., *rest, suffix...]; the star capture only when `rest` is present.
  struct Sequence {
    std::vector<PyPattern> prefix;
    std::optional<std::string> rest;
    std::vector<PyPattern> suffix;
  };
  struct Or {
    std::vector<PyPattern> alternatives;
  };
  struct As {
    std::unique_ptr<PyPattern> pattern;
    std::string name;
  };

  using Node = std::variant<Wildcard, Capture, Value, Class, ClassKw, Tuple, Sequence, Or, As>;
  Node node;

  PyPattern() : node(Wildcard{}) {}
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, PyPattern> &&
             std::is_constructible_v<Node, T &&>)
  PyPattern(T&& alternative) : node(std::forward<T>(alternative)) {}
};

struct PyForTarget {
  struct Name {
    std::string name;
  };
  // A parenthesised tuple of targets, nested to any depth.
  struct Tuple {
    std::vector<PyForTarget> elements;
  };

  using Node = std::variant<Name, Tuple>;
  Node node;

  // The single-name target holding a copy of `name`.
  explicit PyForTarget(std::string_view name) : node(Name{std::string(name)}) {}
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, PyForTarget> &&
             std::is_constructible_v<Node, T &&>)
  PyForTarget(T&& alternative) : node(std::forward<T>(alternative)) {}

  // Every name the target binds, left to right, depth first; repeats kept.
  std::vector<std::string> names() const;
  // Whether `name` (compared byte for byte) is among the names the target binds.
  bool binds(std::string_view name) const;
};

PyPattern deep_copy(const PyPattern& pattern);
std::vector<PyPattern> deep_copy(const std::vector<PyPattern>& patterns);
std::vector<PyForTarget> deep_copy(const std::vector<PyForTarget>& targets);

}  // namespace python_emitter
