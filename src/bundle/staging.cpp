#include "bundle/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "lib/file_io.h"

namespace bundle {

namespace fs = std::filesystem;

namespace {

// A file moved into place, and how to take the move back.
struct Moved {
  fs::path target;
  std::optional<fs::path> old;  // where the file it replaced waits, if there was one
  bool placed = false;          // whether the new file stands at `target` yet
};

}  // namespace

Staging::Staging(fs::path out_dir) : out_dir_(std::move(out_dir)) {}

Staging::~Staging() {
  if (dir_.empty()) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

support::Result<std::monostate, std::string> Staging::open() {
  // Inside the output directory, so that each move is a rename on one file
  // system; the leading dot keeps it out of a directory listing.
  std::string dir = (out_dir_ / ".orvel-bundle-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return support::err(std::string(std::strerror(errno)));
  dir_ = dir;
  std::error_code ec;
  fs::create_directory(dir_ / "new", ec);
  if (!ec) fs::create_directory(dir_ / "old", ec);
  if (ec) return support::err(ec.message());
  return std::monostate{};
}

support::Result<std::monostate, std::string> Staging::add(const std::string& name,
                                                          std::string_view bytes) {
  const fs::path path = dir_ / "new" / name;
  if (name.find('/') != std::string::npos) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return support::err(ec.message());
  }
  if (auto written = orvel::write_file(path.string(), bytes); !written)
    return support::err(std::move(written).error());
  if (added_.insert(name).second) names_.push_back(name);
  return std::monostate{};
}

support::Result<std::monostate, Staging::Failure> Staging::commit() {
  std::vector<Moved> moved;
  std::vector<fs::path> made;  // folders of the output directory made here, in order
  moved.reserve(names_.size());
  const auto take_back = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      if (it->old) {
        ::rename(it->old->c_str(), it->target.c_str());
      } else if (it->placed) {
        ::unlink(it->target.c_str());
      }
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  };
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    const auto fail = [&](int code) {
      take_back();
      return support::err(Failure{name, std::strerror(code)});
    };
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      fs::path folder = out_dir_ / name.substr(0, slash);
      if (::mkdir(folder.c_str(), 0777) == 0) {
        made.push_back(std::move(folder));
      } else if (errno != EEXIST) {
        return fail(errno);
      }
    }
    const fs::path staged = dir_ / "new" / name;
    Moved move{out_dir_ / name, std::nullopt, false};
    struct stat existing {};
    if (::lstat(move.target.c_str(), &existing) == 0) {
      if (S_ISREG(existing.st_mode)) ::chmod(staged.c_str(), existing.st_mode & 07777);
      // The replaced file is kept by a second name until every move has
      // succeeded; only where the file system has no hard links is it moved
      // aside, which leaves its name empty for a moment.
      fs::path old = dir_ / "old" / std::to_string(i);
      if (::linkat(AT_FDCWD, move.target.c_str(), AT_FDCWD, old.c_str(), 0) != 0 &&
          ::rename(move.target.c_str(), old.c_str()) != 0)
        return fail(errno);
      move.old = std::move(old);
    }
    moved.push_back(std::move(move));
    if (::rename(staged.c_str(), moved.back().target.c_str()) != 0) return fail(errno);
    moved.back().placed = true;
  }
  return std::monostate{};
}

}  // namespace bundle
