#pragma once
// Reading a source file as text, for every command and loader that takes a
// file path. A file that cannot be read, or whose bytes are not valid UTF-8,
// gives an error description to be shown as "cannot read {path}: {reason}".

#include <string>
#include <string_view>

#include "support/result.h"

namespace orvel {

// The whole file, or the reason it cannot be read (the operating system's
// description of the error, "not a regular file" for a device or a socket,
// or a note that the text is not valid UTF-8). A pipe is read to its end.
support::Result<std::string, std::string> read_source_file(const std::string& path);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace orvel
