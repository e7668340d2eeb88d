#pragma once
// Keeping the commands that write files (`compile -o`, `bundle`) from writing
// over a file they read: an output path is compared with the sources by the
// file it reaches, so a symbolic link, a `..` path or a hard link to a
// source is caught as well as the source's own name.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace orvel {

class SourceGuard {
 public:
  // Adds a file that was read; one that cannot be reached now is skipped
  // (nothing can write over it through another name).
  void add(const std::filesystem::path& source);

  // The source (as it was added) that writing `target` would replace, or
  // none when `target` reaches no source.
  std::optional<std::string> overwrites(const std::filesystem::path& target) const;

 private:
  // Each file by its device and inode, with the first path it was added as:
  // a bundle guards every file of its asset folders, so a lookup is not a
  // walk over all of them.
  std::map<std::pair<dev_t, ino_t>, std::string> sources_;
};

// "refusing to write {target}: it is the source file {source}".
std::string overwrite_refusal(const std::string& target, const std::string& source);

// Whether something (a file, a directory, a link) stands at `path`.
bool path_is_taken(const std::filesystem::path& path);

// "{target} exists and was not written by `{command}`: move it away or
// choose another output directory", for a command that writes into a
// directory and replaces only what it wrote there itself.
std::string foreign_file_refusal(const std::string& target, const std::string& command);

}  // namespace orvel
