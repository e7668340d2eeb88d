// Computation expressions.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

LowerResult<Lowered> Lowerer::lower_ce(const CeBuilder&, const std::vector<CeItem>&, lexer::token::Span, const Locals&) { return fail("not built yet"); }
Status Lowerer::lower_seq_items(const std::vector<CeItem>&, Locals&, Stmts&, bool&) { return fail("not built yet"); }
Status Lowerer::lower_async_items(const std::vector<CeItem>&, Locals&, Stmts&) { return fail("not built yet"); }
LowerResult<Stmts> Lowerer::lower_async_bang_return(const Expr&, const Locals&) { return fail("not built yet"); }
LowerResult<Lowered> Lowerer::lower_short_circuit_ce(const std::vector<CeItem>&, const Locals&, ShortCircuit) { return fail("not built yet"); }
LowerResult<Stmts> Lowerer::lower_short_circuit_items(const std::vector<CeItem>&, const Locals&, ShortCircuit) { return fail("not built yet"); }
Stmts Lowerer::short_circuit_bind(PyExpr, const Pattern*, const NameMap&, Stmts continuation, std::string_view) { return continuation; }
NameMap Lowerer::enter_ce_binder(const Pattern&) { return {}; }
void Lowerer::bind_ce_target_as(const Pattern&, PyExpr, Stmts&, const NameMap&) {}
std::pair<python_emitter::PyForTarget, Stmts> Lowerer::for_target(const Pattern&) { return std::pair<python_emitter::PyForTarget, Stmts>(python_emitter::PyForTarget("_"), Stmts{}); }

}  // namespace lowering
