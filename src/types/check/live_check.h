#pragma once
// A module check seen between two of its items. A caller that is asked
// about an item already checked can answer before the rest of the module is:
// a hover record there prints as it will at the end once no later item can
// bind a variable in it, which holds when the module's environment does not
// hold that variable too.

#include <cstddef>
#include <optional>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/ast.h"
#include "types/errors.h"

namespace types {

struct Infer;
class Env;

struct LiveCheck {
  // Set while a check runs and asks its stop question; null otherwise.
  const Infer* inf = nullptr;
  const Env* env = nullptr;
  const parser::ast::Module* module = nullptr;
  // The items [0, items_done) are checked.
  std::size_t items_done = 0;

  bool running() const { return inf != nullptr; }
  // The hover records inside `range` (which must lie within checked items),
  // printed, in the order the check made them; none when one of them may
  // still change.
  std::optional<std::vector<TypeSpan>> settled_records(lexer::token::Span range) const;
};

}  // namespace types
