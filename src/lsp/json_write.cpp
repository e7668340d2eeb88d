// The compact JSON writer and the value helpers: lookup, typed views,
// equality and the builders the request handlers use.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "lsp/json.h"
#include "support/overloaded.h"

namespace lsp::json {

namespace {

using support::overloaded;

// Called for a Number without an exact integer, such as `1.5`, or `1e400`, which the reader turned
// into infinity.
void write_number(double value, std::string& out) {
  char buf[400];  // the longest fixed form of a double is about 330 characters
  if (!std::isfinite(value)) {
    // Infinities and NaN have no JSON form; null keeps the text valid.
    out += "null";
    return;
  }
  std::to_chars_result r;
  // Below 2^63 in magnitude the cast to int64_t is exact and in range, so 3.0 comes out as `3`.
  // The value 2^63 itself would not fit, so it takes the other branch.
  if (std::trunc(value) == value && std::fabs(value) < 9223372036854775808.0) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
  } else {
    // Shortest digits that read back as the same double, never an exponent;
    // integral values past the 64-bit range come out as their exact digits.
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  }
  out.append(buf, r.ptr);
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test for less than
    // 0x20; the unsigned copy prevents that.
    auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += ch;  // UTF-8 bytes of non-ASCII characters pass through unchanged
    }
  }
  out += '"';
}

void Json::write(std::string& out) const {
  std::visit(overloaded{
                 [&](const Null&) { out += "null"; },
                 [&](const Bool& b) { out += b.value ? "true" : "false"; },
                 [&](const Number& n) {
                   // The exact integer goes first: 2^63-1 is stored as the double 2^63, so writing
                   // `value` would end in 808 instead of 807.
                   if (n.exact) {
                     out += std::to_string(*n.exact);
                   } else {
                     write_number(n.value, out);
                   }
                 },
                 [&](const String& s) { write_string(s.value, out); },
                 [&](const Array& a) {
                   out += '[';
                   for (std::size_t i = 0; i < a.items.size(); ++i) {
                     if (i > 0) out += ',';
                     a.items[i].write(out);
                   }
                   out += ']';
                 },
                 [&](const Object& o) {
                   out += '{';
                   for (std::size_t i = 0; i < o.members.size(); ++i) {
                     if (i > 0) out += ',';
                     write_string(o.members[i].first, out);
                     out += ':';
                     o.members[i].second.write(out);
                   }
                   out += '}';
                 },
             },
             static_cast<const JsonVariant&>(*this));
}

// The pointer refers into this object's own members, so it must not be used after they are
// destroyed or the list changes.
const Json* Json::get(std::string_view key) const {
  const Object* object = as_object();
  if (!object) return nullptr;
  for (const auto& [name, value] : object->members) {
    if (name == key) return &value;
  }
  return nullptr;
}

// An optional holding false differs from none, so callers must test for presence before the value.
std::optional<bool> Json::as_bool() const {
  if (const auto* b = std::get_if<Bool>(this)) return b->value;
  return std::nullopt;
}

// Returns the double even when `exact` is set, so integers beyond 2^53 may come back rounded.
std::optional<double> Json::as_number() const {
  if (const auto* n = std::get_if<Number>(this)) return n->value;
  return std::nullopt;
}

const std::string* Json::as_string() const {
  if (const auto* s = std::get_if<String>(this)) return &s->value;
  return nullptr;
}

const std::vector<Json>* Json::as_array() const {
  if (const auto* a = std::get_if<Array>(this)) return &a->items;
  return nullptr;
}

const Json::Object* Json::as_object() const { return std::get_if<Object>(this); }

bool operator==(const Json::Array& a, const Json::Array& b) { return a.items == b.items; }

// Member order counts: `{"a":1,"b":2}` and `{"b":2,"a":1}` are unequal.
bool operator==(const Json::Object& a, const Json::Object& b) { return a.members == b.members; }

// The casts select the variant's own comparison, which needs equal kinds before it compares
// contents; without them this operator would call itself without end.
bool operator==(const Json& a, const Json& b) {
  return static_cast<const JsonVariant&>(a) == static_cast<const JsonVariant&>(b);
}

Json str(std::string_view text) { return Json(Json::String{std::string(text)}); }

// The keys are views and must stay valid until they are copied here; the values are moved from, so
// the list's members cannot be used again.
Json obj(std::initializer_list<Member> members) {
  Json::Object object;
  object.members.reserve(members.size());
  for (const Member& m : members)
    object.members.emplace_back(std::string(m.key), std::move(m.value));
  return Json(std::move(object));
}

// Serves a member list built at run time. It is taken by value, so a caller passing a named vector
// keeps its own members intact.
Json obj(std::vector<Member> members) {
  Json::Object object;
  object.members.reserve(members.size());
  for (Member& m : members) object.members.emplace_back(std::string(m.key), std::move(m.value));
  return Json(std::move(object));
}

}  // namespace lsp::json
