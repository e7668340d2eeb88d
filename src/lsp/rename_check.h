#pragma once
// The check that a rename keeps the meaning of a module file: the file is
// renamed in memory, resolved again, and every use of a name must refer to
// what it referred to before (the renamed binding under its new name). The
// first use whose meaning would change is the conflict that refuses the rename.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/span.h"
#include "lsp/resolve.h"

namespace lsp {

// The message that refuses renaming the occurrences `spans` of `target` in
// `text` to `new_name`, or none when every name keeps its meaning. `target`
// is what the renamed uses referred to (for a top-level or nested-module
// value, its global name as the resolver gives it).
std::optional<std::string> rename_conflict(std::string_view text,
                                           const std::vector<lexer::token::Span>& spans,
                                           const resolve::Target& target,
                                           std::string_view new_name);

}  // namespace lsp
