// Calls, partial application and externs.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

PyExpr Lowerer::build_call(PyExpr head, bool, unsigned, std::vector<PyExpr>) { return head; }
PyExpr Lowerer::build_call_kw(PyExpr callee, bool, unsigned, std::vector<PyExpr>, const KwList&, Stmts&) { return callee; }
PyExpr Lowerer::build_call_kw_bare(PyExpr callee, bool, unsigned, const KwList&) { return callee; }
PyExpr Lowerer::build_call_units(PyExpr callee, unsigned, const std::vector<unsigned>&, std::vector<PyExpr>, const KwList&, Stmts&) { return callee; }
void Lowerer::wrap_thunk_args(std::string_view, std::vector<PyExpr>&) {}
PyExpr subst_name(PyExpr expr, std::string_view, const PyExpr&) { return expr; }
std::pair<std::vector<PyExpr>, std::vector<std::pair<std::string, PyExpr>>> bind_kwargs(const KwList&, std::vector<PyExpr>) { return {}; }
PyExpr receiver_lambda(const std::vector<std::string>&, unsigned, Receiver, const KwList&, const std::vector<unsigned>&) { return {}; }
PyExpr nullary_lambda(const std::vector<std::string>&, const KwList&) { return {}; }
PyExpr unit_dropping_lambda(const std::vector<std::string>&, unsigned, const std::vector<unsigned>&, const KwList&) { return {}; }
KwSource lower_extern_arg(const ExternArg&) { return {}; }
std::vector<unsigned> unit_param_slots(const TypeExpr&) { return {}; }
PyExpr call0(std::string_view) { return {}; }
PyExpr call1(std::string_view, PyExpr arg) { return arg; }

}  // namespace lowering
