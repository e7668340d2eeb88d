// Process start-up: prepare the heap (the executable's memory is chosen here
// and in its build file, see support/memory/memory.h), make the standard
// streams safe to use, then hand the arguments to the command dispatcher,
// which runs on a thread whose stack size is set here.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "main/dispatch.h"
#include "support/dispose.h"
#include "support/memory/memory.h"

namespace {

// A closed descriptor 0..2 would otherwise be reused by the next open() and
// compiled output could end up in a source file.
void reopen_closed_std_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// What a batch command printed is output only once it is written: a full
// disk or a closed pipe behind standard output makes the command fail, with
// the reason on standard error.
bool flush_standard_output() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return true;
  const int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "error: cannot write standard output: %s\n", std::strerror(error));
  return false;
}

// The depth guards of the parser and the checker refuse what would need more
// than a couple of megabytes of stack in this build. The instrumented build's
// frames are several times larger, and the stack the process was started
// with is whatever the shell's limit says: the command runs on a stack of
// its own size, so that the guards, not the stack, decide what is refused.
// Only the pages the work touches are ever committed.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kCommandStack = std::size_t(1) << 30;
#else
constexpr std::size_t kCommandStack = std::size_t(64) << 20;
#endif

struct Command {
  const std::vector<std::string>* args;
  int status = 1;
};

void* run_command(void* data) {
  auto* command = static_cast<Command*>(data);
  command->status = cli::main(*command->args);
  return nullptr;
}

// Runs the dispatcher on a thread of kCommandStack bytes of stack (on this
// one when no such thread can be made). Signals sent to the process reach the
// command's thread, as they reached this one: its handlers and the system
// calls they interrupt are on that thread, and children it starts inherit its
// mask.
int dispatch_on_command_stack(const std::vector<std::string>& args) {
  Command command{&args};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return cli::main(args);
  pthread_t thread;
  const bool made = pthread_attr_setstacksize(&attr, kCommandStack) == 0 &&
                    pthread_create(&thread, &attr, &run_command, &command) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return cli::main(args);
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  pthread_join(thread, nullptr);
  return command.status;
}

}  // namespace

int main(int argc, char** argv) {
  support::memory::prepare_heap();
  // A write to a closed pipe becomes an error return instead of killing us.
  signal(SIGPIPE, SIG_IGN);
  reopen_closed_std_descriptors();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Every command but the three servers ends right after its work.
  const bool server =
      !args.empty() && (args[0] == "lsp" || args[0] == "repl" || args[0] == "kernel-engine");
  if (!server) support::exit_soon();
  // A file size limit (`ulimit -f`) would kill a batch command part-way
  // through a write, leaving a partial file behind; ignored, the write fails
  // with EFBIG instead and takes the path of a full disk (the partial file
  // removed, the earlier output kept, a message, status 1). The servers write
  // no files, and their workers start with the dispositions this process got.
  if (!server) signal(SIGXFSZ, SIG_IGN);
  // A run whose program was ended by a signal exits as a shell would,
  // 128 + the signal's number; every other failure is status 1.
  int status = dispatch_on_command_stack(args);
  if (!server && !flush_standard_output()) status = 1;
  return status == 0 || (status > 128 && status < 256) ? status : 1;
}
