#pragma once
// Ctrl-C in the read-eval-print loop. The loop catches SIGINT instead of
// dying from it: at the prompt it clears the line, while a program runs it
// interrupts that program in the worker and keeps the session. The handler
// only records the signal; the loop and the worker exchange look at the
// record when a blocking call returns early with EINTR.

#include <sys/types.h>

namespace repl {

// Installs the handler, without SA_RESTART so that a blocking read or poll
// returns to its caller.
void install_interrupt_handler();

// Whether SIGINT arrived since the last clear_interrupts().
bool interrupt_requested();

// Whether a SIGINT that the worker did not get itself arrived since the last
// call (it is then forwarded to the worker). Ctrl-C on the terminal signals
// the whole foreground process group, worker included; a signal sent to the
// loop's process alone is not seen by the worker.
bool take_forward_request();

// Forgets every recorded SIGINT.
void clear_interrupts();

// SIGTERM and SIGHUP end the loop as they would without a handler, but first
// kill the worker last noted, which would otherwise outlive the loop (it may
// be running a program that never reads its input again).
void install_termination_handler();
// The worker that a termination kills; -1 for none.
void note_worker(pid_t pid);

}  // namespace repl
