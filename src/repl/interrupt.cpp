/*
 * Turns SIGINT into flags that ordinary code polls, and makes a terminating signal take the noted
 * worker along. The two flags are separate: taking the forward request leaves the interrupt itself
 * recorded until clear_interrupts.
 */
#include "repl/interrupt.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace repl {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_forward = 0;
volatile pid_t g_worker = -1;

void on_interrupt(int, siginfo_t* info, void*) {
  g_interrupted = 1;
  // The terminal's own signal (SI_KERNEL) reached the worker too.
  if (info == nullptr || info->si_code != SI_KERNEL) g_forward = 1;
}

void on_termination(int signum) {
  // One copy serves both the test and the call. Zero or -1 must not reach `kill`, where they
  // address whole groups of processes.
  const pid_t worker = g_worker;
  if (worker > 0) ::kill(worker, SIGKILL);
  ::signal(signum, SIG_DFL);
  ::raise(signum);
}

}  // namespace

void install_termination_handler() {
  struct sigaction action {};
  action.sa_handler = on_termination;
  sigemptyset(&action.sa_mask);
  for (const int signum : {SIGTERM, SIGHUP}) sigaction(signum, &action, nullptr);
}

void note_worker(pid_t pid) { g_worker = pid; }

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_interrupt;
  // Without SA_SIGINFO the handler would not be given `info`.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool interrupt_requested() { return g_interrupted != 0; }

bool take_forward_request() {
  if (g_forward == 0) return false;
  g_forward = 0;
  return true;
}

void clear_interrupts() {
  g_interrupted = 0;
  g_forward = 0;
}

}  // namespace repl
