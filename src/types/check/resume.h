#pragma once
// Resuming a module check part-way. Typing changes one place of a module, and
// the check of the items before it would come out as it did for the last
// text; a checkpoint keeps the state of a check just before one item, and the
// check of the next text starts there when nothing it was built from changed.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "parser/ast/ast.h"
#include "types/check/live_check.h"

namespace types {

// The state of a check between two top-level items (opaque).
struct CheckPoint;

// The index of the item before which `point` was taken.
std::size_t checkpoint_item(const CheckPoint& point);

// Copies now the state that the next check to resume from `point` starts
// with, so that it need not copy it then (for a caller with time to spare);
// false when a copy is already waiting.
bool prepare_resume(const CheckPoint& point);

// Checks `items`, which stand where the item of `point` stood, alone on a
// copy of the state `point` keeps (with hover records), and shows the check
// to `see` once they are done, with `items` as its module. False, and no
// check, when one of their bindings takes a name that the items before
// `point` use: a recursive group could then reach back across it.
// With `kept`, the state before item `keep_before` of `items` is kept there
// too (none when a recursive group spans it): a checkpoint for any text
// whose items up to there are these.
bool check_after(const CheckPoint& point, const parser::ast::Module& items,
                 const std::function<void(const LiveCheck&)>& see, std::size_t keep_before = 0,
                 std::shared_ptr<const CheckPoint>* kept = nullptr);

struct Resume {
  // A checkpoint of an earlier check with the same imports, taken before an
  // item `i` such that the items before `i` equal this module's, spans
  // included, and the items from `i` on that are neither bindings nor
  // expressions equal this module's from `i` on, spans aside. The check still
  // starts from the top when the declarations' errors or the recursive groups
  // around `i` differ.
  std::shared_ptr<const CheckPoint> from;
  // The item before which to take a checkpoint (the number of items: at the
  // end); none is taken when a recursive group spans it.
  std::size_t take_at = 0;
  bool take = false;
  // Checkpoints to take besides the one at `take_at` when the check starts
  // from the top, before every `rung_every`-th item (0: none), so that an
  // edit anywhere finds one not far above it; out: those taken, in order.
  std::size_t rung_every = 0;
  std::vector<std::shared_ptr<const CheckPoint>> rungs;
  // Out: the checkpoint taken, and whether the check started from `from`.
  std::shared_ptr<const CheckPoint> taken;
  bool resumed = false;
};

}  // namespace types
