#pragma once
// The fold rewrite: a `List.fold` whose folder keeps its accumulator in a few
// slots is emitted as a `for` loop over the list.

#include <optional>
#include <string>
#include <vector>

namespace lowering::fold_loop {

struct FoldPlan {};

}  // namespace lowering::fold_loop
