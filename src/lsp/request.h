#pragma once
// Reading the parameters that the request handlers share (the document uri
// and the position) and building the small JSON values they all answer with.
// A missing or ill-typed uri reads as absent. A position is read in one
// place, for requests and for the ranges of changes alike: a line or
// character that is not a number of at least 0 makes it no position at
// all, and so does a missing one, since reading it as any line would answer
// for, or edit, the wrong place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lsp/json.h"
#include "support/result.h"

namespace lsp::request {

using json::Json;

// The "params" member, or null.
const Json* params(const Json& message);
// params.textDocument.uri when it is a string.
const std::string* uri(const Json& message);

// (line, character) of a protocol position: an object whose "line" and
// "character" are numbers of at least 0. Each is truncated toward zero and
// clamped to 2^32 - 1, which is past the end of any text. The error says
// what is wrong with the value.
using Position = std::pair<uint32_t, uint32_t>;
support::Result<Position, std::string> read_position(const Json& value);
// params.position when it is there and usable.
std::optional<Position> position(const Json& message);
// Why params.position is no usable position, a missing one included.
std::optional<std::string> position_problem(const Json& message);

Json number(double value);
Json boolean(bool value);
// {"uri": uri, "range": range}.
Json location(std::string_view uri, Json range);

}  // namespace lsp::request
