// The program ignores SIGPIPE at start-up, so that writing to a worker that
// has died is an error value; the tests run under the same rule.

#include <signal.h>

namespace {

const bool sigpipe_ignored = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace
