// Golden kind `.check`: what `orvel check` prints on standard error for the
// program, followed by a line with its exit status.

#include "golden/golden.h"
#include "testlib/process.h"

namespace {

std::string checked(const golden::Input& input) {
  auto r = testing_support::run_process({testing_support::orvel_binary(), "check", input.path});
  return r.err + "[exit " + std::to_string(r.status) + "]\n";
}

const golden::Registrar kCheck({".check", checked});

}  // namespace
