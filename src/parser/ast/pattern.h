#pragma once
// Patterns of the syntax tree: match arms, parameters, binding targets and the
// binders of computation expressions. A pattern carries spans only on the names
// it mentions (NodeSpan), and ids on the names it binds; it offers the
// bound-variable queries that every later stage uses to learn which names a
// pattern introduces, and a debug form.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/span.h"

namespace parser::ast {

using lexer::token::Span;

// Names one expression node, or one name a pattern binds: later stages key
// what they find of a node by it. Every node takes a fresh id when it is made
// (by the parser, the desugarer or any later stage) and a copy keeps its
// original's, so that a copy reads what was found of the node it copies. Ids
// are never reused within a process, so trees parsed apart (the entries of a
// session, the modules of a project, items parsed again in place) never
// share one.
using NodeId = uint32_t;
NodeId fresh_node_id();

// The span of one name inside a pattern.
struct NodeSpan {
  Span span;

  friend bool operator==(const NodeSpan&, const NodeSpan&) = default;
};

struct Pattern;
struct FieldPattern;

// (name, span) pairs; the names are views into the pattern they came from.
using BoundVars = std::vector<std::pair<std::string_view, Span>>;

// The variant cases, named so that they read as `Pattern::Var`, `Pattern::Ctor`, ...
struct PatternCases {
  struct Wildcard {};
  struct Var {
    std::string name;
    NodeSpan name_span;
    // Later stages key what they find of the binder by it: binders made by
    // the desugarer share the span of the whole construct.
    NodeId id = fresh_node_id();
  };
  struct Int {
    int64_t value = 0;
  };
  struct Str {
    std::string value;
  };
  struct Bool {
    bool value = false;
  };
  struct Ctor {
    std::string name;  // may be qualified: `M.Ctor`
    NodeSpan name_span;
    std::vector<Pattern> args;
  };
  struct Record {
    std::string ty;
    NodeSpan ty_span;
    std::vector<FieldPattern> fields;
  };
  struct Tuple {
    std::vector<Pattern> elems;
  };
  struct List {
    std::vector<Pattern> prefix;
    std::unique_ptr<Pattern> rest;  // `*r` or `*_`; absent when null
    std::vector<Pattern> suffix;
  };
  struct Or {
    std::vector<Pattern> alts;
  };
  struct As {
    std::unique_ptr<Pattern> pattern;
    std::string name;
    NodeSpan name_span;
    NodeId id = fresh_node_id();
  };
};

using PatternVariant =
    std::variant<PatternCases::Wildcard, PatternCases::Var, PatternCases::Int, PatternCases::Str,
                 PatternCases::Bool, PatternCases::Ctor, PatternCases::Record, PatternCases::Tuple,
                 PatternCases::List, PatternCases::Or, PatternCases::As>;

// A pattern is its variant: `std::visit(..., pattern)` and
// `std::get_if<Pattern::Var>(&pattern)` work on it directly. Move-only; copy
// with `clone`. Destruction, copy and comparison do not recurse on the native
// stack, so arbitrarily deep patterns are safe.
struct Pattern : PatternCases, PatternVariant {
  using PatternVariant::PatternVariant;
  Pattern() = default;
  Pattern(Pattern&&) noexcept = default;
  Pattern& operator=(Pattern&&) noexcept = default;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  ~Pattern();

  // Appends every variable the pattern binds, depth-first and left to right; an
  // or-pattern contributes its first alternative only; an as-pattern its inner
  // names before its own. Names are not de-duplicated.
  static void collect_bound_vars(const Pattern& pattern, BoundVars& out);
  // The names of collect_bound_vars as owned strings, in the same order.
  static std::vector<std::string> bound_names(const Pattern& pattern);
  // The range from the first to the last name that the pattern mentions
  // (variables, constructors, record types and fields), which is where a
  // diagnostic about the pattern points; none for a pattern of literals and
  // wildcards only.
  static std::optional<Span> name_extent(const Pattern& pattern);
};

struct FieldPattern {
  std::string name;
  NodeSpan name_span;
  Pattern pattern;  // for the shorthand `T { a }`, a Var of the field's name and span
};

Pattern clone(const Pattern& pattern);
FieldPattern clone(const FieldPattern& field);
inline NodeSpan clone(const NodeSpan& span) { return span; }
// n independent deep copies of one pattern.
std::vector<Pattern> clone_n(const Pattern& pattern, std::size_t n);

// Structural equality, spans included.
bool operator==(const Pattern& a, const Pattern& b);
bool operator==(const FieldPattern& a, const FieldPattern& b);
// Structural equality that ignores every span (for comparing reparsed trees).
bool equal_ignoring_spans(const Pattern& a, const Pattern& b);

// Debug forms: the variant or record name and its fields by name, e.g.
// `Var { name: "x", name_span: NodeSpan { span: Span { start: 0, end: 1 } } }`;
// payload-only cases print positionally: `Int(3)`, `Or([...])`.
std::string debug(const NodeSpan& span);
std::string debug(const Pattern& pattern);
std::string debug(const FieldPattern& field);

inline std::ostream& operator<<(std::ostream& out, const NodeSpan& s) { return out << debug(s); }
inline std::ostream& operator<<(std::ostream& out, const Pattern& p) { return out << debug(p); }
inline std::ostream& operator<<(std::ostream& out, const FieldPattern& f) {
  return out << debug(f);
}

}  // namespace parser::ast
