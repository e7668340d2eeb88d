/*
 * Sorts a command's arguments into options and a file path: `file_argument` tests each one with
 * `is_option` until a `--` and words a refusal with `not_an_option`.
 */
#include "main/arguments.h"

#include <optional>
#include <utility>

namespace cli {

bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

std::string not_an_option(const std::string& option, const std::string& command) {
  return "`" + option + "` is not an option of `" + command + "`";
}

support::Result<std::string, std::string> file_argument(const std::vector<std::string>& args) {
  // The list must hold the command's name at index 0; the scan starts after it.
  const std::string& command = args[0];
  bool options_end = false;
  std::optional<std::string> file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && is_option(arg)) {
      return support::err(not_an_option(arg, command));
    } else if (!file) {
      file = arg;
    }
  }
  if (!file) return support::err("`" + command + "` needs a file path");
  return std::move(*file);
}

}  // namespace cli
