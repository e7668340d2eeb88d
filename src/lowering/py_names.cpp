// Python spellings of source names, and variable references.
#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

std::string Lowerer::py_binder_name(std::string_view) const { return {}; }
std::string Lowerer::py_module_ref(std::string_view) { return {}; }
std::vector<std::string> Lowerer::extern_path(const std::vector<std::string>&) { return {}; }
PyExpr Lowerer::lower_var(std::string_view, const Locals&) { return {}; }
std::string py_value_name(std::string_view) { return {}; }
std::string py_field_name(std::string_view) { return {}; }
std::string py_ctor_name(std::string_view) { return {}; }
std::string py_record_class(std::string_view) { return {}; }
std::vector<std::string> py_param_names(const std::vector<std::string>&) { return {}; }
PyExpr dotted_path(const std::vector<std::string>&) { return {}; }
PyExpr attr_path(PyExpr base, const std::vector<std::string>&) { return base; }
std::string ap_py_fn(const std::vector<ApCase>&) { return {}; }
std::string py_annotation(const TypeExpr&) { return {}; }

}  // namespace lowering
