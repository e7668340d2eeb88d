#pragma once
// A session's compiled program, laid out by position: the chunks that every
// run needs (imports, runtime classes and functions, type classes, the codec
// table) and, for each top-level item of the source in order, the chunks of
// its own statements. Sessions decide what has run by an item's position in
// their program, never by the text of its chunks, so that an unchanged
// earlier definition never runs twice and a re-entered one always runs.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/compile_error.h"
#include "parser/ast/ast.h"
#include "repl/joined.h"
#include "support/result.h"

namespace repl {

struct ProgramChunks {
  std::vector<std::string> header;             // before the first item's statements
  std::vector<std::vector<std::string>> items;  // one entry per top-level item
  // For each item that is a nested module, where the chunks of each of its
  // members begin in `items[i]` (one index per member, ascending); empty for
  // other items, and for a module whose members could not be told apart.
  std::vector<std::vector<std::size_t>> members;
};

// One definition that runs again or is dropped on its own: a top-level item,
// or one member of a nested module (by position among its `let`s).
struct Part {
  std::size_t item = 0;
  std::optional<std::size_t> member;

  friend bool operator==(const Part&, const Part&) = default;
  friend bool operator<(const Part& a, const Part& b) {
    if (a.item != b.item) return a.item < b.item;
    return a.member.value_or(0) < b.member.value_or(0);
  }
};

// Where the chunks of `part` are in `program.items[part.item]`, from the
// first to past the last: those of its item, or of its member (all of the
// module's when its members could not be told apart).
std::pair<std::size_t, std::size_t> part_chunks(const ProgramChunks& program, const Part& part);

// How a session compiles its program (whose entries begin at the offsets
// given): the library's compile in session form (`compile_session`) outside
// tests.
using CompileFn = std::function<support::Result<ProgramChunks, orvel::CompileError>(
    std::string_view, const EntryStarts&)>;

// Splits Python in which every top-level item's statements are preceded by a
// chunk equal to `marker`: the chunks before the first marker are the header,
// those after each marker belong to one item. With a `member_marker`, a
// one-line chunk that ends with it in quotes (the assignment of a module
// member bound to that text) starts the chunks of the next member of the
// item.
ProgramChunks split_at_markers(std::string_view python, std::string_view marker,
                               std::string_view member_marker = {});

// Compiles `source` (Python 3.11 text when `py311`) for a session. Each item
// is preceded by a marker statement, and each member of a nested module by a
// marker member, so that their statements can be told apart; and every class
// that can be ordered is emitted in its orderable form, so that a class never
// changes from one entry to the next (values made by an earlier entry keep
// comparing with those of later ones).
support::Result<ProgramChunks, orvel::CompileError> compile_session(std::string_view source,
                                                                    const EntryStarts& starts,
                                                                    bool py311);

// As above; with a `folder`, the program puts it on Python's module path
// behind the standard library (as `run` puts the source's directory), so that
// Python files there can be imported.
support::Result<ProgramChunks, orvel::CompileError> compile_session(std::string_view source,
                                                                    const EntryStarts& starts,
                                                                    bool py311,
                                                                    std::string_view folder);

// The session compile for Python 3.12 (or 3.11), as a CompileFn; `folder` as
// for `compile_session`.
CompileFn session_compiler(bool py311 = false, std::string folder = {});

// The session's working directory, whose Python files its programs import.
std::string session_folder();

// Takes out of `done` the header chunks that read a class which a header
// chunk of `program` not in `done` defines: the single value of a
// constructor, made of a class that a type declared again replaced, is made
// again of the new class.
void forget_readers_of_new_classes(const ProgramChunks& program,
                                   std::unordered_set<std::string>& done);

// A header chunk that `done` holds in place of one of `program`'s header
// chunks, and that one.
struct Displaced {
  std::string chunk;  // taken out of `done`
  std::size_t by = 0;  // the index in `program.header` of the chunk that binds its name now
};

// Takes out of `done` every chunk that binds a name (a class, a function or
// a variable, on its first line) that a header chunk of `program` binds, but
// is not among `program`'s header chunks: what the worker holds under that
// name is the older text until the program's own chunk runs, so a chunk of
// the same text as one run before (a type declared back to an earlier form)
// is not taken as in force. Returns what was taken out, for putting back
// where the chunk that replaces it did not run.
std::vector<Displaced> forget_replaced(const ProgramChunks& program,
                                       std::unordered_set<std::string>& done);

// The offset of some token on the first line of `item`.
std::size_t item_start(const parser::ast::Item& item);

// The start of the line of `source` that holds offset `pos`.
std::size_t line_start(std::string_view source, std::size_t pos);

// Where item `index` of `source` (whose parse is `module`) begins: at its
// first token, which for an expression in brackets is the outermost opening
// bracket (the expression's span covers what is inside them only).
std::size_t item_begin(std::string_view source, const parser::ast::Module& module,
                       std::size_t index);

// The text of the first `count` items of `source` (whose parse is `module`):
// `source` up to the line where item `count` begins (doc comment lines above
// it excluded), with trailing white space removed; all of it when `count`
// covers every item.
std::string items_prefix(std::string_view source, const parser::ast::Module& module,
                         std::size_t count);

// The start of the line where item `index` of `source` begins, doc comment
// lines above it included; the size of `source` past the last item.
std::size_t item_cut(std::string_view source, const parser::ast::Module& module,
                     std::size_t index);

}  // namespace repl
