#pragma once
// The shared rules of the commands' argument scans: until a `--`, an
// argument that begins with `-` (other than `-` alone) is an option wherever
// it stands, and one that the command does not take is refused by name,
// never ignored or read as a file name.

#include <string>
#include <vector>

#include "support/result.h"

namespace cli {

// Whether `arg`, standing before any `--`, is an option.
bool is_option(const std::string& arg);

// "`{option}` is not an option of `{command}`".
std::string not_an_option(const std::string& option, const std::string& command);

// The file of a command that takes a file and no options (`check`,
// `parse`): the first argument after the command's name that is not an
// option, `--` ending the options; further arguments that are not options
// are ignored.
// The error is the message to show: the refusal of an option, or
// "`{command}` needs a file path".
support::Result<std::string, std::string> file_argument(const std::vector<std::string>& args);

}  // namespace cli
