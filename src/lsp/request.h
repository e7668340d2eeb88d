#pragma once
// Reading the parameters that the request handlers share (the document uri
// and the position) and building the small JSON values they all answer with.
// Missing or ill-typed members never fail: they read as absent or as 0.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lsp/json.h"

namespace lsp::request {

using json::Json;

// The "params" member, or null.
const Json* params(const Json& message);
// params.textDocument.uri when it is a string.
const std::string* uri(const Json& message);
// Whether params has a "position" member, of any type.
bool has_position(const Json& message);
// params.position as (line, character), each read with `index`.
std::pair<uint32_t, uint32_t> position(const Json& message);
// Whether params.position has a line or character that is a negative number.
bool negative_position(const Json& message);
// A number truncated toward zero and clamped to 0 .. 2^32 - 1 (NaN gives 0);
// 0 for a missing value or one that is not a number.
uint32_t index(const Json* value);

Json number(double value);
Json boolean(bool value);
// {"uri": uri, "range": range}.
Json location(std::string_view uri, Json range);

}  // namespace lsp::request
