#include "main/run_cmd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lib/file_io.h"
#include "lib/source_file.h"
#include "main/project_steps.h"

extern char** environ;

namespace cli {

namespace {

// Starts `argv` and waits for it; the exit status, 128 + the signal number
// for a child ended by a signal, or the errno of the failure to start or wait.
struct Finished {
  bool ok = false;
  int status = 0;
  int error = 0;
};

// The child gets the standard signal dispositions back (this process ignores
// SIGPIPE, and ignores SIGINT and SIGQUIT while it waits, so that an
// interrupt at the terminal ends the program and the staging directory is
// still removed afterwards).
Finished spawn_and_wait(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }

  struct sigaction ignore {}, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  std::fflush(nullptr);
  Finished finished;
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  if (spawned != 0) {
    finished.error = spawned;
  } else {
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
      finished.error = errno;
    } else {
      finished.ok = true;
      finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return finished;
}

void remove_tree(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

std::optional<std::string> python_cmd() {
  for (const char* candidate : {"python", "python3"})
    if (spawn_and_wait({candidate, "--version"}, true).ok) return std::string(candidate);
  return std::nullopt;
}

std::string staging_dir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  return (base / ("orvel_run_" + std::to_string(::getpid()))).string();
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
  std::optional<Program> program = compile_program(path, text.value(), false, "_orvel_main.py");
  if (!program) return 1;

  std::optional<std::string> python = python_cmd();
  if (!python) {
    print_error("no Python interpreter found on PATH (tried `python`, `python3`)");
    return 1;
  }

  // Made new and private: an existing entry of this name, whoever made it, is
  // never reused.
  const std::string dir = staging_dir();
  if (::mkdir(dir.c_str(), 0700) != 0) {
    print_error(std::string("cannot create temp dir: ") + std::strerror(errno));
    return 1;
  }
  for (const project::OutputFile& file : program->files) {
    const std::string target = (std::filesystem::path(dir) / file.name).string();
    if (auto written = orvel::write_file(target, file.text, 0600); !written) {
      remove_tree(dir);
      print_error("cannot stage " + file.name + ": " + written.error());
      return 1;
    }
  }

  std::vector<std::string> argv{*python, (std::filesystem::path(dir) / program->entry).string()};
  argv.insert(argv.end(), args.begin() + static_cast<std::ptrdiff_t>(first_arg), args.end());
  const Finished finished = spawn_and_wait(argv, false);
  remove_tree(dir);
  if (!finished.ok) {
    print_error("`" + *python + "` did not finish: " + std::strerror(finished.error));
    return 1;
  }
  return finished.status == 0 ? 0 : 1;
}

}  // namespace cli
