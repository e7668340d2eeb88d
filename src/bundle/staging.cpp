#include "bundle/staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/file_io.h"

namespace bundle {

namespace fs = std::filesystem;

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kStopCount = sizeof kStopSignals / sizeof kStopSignals[0];

// Set by the handler, read between steps: the only thing the handler does.
volatile std::sig_atomic_t stop_signal = 0;
struct sigaction earlier_actions[kStopCount];
bool installed[kStopCount] = {};

extern "C" void note_stop(int signal) { stop_signal = signal; }

constexpr std::string_view kStagingPrefix = ".orvel-bundle-";
constexpr std::string_view kStopped = "stopped";

// Whether `name` is a staging folder's name, as `mkdtemp` makes it.
bool is_staging_name(std::string_view name) {
  return name.size() == kStagingPrefix.size() + 6 && name.starts_with(kStagingPrefix);
}

// The file a bundle writes first into its staging folder: a folder of a
// staging folder's name is removed as stale only when it holds this file
// with this text, so that a folder the user made and happened to name so is
// never taken for one.
constexpr std::string_view kMarkerName = "made-by-orvel-bundle";
constexpr std::string_view kMarkerText =
    "A staging folder of `orvel bundle`: the next bundle into this directory removes it.\n";

bool is_marked_staging(const fs::path& folder) {
  const fs::path marker = folder / kMarkerName;
  struct stat status {};
  if (::lstat(marker.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<size_t>(status.st_size) != kMarkerText.size())
    return false;
  auto text = orvel::read_file_bytes(marker.string());
  return text && *text == kMarkerText;
}

// A file moved into place, and how to take the move back.
struct Moved {
  fs::path target;
  std::optional<fs::path> old;  // where the file it replaced waits, if there was one
  bool placed = false;          // whether the new file stands at `target` yet
};

}  // namespace

StopSignals::StopSignals() {
  stop_signal = 0;
  for (size_t i = 0; i < kStopCount; ++i) {
    struct sigaction action {};
    action.sa_handler = note_stop;
    ::sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for the directory's lock ends at the signal.
    action.sa_flags = 0;
    if (::sigaction(kStopSignals[i], nullptr, &earlier_actions[i]) != 0 ||
        earlier_actions[i].sa_handler == SIG_IGN)
      continue;
    installed[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < kStopCount; ++i)
    if (installed[i]) {
      ::sigaction(kStopSignals[i], &earlier_actions[i], nullptr);
      installed[i] = false;
    }
}

int StopSignals::caught() { return stop_signal; }

void StopSignals::resend(int signal) {
  std::fflush(nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t unblocked;
  ::sigemptyset(&unblocked);
  ::sigaddset(&unblocked, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // a signal whose default is to go on
}

Staging::Staging(fs::path out_dir) : out_dir_(std::move(out_dir)) {}

Staging::~Staging() {
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  if (lock_ >= 0) ::close(lock_);  // the lock goes with it
}

support::Result<std::monostate, std::string> Staging::open() {
  lock_ = ::open(out_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_ < 0) return support::err(std::string(std::strerror(errno)));
  bool locked = false;
  while (true) {
    if (stop_signal) return support::err(std::string(kStopped));
    if (::flock(lock_, LOCK_EX) == 0) {
      locked = true;
      break;
    }
    // A file system without locks still takes the bundle, but then no
    // staging folder can be told from one that another bundle is writing.
    if (errno != EINTR) break;
  }
  if (locked) {
    // Holding the lock, no other bundle is writing here: every staging
    // folder is one that a bundle killed outright left.
    std::vector<fs::path> stale;  // removed once the listing is read
    std::error_code ec;
    for (fs::directory_iterator it(out_dir_, ec), end; !ec && it != end; it.increment(ec)) {
      if (!is_staging_name(it->path().filename().native())) continue;
      std::error_code status_ec;
      if (fs::is_directory(it->symlink_status(status_ec)) && !status_ec &&
          is_marked_staging(it->path()))
        stale.push_back(it->path());
    }
    for (const fs::path& folder : stale) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }
  // Inside the output directory, so that each move is a rename on one file
  // system; the leading dot keeps it out of a directory listing.
  std::string dir = (out_dir_ / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(dir.data()) == nullptr) return support::err(std::string(std::strerror(errno)));
  dir_ = dir;
  // The marker goes in before anything else, so that a bundle killed
  // outright leaves a folder that the next one knows as a bundle's.
  if (auto marked = orvel::write_file((dir_ / kMarkerName).string(), kMarkerText); !marked)
    return support::err(std::move(marked).error());
  std::error_code ec;
  fs::create_directory(dir_ / "new", ec);
  if (!ec) fs::create_directory(dir_ / "old", ec);
  if (ec) return support::err(ec.message());
  return std::monostate{};
}

support::Result<fs::path, std::string> Staging::staged_path(const std::string& name) {
  fs::path path = dir_ / "new" / name;
  if (name.find('/') != std::string::npos) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return support::err(ec.message());
  }
  if (added_.insert(name).second) names_.push_back(name);
  return path;
}

support::Result<std::monostate, std::string> Staging::add(const std::string& name,
                                                          std::string_view bytes) {
  if (stop_signal) return support::err(std::string(kStopped));
  auto path = staged_path(name);
  if (!path) return support::err(std::move(path).error());
  return orvel::write_file(path->string(), bytes);
}

namespace {

// Writes all of `bytes` at `offset`; 0 or the errno of the failure.
int write_at(int fd, const char* bytes, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

// Copies what `in` holds into `out`, both open, skipping the holes of `in`
// (left as holes in `out`, where its file system has them); 0, the errno of
// the failure, or -1 when a stop signal came.
int copy_contents(int in, int out) {
  struct stat status {};
  if (::fstat(in, &status) != 0) return errno;
  off_t size = status.st_size;
  constexpr size_t kPiece = size_t{1} << 18;
  std::vector<char> buffer(kPiece);
  bool seek_data = true;  // whether the file system tells where the data is
  off_t at = 0;
  while (at < size) {
    off_t start = at, end = size;
    if (seek_data) {
      start = ::lseek(in, at, SEEK_DATA);
      if (start < 0 && errno == ENXIO) break;  // a hole up to the end
      if (start < 0) {
        seek_data = false;
        start = at;
      } else {
        end = ::lseek(in, start, SEEK_HOLE);
        if (end < 0 || end > size) end = size;
      }
    }
    while (start < end) {
      if (stop_signal) return -1;
      const size_t want = static_cast<size_t>(std::min<off_t>(end - start, kPiece));
      const ssize_t n = ::pread(in, buffer.data(), want, start);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) {  // the file was cut short meanwhile
        size = start;
        break;
      }
      if (const int code = write_at(out, buffer.data(), static_cast<size_t>(n), start); code != 0)
        return code;
      start += n;
    }
    at = std::max(start, end);
  }
  // The length, holes at the end included.
  if (::ftruncate(out, size) != 0) return errno;
  return 0;
}

}  // namespace

support::Result<std::monostate, std::string> Staging::copy(const std::string& name,
                                                           const std::string& source) {
  if (stop_signal) return support::err(std::string(kStopped));
  auto in = orvel::open_for_reading(source);
  if (!in) return support::err(std::move(in).error());
  auto path = staged_path(name);
  if (!path) {
    ::close(*in);
    return support::err(std::move(path).error());
  }
  const int out = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    const int saved = errno;
    ::close(*in);
    return support::err(std::string(std::strerror(saved)));
  }
  int code = copy_contents(*in, out);
  ::close(*in);
  // A full disk may show only when the file is closed.
  if (::close(out) != 0 && code == 0) code = errno;
  if (code == -1) return support::err(std::string(kStopped));
  if (code != 0) return support::err(std::string(std::strerror(code)));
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
    // Stopped between two moves, the page goes back to the earlier one
    // rather than stay half new.
    if (stop_signal) {
      take_back();
      return support::err(Failure{name, std::string(kStopped)});
    }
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
