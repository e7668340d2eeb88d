#include "repl/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace repl {

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Owns the attribute and file-action objects of one posix_spawnp call.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    // The program ignores SIGPIPE for itself; its children start with the
    // default action, as if started from a shell.
    if (attr_ok_) {
      sigset_t defaults;
      sigemptyset(&defaults);
      sigaddset(&defaults, SIGPIPE);
      posix_spawnattr_setsigdefault(&attr_, &defaults);
      posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
    }
  }
  ~SpawnSetup() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ready() const { return ok_ && attr_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

  // The spawn's error number, or 0.
  int spawn(const std::vector<std::string>& argv, pid_t& pid) {
    std::vector<char*> args = c_argv(argv);
    return posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool ok_ = false;
  bool attr_ok_ = false;
};

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

support::Result<int, IoError> run_quietly(const std::vector<std::string>& argv) {
  if (argv.empty()) return support::err(IoError::from_errno(EINVAL));
  SpawnSetup setup;
  if (!setup.ready()) return support::err(IoError::from_errno(ENOMEM));
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (const int error = setup.spawn(argv, pid); error != 0) {
    return support::err(IoError::from_errno(error));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return support::err(IoError::from_errno(errno));
  }
  return status;
}

support::Result<PipedChild, IoError> PipedChild::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return support::err(IoError::from_errno(EINVAL));
  // Close-on-exec, so that a later child never holds this one's pipe ends
  // open (which would hide this child's exit from a reader). The child's ends
  // move above the descriptors they are duplicated onto, so that no
  // duplication overwrites another one's source.
  int request[2] = {-1, -1};
  int reply[2] = {-1, -1};
  int output[2] = {-1, -1};
  auto close_all = [&] {
    for (int* pipe : {request, reply, output}) {
      close_quietly(pipe[0]);
      close_quietly(pipe[1]);
    }
  };
  auto lift = [](int& fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (high < 0) return false;
    ::close(fd);
    fd = high;
    return true;
  };
  if (::pipe2(request, O_CLOEXEC) != 0 || ::pipe2(reply, O_CLOEXEC) != 0 ||
      ::pipe2(output, O_CLOEXEC) != 0 || !lift(request[0]) || !lift(reply[1]) ||
      !lift(output[1]) || ::fcntl(output[0], F_SETFL, O_NONBLOCK) != 0) {
    const int saved = errno;
    close_all();
    return support::err(IoError::from_errno(saved));
  }
  SpawnSetup setup;
  int error = setup.ready() ? 0 : ENOMEM;
  if (error == 0) {
    posix_spawn_file_actions_adddup2(setup.actions(), request[0], kRequestFd);
    posix_spawn_file_actions_adddup2(setup.actions(), reply[1], kReplyFd);
    posix_spawn_file_actions_adddup2(setup.actions(), output[1], STDOUT_FILENO);
  }
  pid_t pid = -1;
  if (error == 0) error = setup.spawn(argv, pid);
  close_quietly(request[0]);
  close_quietly(reply[1]);
  close_quietly(output[1]);
  if (error != 0) {
    close_all();
    return support::err(IoError::from_errno(error));
  }
  return PipedChild(pid, request[1], reply[0], output[0]);
}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      request_(std::exchange(other.request_, -1)),
      reply_(std::exchange(other.reply_, -1)),
      output_(std::exchange(other.output_, -1)) {}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    drop();
    pid_ = std::exchange(other.pid_, -1);
    request_ = std::exchange(other.request_, -1);
    reply_ = std::exchange(other.reply_, -1);
    output_ = std::exchange(other.output_, -1);
  }
  return *this;
}

PipedChild::~PipedChild() { drop(); }

void PipedChild::drop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  close_quietly(request_);
  close_quietly(reply_);
  close_quietly(output_);
}

}  // namespace repl
