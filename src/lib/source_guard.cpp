#include "lib/source_guard.h"

#include <sys/stat.h>

#include <system_error>

namespace orvel {

void SourceGuard::add(const std::filesystem::path& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return;
  sources_.emplace(std::make_pair(info.st_dev, info.st_ino), source.string());
}

std::optional<std::string> SourceGuard::overwrites(const std::filesystem::path& target) const {
  // stat follows links: a link at `target` is judged by the file it names,
  // which is what a write through it would replace.
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return std::nullopt;
  const auto found = sources_.find(std::make_pair(info.st_dev, info.st_ino));
  if (found == sources_.end()) return std::nullopt;
  return found->second;
}

std::string overwrite_refusal(const std::string& target, const std::string& source) {
  return "refusing to write " + target + ": it is the source file " + source;
}

bool path_is_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string foreign_file_refusal(const std::string& target, const std::string& command) {
  return target + " exists and was not written by `" + command +
         "`: move it away or choose another output directory";
}

}  // namespace orvel
