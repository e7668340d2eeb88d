#include "main/run_cmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>

#include "lib/file_io.h"
#include "lib/python_probe.h"
#include "lib/source_file.h"
#include "main/arguments.h"
#include "main/output.h"
#include "project/program.h"

namespace cli {

namespace {

// The child being waited for (0 when none) and the stop signal received.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_stop = 0;

// A stop signal sent to this process alone is passed on to the program, so
// that it ends too and the staging directory can be removed; one from the
// terminal (si_code SI_KERNEL) has reached the program's process group, the
// program included, already.
void on_stop_signal(int signal, siginfo_t* info, void*) {
  g_stop = signal;
  const pid_t child = g_child;
  if (child > 0 && info->si_code != SI_KERNEL) ::kill(child, signal);
}

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

// While a run has a staging directory: the stop signals are caught (the
// directory is removed before the run ends), SIGQUIT is ignored.
class StopSignals {
 public:
  StopSignals() {
    g_stop = 0;
    g_child = 0;
    struct sigaction catcher {};
    catcher.sa_sigaction = on_stop_signal;
    catcher.sa_flags = SA_SIGINFO;
    sigemptyset(&catcher.sa_mask);
    for (int s : kStopSignals) sigaddset(&catcher.sa_mask, s);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &catcher, &old_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &old_[i], nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool stopped() const { return g_stop != 0; }
  int signal() const { return g_stop; }

 private:
  struct sigaction old_[std::size(kStopSignals)] {};
  struct sigaction old_quit_ {};
};

// The exit status of a child, 128 + the signal number for a child ended by
// a signal (then also `signal`), or the errno of the failure to wait.
struct Finished {
  bool ok = false;
  int status = 0;
  int signal = 0;
  int error = 0;
};

// Waits for the interpreter, with the stop signals of `StopSignals` passed
// on to it.
Finished wait_for(pid_t pid) {
  Finished finished;
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  g_child = 0;
  if (waited < 0) {
    finished.error = errno;
  } else {
    finished.ok = true;
    if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return finished;
}

// "SIGKILL" for 9, as shells name it; the number where the C library has no
// name.
std::string signal_name(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

void remove_tree(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

constexpr char kStagingPrefix[] = "orvel_run_";

std::filesystem::path temp_base() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// A run holds an exclusive lock on its staging directory for as long as it
// lives; the lock goes with the process, also when it is killed.
int lock_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool is_empty_dir(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::is_empty(dir, ec) && !ec;
}

// Whether `name` is one that `make_staging_dir` gives: the prefix and the six
// letters or digits of mkdtemp, nothing else.
bool is_staging_name(std::string_view name) {
  constexpr std::size_t prefix = sizeof kStagingPrefix - 1;
  if (name.size() != prefix + 6 || name.substr(0, prefix) != kStagingPrefix) return false;
  for (char c : name.substr(prefix))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Removes the staging directories that killed runs of this user left behind:
// those nobody holds the lock on. Only what looks exactly like one (the name,
// a private directory of this user's) is considered. A run stages its files
// only after taking the lock, so an empty directory may be a run that is just
// starting and is left alone.
void remove_stale_staging_dirs() {
  const std::string base = temp_base().string();
  DIR* listing = ::opendir(base.c_str());
  if (listing == nullptr) return;
  const uid_t me = ::getuid();
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_staging_name(entry->d_name)) continue;
    const std::string dir = base + "/" + entry->d_name;
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != me ||
        (info.st_mode & 07777) != 0700)
      continue;
    const int lock = lock_dir(dir);
    if (lock < 0) continue;
    if (!is_empty_dir(dir)) remove_tree(dir);
    ::close(lock);
  }
  ::closedir(listing);
}

bool is_stop_signal(int signal) {
  for (int s : kStopSignals)
    if (s == signal) return true;
  return false;
}

// Ends this process by `signal`, as the interrupted program ended: a shell
// then sees the interrupt (130 for SIGINT, 143 for SIGTERM) and stops a
// script's loop, as it would for the program run directly. The status is
// what remains if the signal does not end the process.
int end_by_signal(int signal) {
  std::fflush(nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  return 128 + signal;
}

// Stages the compiled program and runs it with the started interpreter;
// the run's exit status. `interrupted` becomes the stop signal that ended
// the run, which the caller passes on once the signals are its own again.
int run_staged(const orvel::Program& program, orvel::PythonLaunch& launch,
               const std::string& path, int& interrupted) {
  // From here until the directory is removed, a stop signal ends the run
  // cleanly instead of leaving the directory behind.
  StopSignals signals;
  g_child = launch.pid;
  remove_stale_staging_dirs();
  // A fresh name that nobody can take first: mkdtemp makes it new and
  // private (0700).
  auto staged = make_staging_dir();
  if (!staged) {
    orvel::cancel_launch(launch);
    print_error("cannot create temp dir: " + staged.error());
    return 1;
  }
  const std::string& dir = staged.value();
  // Held until this process ends: a later run removes the directory if this
  // one is killed before it can.
  const int lock = hold_staging_dir(dir);
  for (const project::OutputFile& file : program.files) {
    const std::string target = (std::filesystem::path(dir) / file.name).string();
    if (auto written = orvel::write_file(target, file.text, 0600); !written) {
      orvel::cancel_launch(launch);
      remove_tree(dir);
      print_error("cannot stage " + file.name + ": " + written.error());
      return 1;
    }
  }
  if (signals.stopped()) {
    orvel::cancel_launch(launch);
    remove_tree(dir);
    if (lock >= 0) ::close(lock);
    interrupted = signals.signal();
    return 1;
  }

  // Python files beside the source can be imported, as with `python3 app.py`.
  std::error_code ec;
  const std::filesystem::path source_dir =
      std::filesystem::absolute(std::filesystem::path(path), ec).parent_path();
  orvel::start_program(launch, (std::filesystem::path(dir) / program.entry).string(),
                       ec ? std::string() : source_dir.string());
  const Finished finished = wait_for(launch.pid);
  remove_tree(dir);
  if (lock >= 0) ::close(lock);
  if (!finished.ok) {
    print_error("`" + launch.command + "` did not finish: " + std::strerror(finished.error));
    return 1;
  }
  // A program that a stop signal sent to this run ended ends the run the
  // same way, without a word: the user asked for it.
  if (finished.signal != 0 && signals.stopped() && is_stop_signal(finished.signal)) {
    interrupted = finished.signal;
    return finished.status;
  }
  if (finished.signal != 0) {
    print_error("the program was ended by signal " + signal_name(finished.signal));
    return finished.status;
  }
  return finished.status == 0 ? 0 : 1;
}

}  // namespace

support::Result<std::string, std::string> make_staging_dir() {
  std::string pattern = (temp_base() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return support::err(std::string(std::strerror(errno)));
  return pattern;
}

int hold_staging_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  int locked;
  do locked = ::flock(fd, LOCK_EX);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

support::Result<RunArgs, std::string> parse_run_args(const std::vector<std::string>& args) {
  RunArgs parsed;
  // Before the file stand `run`'s own options, and it takes none; a `--`
  // there makes the next argument the file whatever it looks like.
  size_t i = 0;
  if (i < args.size() && args[i] == "--") {
    ++i;
  } else if (i < args.size() && is_option(args[i])) {
    return support::err(not_an_option(args[i], "run"));
  }
  if (i == args.size()) return support::err(std::string("`run` needs a file path"));
  parsed.file = args[i++];
  // Everything after the file is the program's, options and `--` included;
  // only a `--` right after the file is dropped.
  if (i < args.size() && args[i] == "--") ++i;
  parsed.program_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return parsed;
}

int run_command(const std::vector<std::string>& args) {
  auto parsed = parse_run_args(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!parsed) {
    print_error(parsed.error());
    return 1;
  }
  const std::string& path = parsed->file;
  auto text = orvel::read_source_file(path);
  if (!text) {
    print_error("cannot read " + path + ": " + text.error());
    return 1;
  }
  // The program is compiled for the interpreter that will run it, which is
  // started once: it tells its version and then runs the staged program in
  // the same process. Compile errors are still reported before a missing or
  // old interpreter.
  auto python = orvel::launch_python(parsed->program_args);
  auto program = orvel::compile_program(path, text.value(), python && python->py311,
                                        "_orvel_main.py");
  if (!program) {
    if (python) orvel::cancel_launch(python.value());
    print_err(program.error().render());
    return 1;
  }
  print_notes(program->warnings);
  if (!python) {
    print_error(python.error());
    return 1;
  }
  int interrupted = 0;
  const int status = run_staged(program.value(), python.value(), path, interrupted);
  return interrupted != 0 ? end_by_signal(interrupted) : status;
}

}  // namespace cli
