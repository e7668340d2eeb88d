#pragma once
// Writing output files for the commands that produce them (compiled Python,
// staged programs, web bundles). Failures come back as the operating
// system's description of the error, for messages such as "cannot write {}: {}".

#include <string>
#include <string_view>
#include <variant>

#include "support/result.h"

namespace orvel {

// Creates or replaces the file with exactly these bytes. `mode` applies to a
// file that is created (before the umask).
support::Result<std::monostate, std::string> write_file(const std::string& path,
                                                        std::string_view bytes,
                                                        unsigned mode = 0666);

// Reads the whole file as bytes, with no check of its encoding.
support::Result<std::string, std::string> read_file_bytes(const std::string& path);

// Creates the directory with every missing parent; an existing directory is
// fine.
support::Result<std::monostate, std::string> create_directories(const std::string& path);

}  // namespace orvel
