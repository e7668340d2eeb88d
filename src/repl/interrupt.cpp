#include "repl/interrupt.h"

#include <signal.h>

#include <csignal>

namespace repl {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_forward = 0;

void on_interrupt(int, siginfo_t* info, void*) {
  g_interrupted = 1;
  // The terminal's own signal (SI_KERNEL) reached the worker too.
  if (info == nullptr || info->si_code != SI_KERNEL) g_forward = 1;
}

}  // namespace

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_interrupt;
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
