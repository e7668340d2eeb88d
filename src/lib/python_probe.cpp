#include "lib/python_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

namespace orvel {

namespace {

// More than any version line; a program that prints without end is not
// read further.
constexpr std::size_t kMaxVersionBytes = 4096;

void reap_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// What arrives on `fd` until its end, up to kMaxVersionBytes.
std::string read_all(int fd) {
  std::string out;
  char buffer[512];
  while (out.size() < kMaxVersionBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose two ends are above the descriptors the child is given (3 and
// 4), so that placing one end cannot overwrite another; both close on exec.
bool high_pipe(int fds[2]) {
  int low[2];
  if (::pipe2(low, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::fcntl(low[i], F_DUPFD_CLOEXEC, 10);
    ::close(low[i]);
  }
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  close_fd(fds[0]);
  close_fd(fds[1]);
  return false;
}

// Starts `command` with `args` after it, each (from, to) pair of `placed`
// duplicated onto descriptor `to`; none when it cannot be started. The child
// gets the standard signal dispositions and an empty signal mask, as a
// program would from a plain start, and is killed when this process ends,
// however it ends (even by SIGKILL), so that no interpreter outlives `orvel`.
// A parent-death signal can only be asked for in the child itself, hence
// vfork and exec rather than posix_spawn (vfork, as posix_spawn does, so
// that the start does not copy this process's memory map): until the exec
// the child shares this process's memory, so it only makes system calls,
// and every signal stays blocked here until it has gone.
std::optional<pid_t> spawn(const char* command, std::vector<std::string> args,
                           std::initializer_list<std::pair<int, int>> placed) {
  args.insert(args.begin(), command);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::vector<std::pair<int, int>> moves(placed);
  // The child reports a failed exec here; a successful one closes it. Both
  // ends lie above the descriptors the child is given.
  int failed[2];
  if (!high_pipe(failed)) return std::nullopt;
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::vfork();
  if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) {
    ::close(failed[0]);
    ::close(failed[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the request took hold.
    if (::getppid() != parent) ::_exit(127);
    for (const auto& [from, to] : moves) ::dup2(from, to);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    // Every caught signal too: the handlers are this process's code.
    for (int s = 1; s < NSIG; ++s) {
      struct sigaction current {};
      if (::sigaction(s, nullptr, &current) != 0) continue;
      const bool ignored_on_purpose = current.sa_handler == SIG_IGN && s != SIGPIPE &&
                                      s != SIGXFSZ && s != SIGQUIT && s != SIGINT &&
                                      s != SIGTERM && s != SIGHUP;
      if (current.sa_handler != SIG_DFL && !ignored_on_purpose) ::sigaction(s, &plain, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execvp(command, argv.data());
    const int error = errno;
    while (::write(failed[1], &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  ::close(failed[1]);
  int error = 0;
  ssize_t n;
  while ((n = ::read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(failed[0]);
  if (n > 0) {
    reap_child(pid);
    return std::nullopt;
  }
  return pid;
}

// Starts `command --version` with standard output and standard error on one
// pipe and reads what it prints; none when it cannot be started.
std::optional<std::string> version_output(const char* command) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const std::optional<pid_t> pid = spawn(command, {"--version"}, {{fds[1], 1}, {fds[1], 2}});
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out = read_all(fds[0]);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The leading decimal number of `text` (advanced past it), or none.
std::optional<unsigned> take_number(std::string_view& text) {
  unsigned value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 6)
    value = value * 10 + static_cast<unsigned>(text[i++] - '0');
  if (i == 0) return std::nullopt;
  text.remove_prefix(i);
  return value;
}

// The line of a version output that names the version (warnings may come
// before it), or the first line, or the empty text.
std::string_view version_line(std::string_view version) {
  std::string_view line;
  std::string_view rest = version;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view candidate = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) line = candidate;
    if (candidate.rfind("Python ", 0) == 0) return candidate;
  }
  return line;
}

std::string found_text(std::string_view version) {
  const std::string_view line = version_line(version);
  return line.empty() ? std::string("no version") : std::string(line);
}

std::string refusal(const std::string& found) {
  return "Python 3.11 or newer is needed to run Orvel programs (found " + found + ")";
}

const char* const kNoInterpreter =
    "no Python interpreter found on PATH (tried `python`, `python3`)";

constexpr const char* kCandidates[] = {"python", "python3"};

// What both candidates printed, when neither fits: "{} for `python`, {} for
// `python3`".
std::string both_found(const std::string& python, const std::string& python3) {
  return found_text(python) + " for `python`, " + found_text(python3) + " for `python3`";
}

// The program given to `python -c`. It must parse under Python 2 as well, to
// report an old version rather than fail. It sends the version on descriptor
// 3, then reads what to run from descriptor 4 (nothing: end quietly) and runs
// that file as `python path` would: in a fresh `__main__` module, with the
// path as `sys.argv[0]` and an uncaught exception reported without the
// launcher's own frame.
//
// An interrupt ends the program as it would end it run directly: the
// traceback, then the end by SIGINT. The program's start-up line (its first)
// runs it in a thread of its own while the main thread waits, so the
// interrupt finds the main thread in that line, in `threading` or in an
// import it makes; none of that is the user's code, and from that line on
// no frame is shown, nor the frame of the handler that raises the
// interrupt. A SIGINT sent to the whole process group reaches the
// interpreter directly and once more through `orvel`, which passes on what
// is sent to it: the first one interrupts, a copy arriving while the
// program ends is not a second.
//
// The working directory that `-c` puts first on `sys.path` is taken off
// before anything is imported: a user's `signal.py` or `types.py` there must
// not stand in for the standard module. Only what the start needs is
// imported (`_signal`, not `signal`, which pulls in enum, functools and
// collections). The staging directory is orvel's own and always comes first,
// even in safe-path mode; the source's directory, sent after a NUL, joins
// the path as `python path` would put it first, but behind the standard
// library, so that the user's files never hide the modules the runtime
// imports.
const char* const kLauncher = R"PY(import sys
if not getattr(sys.flags, 'safe_path', 0):
    del sys.path[0]
import os
try:
    import _signal as signal
except ImportError:
    import signal
def _ov_launch():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.write(3, ('Python %s\n' % sys.version.split()[0]).encode('ascii'))
    os.close(3)
    os.dup2(5, 2)
    os.close(5)
    data = b''
    while True:
        chunk = os.read(4, 65536)
        if not chunk:
            break
        data += chunk
    os.close(4)
    if not data:
        os._exit(0)
    signal.signal(signal.SIGINT, _ov_interrupt)
    path, _, source_dir = os.fsdecode(data).partition('\0')
    sys.argv[0] = path
    if source_dir and not sys.flags.safe_path:
        stdlib = getattr(sys, '_stdlib_dir', None) or os.path.dirname(os.__file__)
        at = len(sys.path)
        if stdlib in sys.path:
            at = sys.path.index(stdlib) + 1
            while at < len(sys.path) and os.path.basename(sys.path[at]) == 'lib-dynload':
                at += 1
        sys.path.insert(at, source_dir)
    sys.path.insert(0, os.path.dirname(path))
    main = type(sys)('__main__')
    main.__file__ = path
    main.__cached__ = None
    main.__builtins__ = __builtins__
    sys.modules['__main__'] = main
    code = None
    try:
        with open(path, 'rb') as f:
            code = compile(f.read(), path, 'exec', dont_inherit=True)
        exec(code, main.__dict__)
    except SystemExit:
        raise
    except BaseException as e:
        kept = []
        tb = e.__traceback__
        if tb is not None:
            tb = tb.tb_next
        while tb is not None and not (tb.tb_frame.f_code is code and tb.tb_lineno == 1):
            if tb.tb_frame.f_code is not _ov_interrupt.__code__:
                kept.append(tb)
            tb = tb.tb_next
        tb = None
        for t in reversed(kept):
            t.tb_next = tb
            tb = t
        e.__traceback__ = tb
        sys.excepthook(type(e), e, tb)
        if isinstance(e, KeyboardInterrupt):
            for stream in (sys.stdout, sys.stderr):
                try:
                    stream.flush()
                except BaseException:
                    pass
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.kill(os.getpid(), signal.SIGINT)
        sys.exit(1)
_ov_interrupted = []
def _ov_interrupt(signum, frame):
    if not _ov_interrupted:
        _ov_interrupted.append(signum)
        raise KeyboardInterrupt
_ov_launch()
)PY";

// Starts the launcher under `command`; none when it cannot be started. Until
// the launcher has told its version, the command's standard error goes to a
// pipe (the real one waits on descriptor 5): what a failing candidate, such
// as a version manager's shim, prints is its version text, not noise on the
// terminal when the next candidate runs the program.
std::optional<PythonLaunch> start_launcher(const char* command,
                                           const std::vector<std::string>& program_args,
                                           std::string& version) {
  int report[2], go[2], errors[2];
  if (!high_pipe(report)) return std::nullopt;
  if (!high_pipe(go)) {
    close_fd(report[0]);
    close_fd(report[1]);
    return std::nullopt;
  }
  if (!high_pipe(errors)) {
    for (int* fd : {&report[0], &report[1], &go[0], &go[1]}) close_fd(*fd);
    return std::nullopt;
  }
  std::vector<std::string> args{"-c", kLauncher};
  args.insert(args.end(), program_args.begin(), program_args.end());
  const std::optional<pid_t> pid = spawn(command, std::move(args),
                                         {{2, 5}, {errors[1], 2}, {report[1], 3}, {go[0], 4}});
  close_fd(report[1]);
  close_fd(go[0]);
  close_fd(errors[1]);
  if (!pid) {
    close_fd(report[0]);
    close_fd(go[1]);
    close_fd(errors[0]);
    return std::nullopt;
  }
  version = read_all(report[0]);
  close_fd(report[0]);
  // A candidate that told no version has ended (or will, once refused): what
  // it said is read to its end. One that told it keeps running: its pipe is
  // left alone.
  if (version.empty()) version = read_all(errors[0]);
  close_fd(errors[0]);
  return PythonLaunch{command, false, *pid, go[1]};
}

}  // namespace

std::optional<PythonProbe> probe_python() {
  std::optional<PythonProbe> started[2];
  for (std::size_t i = 0; i < 2; ++i) {
    std::optional<std::string> version = version_output(kCandidates[i]);
    if (!version) continue;
    if (python_target(*version)) return PythonProbe{kCandidates[i], std::move(*version)};
    started[i] = PythonProbe{kCandidates[i], std::move(*version)};
  }
  if (started[0] && started[1])
    return PythonProbe{"python", both_found(started[0]->version, started[1]->version)};
  return started[0] ? std::move(started[0]) : std::move(started[1]);
}

support::Result<bool, std::string> python_target(std::string_view version) {
  const std::string_view line = version_line(version);
  if (line.rfind("Python ", 0) == 0) {
    std::string_view numbers = line.substr(7);
    const std::optional<unsigned> major = take_number(numbers);
    std::optional<unsigned> minor;
    if (major && !numbers.empty() && numbers.front() == '.') {
      numbers.remove_prefix(1);
      minor = take_number(numbers);
    }
    if (major && minor) {
      if (*major > 3 || (*major == 3 && *minor >= 12)) return false;
      if (*major == 3 && *minor == 11) return true;
    }
  }
  return support::err(refusal(found_text(version)));
}

support::Result<PythonLaunch, std::string> launch_python(
    const std::vector<std::string>& program_args) {
  std::optional<std::string> found[2];
  for (std::size_t i = 0; i < 2; ++i) {
    std::string version;
    std::optional<PythonLaunch> launch = start_launcher(kCandidates[i], program_args, version);
    if (!launch) continue;
    if (auto target = python_target(version)) {
      launch->py311 = target.value();
      return std::move(*launch);
    }
    cancel_launch(*launch);
    found[i] = std::move(version);
  }
  if (found[0] && found[1]) return support::err(refusal(both_found(*found[0], *found[1])));
  if (found[0] || found[1]) return support::err(refusal(found_text(found[0] ? *found[0] : *found[1])));
  return support::err(std::string(kNoInterpreter));
}

void start_program(PythonLaunch& launch, const std::string& path,
                   const std::string& source_dir) {
  const std::string request = source_dir.empty() ? path : path + '\0' + source_dir;
  std::size_t written = 0;
  while (written < request.size()) {
    const ssize_t n = ::write(launch.go_fd, request.data() + written, request.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // An interpreter that is gone already is found out by the wait.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close_fd(launch.go_fd);
}

void cancel_launch(PythonLaunch& launch) {
  close_fd(launch.go_fd);
  if (launch.pid > 0) reap_child(launch.pid);
  launch.pid = 0;
}

}  // namespace orvel
