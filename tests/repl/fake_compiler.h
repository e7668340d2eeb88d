#pragma once
// A stand-in for the library's compile entry point: it knows the Python of a
// fixed table of whole programs and fails on any other with a lowering
// error. Session tests use it to drive the bookkeeping with hand-written
// Python, and a missing row shows exactly which program a session asked for.

#include <map>
#include <memory>
#include <string>

#include "lib/compile_error.h"
#include "repl/entries.h"

namespace repl_testing {

using Programs = std::map<std::string, std::string>;

inline repl::CompileFn fake_compiler(std::shared_ptr<const Programs> programs) {
  return [programs](std::string_view source) -> support::Result<std::string, orvel::CompileError> {
    auto found = programs->find(std::string(source));
    if (found == programs->end()) {
      return support::err(orvel::CompileError{lowering::LowerError{"no Python for this program"}});
    }
    return found->second;
  };
}

}  // namespace repl_testing
