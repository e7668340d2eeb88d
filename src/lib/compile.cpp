#include "lib/compile.h"

#include <unordered_set>
#include <utility>

#include "lib/analysis.h"
#include "lib/check.h"
#include "lib/parse.h"
#include "lowering/lowerer.h"
#include "python_emitter/emit.h"
#include "support/dispose.h"

namespace orvel {

support::Result<Compiled, CompileError> compile_collecting(std::string_view source, bool py311) {
  auto module = parse(source);
  if (!module) return support::err(std::move(module).error());
  return compile_parsed(module.value(), py311);
}

support::Result<Compiled, CompileError> compile_parsed(const parser::ast::Module& module,
                                                       bool py311) {
  auto checked = check_for_compile(module);
  if (!checked) return support::err(std::move(checked).error());
  auto lowered = lower_checked(module, checked.value());
  support::dispose(std::move(checked).value());
  if (!lowered) return support::err(std::move(lowered).error());

  python_emitter::PyModule python{std::move(lowered->stmts)};
  Compiled compiled{python_emitter::emit_for(python, py311), std::move(lowered->notes)};
  support::dispose(std::move(python));
  return compiled;
}

support::Result<lowering::LoweredFile, CompileError> lower_checked(
    const parser::ast::Module& module, const types::CheckOutcome& outcome) {
  const std::unordered_set<lexer::token::Span> float_spans =
      float_literal_spans(outcome.type_spans);
  std::unordered_set<std::string> ord_types(outcome.ord_types.begin(), outcome.ord_types.end());
  const lowering::TypeShapes shapes = lowering::function_type_shapes(outcome.callee_shapes);
  auto lowered = lowering::lower_collecting(module, float_spans, std::move(ord_types),
                                            outcome.codecs, &shapes);
  if (!lowered) return support::err(CompileError(std::move(lowered).error()));
  return std::move(lowered).value();
}

support::Result<std::string, CompileError> compile(std::string_view source) {
  auto compiled = compile_collecting(source, false);
  if (!compiled) return support::err(std::move(compiled).error());
  return std::move(compiled->python);
}

}  // namespace orvel
