// Let bindings, destructuring and function bodies.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

Status Lowerer::lower_let(const LetBinding&, const Locals&, Stmts&, const NameMap&) { return fail("not built yet"); }
Status Lowerer::lower_binding_as(const std::string&, const LetBinding&, const Locals&, Stmts&) { return fail("not built yet"); }
Status Lowerer::lower_destructuring(const LetBinding&, const std::optional<std::string>&, const Locals&, Stmts&, const NameMap&) { return fail("not built yet"); }
void Lowerer::unpack_binding(const Pattern&, const std::optional<std::string>&, PyExpr, Stmts&, const NameMap&) {}
LowerResult<Stmts> Lowerer::lower_fn_body(const std::vector<Param>&, const Expr&, const Locals&) { return fail("not built yet"); }
Shadowed Lowerer::shadow_local_fns(const std::vector<std::string>&) { return {}; }
void Lowerer::unshadow_local_fns(Shadowed) {}
PyExpr Lowerer::hoist_tmp(PyExpr expr, Stmts&) { return expr; }
std::string Lowerer::fresh_tmp() { return {}; }
std::string Lowerer::fresh_fn() { return {}; }
void unpack_into_as(const Pattern&, std::string_view, std::string_view, const Namer&, Stmts&) {}
void bind_irrefutable(const Pattern&, PyExpr, std::string_view, const Namer&, Stmts&) {}
std::vector<std::string> param_names(const std::vector<Param>&) { return {}; }
std::vector<std::string> param_bindings(const std::vector<Param>&) { return {}; }

}  // namespace lowering
