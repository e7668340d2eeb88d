// The capture census of a Python scope.
#include "lowering/captures.h"

#include "lowering/lowerer.h"

namespace lowering {

using namespace parser::ast;

namespace captures {
Frame Frame::of_items(const std::vector<Item>&) { return {}; }
Frame Frame::of_body(const std::vector<Param>&, const Expr&) { return {}; }
Frame Frame::of_ce(const std::vector<CeItem>&) { return {}; }
Frame Frame::merged_with(const Expr&) const { return *this; }
bool Frame::must_rename(std::string_view, BindingId) const { return false; }
bool Frame::must_rename_root(std::string_view) const { return false; }
bool Frame::uses(std::string_view) const { return false; }
}  // namespace captures

std::string Lowerer::fresh_capture_name(std::string_view) { return {}; }

}  // namespace lowering
