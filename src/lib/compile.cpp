/*
 * Runs a source text through parsing, checking, lowering and printing, and returns at the first
 * step that fails. Lowering partly consumes the outcome of the check, while each item's statements
 * stream into the writer and the module's header is handed over at the end. The refusal functions
 * take the same path without the printing, to learn only whether an error arises.
 */
#include "lib/compile.h"

#include <unordered_set>
#include <utility>

#include "lib/analysis.h"
#include "lib/check.h"
#include "lib/parse.h"
#include "lowering/lowerer.h"
#include "lowering/python_limits.h"
#include "python_emitter/emit.h"
#include "runtime/deep_values.h"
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
  // Each item is printed as soon as it is lowered, so that the Python tree of
  // the whole module never sits in memory beside the syntax tree.
  python_emitter::ModuleWriter writer(py311);
  auto lowered = lower_checked(module, checked.value(),
                               [&writer](lowering::Stmts stmts) { writer.add(std::move(stmts)); });
  // lower_checked works on the outcome by reference, so it can be released only after that call;
  // it goes before the result is tested, and so on failure too.
  support::dispose(std::move(checked).value());
  if (!lowered) return support::err(std::move(lowered).error());
  // The program runs as Python's main module: its first line starts it.
  lowered->stmts.insert(lowered->stmts.begin(), runtime::deep_values::startup_line());
  return Compiled{writer.finish(std::move(lowered->stmts)), std::move(lowered->notes)};
}

support::Result<lowering::LoweredFile, CompileError> lower_checked(
    const parser::ast::Module& module, types::CheckOutcome& outcome,
    std::function<void(lowering::Stmts)> item_sink) {
  std::unordered_set<std::string> ord_types(outcome.ord_types.begin(), outcome.ord_types.end());
  // This moves `outcome.lowering` out, so an outcome can be lowered only once.
  const lowering::CheckFacts facts = lowering::check_facts(std::move(outcome.lowering));
  auto lowered = lowering::lower_collecting(module, std::move(ord_types),
                                            outcome.codecs, outcome.recursive_groups, &facts,
                                            std::move(item_sink));
  if (!lowered) return support::err(CompileError(std::move(lowered).error()));
  return std::move(lowered).value();
}

std::optional<CompileError> lowering_refusal(const parser::ast::Module& module) {
  if (!lowering::may_exceed_python_limits(module)) return std::nullopt;
  auto checked = check_for_compile(module);
  // A type error, a hole or a version overflow gives nothing here: the answer covers the
  // lowering's own errors alone.
  if (!checked) return std::nullopt;
  // The sink drops each item's statements, since only the error is wanted.
  auto lowered = lower_checked(module, checked.value(), [](lowering::Stmts) {});
  if (!lowered) return std::move(lowered).error();
  return std::nullopt;
}

std::optional<CompileError> lowered_refusal(const parser::ast::Module& module,
                                            types::CheckOutcome& outcome) {
  auto lowered = lower_checked(module, outcome, [](lowering::Stmts) {});
  if (!lowered) return std::move(lowered).error();
  return std::nullopt;
}

std::optional<CompileError> clean_module_refusal(const parser::ast::Module& module,
                                                 types::CheckOutcome* for_lowering) {
  // Only the settling call writes this, so it stays false when `for_lowering` is null, and the
  // dereference below is reached only with an outcome present.
  bool nested = false;
  if (for_lowering)
    if (std::optional<CompileError> refused =
            settle_program_versions(module, *for_lowering, nullptr, &nested))
      return refused;
  // Copies of versions inside versions are counted as they are lowered.
  return nested ? lowered_refusal(module, *for_lowering) : lowering_refusal(module);
}

support::Result<std::string, CompileError> compile(std::string_view source) {
  auto compiled = compile_collecting(source, false);
  if (!compiled) return support::err(std::move(compiled).error());
  return std::move(compiled->python);
}

}  // namespace orvel
