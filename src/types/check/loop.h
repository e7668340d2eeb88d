#pragma once
// The checking loop: the module's items in source order, each inferred on the
// one inference state. A failing item records exactly one error and the loop
// goes on; names a failing binding would leave undefined get placeholder
// schemes. The value environment keeps every name later items may use.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "parser/ast/item.h"
#include "types/check/groups.h"
#include "types/check/live_check.h"
#include "types/infer.h"

namespace types {

struct LoopState {
  Infer& inf;
  Env& env;
  std::vector<TypeError>& errors;
  // Every extern, top-level binding and group member name, in the order met.
  std::vector<std::string>& recorded;
  // Off when nothing reads `recorded` (no exports are kept): it stays empty.
  bool record_names = true;
  // Asked now and then between items: a yes stops the loop, and the caller
  // drops the unfinished check (its text is already out of date).
  const std::function<bool()>* stop = nullptr;
  bool stopped = false;
  // The loop starts at item `first` (a resumed check: the state holds the
  // items before it) and calls `at_pause`, when set, just before item
  // `pause_at` (or at the end, when that is the number of items).
  std::size_t first = 0;
  std::size_t pause_at = 0;
  std::function<void()> at_pause;
  // Kept up to date before each stop question, for the one who answers it.
  LiveCheck* live = nullptr;
};

void check_items(const std::vector<parser::ast::Item>& items, const RoleMap& roles,
                 LoopState& state);

// A scheme over a fresh type variable: a name whose type is not known.
Scheme placeholder_scheme(Infer& inf);

}  // namespace types
