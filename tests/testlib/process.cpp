/*
 * Runs child programs for tests over pipes. A child is spawned with its standard streams
 * redirected, after which the parent closes its own copies of the child's ends, so that end of
 * file arrives once the child is done. A full run feeds input and collects both outputs in one
 * poll loop, then reaps the child; the other entry point returns after the first line and leaves
 * the child running. A program that cannot be started is reported like a shell would, with a
 * message on the error stream and status 127.
 */
#include "testlib/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace testing_support {

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Starts the program with its standard streams on the given descriptors
// (-1: the test's own) and the environment additions over the test's. A
// spawn, not a fork: a fork copies the page tables of the test's heap, which
// under the sanitizers holds their quarantine of freed memory, and makes the
// test fault on each of its pages that it writes next.
pid_t start_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  int in, int out, int err, const std::vector<int>& to_close) {
  // Inherited entries that `env` sets again are left out, so no name appears twice on that
  // account. The `=` must follow the name directly: an added `PATHS=x` does not displace
  // `PATH=/bin`, since its character at index 4 is `S`.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& added : env)
      replaced = replaced || (added.size() > name.size() && added.compare(0, name.size(), name) == 0 &&
                              added[name.size()] == '=');
    if (!replaced) envp.push_back(*e);
  }
  // The arrays borrow the strings' storage, so `env` and `argv` must stay unchanged until the
  // spawn returns.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added: the pipe ends are first copied onto 0, 1 and
  // 2, then the originals are closed. A child that kept the write end of its own input would never
  // see that input end.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  for (int fd : to_close) posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = -1;
  // The error number is the return value; `errno` is not the place to look for it.
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed == 0) return pid;
  // As a child that cannot exec would: a message and status 127.
  std::string message = "cannot exec " + argv[0] + ": " + std::strerror(failed) + "\n";
  if (write(err >= 0 ? err : 2, message.data(), message.size()) < 0) {
  }
  return -1;
}

}  // namespace

Spawned spawn_until_first_line(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
  Spawned spawned;
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return spawned;
  spawned.pid = start_child(argv, env, -1, out_pipe[1], -1, {out_pipe[0], out_pipe[1]});
  // While the parent holds this write end, the read below could not reach end of file if the child
  // exits without printing a newline. It also ends the loop when the spawn failed.
  close(out_pipe[1]);
  char c;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n') spawned.first_line += c;
  close(out_pipe[0]);
  return spawned;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::vector<std::string>& env) {
  // A child that exits before reading its input must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  ProcessResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  const pid_t pid = start_child(
      argv, env, in_pipe[0], out_pipe[1], err_pipe[1],
      {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]});
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A blocking write of a large input could wait for a child that is itself waiting for its full
  // output pipe to be read, and neither would go on.
  set_nonblocking(in_pipe[1]);
  size_t written = 0;
  // With nothing to send, closing at once gives the child end of file on its first read.
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open || in_pipe[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    // Positions in `fds`, which holds just the streams still open; -1 marks one that is not polled
    // this round.
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { out_i = n; fds[n++] = {out_pipe[0], POLLIN, 0}; }
    if (err_open) { err_i = n; fds[n++] = {err_pipe[0], POLLIN, 0}; }
    if (in_pipe[1] >= 0) { in_i = n; fds[n++] = {in_pipe[1], POLLOUT, 0}; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Reads at most one buffer per round, so neither stream starves the other. POLLHUP counts as
    // readable because a closed pipe with no data left may report only that; the read then returns
    // 0 and the stream is done.
    auto drain = [&](int i, int fd, std::string& into, bool& open) {
      if (i < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) into.append(buf, static_cast<size_t>(got));
      else if (got == 0 || errno != EAGAIN) open = false;
    };
    drain(out_i, out_pipe[0], result.out, out_open);
    drain(err_i, err_pipe[0], result.err, err_open);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in_pipe[1], input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // The child has stopped reading, so the rest of the input is given up as if written and the
      // pipe is closed below. Its output is still collected.
      if (put < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  // Checked only after the loop, so that the message `start_child` wrote to the error pipe is
  // already in `result.err`.
  if (pid < 0) {
    result.status = 127;
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string orvel_binary() { return ORVEL_BINARY; }

std::string source_dir() { return ORVEL_SOURCE_DIR; }

}  // namespace testing_support
