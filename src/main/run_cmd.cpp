#include "main/run_cmd.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "lib/file_io.h"
#include "lib/python_probe.h"
#include "lib/source_file.h"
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
// directory is removed and the run ends with status 1), SIGQUIT is ignored.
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

 private:
  struct sigaction old_[std::size(kStopSignals)] {};
  struct sigaction old_quit_ {};
};

// The exit status of a child, 128 + the signal number for a child ended by
// a signal, or the errno of the failure to wait.
struct Finished {
  bool ok = false;
  int status = 0;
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
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return finished;
}

void remove_tree(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

support::Result<std::string, std::string> make_staging_dir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = (base / "orvel_run_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return support::err(std::string(std::strerror(errno)));
  return pattern;
}

int run_command(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    print_error("`run` needs a file path");
    return 1;
  }
  const std::string& path = args[1];
  size_t first_arg = 2;
  if (first_arg < args.size() && args[first_arg] == "--") ++first_arg;

  auto text = orvel::read_source_file(path);
  if (!text) {
    print_error("cannot read " + path + ": " + text.error());
    return 1;
  }
  // The program is compiled for the interpreter that will run it, which is
  // started once: it tells its version and then runs the staged program in
  // the same process. Compile errors are still reported before a missing or
  // old interpreter.
  const std::vector<std::string> program_args(args.begin() + static_cast<std::ptrdiff_t>(first_arg),
                                              args.end());
  auto python = orvel::launch_python(program_args);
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
  orvel::PythonLaunch& launch = python.value();

  // From here until the directory is removed, a stop signal ends the run
  // cleanly instead of leaving the directory behind.
  StopSignals signals;
  g_child = launch.pid;
  // A fresh name that nobody can take first: mkdtemp makes it new and
  // private (0700).
  auto staged = make_staging_dir();
  if (!staged) {
    orvel::cancel_launch(launch);
    print_error("cannot create temp dir: " + staged.error());
    return 1;
  }
  const std::string& dir = staged.value();
  for (const project::OutputFile& file : program->files) {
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
    return 1;
  }

  orvel::start_program(launch, (std::filesystem::path(dir) / program->entry).string());
  const Finished finished = wait_for(launch.pid);
  remove_tree(dir);
  if (signals.stopped()) return 1;
  if (!finished.ok) {
    print_error("`" + launch.command + "` did not finish: " + std::strerror(finished.error));
    return 1;
  }
  return finished.status == 0 ? 0 : 1;
}

}  // namespace cli
