#pragma once
// What the read-eval-print loop and the kernel session engine read off an
// entry and its analysis: whether it is an expression, the type lines of the
// bindings it defines, whether its trailing expression has unit type, the
// type of a queried expression, and the rendering of its errors.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/analysis.h"
#include "lib/compile_error.h"
#include "parser/ast/ast.h"
#include "repl/program.h"
#include "support/result.h"
#include "types/errors.h"

namespace repl {

// An expression entry parsed to exactly one item, a bare expression.
bool is_expression_entry(const parser::ast::Module& entry);

// "{name} : {type}\n" (or "{name}\n" when no hover record has the variable's
// span) for each variable bound by the `let` items among the last `n` items
// of the analysed module (all items when it has fewer), in order.
std::string type_lines(const orvel::Analysis& analysis, size_t n);

// The analysed module's last item is a bare expression that some hover record
// (scanned from the first) types exactly "unit".
bool trailing_expression_is_unit(const orvel::Analysis& analysis);

// The type text of the analysed module's trailing bare expression: the last
// hover record whose span is that expression's; none when the last item is
// not an expression or no record has its span.
std::optional<std::string> trailing_expression_type(const orvel::Analysis& analysis);

// One rendered diagnostic (no final newline) of a compile error against the
// text that was parsed or compiled; a lowering error, which has no span, is
// rendered at 0..0.
std::string render_compile_error(std::string_view source, const orvel::CompileError& error);

// Every type error rendered against `source`, each followed by "\n".
std::string render_type_errors(std::string_view source,
                               const std::vector<types::TypeError>& errors);

// Where an entry stands in the program that was analysed or compiled: the
// program's text from offset `at` on is the entry's from offset `from` on.
// Diagnostics are located in the entry, so their lines count the entry's
// lines only.
struct EntryPlace {
  std::string_view entry;
  std::size_t at = 0;
  std::size_t from = 0;
};

// As the two functions above, each error located in the entry (an error
// outside it, which an entry cannot cause, is rendered against the program).
std::string render_compile_error(std::string_view program, const EntryPlace& place,
                                 const orvel::CompileError& error);
std::string render_type_errors(std::string_view program, const EntryPlace& place,
                               const std::vector<types::TypeError>& errors);

// A session has no directory of modules: an entry that imports one is
// refused at once, with a diagnostic at its first `import` (none when it has
// no import).
std::optional<std::string> refuse_imports(std::string_view entry,
                                          const parser::ast::Module& parsed);

// "{defs}\n{entry}": how a session joins its definitions and a new entry.
std::string join_source(std::string_view defs, std::string_view entry);

// "{defs}\nprint ({expr})": the program that prints a non-unit expression (the closing bracket
// on a line of its own when the expression holds a `#`, which may start a comment).
std::string print_program(std::string_view defs, std::string_view expr);

// Where the entry starts in the program that join_source (`unit`) or else
// print_program makes of `defs` and it.
std::size_t entry_start(std::string_view defs, bool unit);

}  // namespace repl
