#pragma once
// Splitting compiled Python into top-level chunks, so that the interactive
// tools run only what a session has not run yet. A chunk is one top-level
// statement with its indented body and the decorator lines above it, with
// trailing white space removed. The kernel session engine uses these
// unchanged.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace repl {

// The top-level chunks of `python`, in order. Line endings inside a chunk
// become "\n"; blank and indented lines belong to the chunk above them.
std::vector<std::string> chunk_python(std::string_view python);

// Moves `current`, with its trailing white space removed, into `chunks`
// unless nothing but white space is left; always empties `current`.
void push_chunk(std::vector<std::string>& chunks, std::string& current);

// The chunks whose exact text is not in `executed`, in list order, joined by
// "\n" with a final "\n"; empty when there are none.
std::string blob_of_new(const std::vector<std::string>& chunks,
                        const std::unordered_set<std::string>& executed);

// Chunks that every run of a program needs but that are the same each time
// (imports, runtime definitions, decorated definitions, classes): evaluating
// an expression records these as run, but not the statement that evaluates
// the expression itself, so entering it again runs it again.
bool is_reusable_chunk(std::string_view chunk);

}  // namespace repl
