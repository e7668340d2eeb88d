#pragma once
// The shared instance of a payload-less class: one module-level object per
// constructor, bound under the class name with a leading underscore, so that
// generated code can refer to the value without constructing it again.

#include <string_view>

#include "python_emitter/py_stmt.h"

namespace runtime {

// `_{class_name} = {class_name}()`, e.g. `_None_ = None_()`.
python_emitter::PyStmt singleton_assign(std::string_view class_name);

}  // namespace runtime
