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

// Replaces the file's contents all at once: the bytes go to a new file
// beside it, which is renamed over it only when every byte has been written,
// so that a full disk or an unwritable directory leaves the old file (or
// none) rather than a truncated one. A new file gets the mode an ordinary
// create would give it, a replaced one keeps its mode; a symbolic link is
// followed. What is not a regular file (a device, a pipe) is written in
// place.
support::Result<std::monostate, std::string> replace_file(const std::string& path,
                                                          std::string_view bytes);

// What a reader takes besides regular files (and links to them).
enum class Readable {
  regular_only,
  // Also a pipe (`/dev/stdin` fed by one, `<(...)`), and the terminal that is
  // standard input: each ends when its writer is done.
  regular_or_pipe,
};

// Opens the file for reading, refusing what it does not take before it is
// opened: reading a device or a socket may never end (`/dev/zero`), and
// opening one may disturb whoever holds its other end. A file replaced
// between the check and the opening is checked again before a byte is read.
// The error is the operating system's description of the error, or "not a
// regular file".
support::Result<int, std::string> open_for_reading(const std::string& path,
                                                   Readable kind = Readable::regular_only);

// Reads the whole file as bytes, with no check of its encoding; what
// `open_for_reading` refuses is refused.
support::Result<std::string, std::string> read_file_bytes(const std::string& path,
                                                          Readable kind = Readable::regular_only);

// Reads everything left on the open descriptor `fd`, then closes it.
support::Result<std::string, std::string> read_and_close(int fd);

// Creates the directory with every missing parent; an existing directory is
// fine.
support::Result<std::monostate, std::string> create_directories(const std::string& path);

}  // namespace orvel
