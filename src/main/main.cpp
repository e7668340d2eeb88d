// Process start-up: prepare the heap (the executable's memory is chosen here
// and in its build file, see support/memory/memory.h), make the standard
// streams safe to use, then hand the arguments to the command dispatcher.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
  support::memory::prepare_heap();
  // A write to a closed pipe becomes an error return instead of killing us.
  signal(SIGPIPE, SIG_IGN);
  reopen_closed_std_descriptors();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Every command but the three servers ends right after its work.
  if (args.empty() || (args[0] != "lsp" && args[0] != "repl" && args[0] != "kernel-engine"))
    support::exit_soon();
  return cli::main(args) == 0 ? 0 : 1;
}
