#pragma once
// The edits of a rename in one module file and the check that they keep its
// meaning: the file is renamed in memory, resolved again, and every use of a
// name must refer to what it referred to before (the renamed binding under
// its new name). The first use whose meaning would change is the conflict
// that refuses the rename.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/span.h"
#include "lsp/resolve.h"
#include "parser/ast/ast.h"

namespace lsp {

// One edit: `span` becomes `text`, in which the new name starts `prefix`
// bytes in (a shorthand record field `{ a }` is written out as `{ a = b }`),
// counted from where the old name started in `span`.
struct Replacement {
  lexer::token::Span span;
  std::string text;
  uint64_t prefix = 0;
};

// The edits renaming the occurrences `spans` of `old_name` in a file whose
// walk is `names` to `new_name`, in the order of `spans` without duplicates.
std::vector<Replacement> rename_replacements(const resolve::Walked& names,
                                             const std::vector<lexer::token::Span>& spans,
                                             std::string_view old_name,
                                             std::string_view new_name);

// The message that refuses the edits `edits` (renaming `target` to
// `new_name`) in `text`, whose walk is `before`, or none when every name
// keeps its meaning. `target` is what the renamed uses referred to (for a
// top-level or nested-module value, its global name as the resolver gives it).
std::optional<std::string> rename_conflict(std::string_view text,
                                           const resolve::Walked& before,
                                           const std::vector<Replacement>& edits,
                                           const resolve::Target& target,
                                           std::string_view new_name);

}  // namespace lsp
