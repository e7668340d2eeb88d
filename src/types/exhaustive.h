#pragma once
// The values of the exhaustiveness check of `match`: the head constructor of a
// column value (`Tag`), a witness of a value that no arm matches (`Wit`) and
// the pattern matrix, whose cells lend the arms' patterns instead of copying
// them. The usefulness algorithm itself is a family of `types::Infer` methods
// (exhaustive.cpp); the functions here read patterns only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "parser/ast/pattern.h"

namespace types {

struct Decls;

// The head constructor of a value. Int and Str tags only ever come from
// literal patterns: no type's signature lists them.
struct Tag {
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Int {
    int64_t value = 0;
    friend bool operator==(const Int&, const Int&) = default;
  };
  struct Str {
    std::string value;
    friend bool operator==(const Str&, const Str&) = default;
  };
  struct Ctor {  // a constructor or a total active-pattern case, as written
    std::string name;
    friend bool operator==(const Ctor&, const Ctor&) = default;
  };
  struct Record {
    std::string name;
    friend bool operator==(const Record&, const Record&) = default;
  };
  struct Tuple {
    std::size_t size = 0;
    friend bool operator==(const Tuple&, const Tuple&) = default;
  };
  struct Nil {
    friend bool operator==(const Nil&, const Nil&) = default;
  };
  struct Cons {  // fields: the head and the tail
    friend bool operator==(const Cons&, const Cons&) = default;
  };

  std::variant<Bool, Int, Str, Ctor, Record, Tuple, Nil, Cons> v;

  static Tag boolean(bool b) { return Tag{Bool{b}}; }
  static Tag ctor(std::string name) { return Tag{Ctor{std::move(name)}}; }
  static Tag record(std::string name) { return Tag{Record{std::move(name)}}; }
  static Tag tuple(std::size_t n) { return Tag{Tuple{n}}; }
  static Tag nil() { return Tag{Nil{}}; }
  static Tag cons() { return Tag{Cons{}}; }

  friend bool operator==(const Tag&, const Tag&) = default;
};

// A value that no row matches, written as a pattern: any value, or a head tag
// with one witness per field of the tag.
struct Wit {
  struct Wild {};
  struct Head {
    Tag tag;
    std::vector<Wit> args;
  };

  std::variant<Wild, Head> v;

  static Wit wild() { return Wit{Wild{}}; }
  static Wit head(Tag tag, std::vector<Wit> args = {}) {
    return Wit{Head{std::move(tag), std::move(args)}};
  }
};

// One entry of a matrix row. `Pattern` lends a pattern of the match being
// checked; `Wild` is a wildcard made by specialisation; `ListFrom` and
// `SuffixFrom` stand for what is left of the list pattern `list` once its
// first `offset` elements were taken apart: `ListFrom` is the list pattern
// whose prefix starts at element `offset`, with the same rest and suffix;
// `SuffixFrom` is the list pattern, without rest, of the suffix elements from
// `offset` on.
struct Cell {
  enum class Kind : uint8_t { Pattern, Wild, ListFrom, SuffixFrom };
  Kind kind = Kind::Wild;
  uint32_t offset = 0;
  const parser::ast::Pattern* pattern = nullptr;

  static Cell of(const parser::ast::Pattern& p) { return Cell{Kind::Pattern, 0, &p}; }
  static Cell wild() { return Cell{}; }
  // Both kinds of list remainder; `p` must hold a list pattern.
  static Cell list_from(const parser::ast::Pattern& p, uint32_t offset) {
    return Cell{Kind::ListFrom, offset, &p};
  }
  static Cell suffix_from(const parser::ast::Pattern& p, uint32_t offset) {
    return Cell{Kind::SuffixFrom, offset, &p};
  }
};

using Row = std::vector<Cell>;
using Matrix = std::vector<Row>;

// Whether the pattern holds a list pattern with elements after its rest.
bool has_suffix_star(const parser::ast::Pattern& p);

// The head tag of a cell, or none for wildcards and variables. Record names
// are taken through `decls.qualified_records`.
std::optional<Tag> head_tag(const Cell& cell, const Decls& decls);

// A complete text of a cell (every kind, name, literal and span), so that two
// cells have equal texts exactly when they stand for equal patterns.
void cell_key(const Cell& cell, std::string& out);

}  // namespace types
