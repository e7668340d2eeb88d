#include "lsp/request.h"

#include <cmath>
#include <limits>

namespace lsp::request {

const Json* params(const Json& message) { return message.get("params"); }

const std::string* uri(const Json& message) {
  const Json* p = params(message);
  const Json* document = p ? p->get("textDocument") : nullptr;
  const Json* value = document ? document->get("uri") : nullptr;
  return value ? value->as_string() : nullptr;
}

bool has_position(const Json& message) {
  const Json* p = params(message);
  return p && p->get("position");
}

std::pair<uint32_t, uint32_t> position(const Json& message) {
  const Json* p = params(message);
  const Json* pos = p ? p->get("position") : nullptr;
  if (!pos) return {0, 0};
  return {index(pos->get("line")), index(pos->get("character"))};
}

bool negative_position(const Json& message) {
  const Json* p = params(message);
  const Json* pos = p ? p->get("position") : nullptr;
  if (!pos) return false;
  for (const char* member : {"line", "character"}) {
    const Json* value = pos->get(member);
    std::optional<double> number = value ? value->as_number() : std::nullopt;
    if (number && *number < 0) return true;
  }
  return false;
}

uint32_t index(const Json* value) {
  std::optional<double> number = value ? value->as_number() : std::nullopt;
  if (!number || std::isnan(*number) || *number <= 0) return 0;
  // Clamped, never wrapped: a line past 2^32 - 1 is past the end of any text.
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  if (*number >= kMax) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::trunc(*number));
}

Json number(double value) { return Json(Json::Number{value}); }

Json boolean(bool value) { return Json(Json::Bool{value}); }

Json location(std::string_view uri, Json range) {
  return json::obj({{"uri", json::str(uri)}, {"range", std::move(range)}});
}

}  // namespace lsp::request
