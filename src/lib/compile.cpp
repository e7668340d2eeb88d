#include "lib/compile.h"

namespace orvel {

support::Result<Compiled, CompileError> compile_collecting(std::string_view, bool) {
  return support::err(CompileError{lowering::LowerError{"not built yet"}});
}

support::Result<std::string, CompileError> compile(std::string_view source) {
  auto compiled = compile_collecting(source, false);
  if (!compiled) return support::err(std::move(compiled).error());
  return std::move(compiled->python);
}

}  // namespace orvel
