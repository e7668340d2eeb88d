#pragma once
// The language server's entry point: it reads Language Server Protocol
// messages framed by "Content-Length:" headers from standard input, answers
// each through the dispatcher and writes every outgoing message, framed and
// flushed, to standard output. Only an I/O failure is an error.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/result.h"

namespace lsp {

// Serves standard input and output until the input ends, the "exit"
// notification has been handled, or a header block ends without a usable
// length; a read or write failure ends it with the failure's description.
support::Result<std::monostate, std::string> run();

// The same loop over the given streams.
support::Result<std::monostate, std::string> serve(std::FILE* in, std::FILE* out);

// The value of a "Content-Length:" header line (without its line end): an
// optional "+" and decimal digits between white space, within 64 bits; none
// for any other line or value.
std::optional<uint64_t> content_length(std::string_view line);

}  // namespace lsp
