#include "bundle/staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    std::error_code ec;
    for (fs::directory_iterator it(out_dir_, ec), end; !ec && it != end; it.increment(ec)) {
      if (!is_staging_name(it->path().filename().native())) continue;
      std::error_code status_ec;
      if (!fs::is_directory(it->symlink_status(status_ec)) || status_ec) continue;
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  // Inside the output directory, so that each move is a rename on one file
  // system; the leading dot keeps it out of a directory listing.
  std::string dir = (out_dir_ / (std::string(kStagingPrefix) + "XXXXXX")).string();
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
  if (stop_signal) return support::err(std::string(kStopped));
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
