#include "repl/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace repl {

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// What the child does with its descriptors between fork and exec: each
// `from` is duplicated onto `to` (from < 0 opens /dev/null there).
struct Redirect {
  int from;
  int to;
  int flags = O_RDONLY;
};

// Forks and executes `argv` (argv[0] looked up on PATH) with `redirects`
// applied. The child dies with the loop, even when the loop is killed with
// SIGKILL and has no chance to kill it: it asks for SIGKILL at its parent's
// death, and ends at once when the parent died before it could ask. The
// error number of a failed exec comes back over a close-on-exec pipe.
int fork_exec(const std::vector<std::string>& argv, const std::vector<Redirect>& redirects,
              pid_t& pid) {
  std::vector<char*> args = c_argv(argv);
  int status_pipe[2] = {-1, -1};
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return error;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // The program ignores SIGPIPE for itself; its children start with the
    // default action, as if started from a shell.
    ::signal(SIGPIPE, SIG_DFL);
    for (const Redirect& r : redirects) {
      const int from = r.from >= 0 ? r.from : ::open("/dev/null", r.flags);
      if (from < 0 || ::dup2(from, r.to) < 0) {
        const int error = errno;
        (void)!::write(status_pipe[1], &error, sizeof error);
        ::_exit(127);
      }
      if (r.from < 0) ::close(from);
    }
    ::execvp(args[0], args.data());
    const int error = errno;
    (void)!::write(status_pipe[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(status_pipe[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int ignored = 0;
    while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  pid = child;
  return 0;
}

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

support::Result<int, IoError> run_quietly(const std::vector<std::string>& argv) {
  if (argv.empty()) return support::err(IoError::from_errno(EINVAL));
  pid_t pid = -1;
  if (const int error = fork_exec(argv, {{-1, 0, O_RDONLY}, {-1, 1, O_WRONLY}, {-1, 2, O_WRONLY}}, pid);
      error != 0) {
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
  // The child starts with SIGINT blocked, so that a Ctrl-C while the
  // interpreter starts up (which it cannot survive then) waits until the
  // child is ready to take it.
  sigset_t interrupt;
  sigset_t before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  pid_t pid = -1;
  const int error = fork_exec(
      argv, {{request[0], kRequestFd}, {reply[1], kReplyFd}, {output[1], STDOUT_FILENO}}, pid);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
