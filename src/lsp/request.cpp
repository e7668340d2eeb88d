/*
 * Pulls the document uri and the position out of a request message and builds small JSON values
 * for answers. Lookups go down from `params` one member at a time and give null once a step is
 * missing. `read_position` holds the rules for a valid position; `position` keeps only its value
 * and `position_problem` only its error.
 */
#include "lsp/request.h"

#include <cmath>
#include <limits>

namespace lsp::request {

namespace {

const Json* position_member(const Json& message) {
  const Json* p = params(message);
  return p ? p->get("position") : nullptr;
}

}  // namespace

const Json* params(const Json& message) { return message.get("params"); }

const std::string* uri(const Json& message) {
  const Json* p = params(message);
  const Json* document = p ? p->get("textDocument") : nullptr;
  const Json* value = document ? document->get("uri") : nullptr;
  return value ? value->as_string() : nullptr;
}

support::Result<Position, std::string> read_position(const Json& value) {
  if (!value.as_object())
    return support::err(std::string("a position must be an object with a line and a character"));
  const Json* line = value.get("line");
  const Json* character = value.get("character");
  std::optional<double> l = line ? line->as_number() : std::nullopt;
  std::optional<double> c = character ? character->as_number() : std::nullopt;
  // NaN has to be tested by name: it compares false with everything, so the sign check below would
  // let it through.
  if (!l || !c || std::isnan(*l) || std::isnan(*c))
    return support::err(std::string("a position's line and character must be numbers"));
  if (*l < 0 || *c < 0)
    return support::err(std::string("a position's line and character cannot be negative"));
  // A fraction or a number past 32 bits names no place: truncated or
  // wrapped, it would answer for another one.
  if (std::trunc(*l) != *l || std::trunc(*c) != *c)
    return support::err(std::string("a position's line and character must be whole numbers"));
  // A double holds 4294967295 exactly, so that value passes and 4294967296 is refused. Infinity
  // equals its own truncation and is stopped only here. The casts below need this bound, as
  // converting an out-of-range double is undefined.
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  if (*l > kMax || *c > kMax)
    return support::err(std::string("a position's line and character must fit in 32 bits"));
  return Position{static_cast<uint32_t>(*l), static_cast<uint32_t>(*c)};
}

std::optional<Position> position(const Json& message) {
  const Json* value = position_member(message);
  if (!value) return std::nullopt;
  auto read = read_position(*value);
  if (!read) return std::nullopt;
  return *read;
}

// For the same message, exactly one of this and `position` holds a value.
std::optional<std::string> position_problem(const Json& message) {
  const Json* value = position_member(message);
  if (!value) return std::string("the request has no position");
  auto read = read_position(*value);
  if (read) return std::nullopt;
  return std::move(read).error();
}

Json number(double value) { return Json(Json::Number{value}); }

Json boolean(bool value) { return Json(Json::Bool{value}); }

Json location(std::string_view uri, Json range) {
  return json::obj({{"uri", json::str(uri)}, {"range", std::move(range)}});
}

}  // namespace lsp::request
