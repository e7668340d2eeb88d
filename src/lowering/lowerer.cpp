// Lowering entry points and the per-module state built from the module's items.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

Lowerer::Lowerer(const Module&) {}

LowerResult<Stmts> Lowerer::lower_module(const std::vector<Item>&) { return fail("not built yet"); }

LowerResult<LoweredFile> lower_collecting(const Module&, const std::unordered_set<lexer::token::Span>&,
                                          std::unordered_set<std::string>, const types::Codecs&) {
  return fail("not built yet");
}

LowerResult<LoweredModule> lower_in_project(const Module&, const ImportContext&,
                                            const std::unordered_set<lexer::token::Span>&,
                                            const types::Codecs&) {
  return fail("not built yet");
}

}  // namespace lowering
