#pragma once
// The language server's entry point: it reads Language Server Protocol
// messages framed by "Content-Length:" headers from standard input, answers
// each through the dispatcher and writes every outgoing message, framed and
// flushed, to standard output. Only an I/O failure is an error; a frame that
// does not hold JSON is skipped.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/result.h"

namespace lsp {

// Serves standard input and output until the input ends or the "exit"
// notification has been handled; the result is the exit status (1 for an
// "exit" that no "shutdown" came before), and a read or write failure ends
// it with the failure's description.
support::Result<int, std::string> run();

// The same loop over the given streams (the input is read through its file
// descriptor, not its buffer).
support::Result<int, std::string> serve(std::FILE* in, std::FILE* out);

// The value of a "Content-Length:" header line (without its line end): an
// optional "+" and decimal digits between white space, within 64 bits; none
// for any other line or value.
std::optional<uint64_t> content_length(std::string_view line);

}  // namespace lsp
