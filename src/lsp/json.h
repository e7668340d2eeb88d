#pragma once
// The language server's JSON: the value type `Json`, the reader `parse` that
// turns one message body into a value (or a short error message), and the
// compact writer. Objects keep their members as an ordered list, so duplicate
// keys survive a read and a write, and lookup takes the first match.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.h"

namespace lsp::json {

struct Json;

// The six variants, named so that they read `Json::Null`, ..., `Json::Object`.
struct JsonCases {
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  // Every number, integral or not. An integer literal within 64 bits also
  // keeps its exact value, so that a request id such as 2^63-1 is echoed
  // digit for digit rather than through the nearest double.
  struct Number {
    double value = 0;
    std::optional<int64_t> exact;
    Number() = default;
    Number(double value) : value(value) {}  // NOLINT: numbers convert implicitly
    Number(double value, std::optional<int64_t> exact) : value(value), exact(exact) {}
    friend bool operator==(const Number& a, const Number& b) {
      if (a.exact && b.exact) return *a.exact == *b.exact;
      return a.value == b.value;
    }
  };
  // UTF-8 text with escapes resolved.
  struct String {
    std::string value;
    friend bool operator==(const String&, const String&) = default;
  };
  struct Array {
    std::vector<Json> items;
  };
  // Members in text or construction order; a key may occur more than once.
  struct Object {
    std::vector<std::pair<std::string, Json>> members;
  };
};

using JsonVariant = std::variant<JsonCases::Null, JsonCases::Bool, JsonCases::Number,
                                 JsonCases::String, JsonCases::Array, JsonCases::Object>;

// A JSON value; it owns its children. `std::visit` and `std::get_if` apply
// to it directly.
struct Json : JsonCases, JsonVariant {
  using JsonVariant::JsonVariant;
  Json() = default;

  // The value of the first member whose key equals `key` byte for byte; null
  // when there is none or this is not an object.
  const Json* get(std::string_view key) const;

  // Appends the compact text of the value (no whitespace) to `out`.
  void write(std::string& out) const;

  // Typed views; null or none when the value holds another variant.
  bool is_null() const { return std::holds_alternative<Null>(*this); }
  std::optional<bool> as_bool() const;
  std::optional<double> as_number() const;
  const std::string* as_string() const;
  const std::vector<Json>* as_array() const;
  const Object* as_object() const;
};

bool operator==(const Json& a, const Json& b);
bool operator==(const Json::Array& a, const Json::Array& b);
bool operator==(const Json::Object& a, const Json::Object& b);

// Arrays and objects nested deeper than this are refused by `parse`, so a
// hostile message cannot exhaust the stack of the reader, the writer or the
// destructor.
inline constexpr std::size_t kMaxDepth = 512;
// How the error of `parse` at that limit begins.
inline constexpr std::string_view kTooDeep = "JSON nesting is too deep";

// Reader state: the input's bytes and the index of the next one. Outside
// strings only ASCII is meaningful; inside them a byte that starts no valid
// UTF-8 sequence reads as U+FFFD.
struct Parser {
  std::string_view text;
  std::size_t pos = 0;

  explicit Parser(std::string_view text);

  // One value at the current position; the caller has skipped whitespace.
  support::Result<Json, std::string> value(std::size_t depth);
  // One string, starting at its opening quotation mark.
  support::Result<std::string, std::string> string();
  void skip_whitespace();
};

// Exactly one value, with optional whitespace around it, or the first error.
support::Result<Json, std::string> parse(std::string_view text);

// The "id" member (a number or a string) of the object that `text` holds,
// read without building the object's other members, so that a message that
// `parse` refuses for its depth can still be answered. None when the id is
// missing or cannot be reached by reading the members before it.
std::optional<Json> peek_id(std::string_view text);

// Appends `text` to `out` as a quoted JSON string.
void write_string(std::string_view text, std::string& out);

// A string value holding a copy of `text`.
Json str(std::string_view text);

// One (key, value) pair for `obj`. The value is `mutable` so that `obj` can
// move it out of the initializer list instead of copying a whole subtree.
struct Member {
  std::string_view key;
  mutable Json value;
  Member(std::string_view key, Json value) : key(key), value(std::move(value)) {}
};

// An object whose members are the pairs in the given order, keys copied.
Json obj(std::initializer_list<Member> members);
Json obj(std::vector<Member> members);

}  // namespace lsp::json
