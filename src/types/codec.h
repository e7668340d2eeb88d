#pragma once
// JSON codec descriptions derived from types for `Decode.auto` sites: a tree
// of codec nodes in which records and sum types stand as references to named
// entries (keyed by the printed type), which also closes recursive types.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/expr.h"

namespace types {

struct Codec {
  struct Int {
    friend bool operator==(const Int&, const Int&) = default;
  };
  struct Float {
    friend bool operator==(const Float&, const Float&) = default;
  };
  struct Bool {
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Str {
    friend bool operator==(const Str&, const Str&) = default;
  };
  struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
  };
  struct List {
    std::vector<Codec> elem;  // exactly one
    friend bool operator==(const List&, const List&) = default;
  };
  struct Set {
    std::vector<Codec> elem;  // exactly one
    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Option {
    std::vector<Codec> payload;  // exactly one
    friend bool operator==(const Option&, const Option&) = default;
  };
  struct Tuple {
    std::vector<Codec> items;
    friend bool operator==(const Tuple&, const Tuple&) = default;
  };
  struct Map {
    std::vector<Codec> key_value;  // exactly two: key, value
    friend bool operator==(const Map&, const Map&) = default;
  };
  struct Record {
    std::string name;  // the record's construction name
    std::vector<std::pair<std::string, Codec>> fields;
    friend bool operator==(const Record&, const Record&) = default;
  };
  struct Adt {
    std::vector<std::pair<std::string, std::vector<Codec>>> ctors;
    friend bool operator==(const Adt&, const Adt&) = default;
  };
  struct Ref {
    std::string name;  // key into Codecs::named
    friend bool operator==(const Ref&, const Ref&) = default;
  };

  std::variant<Int, Float, Bool, Str, Unit, List, Set, Option, Tuple, Map, Record, Adt, Ref> v;

  static Codec list(Codec elem) { return Codec{List{{std::move(elem)}}}; }
  static Codec set(Codec elem) { return Codec{Set{{std::move(elem)}}}; }
  static Codec option(Codec payload) { return Codec{Option{{std::move(payload)}}}; }
  static Codec map(Codec key, Codec value) {
    return Codec{Map{{std::move(key), std::move(value)}}};
  }
  static Codec ref(std::string name) { return Codec{Ref{std::move(name)}}; }

  friend bool operator==(const Codec&, const Codec&) = default;
};

// Debug form naming variants: `List(Option(Int))`, `Ref("Point")`.
std::string debug(const Codec& c);

struct Codecs {
  // The codec of each `Decode.auto` site, by the id of its node.
  std::unordered_map<parser::ast::NodeId, Codec> by_node;
  std::map<std::string, Codec> named;

  friend bool operator==(const Codecs&, const Codecs&) = default;
};

}  // namespace types
