#pragma once
// A stand-in for a session's compile step: it knows the Python of a fixed
// table of whole programs and fails on any other with a lowering error.
// Session tests use it to drive the bookkeeping with hand-written Python, and
// a missing row shows exactly which program a session asked for. In the
// table's Python a line "#item" starts the statements of each top-level item;
// the lines before the first one are the program's header.

#include <map>
#include <memory>
#include <string>

#include "lib/compile_error.h"
#include "repl/program.h"

namespace repl_testing {

using Programs = std::map<std::string, std::string>;

inline repl::CompileFn fake_compiler(std::shared_ptr<const Programs> programs) {
  return [programs](std::string_view source, const repl::EntryStarts&)
             -> support::Result<repl::ProgramChunks, orvel::CompileError> {
    auto found = programs->find(std::string(source));
    if (found == programs->end()) {
      return support::err(orvel::CompileError{lowering::LowerError{"no Python for this program"}});
    }
    return repl::split_at_markers(found->second, "#item");
  };
}

}  // namespace repl_testing
