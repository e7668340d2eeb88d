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

uint32_t index(const Json* value) {
  std::optional<double> number = value ? value->as_number() : std::nullopt;
  if (!number || std::isnan(*number)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  int64_t whole;
  if (*number >= kTwo63) {
    whole = std::numeric_limits<int64_t>::max();
  } else if (*number < -kTwo63) {
    whole = std::numeric_limits<int64_t>::min();
  } else {
    whole = static_cast<int64_t>(std::trunc(*number));
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(whole));
}

Json number(double value) { return Json(Json::Number{value}); }

Json boolean(bool value) { return Json(Json::Bool{value}); }

Json location(std::string_view uri, Json range) {
  return json::obj({{"uri", json::str(uri)}, {"range", std::move(range)}});
}

}  // namespace lsp::request
